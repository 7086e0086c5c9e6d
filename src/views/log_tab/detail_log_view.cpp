#include "views/log_tab/detail_log_view.h"

#include "tab_model/readable_line.h"

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>

#include "base/utf8.h"
#include "components/log_data_table.h"
#include "imgui_stdlib.h"
#include "platform/gui/escape_close.h"
#include "platform/gui/fonts.h"
#include "platform/text_limits.h"
#include "platform/uuid.h"
#include "tab_model/table_rows.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

// Space under the text field for the "Loading" label.
constexpr float kLoadingHeight = 20.0f;

void checkbox_in_row(const char* label, bool* value, bool& changed, bool first) {
  if (!first) {
    const float width = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                        ImGui::CalcTextSize(label).x;
    const float line_end = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= line_end)
      ImGui::SameLine();
  }
  changed |= ImGui::Checkbox(label, value);
}

}  // namespace

DetailLogView::DetailLogView()
    : window_id("Log Details###log_details_" + random_uuid_v4().to_string()) {}

void DetailLogView::open_on(std::size_t first_row, const LogLines& lines) {
  row = first_row;
  anchor = first_row < lines.size() ? lines[first_row] : nullptr;
  line_count = kLinesPerLoad;
  open = true;
  set_detail_log_data(lines);
}

void DetailLogView::render_line(const LogData& line, std::string& out) const {
  if (show_pod) {
    out += capped_name(line.pod());
    out += ' ';
  }
  if (show_container) {
    out += capped_name(line.container());
    out += ' ';
  }
  if (show_timestamp) {
    if (const auto time = line.timestamp()) {
      out += format_shown_time(*time, zone);
      out += ' ';
    }
  }
  if (show_pod || show_container || show_timestamp) out += ' ';
  // One colour here: terminal colour codes go; a JSON object reads indented.
  // Either way at most kMaxLineBytes of it, whatever the line holds.
  const std::string_view content = line.content();
  std::size_t left_out = 0;
  std::optional<PrettyJson> pretty;
  if (!raw_json) pretty = pretty_json(content, kMaxLineBytes);
  if (pretty) {
    out += pretty->text;
    left_out = pretty->input_left;
  } else {
    const std::size_t cut = utf8_prefix(content, kMaxLineBytes).size();
    out += strip_escapes(content.substr(0, cut));
    left_out = content.size() - cut;
  }
  if (left_out > 0) out += fmt::format(" [\u2026 {} bytes left out]", left_out);
  out += '\n';
}

std::optional<std::size_t> DetailLogView::next_line(std::size_t line) const {
  return shown ? shown->next_shown(line) : std::optional(line);
}

void DetailLogView::set_detail_log_data(const LogLines& lines) {
  if (!row) return;
  // A row past the end (no line to anchor on) stays as it is and shows nothing.
  if (anchor) row = position_of(lines, *anchor).value_or(lines.size());
  std::string out;
  rendered_lines_ = 0;
  rendered_end_ = *row;
  text_full_ = false;
  // The first line, then those after it that the table shows.
  for (std::optional<std::size_t> at = *row;
       at && *at < lines.size() && rendered_lines_ < line_count; at = next_line(*at + 1)) {
    const std::size_t i = *at;
    const std::size_t before = out.size();
    render_line(*lines[i], out);
    if (out.size() > kMaxTextBytes) {
      out.resize(before);
      out += fmt::format(
          "[Only {} lines fit into {} KiB; open the detail on a later line to read on]\n",
          rendered_lines_, kMaxTextBytes / 1024);
      text_full_ = true;
      break;
    }
    ++rendered_lines_;
    rendered_end_ = i + 1;
  }
  text_lines_ = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) + 1;
  text = std::move(out);
}

bool DetailLogView::has_more(std::size_t store_size) const {
  if (!row || text_full_) return false;
  if (!shown) return store_size > *row && store_size - *row > line_count;
  // Shown lines are not counted ahead: one after the last rendered is enough.
  const auto next = next_line(rendered_end_);
  return next && *next < store_size;
}

std::string DetailLogView::title() const {
  if (!shown) return window_id;
  // The identity after "###" keeps the window's place whatever it is called.
  return "Log Details (the lines the filters show)" + window_id.substr(window_id.find("###"));
}

bool DetailLogView::load_more(std::size_t store_size) {
  if (!has_more(store_size)) return false;
  line_count += kLinesPerLoad;
  return true;
}

void DetailLogView::place(ImVec2 area_min, ImVec2 area_max) {
  if (placed) return;
  const WindowPlacement placement = get_rect_center_pos(UiRect{area_min, area_max}, kWidth);
  default_size = placement.size;
  default_pos = placement.pos;
  placed = true;
}

void DetailLogView::show(const Input& in) {
  const LogLines& lines = in.lines;
  shown = in.shown;
  const std::uint64_t generation = in.shown ? in.shown->generation() : 0;
  if (raw_json != in.raw_json || zone != in.zone || rows_generation_ != generation) {
    raw_json = in.raw_json;
    zone = in.zone;
    rows_generation_ = generation;
    if (open) set_detail_log_data(lines);
  }
  if (!text || !open) return;
  if (escape_closes(window_id)) {
    open = false;
    return;
  }

  bool changed = false;
  bool grew = false;
  ImGui::SetNextWindowSize(default_size, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(default_pos, ImGuiCond_FirstUseEver);
  if (ImGui::Begin(title().c_str(), &open)) {
    checkbox_in_row("Show pod", &show_pod, changed, true);
    checkbox_in_row("Show container", &show_container, changed, false);
    checkbox_in_row("Show timestamp", &show_timestamp, changed, false);
    ImGui::Separator();
    ImGui::BeginChild("detail_scroll", ImVec2(0.0f, 0.0f), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    const bool more = has_more(lines.size());
    ImFont* mono = fonts().mono;
    // Only a font of this context's atlas (tests run several contexts).
    if (mono && (mono->ContainerAtlas != ImGui::GetIO().Fonts || !mono->IsLoaded())) mono = nullptr;
    if (mono) ImGui::PushFont(mono);
    // As tall as its text, so the field never scrolls on its own: the area
    // around it takes the wheel and "Loading" comes into view at the end; at
    // least the free height.
    const ImGuiStyle& style = ImGui::GetStyle();
    const auto text_lines = static_cast<float>(text_lines_);
    const float content_height =
        text_lines * ImGui::GetTextLineHeight() + style.FramePadding.y * 2.0f + style.ScrollbarSize;
    const float free_height = ImGui::GetContentRegionAvail().y - (more ? pt(kLoadingHeight) : 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::InputTextMultiline("##detail_text", &*text,
                              ImVec2(-FLT_MIN, std::max(free_height, content_height)));
    ImGui::PopStyleColor();
    if (mono) ImGui::PopFont();
    if (more) {
      ImGui::TextUnformatted("Loading");
      if (ImGui::IsItemVisible()) grew = load_more(lines.size());
    }
    ImGui::EndChild();
  }
  ImGui::End();
  if (changed || grew) set_detail_log_data(lines);
}

}  // namespace tarnwick
