/*
 * Turns a log tab's filter settings into the RowFilter for its rows and draws the toolbar controls
 * that edit them. The settings live in LogTabState and the class keeps nothing itself: compile()
 * reads them together with the searches' modes, while draw() and its menus write them directly.
 * draw() is handed a filter compiled beforehand, so an edit reaches the filter at the next
 * compile(); its return value tells the caller that a setting was touched. The containers menu
 * joins what the stream reports with what the store holds.
 */
#include "views/log_tab/filters_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "platform/gui/symbols.h"
#include "ui/util.h"
#include "views/log_tab/toolbar.h"

namespace tarnwick {

namespace {

ImU32 to_imu32(const Rgba& c) {
  return IM_COL32(c.r, c.g, c.b, c.a);
}

Rgba window_background() {
  const ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  // The clamp comes first because converting a float outside the byte's range is undefined. The
  // cast rounds down: 0.5 becomes 127.
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return Rgba{byte(c.x), byte(c.y), byte(c.z), 255};
}

// Waiting and Ended add the reason only when there is one, so no colon is left dangling. A state
// without a case here falls through to the empty text, for which the menu draws nothing.
std::string container_state(const ContainerLoad& load) {
  switch (load.state) {
    case ContainerLoad::State::Loading:
      return "loading history";
    case ContainerLoad::State::CaughtUp:
      return "following";
    case ContainerLoad::State::Reconnecting:
      return "reconnecting (attempt " + std::to_string(load.attempt) + ")";
    case ContainerLoad::State::Waiting:
      return "waiting" + (load.reason.empty() ? std::string() : ": " + load.reason);
    case ContainerLoad::State::Queued:
      return "queued: waits for a turn to stream";
    case ContainerLoad::State::Ended:
      return "ended" + (load.reason.empty() ? std::string() : ": " + load.reason);
    case ContainerLoad::State::Failed:
      return "failed: " + load.reason;
  }
  return "";
}

// Highest visible height of the containers list before it scrolls.
constexpr float kContainerListHeight = 400.0f;

}  // namespace

// The context is taken over only next to a show-only search and is capped at kMaxContextLines.
// Without such a search, a changed number of context lines leaves the compiled filter as it was.
RowFilter FiltersView::compile(const LogTabState& state, const SearchSvc& svc) {
  RowFilter filter;
  for (const auto& search : svc.searches) {
    // A search the service no longer lists has no lines to act on.
    if (!svc.matches.contains(search->id)) continue;
    // A search in Highlight mode enters neither list, so it has no say in which rows are shown.
    switch (state.rows.mode_of(search->id)) {
      case SearchMode::ShowOnly:
        filter.show_only.push_back(search);
        break;
      case SearchMode::Hide:
        filter.hide.push_back(search);
        break;
      case SearchMode::Highlight:
        break;
    }
  }
  filter.min_level = state.rows.filters.min_level;
  filter.hide_without_level = state.rows.filters.hide_without_level;
  // This is a copy, and the sort below orders it by address. Hiding A and then B thus compiles to
  // the same filter as B and then A, while the tab's own list keeps its order.
  filter.hidden_sources = state.rows.filters.hidden_sources;
  // In the order the index keeps them, so an unchanged filter compares equal.
  std::sort(filter.hidden_sources.begin(), filter.hidden_sources.end());
  // Context means something only around show-only matches.
  if (!filter.show_only.empty())
    filter.context = std::min(state.rows.filters.context_lines, kMaxContextLines);
  return filter;
}

std::string FiltersView::showing_text(std::size_t shown, std::size_t total) {
  return fmt::format("Showing {} of {} {}", format_count(shown), format_count(total),
                     total == 1 ? "line" : "lines");
}

// The fields are reset one by one, so a new setting that hides lines needs its own reset here, or
// the toolbar's clear button leaves it on.
void FiltersView::clear(LogTabState& state) {
  state.rows.search_modes.clear();
  state.rows.filters.min_level = LineLevel::None;
  state.rows.filters.hide_without_level = false;
  state.rows.filters.hidden_sources.clear();
  // Else the next show-only search would quietly bring them back.
  state.rows.filters.context_lines = 0;
}

// Repeating a call changes nothing. A source is added only when it is absent, so erasing the one
// entry found is enough to show it again.
void FiltersView::show_container(LogTabState& state, const LogSource* source, bool shown) {
  auto& hidden = state.rows.filters.hidden_sources;
  auto it = std::find(hidden.begin(), hidden.end(), source);
  if (shown && it != hidden.end()) hidden.erase(it);
  if (!shown && it == hidden.end()) hidden.push_back(source);
}

// Built on the first call and shared afterwards. The level menu and level_choice_name() both read
// this list, so a new entry appears in both.
const std::vector<std::pair<LineLevel, const char*>>& FiltersView::level_choices() {
  static const std::vector<std::pair<LineLevel, const char*>> choices = {
      {LineLevel::None, "All"},
      {LineLevel::Debug, "Debug"},
      {LineLevel::Info, "Info"},
      {LineLevel::Warn, "Warning"},
      {LineLevel::Error, "Error"}};
  return choices;
}

// A level that is not among the menu's choices reads "All".
const char* FiltersView::level_choice_name(LineLevel level) {
  for (const auto& [choice, name] : level_choices())
    if (choice == level) return name;
  return "All";
}

// The line counts are as of the last source_counts.update(), which draw_containers_menu() runs
// just before calling this.
std::vector<FiltersView::ContainerEntry> FiltersView::containers(
    const LogTabState& state, const std::vector<ContainerLoad>& loads) {
  std::vector<ContainerEntry> out;
  auto shown = [&](const LogSource* source) {
    const auto& hidden = state.rows.filters.hidden_sources;
    return std::find(hidden.begin(), hidden.end(), source) == hidden.end();
  };
  for (const ContainerLoad& load : loads) {
    // The interned pointer stands for the pair of pod and container: the hidden list, the counts
    // and the check for duplicates below all compare by it.
    const LogSource* source = intern_log_source(load.pod, load.container);
    out.push_back(ContainerEntry{source, state.rows.source_counts.count(source),
                                 container_state(load), shown(source)});
  }
  for (const LogSource* source : state.rows.source_counts.sources()) {
    // Skips sources the stream has already reported. If it reports A and B and the store holds
    // lines of B and C, the list is A, B, C, with C's state left empty.
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const ContainerEntry& e) { return e.source == source; });
    if (!listed)
      out.push_back(
          ContainerEntry{source, state.rows.source_counts.count(source), "", shown(source)});
  }
  return out;
}

// Highlight shares the return after the switch with any unhandled value, so the result is never
// null.
const char* FiltersView::mode_label(SearchMode mode) {
  switch (mode) {
    case SearchMode::ShowOnly:
      return "Show only";
    case SearchMode::Hide:
      return "Hide";
    case SearchMode::Highlight:
      break;
  }
  return "Highlight";
}

const char* FiltersView::mode_symbol(SearchMode mode) {
  switch (mode) {
    case SearchMode::ShowOnly:
      return sym::kShowOnly;
    case SearchMode::Hide:
      return sym::kHide;
    case SearchMode::Highlight:
      break;
  }
  return "";
}

bool FiltersView::draw_level_menu(LogTabState& state) {
  bool changed = false;
  // ImGui takes the identity from "###" on, so this stays the same button while the level's name
  // in front of it changes.
  const std::string label =
      fmt::format("Level: {}###level_menu", level_choice_name(state.rows.filters.min_level));
  next_toolbar_item(button_width(label.c_str()));
  if (ImGui::Button(label.c_str())) ImGui::OpenPopup("level_filter");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Lines of this level and above");
  if (ImGui::BeginPopup("level_filter")) {
    for (const auto& [level, name] : level_choices()) {
      // Clicking the level already set also counts as a change. A choice closes the menu, while
      // the checkbox below leaves it open for more.
      if (ImGui::RadioButton(name, state.rows.filters.min_level == level)) {
        state.rows.filters.min_level = level;
        changed = true;
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::Separator();
    changed |=
        ImGui::Checkbox("Hide lines without a level", &state.rows.filters.hide_without_level);
    ImGui::EndPopup();
  }
  return changed;
}

bool FiltersView::draw_containers_menu(LogTabState& state, const LogLines& lines,
                                       const StreamLoadStatus* status, Clock::SteadyTime now) {
  bool changed = false;
  const std::size_t off = state.rows.filters.hidden_sources.size();
  const std::string label =
      off == 0 ? std::string("Containers###containers_menu")
               : fmt::format("Containers: {} off###containers_menu", format_count(off));
  next_toolbar_item(button_width(label.c_str()));
  if (ImGui::Button(label.c_str())) ImGui::OpenPopup("containers_filter");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show or hide the lines of each container");
  // EndPopup() may follow only a BeginPopup() that returned true, so a closed menu leaves here.
  // Nothing has been changed up to this point.
  if (!ImGui::BeginPopup("containers_filter")) return false;
  // Counted and built only while the menu is open.
  state.rows.source_counts.update(lines);
  std::vector<ContainerLoad> loads;
  // Without a status the list comes from the store's sources alone and carries no state texts.
  if (status) loads = status->snapshot(now);
  const std::vector<ContainerEntry> entries = containers(state, loads);
  const Rgba background = window_background();
  const float row_height = ImGui::GetFrameHeightWithSpacing();
  // Room for every row up to the cap, and for at least one so that "No containers yet" fits. With
  // rows of 25 and a cap of 400, 10 containers take 250 and 40 take 400 and scroll.
  const float height =
      std::min(pt(kContainerListHeight),
               row_height * static_cast<float>(std::max<std::size_t>(1, entries.size())));
  ImGui::BeginChild("containers_list", ImVec2(pt(520.0f), height));
  if (entries.empty()) ImGui::TextDisabled("No containers yet");
  ImGuiListClipper clipper;
  // The clipper works out the rows in view from row_height, so each entry has to stay a single
  // line of that height; a taller one would throw off the scrolling.
  clipper.Begin(static_cast<int>(entries.size()), row_height);
  while (clipper.Step()) {
    for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
      const ContainerEntry& entry = entries[static_cast<std::size_t>(k)];
      // Every checkbox has the label "##shown"; the source's address tells them apart and stays
      // with the container when its place in the list changes.
      ImGui::PushID(entry.source);
      bool shown = entry.shown;
      const Rgba color = state.palette.color_of(entry.source, background);
      // The names are drawn as text, never read as a label.
      if (ImGui::Checkbox("##shown", &shown)) {
        // The number of containers off in the button's label was worked out above, so it follows
        // in the next frame.
        show_container(state, entry.source, shown);
        changed = true;
      }
      ImGui::SameLine();
      ImGui::PushStyleColor(ImGuiCol_Text, to_imu32(color));
      const std::string name = entry.source->pod + " / " + entry.source->container;
      ImGui::TextUnformatted(name.c_str());
      ImGui::PopStyleColor();
      ImGui::SameLine(pt(330.0f));
      const std::string lines = format_count(entry.lines) + " lines";
      ImGui::TextUnformatted(lines.c_str());
      if (!entry.state.empty()) {
        ImGui::SameLine(pt(420.0f));
        // The state starts near the right edge of the list, where a long reason may be cut off;
        // the tooltip gives it whole.
        ImGui::TextDisabled("%s", entry.state.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", entry.state.c_str());
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::EndPopup();
  return changed;
}

bool FiltersView::draw(LogTabState& state, const RowFilter& filter, const LogLines& lines,
                       const StreamLoadStatus* status, Clock::SteadyTime now) {
  const std::size_t total_lines = lines.size();
  bool changed = draw_level_menu(state);
  // `|=` evaluates its right side whatever `changed` holds. With `||`, a change of level would
  // skip drawing this menu for a frame.
  changed |= draw_containers_menu(state, lines, status, now);

  // Goes by the compiled filter, so the field appears once a show-only search is part of it.
  if (!filter.show_only.empty()) {
    const float width = pt(90.0f);
    next_toolbar_item(ImGui::CalcTextSize("Context").x + width);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Context");
    ImGui::SameLine();
    int context = static_cast<int>(state.rows.filters.context_lines);
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputInt("##context_lines", &context)) {
      // Clamped while still an int: a typed -1 becomes 0, whereas converting it first would give a
      // huge unsigned number and end at the maximum.
      state.rows.filters.context_lines =
          static_cast<std::uint32_t>(std::clamp(context, 0, static_cast<int>(kMaxContextLines)));
      changed = true;
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Lines shown before and after each match (0 to %u)", kMaxContextLines);
  }

  if (state.rows.filtering) {
    const std::string text =
        state.rows.shown.complete()
            ? showing_text(state.rows.shown.shown_lines(), total_lines)
            : fmt::format("Filtering\u2026 {:.0f} %", state.rows.shown.progress() * 100.0);
    // The text and its clear button are measured as one item, so they stay together when the
    // toolbar's row runs out of room.
    next_toolbar_item(ImGui::CalcTextSize(text.c_str()).x + button_width(sym::kCross));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.c_str());
    ImGui::SameLine();
    if (ImGui::Button(sym::kCross)) {
      clear(state);
      changed = true;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Clear all filters");
  }
  return changed;
}

}  // namespace tarnwick
