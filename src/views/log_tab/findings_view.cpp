/*
 * Draws one chip and one findings window for each search that has an entry in the service's match
 * table, and carries out what the user asks for there. Edits made in the windows are first
 * collected as requests while the service is read-locked, and applied after that lock is released,
 * because applying them takes write locks. The chip row, the windows and the F3 stepping share
 * `selected_search`, and each window's `open` flag is kept in step with it. Search modes live in a
 * map owned elsewhere, so without that map searches read as Highlight and cannot be changed.
 */
#include "views/log_tab/findings_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/escape_close.h"
#include "platform/gui/symbols.h"
#include "platform/gui/toasts.h"
#include "platform/text_limits.h"
#include "tab_model/table_rows.h"
#include "ui/util.h"
#include "views/log_tab/filters_view.h"
#include "views/text_runs.h"

namespace tarnwick {

namespace {

constexpr const char* kFindingsViewLog = "tarnwick::findings_view";

// Clamps before scaling so a value outside 0..1 cannot overflow the byte. Adding 0.5 rounds to
// nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Right-aligned buttons of the window's first row, right to left.
float right_buttons_width() {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Two buttons have a padding on each side, which makes four paddings, plus one gap between them.
  // Another button in that row needs its own share here, or the query field grows over it.
  return ImGui::CalcTextSize(sym::kCross).x + ImGui::CalcTextSize(sym::kPlus).x +
         style.FramePadding.x * 4.0f + style.ItemSpacing.x;
}

}  // namespace

// The style is read only when the entry is created, so text being typed is not overwritten on
// later frames. The reference stays valid when other windows are added, since an unordered_map
// does not move its elements on a rehash.
FindingsWindow& FindingsView::window_for(const Search& search) {
  auto [it, inserted] = windows.try_emplace(search.id);
  if (inserted) {
    auto style = search.style.read();
    FindingsWindow& w = it->second;
    w.name = style->name;
    w.query_text = search.pattern();
    w.applied_query = search.pattern();
    w.window_id = "###findings_" + search.id.to_string();
    w.color = style->color;
    w.open = false;
  }
  return it->second;
}

// A search without an entry counts as Highlight, which is why set_mode erases the entry for that
// mode instead of storing it.
SearchMode FindingsView::mode_of(const Uuid& search) const {
  if (!modes) return SearchMode::Highlight;
  auto it = modes->find(search);
  return it == modes->end() ? SearchMode::Highlight : it->second;
}

// Choosing the mode already in force returns early, so `modes_changed` is raised only by a real
// change.
void FindingsView::set_mode(const Uuid& search, SearchMode mode) {
  if (!modes || mode_of(search) == mode) return;
  if (mode == SearchMode::Highlight)
    modes->erase(search);
  else
    (*modes)[search] = mode;
  modes_changed = true;
}

// Clicking the selected chip again leaves its window as it is. For another id, all the other
// windows are closed by the same loop that opens this one.
void FindingsView::click_chip(const Uuid& id) {
  if (selected_search == id) return;
  selected_search = id;
  for (auto& [key, w] : windows) w.open = key == id;
}

// Looks the entry up with find so that closing an unknown id does not create one. The selection is
// cleared only if it points at this id, so closing one window cannot deselect another search.
void FindingsView::close_window(const Uuid& id) {
  if (auto it = windows.find(id); it != windows.end()) it->second.open = false;
  if (selected_search == id) selected_search.reset();
}

void FindingsView::name_entered(const std::shared_ptr<Search>& search, FindingsRequests& requests) {
  requests.rename = {search, window_for(*search).name};
}

void FindingsView::query_entered(const std::shared_ptr<Search>& search,
                                 FindingsRequests& requests) {
  const FindingsWindow& w = window_for(*search);
  if (w.query_text == w.applied_query) return;
  requests.change_pattern = {search, w.query_text};
}

void FindingsView::apply_requests(const SharedSearchSvc& svc, FindingsRequests requests,
                                  Toasts* toasts) {
  // A recolour takes only the style's own write lock; the service is not locked for it. The same
  // holds for a rename.
  if (requests.recolor) requests.recolor->first->style.write()->color = requests.recolor->second;
  if (requests.rename)
    requests.rename->first->style.write()->name = std::move(requests.rename->second);
  if (requests.remove) svc->write()->remove_search(*requests.remove);
  if (requests.change_pattern) {
    const auto& [search, text] = *requests.change_pattern;
    // The lambda limits how long the style and service guards live: both are released before the
    // window state and the toast are touched. The service stays write-locked over both calls, so
    // no reader sees the moment between adding the new search and removing the old one.
    Result<void> started = [&] {
      auto style = search->style.read();
      auto service = svc->write();
      auto result = service->search(search->id, style->name, text, style->color);
      // The old search goes only after the new pattern was accepted; on a refusal it is still
      // there with its matches.
      if (result) service->remove_search(*search);
      return result;
    }();
    FindingsWindow& w = window_for(*search);
    if (started) {
      // From now on Enter on the same text is ignored by query_entered. On failure this stays
      // unchanged, so pressing Enter again retries the refused text.
      w.applied_query = text;
    } else {
      LOG_ERROR(kFindingsViewLog, "Failed to add: {}", started.error().message);
      // The old pattern stays in force; the typed text stays for correcting.
      if (toasts) toasts->error("Search not changed: " + started.error().message);
    }
  }
}

void FindingsView::add_to_saved_searches(AppConfig& config, Toasts* toasts) {
  if (!save_request) return;
  // Taking the pointer out also clears the member, so one press of the button saves once even
  // though this may be called every frame.
  const std::shared_ptr<Search> search = std::exchange(save_request, nullptr);
  SavedSearch saved;
  saved.id = new_uuid_v4();
  {
    auto style = search->style.read();
    saved.name = style->name;
    saved.color = style->color;
    saved.icon = style->icon;
  }
  saved.query = search->query;
  saved.default_search = false;
  // The mode comes from the tab's map, not from the search's style, and is Highlight when the map
  // has no entry for it.
  saved.mode = mode_of(search->id);
  LOG_DEBUG(kFindingsViewLog, "Added '{}' to saved searches", saved.name);
  config.saved_searches.push_back(std::move(saved));
  if (toasts) toasts->info("Added to saved searches");
}

std::optional<std::size_t> FindingsView::adjacent_match(const LogLines& lines, MatchMask slots,
                                                        std::size_t origin, bool forward,
                                                        const ShownRows* shown) {
  // An origin past the end has no neighbours to walk to, and an empty mask could match no line, so
  // both skip the scan.
  if (origin >= lines.size() || slots == 0) return std::nullopt;
  // The match bits sit in the lines: walk from the origin, no list to sort.
  auto counts = [&](std::size_t row) {
    return (lines[row]->match_mask() & slots) != 0 && (!shown || shown->row_of_line(row));
  };
  if (forward) {
    // The origin itself is not tested in either direction. With five lines and origin 3, forward
    // tests only row 4.
    for (std::size_t row = origin + 1; row < lines.size(); ++row)
      if (counts(row)) return row;
  } else {
    // The test compares before the decrement takes effect, so the unsigned index never wraps
    // inside the body: origin 3 tests 2, 1, 0, and origin 0 tests nothing.
    for (std::size_t row = origin; row-- > 0;)
      if (counts(row)) return row;
  }
  return std::nullopt;
}

std::optional<std::size_t> FindingsView::step_match(const LogLines& lines, const LogTabState& state,
                                                    bool forward, const ShownRows* shown) {
  if (!selected_search || !state.stream || !state.stream->search_svc || lines.empty())
    return std::nullopt;
  std::optional<std::size_t> origin;
  // If the remembered line is no longer found in the store, the origin stays empty and the visible
  // range is used instead.
  if (f3_line) origin = position_of(lines, *f3_line);
  if (!origin) origin = forward ? state.view.last_visible_line : state.view.first_visible_line;
  // The visible line numbers come from the view state and may exceed the store, so they are
  // limited to the last row. The subtraction cannot wrap because empty `lines` returned above.
  origin = std::min(*origin, lines.size() - 1);
  // Store before search service, as everywhere.
  const auto slot = state.stream->search_svc->read()->slot_of(*selected_search);
  if (!slot) return std::nullopt;
  // The slot number becomes a single bit: slot 3 gives mask 8, which is tested against each line's
  // match mask.
  auto row = adjacent_match(lines, MatchMask{1} << *slot, *origin, forward, shown);
  // Without a further match the remembered line is kept, so the next press, in either direction,
  // starts from the same place.
  if (row) f3_line = keep_line(state.stream->log_data, lines[*row]);
  return row;
}

void FindingsView::show_chips(const SharedSearchSvc& svc) {
  // Cleared before the service check, so no rectangles from an earlier frame remain when nothing
  // is drawn.
  chip_rects.clear();
  if (!svc) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  // Leaves room for the horizontal scrollbar below the chips, so that it does not cover them when
  // it appears.
  const float height = ImGui::GetFrameHeight() + style.ScrollbarSize;
  // Only noted during the loop. Removing needs the write lock, which must wait until the read
  // guard of the block below is gone, and it would also change the list being walked.
  std::shared_ptr<Search> to_remove;
  bool changed = false;
  ImGui::BeginChild("search_chips", ImVec2(ImGui::GetContentRegionAvail().x, height), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  {
    auto service = svc->read();
    const float font_size = get_body_font_size();
    const Rgba text_color = style_text_color();
    bool first = true;
    for (const auto& search : service->searches) {
      auto found = service->matches.find(search->id);
      if (found == service->matches.end()) continue;
      RunText label;
      const SearchMode mode = mode_of(search->id);
      {
        auto s = search->style.read();
        label.push_back(TextRun{utf8_of(s->icon), s->color, font_size, 0.0f});
        // Show only / Hide: the mode's symbol in the search's colour.
        if (mode != SearchMode::Highlight)
          label.push_back(TextRun{FiltersView::mode_symbol(mode), s->color, font_size, 2.0f});
        label.push_back(TextRun{fmt::format("{}: {}", capped_name(s->name), found->second.size()),
                                text_color, font_size, 2.0f});
      }
      if (!first) ImGui::SameLine();
      first = false;
      // Each chip uses the same "##chip" label, so the pointer is what gives it its own ImGui
      // identity.
      ImGui::PushID(search.get());
      const ImVec2 top_left = ImGui::GetCursorScreenPos();
      const bool selected = selected_search == search->id;
      if (run_text_selectable("##chip", label, selected) && !selected) {
        // A search that arrived after the windows were drawn has no state yet.
        window_for(*search);
        selected_search = search->id;
        changed = true;
        LOG_DEBUG(kFindingsViewLog, "Showing the findings of '{}': {} lines",
                  search->style.read()->name, found->second.size());
      }
      // Must directly follow the chip, because ImGui reports the rectangle and the hover state of
      // the last item drawn.
      chip_rects.emplace_back(search->id, UiRect{top_left, ImGui::GetItemRectMax()});
      if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s\n%s: %s (right click to change)", kF3Tooltip,
                          FiltersView::mode_label(mode),
                          mode == SearchMode::Highlight  ? "its lines are marked"
                          : mode == SearchMode::ShowOnly ? "only its lines are shown"
                                                         : "its lines are hidden");
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) to_remove = search;
      }
      if (ImGui::BeginPopupContextItem("chip_menu")) {
        // `mode` was read before the menu, so the chip's symbol and the tick follow a new choice
        // on the next frame.
        for (SearchMode choice : kAllSearchModes)
          if (ImGui::MenuItem(FiltersView::mode_label(choice), nullptr, choice == mode))
            set_mode(search->id, choice);
        ImGui::EndPopup();
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  if (changed)
    for (auto& [key, w] : windows) w.open = key == selected_search;
  if (to_remove) {
    LOG_DEBUG(kFindingsViewLog, "Removing search '{}'", to_remove->style.read()->name);
    svc->write()->remove_search(*to_remove);
  }
}

FindingsView::Outcome FindingsView::show_windows(const Input& in) {
  Outcome out;
  if (!in.svc) return out;
  // One set of requests is shared by all windows of the frame. The inner block ends the read lock
  // before apply_requests asks for the write lock.
  FindingsRequests requests;
  {
    auto service = in.svc->read();
    for (const auto& search : service->searches) {
      auto found = service->matches.find(search->id);
      if (found == service->matches.end()) continue;
      draw_window(search, found->second, in, requests, out);
    }
  }
  apply_requests(in.svc, std::move(requests), in.toasts);
  return out;
}

void FindingsView::draw_window(const std::shared_ptr<Search>& search, const LogLines& lines,
                               const Input& frame, FindingsRequests& requests, Outcome& out) {
  const UiRect& area = frame.area;
  // Runs before the open check, so a closed window also has its state ready for a chip click.
  FindingsWindow& w = window_for(*search);
  if (!w.open) return;
  if (escape_closes(w.window_id)) {
    close_window(search->id);
    return;
  }
  std::string title;
  {
    auto style = search->style.read();
    // The name may hold "##": shown whole, the identity is the window's own.
    title = label_text(style->name) + w.window_id;
  }
  const WindowPlacement place = get_rect_center_pos(area, 900.0f);
  ImGui::SetNextWindowSize(place.size, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(place.pos, ImGuiCond_FirstUseEver);
  // ImGui takes the window identity from the part after "###", so a new name changes the title but
  // not the window's position or size. The close button sets `w.open` to false, which is handled
  // after End.
  const bool visible = ImGui::Begin(title.c_str(), &w.open);
  if (visible) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Name:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pt(160.0f));
    if (ImGui::InputText("##name", &w.name, ImGuiInputTextFlags_EnterReturnsTrue))
      name_entered(search, requests);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Update the name and press enter to apply");

    ImGui::SameLine();
    ImGui::TextUnformatted("Color:");
    ImGui::SameLine();
    float color[4] = {w.color.r / 255.0f, w.color.g / 255.0f, w.color.b / 255.0f,
                      w.color.a / 255.0f};
    if (ImGui::ColorEdit4("##color", color,
                          ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                              ImGuiColorEditFlags_AlphaBar)) {
      // The round trip through floats keeps untouched channels: 102 / 255 is 0.4, which to_byte
      // turns back into 102. The buffer changes at once, the search's style only after drawing.
      w.color = Rgba{to_byte(color[0]), to_byte(color[1]), to_byte(color[2]), to_byte(color[3])};
      requests.recolor = {search, w.color};
    }

    ImGui::SameLine();
    ImGui::TextUnformatted("Mode:");
    ImGui::SameLine();
    const SearchMode mode = mode_of(search->id);
    ImGui::SetNextItemWidth(pt(100.0f));
    if (ImGui::BeginCombo("##mode", FiltersView::mode_label(mode))) {
      for (SearchMode choice : kAllSearchModes)
        if (ImGui::Selectable(FiltersView::mode_label(choice), choice == mode))
          set_mode(search->id, choice);
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Highlight marks its lines, Show only shows them alone, Hide hides them");

    ImGui::SameLine();
    ImGui::TextUnformatted("Search:");
    ImGui::SameLine();
    const float buttons = right_buttons_width();
    // The field takes what the two buttons and one gap leave: 500 available, 60 for buttons and 8
    // spacing give 432. It does not go below 100 points in a narrow window.
    ImGui::SetNextItemWidth(std::max(
        pt(100.0f), ImGui::GetContentRegionAvail().x - buttons - ImGui::GetStyle().ItemSpacing.x));
    if (ImGui::InputText("##query", &w.query_text, ImGuiInputTextFlags_EnterReturnsTrue))
      query_entered(search, requests);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Update the search and press enter to apply");

    ImGui::SameLine(
        std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons));
    // Kept in a member rather than in the requests, because saving needs the configuration, which
    // is passed to add_to_saved_searches and not to apply_requests.
    if (ImGui::Button(sym::kPlus)) save_request = search;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add to saved searches");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
    if (ImGui::Button(sym::kCross)) requests.remove = search;
    // Popped before the tooltip, which would otherwise be drawn in red too.
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove search");

    ImGui::Separator();
    ImGui::BeginChild("findings_lines", ImVec2(0.0f, 0.0f));
    if (!lines.empty()) {
      LogDataTable table;
      LogDataTable::Input in{.rows = TableRows(lines, nullptr)};
      in.hidden = &hidden_columns;
      in.palette = frame.palette;
      in.raw_json = frame.raw_json;
      in.stick_to_bottom = true;
      // Written only when there is an event, so a window without a click does not erase one
      // reported by a window drawn earlier.
      if (auto event = table.show(in).event) out.table_event = event;
    } else {
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      const ImVec2 size = ImGui::CalcTextSize("No data");
      // Centres the text in the space left: 200 wide with a text of 50 moves it by 75. The lower
      // limit of zero keeps it from starting left of the area when space is short.
      ImGui::SetCursorPos(
          ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - size.x) * 0.5f),
                 ImGui::GetCursorPosY() + std::max(0.0f, (avail.y - size.y) * 0.5f)));
      ImGui::TextUnformatted("No data");
    }
    ImGui::EndChild();
  }
  // ImGui requires End after each Begin, even when Begin returned false for a collapsed window, so
  // it stands outside the `visible` block.
  ImGui::End();
  if (!w.open) close_window(search->id);
}

}  // namespace tarnwick
