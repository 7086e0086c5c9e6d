/*
 * Draws a log table row by row, submitting only the rows in view inside a child window that never
 * scrolls itself. show takes the first row stored last frame, moves it by scroll requests, then
 * the wheel, then the scrollbar, and stores it again before drawing. Each row in view is then
 * either a separator for hidden lines or a log line, and clicks and the visible range go back to
 * the caller in a Result. Formatted text is cached per line and dropped once its line is not drawn
 * in a frame, while container and level colours are worked out against the current background.
 */
#include "components/log_data_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "components/line_colors.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "logs/search_svc.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/fonts.h"
#include "platform/gui/symbols.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

constexpr const char* kLogDataTableLog = "tarnwick::components::log_data_table";

// initial_width is scaled with pt() in setup_columns, except for Timestamp, whose width is
// measured there from a sample text.
struct ColumnSpec {
  const char* header;
  float initial_width;
};

ColumnSpec column_spec(LogColumn column) {
  switch (column) {
    case LogColumn::Pod:
      return {"Pod", 200.0f};
    case LogColumn::Container:
      return {"Container", 80.0f};
    case LogColumn::Matches:
      return {"Matches", 30.0f};
    case LogColumn::Timestamp:
      return {"Timestamp", 80.0f};
    case LogColumn::Actions:
      return {"Actions", 20.0f};
    case LogColumn::Level:
      return {"Level", 50.0f};
  }
  return {"", 0.0f};
}

// Left to right between "Line" and "Content".
constexpr LogColumn kOptionalColumnOrder[] = {LogColumn::Actions, LogColumn::Matches,
                                              LogColumn::Level,   LogColumn::Timestamp,
                                              LogColumn::Pod,     LogColumn::Container};

// "Line", the optional columns, "Content".
constexpr int kColumnCount = static_cast<int>(std::size(kOptionalColumnOrder)) + 2;
constexpr int kContentColumn = kColumnCount - 1;

// The offset of one makes room for "Line" at index 0: Actions gives 1 and Container gives 6.
// setup_columns must register the columns in this same order.
constexpr int column_index(LogColumn column) {
  for (std::size_t k = 0; k < std::size(kOptionalColumnOrder); ++k)
    if (kOptionalColumnOrder[k] == column) return static_cast<int>(k) + 1;
  return 0;
}

ImU32 to_imu32(const Rgba& c) {
  return IM_COL32(c.r, c.g, c.b, c.a);
}

// The style's alpha is dropped, because the contrast functions work on opaque colours. Clamping
// comes first so that the cast to a byte stays in range; 0.5 becomes 127.
Rgba style_rgba(ImGuiCol which) {
  const ImVec4 c = ImGui::GetStyleColorVec4(which);
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return Rgba{byte(c.x), byte(c.y), byte(c.z), 255};
}

// Room in the "Line" cell for the container stripe and the level marker.
float marker_room() {
  return pt(14.0f);
}

void text_in(std::string_view text, ImU32 color) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// Draws the runs of a readable line left to right, stopping at the cell's
// clip edge so that a long line costs no more than a short one. Span widths
// are measured once per row and font size.
void draw_row_content(const ReadableLine& text, std::vector<float>& advances, float& advances_size,
                      ImFont* font, float size, ImVec2 pos, ImU32 plain, ImU32 key,
                      bool highlighted) {
  // row_text resets advances_size to 0 when it rebuilds a row, which forces a new measurement
  // here. The last span is not measured, since nothing is drawn after it.
  if (advances_size != size) {
    advances.clear();
    for (std::size_t k = 0; k + 1 < text.spans.size(); ++k) {
      const TextSpan& span = text.spans[k];
      advances.push_back(font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.text.data() + span.begin,
                                             text.text.data() + span.end)
                             .x);
    }
    advances_size = size;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float right = draw->GetClipRectMax().x;
  float x = pos.x;
  for (std::size_t k = 0; k < text.spans.size(); ++k) {
    if (x >= right) break;
    const TextSpan& span = text.spans[k];
    const char* begin = text.text.data() + span.begin;
    const char* end = text.text.data() + span.end;
    ImU32 color = plain;
    // On a highlighted row every span takes the plain colour, as span colours were adjusted for
    // the normal background and not for the yellow one.
    if (!highlighted) {
      if (span.color)
        color = to_imu32(*span.color);
      else if (span.kind == TextSpan::Kind::Key)
        color = key;
    }
    draw->AddText(font, size, ImVec2(x, pos.y), color, begin, end);
    // Bold is a second copy one pixel to the right. It does not widen the advance, so the
    // following spans keep their place.
    if (span.bold) draw->AddText(font, size, ImVec2(x + 1.0f, pos.y), color, begin, end);
    if (k < advances.size()) x += advances[k];
  }
}

// A lifecycle row (a pod joined, a container restarted): a symbol and the
// text, dimmed and slanted, so it never reads as something the source wrote.
void draw_event_content(std::string_view text, ImFont* font, float size, ImVec2 pos, ImU32 color) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  static const std::string symbol = sym::display_text(sym::kRefresh);
  draw->AddText(font, size, pos, color, symbol.data(), symbol.data() + symbol.size());
  float x =
      pos.x +
      font->CalcTextSizeA(size, FLT_MAX, 0.0f, symbol.data(), symbol.data() + symbol.size()).x +
      size * 0.4f;
  // No italic face here: each glyph is drawn sheared by hand, clipped at the cell.
  const float right = draw->GetClipRectMax().x;
  // The slant is a fifth of the text size. At size 15 the shear is 3, so a glyph edge 3 below the
  // top moves right by 2.4 and one 12 below by 0.6.
  const float shear = size * 0.2f;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && x < right) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    if (glyph != nullptr) {
      // Glyph metrics are stored for the font's own size and have to be scaled to the size drawn.
      const float scale = size / font->FontSize;
      if (glyph->Visible) {
        const float y0 = pos.y + glyph->Y0 * scale, y1 = pos.y + glyph->Y1 * scale;
        const float x0 = x + glyph->X0 * scale, x1 = x + glyph->X1 * scale;
        // Slant: the top of the glyph leans right by `shear` over the line height.
        const float top = shear * (1.0f - (y0 - pos.y) / size);
        const float bottom = shear * (1.0f - (y1 - pos.y) / size);
        // One quad is two triangles: six indices and four vertices, reserved before they are
        // written. The texture coordinates point into the font atlas, so that must be the draw
        // list's current texture.
        draw->PrimReserve(6, 4);
        draw->PrimQuadUV(ImVec2(x0 + top, y0), ImVec2(x1 + top, y0), ImVec2(x1 + bottom, y1),
                         ImVec2(x0 + bottom, y1), ImVec2(glyph->U0, glyph->V0),
                         ImVec2(glyph->U1, glyph->V0), ImVec2(glyph->U1, glyph->V1),
                         ImVec2(glyph->U0, glyph->V1), color);
      }
      // Invisible glyphs such as spaces draw nothing but still move the pen.
      x += glyph->AdvanceX * scale;
    }
    // Always steps by at least one byte, otherwise input that decodes to no bytes would loop
    // forever.
    p += n > 0 ? n : 1;
  }
}

// UTF-8 of one code point of the Basic Multilingual Plane (all our icons are).
std::string_view encode_utf8(char32_t cp, char (&buf)[5]) {
  // Five bytes hold the longest UTF-8 sequence and its terminator. The view returned points into
  // `buf` and is valid only as long as that is.
  const char* text = ImTextCharToUtf8(buf, static_cast<unsigned int>(cp));
  return {text, std::char_traits<char>::length(text)};
}

// Falls back to the current ImGui font while the regular one is not loaded, so callers never get
// null from a missing entry in fonts().
ImFont* proportional_font() {
  ImFont* f = fonts().regular;
  return f ? f : ImGui::GetFont();
}

ImFont* mono_font() {
  ImFont* f = fonts().mono;
  return f ? f : ImGui::GetFont();
}

// The coloured dots of the searches that matched `line`, overlapping so that
// several stay compact; their names as tooltip.
void match_indicator(const LogData& line, MatchSummary& summary) {
  const float size = pt(get_body_font_size() + 1.0f);
  collect_matches(line, summary);
  const auto& dots = summary.dots;
  // An unmatched line still gets a grey icon, with its own tooltip.
  if (dots.empty()) {
    no_highlighter_icon(size);
    return;
  }
  ImFont* font = proportional_font();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float y = origin.y + (ImGui::GetFontSize() - size) * 0.5f;
  // A negative step: each dot after the first starts about half a dot further left. With a size of
  // 14 and pt(1) equal to 1, that is 1 - 7 = -6.
  const float overlap = pt(1.0f) - size * 0.5f;
  float x = origin.x;
  for (std::size_t k = 0; k < dots.size(); ++k) {
    if (k > 0) x += overlap;
    char buf[5];
    const std::string_view glyph = encode_utf8(dots[k].icon, buf);
    draw->AddText(font, size, ImVec2(x, y), to_imu32(dots[k].color), glyph.data(),
                  glyph.data() + glyph.size());
    x += font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph.data(), glyph.data() + glyph.size()).x;
  }
  // Drawing through the draw list creates no item. The dummy claims the space the dots took, and
  // it is what the hover test below refers to.
  ImGui::Dummy(ImVec2(std::max(0.0f, x - origin.x), ImGui::GetFontSize()));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", summary.names.c_str());
}

}  // namespace

std::size_t SourcePalette::index_of(const LogSource* source) {
  // The size is read before the insertion, so new sources are numbered 0, 1, 2 in the order they
  // are first seen. A known source keeps its number, as try_emplace leaves an existing entry
  // alone.
  const auto [it, added] = indices_.try_emplace(source, indices_.size());
  return it->second;
}

Rgba SourcePalette::color_of(const LogSource* source, Rgba background) {
  // Colours depend on the background, source numbers do not. Only the colours are dropped on a
  // theme change, so each source keeps its hue.
  if (background != colors_background_) {
    colors_.clear();
    colors_background_ = background;
  }
  const std::size_t index = index_of(source);
  // Hues repeat after the twelfth source: index 12 shares hue 0 with the first. The list is filled
  // up to the hue asked for and so never grows past twelve entries.
  const std::size_t hue = index % kContainerHueCount;
  while (colors_.size() <= hue) colors_.push_back(container_color(colors_.size(), background));
  return colors_[hue];
}

// Returns the cached formatted text of a line, building it when needed, and stamps it with the
// current frame so that show does not erase it. The JSON mode and the background are not compared
// here; show clears the whole cache when either changes.
LogDataTable::RowText& LogDataTable::row_text(const LogData& line, Rgba background, bool raw_json) {
  RowText& row = row_texts_[&line];
  const std::int64_t time = line.time_nanos().value_or(0);
  // Frame 0 marks an entry that was just created, since show raises frame_ before any row is
  // drawn. The cache is keyed by address, so time, size and source are compared too, in case
  // another line now lives at the same address.
  if (row.frame != 0 && row.time_nanos == time && row.content_size == line.content().size() &&
      row.source == &line.source()) {
    row.frame = frame_;
    return row;
  }
  row.time_nanos = time;
  row.content_size = line.content().size();
  row.source = &line.source();
  row.frame = frame_;
  row.text = readable_line(line.content(), raw_json, kMaxDrawnContentBytes);
  for (TextSpan& span : row.text.spans)
    if (span.color) span.color = legible_on(*span.color, background);
  // No font has this size, so draw_row_content measures the new spans on its next call.
  row.advances_size = 0.0f;
  return row;
}

// Clears and refills `out`, so one summary can serve every row of a frame and reuse its storage.
// Names are joined as "first / second", in the order of the dots.
void collect_matches(const LogData& line, MatchSummary& out) {
  out.dots.clear();
  out.names.clear();
  line.for_each_match([&](const Search& search) {
    auto style = search.style.read();
    out.dots.push_back({style->color, style->icon});
    if (!out.names.empty()) out.names += " / ";
    out.names += style->name;
  });
}

// The grey counterpart of the match dots. A dummy of the same width claims the space and carries
// the tooltip, because text added to the draw list is not an item.
void no_highlighter_icon(float size) {
  ImFont* font = proportional_font();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const char* glyph = sym::kRecord;
  const char* glyph_end = glyph + std::char_traits<char>::length(glyph);
  const float y = origin.y + (ImGui::GetFontSize() - size) * 0.5f;
  ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(origin.x, y), IM_COL32(55, 56, 60, 60),
                                      glyph, glyph_end);
  const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph, glyph_end).x;
  ImGui::Dummy(ImVec2(width, ImGui::GetFontSize()));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("No match");
}

// The distance from one row's top to the next, spacing included. Page size, wheel steps and row
// drawing all have to use this value, or the number of rows in view would not match what is drawn.
float LogDataTable::row_stride() {
  return pt(kLogRowHeight) + ImGui::GetStyle().ItemSpacing.y;
}

// The time can already be past: show clears an expired highlight only in frames where the table is
// actually drawn.
std::optional<Clock::SteadyTime> LogDataTable::highlight_deadline() const {
  if (!highlight_) return std::nullopt;
  return highlight_->started + kHighlightDuration;
}

// Counts decimal digits by repeated division: 1234 gives four, and 0 still gives one. Every digit
// is taken to be as wide as "0".
float LogDataTable::line_column_width(std::size_t largest) {
  std::size_t digits = 1;
  for (std::size_t n = largest; n >= 10; n /= 10) ++digits;
  return marker_room() + ImGui::CalcTextSize("0").x * static_cast<float>(digits);
}

// Picks the first row from the caller's requests, in order of priority: a given row, then the
// bottom, then following new lines. Must run before show resets last_first_row_ and
// last_last_row_, since it compares against the range drawn in the previous frame.
std::size_t LogDataTable::handle_scroll(const Input& in, Result& out, std::size_t top,
                                        std::size_t max_top, bool was_at_bottom, bool wheel_here) {
  out.stick_to_bottom = in.stick_to_bottom;
  if (in.scroll_to) {
    const auto [row, with_highlight] = *in.scroll_to;
    // Jumping to a row ends following; otherwise the next new line could pull the view away from
    // it.
    out.stick_to_bottom = false;
    if (with_highlight) highlight_ = Highlight{row, in.now};
    const bool off_screen = (last_first_row_ && row < *last_first_row_) || row > last_last_row_;
    // A row to be highlighted that is already on screen leaves the view still and is only marked.
    // Without a highlight the row always becomes the first one.
    if (off_screen || !with_highlight) {
      LOG_DEBUG(kLogDataTableLog, "Scroll to row: {}. Current range: {}-{}.", row,
                last_first_row_.value_or(0), last_last_row_);
      top = row;
    }
  } else if (in.scroll_to_bottom) {
    top = max_top;
    out.scrolled_to_bottom = true;
  } else if (in.stick_to_bottom && was_at_bottom && !wheel_here) {
    // Uses last frame's flag because new lines have already raised max_top. With a page of 30, a
    // view at row 70 of 100 was at the bottom; after five more lines it has to move to 75. A wheel
    // turn over the table takes precedence.
    top = max_top;
  }
  // The list may have become shorter since the row was stored, and a requested row near the end
  // cannot be the first one.
  return std::min(top, max_top);
}

// A clickable row standing for lines that the filter hides. It only reports its own row in
// `expand_row`; showing the lines is left to the caller.
void LogDataTable::draw_separator(std::size_t row, std::size_t hidden, Result& out) {
  const std::string label = hidden_lines_label(hidden);
  ImGui::TableSetColumnIndex(kContentColumn);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
  if (ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_SpanAllColumns,
                        ImVec2(0.0f, ImGui::GetFontSize())))
    out.expand_row = row;
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("Show them");
  }
}

// Values that are the same for every row, worked out once per show call. It holds references to
// the input, the palette and the summary, so it must not outlive that call.
struct LogDataTable::Frame {
  const Input& in;
  SourcePalette& sources;
  Rgba background;
  ImU32 key_color;
  float stride;
  float font_size;
  ImFont* mono;
  ImDrawList* draw;
  bool show_actions, show_level, show_matches, show_timestamp, show_pod, show_container;
  MatchSummary& summary;
};

// Declares all columns, then draws the header row by hand, which lets it have a fixed height.
void LogDataTable::setup_columns(const Input& in) {
  const HiddenColumns* hidden = in.hidden;
  const ImGuiTableColumnFlags fixed = ImGuiTableColumnFlags_WidthFixed |
                                      ImGuiTableColumnFlags_NoClip | ImGuiTableColumnFlags_NoSort;
  // Text whose width depends on the line stays inside its column.
  const ImGuiTableColumnFlags clipped =
      ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoSort;
  // The Line column fits the largest number and grows with the list.
  const float line_width = line_column_width(in.rows.lines().size());
  ImGui::TableSetupColumn("Line", fixed, line_width);
  // Every column is set up in every frame, those hidden disabled, so each
  // keeps its index and its width. A table whose column count changed would
  // hand each index the state of the column that had it before: a column
  // switched on in front of Content would take Content's whole width.
  for (LogColumn c : kOptionalColumnOrder) {
    const ColumnSpec spec = column_spec(c);
    const bool variable =
        c == LogColumn::Timestamp || c == LogColumn::Pod || c == LogColumn::Container;
    // The sample has the full length of a timestamp with nanoseconds and offset, so the width
    // follows the font in use.
    const float width = c == LogColumn::Timestamp
                            ? ImGui::CalcTextSize("0000-00-00 00:00:00.000000000 +00:00").x
                            : pt(spec.initial_width);
    ImGuiTableColumnFlags column_flags = variable ? clipped : fixed;
    if (!is_column_visible(hidden, c)) column_flags |= ImGuiTableColumnFlags_Disabled;
    ImGui::TableSetupColumn(spec.header, column_flags, width);
  }
  ImGui::TableSetupColumn("Content", ImGuiTableColumnFlags_WidthStretch);
  // The width passed to TableSetupColumn is only a starting value; afterwards the table keeps its
  // own. This widens "Line" when the numbers gain a digit, for example from 999 to 1000, and never
  // narrows a column the user has widened.
  if (ImGuiTable* table = ImGui::GetCurrentTable();
      !table->IsInitializing && table->Columns[0].WidthRequest < line_width)
    ImGui::TableSetColumnWidth(0, line_width);

  // show computes the same height to find out how much room is left for rows, so both have to
  // change together.
  const float header_height = std::max(pt(text_styles().heading), row_stride());
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
  for (int c = 0; c < kColumnCount; ++c) {
    // Optional columns sit one index after their place in kOptionalColumnOrder. The first and last
    // columns have no entry there and cannot be hidden.
    if (c != 0 && c != kContentColumn &&
        !is_column_visible(hidden, kOptionalColumnOrder[static_cast<std::size_t>(c - 1)]))
      continue;
    ImGui::TableSetColumnIndex(c);
    ImGui::TextUnformatted(ImGui::TableGetColumnName(c));
  }
}

// `i` is the row in the table and `position` the line's place in the store; they differ once a
// filter hides lines. Highlight and clicks go by `i`, while the line number, the selection and
// selected_row go by `position`.
void LogDataTable::draw_line_row(const Frame& f, std::size_t i, std::size_t position, Result& out) {
  const Input& in = f.in;
  const LogData& line = *in.rows.lines()[position];
  // Each row uses the same widget labels. The line's address keeps their IDs apart and lets them
  // follow the line as the view moves.
  ImGui::PushID(&line);
  const float stride = f.stride;
  const float font_size = f.font_size;
  ImDrawList* draw = f.draw;

  const RowKind kind = kind_of(line);
  const bool event_row = kind == RowKind::Lifecycle;
  const Rgba source_color = f.sources.color_of(&line.source(), f.background);
  // Indexed by the enum's value; show fills the array in the same way. Empty for a line without a
  // level, which then gets neither marker nor label.
  const std::optional<Rgba>& level = level_colors_[static_cast<std::size_t>(line.level())];

  ImGui::TableSetColumnIndex(0);
  {
    // Whose line it is (a stripe in the container's colour) and its level.
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // The cursor starts below the cell's top padding, while the stripe has to cover the full row.
    // With a stride of 20 and a font size of 14 it begins 3 higher, so that stripes of
    // neighbouring rows join up.
    const float row_top = cell.y - (stride - font_size) * 0.5f;
    const ImVec2 stripe_min(cell.x, row_top);
    const ImVec2 stripe_max(stripe_min.x + pt(4.0f), row_top + stride);
    draw->AddRectFilled(stripe_min, stripe_max, to_imu32(source_color));
    if (level) {
      const float radius = pt(3.0f);
      draw->AddCircleFilled(ImVec2(cell.x + pt(6.0f) + radius, cell.y + font_size * 0.5f), radius,
                            to_imu32(*level));
    }
    // With either name column hidden, hovering the stripe is the way to learn where the line came
    // from.
    if ((!f.show_pod || !f.show_container) &&
        ImGui::IsMouseHoveringRect(stripe_min, ImVec2(cell.x + marker_room(), stripe_max.y)))
      ImGui::SetTooltip("%s / %s", line.pod().c_str(), line.container().c_str());
    // Moves the line number clear of the stripe and the marker, using the same room that
    // line_column_width reserves.
    ImGui::SetCursorScreenPos(ImVec2(cell.x + marker_room(), cell.y));
  }
  char number[24];
  // The longest 64-bit number has 20 digits, so 24 bytes are enough. No terminator is written,
  // which is why the end is passed on.
  auto number_end = fmt::format_to_n(number, sizeof number, "{}", position + 1).out;
  ImGui::TextUnformatted(number, number_end);

  if (f.show_actions) {
    ImGui::TableSetColumnIndex(column_index(LogColumn::Actions));
    if (ImGui::SmallButton(sym::kShowInLog))
      out.event = TableEvent{TableEvent::Kind::ShowInLog, &line};
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show in log");
  }
  if (f.show_matches) {
    ImGui::TableSetColumnIndex(column_index(LogColumn::Matches));
    // A lifecycle row is never searched: no dot, not even the grey one.
    if (!event_row) match_indicator(line, f.summary);
  }
  if (f.show_level) {
    ImGui::TableSetColumnIndex(column_index(LogColumn::Level));
    // The cell is left blank when the level has no colour.
    if (level) text_in(level_label(line.level()), to_imu32(*level));
  }
  if (f.show_timestamp) {
    ImGui::TableSetColumnIndex(column_index(LogColumn::Timestamp));
    if (auto ts = line.timestamp()) {
      const std::string text = format_shown_time(*ts, in.zone);
      ImGui::TextUnformatted(text.data(), text.data() + text.size());
      if (ImGui::IsItemHovered()) {
        // The tooltip gives the line's age and the same moment in the zone that is not shown in
        // the column.
        const TimeZoneChoice other =
            in.zone == TimeZoneChoice::Utc ? TimeZoneChoice::Local : TimeZoneChoice::Utc;
        const std::string tip = format_age(*ts, in.utc_now) + "\n" + format_shown_time(*ts, other);
        ImGui::SetTooltip("%s", tip.c_str());
      }
    }
  }
  if (f.show_pod) {
    ImGui::TableSetColumnIndex(column_index(LogColumn::Pod));
    text_in(line.pod(), to_imu32(source_color));
  }
  if (f.show_container) {
    ImGui::TableSetColumnIndex(column_index(LogColumn::Container));
    text_in(line.container(), to_imu32(source_color));
  }

  ImGui::TableSetColumnIndex(kContentColumn);
  // The highlight belongs to a row number and not to a line, so it stays at that row if the rows
  // change underneath it.
  const bool highlighted = highlight_ && highlight_->row == i;
  const bool is_selected = in.selection && in.selection->contains_position(position);
  if (is_selected)
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(ImGuiCol_Header));
  // The selection colours the whole row, the highlight just this cell, so both can be seen on one
  // line.
  if (highlighted) ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, IM_COL32(255, 255, 0, 255));
  // Taken before the Selectable, which moves the cursor on; the text is drawn at this spot
  // afterwards.
  const ImVec2 text_pos = ImGui::GetCursorScreenPos();
  // The whole cell is the click target; the text is drawn on top of it.
  if (ImGui::Selectable("##content", false, ImGuiSelectableFlags_None, ImVec2(0.0f, font_size))) {
    const ImGuiIO& io = ImGui::GetIO();
    // Reported for every click, with the modifier keys, so the caller can decide how the selection
    // changes.
    out.clicked = RowClick{i, &line, io.KeyShift, io.KeyCtrl};
    // A plain click opens the line's details; Shift and Ctrl only select.
    if (!io.KeyShift && !io.KeyCtrl) {
      out.selected_row = position;
      out.event = TableEvent{TableEvent::Kind::Selected, &line};
    }
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Opens on release of the right button, and separately from `clicked`, so asking for a menu
    // does not open the details.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
      const ImGuiIO& io = ImGui::GetIO();
      out.menu_clicked = RowClick{i, &line, io.KeyShift, io.KeyCtrl};
    }
  }
  // Dark text on the yellow background, which the theme's text colour may not read on.
  const ImU32 text_color = highlighted ? IM_COL32(0, 0, 0, 255) : ImGui::GetColorU32(ImGuiCol_Text);
  // Lifecycle text bypasses the row cache and is drawn anew each frame in the proportional font;
  // log lines use the cached spans and the monospaced font.
  if (event_row) {
    draw_event_content(drawn_content(line.content()), proportional_font(), font_size, text_pos,
                       highlighted ? text_color : ImGui::GetColorU32(ImGuiCol_TextDisabled));
  } else {
    RowText& row = row_text(line, f.background, in.raw_json);
    draw_row_content(row.text, row.advances, row.advances_size, f.mono, font_size, text_pos,
                     text_color, f.key_color, highlighted);
  }
  ImGui::PopID();
}

// Draws one frame of the table and reports what the user did. The first row is fully settled and
// stored before any row is drawn, so the rows, the scrollbar and at_bottom agree within the frame.
LogDataTable::Result LogDataTable::show(const Input& in) {
  Result out;
  const float stride = row_stride();
  const std::size_t row_count = in.rows.count();
  const char* id = in.id;

  // Last frame's formatted rows are reused; rows that left the screen go.
  SourcePalette& sources = in.palette ? *in.palette : own_palette_;
  const Rgba background = style_rgba(ImGuiCol_WindowBg);
  const Rgba text_rgba = style_rgba(ImGuiCol_Text);
  // Cached spans depend on both: the JSON mode decides the text, and the background decides how
  // far span colours were shifted to stay legible.
  if (in.raw_json != row_texts_raw_json_ || background != row_texts_background_) {
    row_texts_.clear();
    row_texts_raw_json_ = in.raw_json;
    row_texts_background_ = background;
  }
  // Must come before any row is drawn, as the new number marks the entries used in this frame.
  ++frame_;
  // The level markers' colours, worked out when the theme changes.
  if (level_colors_for_ != std::pair(background, text_rgba)) {
    // Kept as one table for all rows, since the contrast search would give the same answer for
    // every line of a level.
    for (std::size_t l = 0; l < level_colors_.size(); ++l)
      level_colors_[l] = level_color(static_cast<LineLevel>(l), background, text_rgba);
    level_colors_for_ = std::pair(background, text_rgba);
  }

  const ImGuiStyle& style = ImGui::GetStyle();
  const float font_size = ImGui::GetFontSize();
  const float header_height = std::max(pt(text_styles().heading), stride);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 outer_size(std::max(avail.x, 1.0f), std::max(avail.y, pt(200.0f)));
  const float body_height = std::max(0.0f, outer_size.y - header_height);
  // Rows wholly in view; one more may show in part below them.
  const auto page =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(body_height / stride)));
  // The largest first row that still fills the page: 70 for 100 rows and a page of 30. It is 0
  // when everything fits, which avoids an unsigned wrap.
  const std::size_t max_top = row_count > page ? row_count - page : 0;

  // Where the view stood last frame, kept by the owner window per table name,
  // so a table made every frame keeps its place and follows as well.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The table's name goes into the keys, so several tables in one window keep separate positions.
  ImGui::PushID(id);
  const ImGuiID top_key = ImGui::GetID("top_row");
  const ImGuiID at_bottom_key = ImGui::GetID("at_bottom");
  const ImGuiID wheel_key = ImGui::GetID("wheel_rows");
  ImGui::PopID();
  // A table seen for the first time counts as being at the bottom, so it follows new lines at once
  // when asked to stick.
  const bool was_at_bottom = storage->GetBool(at_bottom_key, true);
  // ImGui's storage has no slot for a pointer-sized integer, so the row number is carried in a
  // pointer slot that is never dereferenced.
  std::size_t top = reinterpret_cast<std::uintptr_t>(storage->GetVoidPtr(top_key));

  // The table has a window of its own that never scrolls: the rows drawn are
  // the ones in view. Only a wheel turned over that window (not over one
  // floating above it) moves it.
  ImGui::SetNextWindowContentSize(outer_size);
  const bool visible = ImGui::BeginChild(
      id, outer_size, false,
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
  const float wheel =
      visible && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)
          ? ImGui::GetIO().MouseWheel
          : 0.0f;
  // Reads the previous visible range, so it has to come before the two resets below.
  top = handle_scroll(in, out, top, max_top, was_at_bottom, wheel != 0.0f);
  last_first_row_.reset();
  last_last_row_ = 0;
  if (wheel != 0.0f) {
    // A notch moves as far as the toolkit scrolls a window; a touchpad's
    // fractions add up.
    const float notch = std::max(1.0f, std::floor(5.0f * font_size / stride));
    // A positive wheel moves up, towards smaller rows. At 3 rows per notch, a wheel of 0.25 leaves
    // -0.75 stored and moves nothing; the next 0.25 makes -1.5, which moves one row up and keeps
    // -0.5.
    float rows = storage->GetFloat(wheel_key, 0.0f) - wheel * notch;
    const float whole = std::trunc(rows);
    storage->SetFloat(wheel_key, rows - whole);
    if (whole < 0.0f)
      top -= std::min(top, static_cast<std::size_t>(-whole));
    else
      top = std::min(max_top, top + static_cast<std::size_t>(whole));
    out.scrolled_by_user = true;
  }
  if (!visible) {
    // ImGui requires EndChild whatever BeginChild returned.
    ImGui::EndChild();
    return out;
  }

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float bar_width = row_count > page ? style.ScrollbarSize : 0.0f;
  if (bar_width > 0.0f) {
    // The bar starts below the header, beside the rows it moves.
    const ImRect bar(ImVec2(origin.x + outer_size.x - bar_width, origin.y + header_height),
                     ImVec2(origin.x + outer_size.x, origin.y + outer_size.y));
    // The bar counts in rows, not pixels: `page` of `row_count` rows are visible and its position
    // is the first row. Dragging therefore always lands on a whole row.
    auto position = static_cast<ImS64>(top);
    if (ImGui::ScrollbarEx(bar, ImGui::GetID("rows_scrollbar"), ImGuiAxis_Y, &position,
                           static_cast<ImS64>(page), static_cast<ImS64>(row_count),
                           ImDrawFlags_RoundCornersNone) &&
        static_cast<std::size_t>(position) != top) {
      top = std::min(max_top, static_cast<std::size_t>(std::max<ImS64>(0, position)));
      out.scrolled_by_user = true;
    }
  }
  // Taken after every movement, so a wheel turn or drag away from the end stops following in the
  // next frame, and returning to the end lets it resume.
  out.at_bottom = top >= max_top;
  storage->SetVoidPtr(top_key, reinterpret_cast<void*>(static_cast<std::uintptr_t>(top)));
  storage->SetBool(at_bottom_key, out.at_bottom);

  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
  // Vertical padding that centres one line of text in the fixed row.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                      ImVec2(style.CellPadding.x, std::max(0.0f, (stride - font_size) * 0.5f)));
  const bool open =
      ImGui::BeginTable(id, kColumnCount, flags, ImVec2(outer_size.x - bar_width, outer_size.y));
  ImGui::PopStyleVar();
  if (!open) {
    // EndTable may be called only after a BeginTable that returned true, so only the child window
    // is closed here.
    ImGui::EndChild();
    return out;
  }
  setup_columns(in);

  MatchSummary summary;
  const Frame f{in,
                sources,
                background,
                ImGui::GetColorU32(ImGuiCol_Text, 0.55f),
                stride,
                font_size,
                mono_font(),
                ImGui::GetWindowDrawList(),
                is_column_visible(in.hidden, LogColumn::Actions),
                is_column_visible(in.hidden, LogColumn::Level),
                is_column_visible(in.hidden, LogColumn::Matches),
                is_column_visible(in.hidden, LogColumn::Timestamp),
                is_column_visible(in.hidden, LogColumn::Pod),
                is_column_visible(in.hidden, LogColumn::Container),
                summary};

  // The rows in view, and the one below them when it shows in part.
  const bool partial = body_height - static_cast<float>(page) * stride > 0.5f;
  const std::size_t end = std::min(row_count, top + page + (partial ? 1 : 0));
  if (const ShownRows* shown = in.rows.shown()) {
    shown->rows(top, end - top, frame_rows_);
  } else {
    frame_rows_.clear();
    // Without a filter each row is the line at the same position with nothing hidden, so the loop
    // below handles both cases alike.
    for (std::size_t r = top; r < end; ++r) frame_rows_.push_back(ShownRows::Row{r, 0});
  }
  for (std::size_t k = 0; k < frame_rows_.size(); ++k) {
    const std::size_t i = top + k;
    if (!out.first_visible_row) out.first_visible_row = i;
    if (i > out.last_visible_row) out.last_visible_row = i;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, stride);
    if (frame_rows_[k].separator()) {
      // Separators hiding equally many lines would share a label and thus an ID; the index keeps
      // them apart.
      ImGui::PushID(static_cast<int>(k));
      draw_separator(i, frame_rows_[k].hidden, out);
      ImGui::PopID();
      continue;
    }
    draw_line_row(f, i, frame_rows_[k].line, out);
  }
  // Kept for the next frame, where handle_scroll uses the range to tell whether a requested row is
  // already in view.
  last_first_row_ = out.first_visible_row;
  last_last_row_ = out.last_visible_row;
  // The highlight ends two seconds on, wherever its row is.
  if (highlight_ && in.now - highlight_->started >= kHighlightDuration) highlight_.reset();

  // The table was opened inside the child window, so it is closed first.
  ImGui::EndTable();
  ImGui::EndChild();
  // Rows that left the screen go; the kept ones cost no allocation per frame.
  std::erase_if(row_texts_, [&](const auto& kept) { return kept.second.frame != frame_; });
  return out;
}

}  // namespace tarnwick
