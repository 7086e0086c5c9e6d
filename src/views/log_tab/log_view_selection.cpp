// The log view's selection: keys, copies and the line's menu.
#include "views/log_tab/log_view.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/toasts.h"
#include "tab_model/decisions.h"
#include "tab_model/readable_line.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

constexpr const char* kLogViewSelectionLog = "tarnwick::log_view";

}  // namespace

void LogView::serve_selection_keys(const LogLines& lines, const LogFrame& frame) {
  // The keys are taken and reset, so one press is served once. They are served in a fixed order:
  // Ctrl+A and Ctrl+C arriving in the same frame first select every row and then copy that
  // selection.
  const LogViewKeys keys = std::exchange(selection_keys_, LogViewKeys{});
  // Null stands for "no filter": every store line is then a row. The other methods here that need
  // the shown rows use the same convention.
  const ShownRows* shown = state.rows.filtering ? &state.rows.shown : nullptr;
  if (keys.ctrl_a) state.selection.select_all(lines, shown);
  if (keys.shift_down) extend_selection(1, lines);
  if (keys.shift_up) extend_selection(-1, lines);
  if (keys.ctrl_c) copy_selection(lines, frame);
}

CopyColumns LogView::copy_columns() const {
  return state.columns.copied();
}

void LogView::copy_selection(const LogLines& lines, const LogFrame& frame) {
  Toasts* toasts = frame.toasts;
  Clipboard* clipboard = frame.clipboard;
  // Without a clipboard the limit passed on is 0 bytes.
  const std::size_t limit = clipboard ? clipboard->max_bytes() : 0;
  CopyDecision copy = decide_copy(
      state.selection, TableRows(lines, state.rows.filtering ? &state.rows.shown : nullptr),
      copy_columns(), state.zone, limit);
  // No text means the copy was refused, with the reason in refusal. An empty selection is a
  // different case: there is a text, but the line count is 0, and the user gets a hint instead of
  // the popup.
  if (!copy.text) {
    refuse_copy(std::move(copy.refusal));
    return;
  }
  std::optional<std::string>& text = copy.text;
  const std::size_t count = copy.lines;
  if (count == 0) {
    if (toasts) toasts->info("Nothing to copy: click a line, or press Ctrl+A to select every line");
    return;
  }
  // The size is read before the text is moved into the clipboard, because the log line below still
  // needs it.
  const std::size_t bytes = text->size();
  if (auto set = clipboard->set_text(std::move(*text)); !set) {
    refuse_copy("The selected lines were not copied: " + set.error().message + ".");
    return;
  }
  LOG_INFO(kLogViewSelectionLog, "Copied {} lines ({} bytes) to the clipboard", count, bytes);
  if (toasts)
    toasts->info(fmt::format("Copied {} {}", format_count(count), count == 1 ? "line" : "lines"));
}

// Only records the refusal; draw_copy_refused opens the popup. A refusal can come from row_action,
// which runs inside the row menu, and ImGui resolves popup names against the ID stack of the place
// where they are opened.
void LogView::refuse_copy(std::string message) {
  LOG_INFO(kLogViewSelectionLog, "Copy refused: {}", message);
  copy_refused_ = std::move(message);
  open_copy_refused_ = true;
}

void LogView::draw_copy_refused(const LogLines& lines) {
  if (std::exchange(open_copy_refused_, false)) ImGui::OpenPopup("copy_refused");
  if (!ImGui::BeginPopup("copy_refused")) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + pt(320.0f));
  ImGui::TextUnformatted(copy_refused_.c_str());
  ImGui::PopTextWrapPos();
  // Judged anew on each frame, as the selection can change while the popup is open. Without a
  // selection or a stream only "Close" is offered.
  const bool selected = !state.selection.empty() && state.stream;
  if (selected && ImGui::Button("Save selected lines\u2026")) {
    const ShownRows* shown = state.rows.filtering ? &state.rows.shown : nullptr;
    // The snapshot is taken at the click, under the caller's lock, so later changes of the
    // selection do not alter what is saved.
    save_panel.save_snapshot(
        snapshot_selected(state.stream->log_data, lines, state.selection, shown),
        state.columns.saved());
    ImGui::CloseCurrentPopup();
  }
  if (selected) ImGui::SameLine();
  if (ImGui::Button("Close")) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void LogView::row_action(RowAction action, const LogData& line, const LogLines& lines,
                         const LogFrame& frame) {
  Toasts* toasts = frame.toasts;
  Clipboard* clipboard = frame.clipboard;
  // Shared by the entries that copy one piece of text. Success is told only after the clipboard
  // has accepted it; a refusal goes to the same popup as a refused selection. Without a clipboard
  // nothing happens.
  auto to_clipboard = [&](std::string text, const std::string& told) {
    if (!clipboard) return;
    if (auto set = clipboard->set_text(std::move(text)); !set) {
      refuse_copy("Not copied: " + set.error().message + ".");
      return;
    }
    if (toasts) toasts->info(told);
  };
  switch (action) {
    case RowAction::CopyLine: {
      std::string text;
      append_copied_line(text, line, copy_columns(), state.zone);
      to_clipboard(text, "Copied 1 line");
      break;
    }
    case RowAction::CopySelected:
      copy_selection(lines, frame);
      break;
    case RowAction::CopyPodName:
      to_clipboard(line.pod(), "Copied the pod name " + line.pod());
      break;
    case RowAction::CopyAsLogged:
      to_clipboard(std::string(line.content()) + "\n", "Copied 1 line as it was logged");
      break;
    case RowAction::OpenDetails:
      // If the line has no position in the store, the detail window keeps what it had.
      if (auto position = position_of(lines, line)) {
        state.detail_row = position;
        state.detail.open_on(*position, lines);
      }
      break;
    case RowAction::ShowOnlyContainer:
      // The counts are kept only while the containers menu is open: bring
      // them up to date so that every container with lines is known.
      state.rows.source_counts.update(lines);
      // Sources are compared by address. With containers A, B and C and a line of B, the loop
      // hides A, shows B and hides C.
      for (const LogSource* source : state.rows.source_counts.sources())
        FiltersView::show_container(state, source, source == &line.source());
      // Repeated after the loop so that the clicked line's container is shown even if the counted
      // sources did not include it.
      FiltersView::show_container(state, &line.source(), true);
      break;
    case RowAction::HideContainer:
      FiltersView::show_container(state, &line.source(), false);
      break;
    case RowAction::SearchText: {
      std::string text;
      // The search gets the line's drawn text without its escapes, so it looks for what the user
      // sees and not for the raw bytes.
      append_without_escapes(text, drawn_content(line.content()));
      literal_search_ = std::move(text);
      break;
    }
  }
}

void LogView::draw_row_menu(const LogLines& lines, const LogFrame& frame) {
  if (auto click = std::exchange(menu_click_, std::nullopt)) {
    // A right click outside the selection selects its row first.
    if (!state.selection.contains(lines, *click->line))
      state.selection.select_only(lines, click->line);
    menu_line_ = click->line;
    ImGui::OpenPopup("row_menu");
  }
  if (!ImGui::BeginPopup("row_menu")) {
    // Forgets the line as soon as the menu is closed, so no pointer to it is kept between menus.
    menu_line_ = nullptr;
    return;
  }
  if (const LogData* line = menu_line_) {
    // The choice is only noted while the items are drawn and carried out after the last one, so an
    // action cannot change the selection or the filters halfway through the menu.
    std::optional<RowAction> picked;
    auto item = [&](const char* label, RowAction action, const char* shortcut = nullptr,
                    bool enabled = true) {
      if (ImGui::MenuItem(label, shortcut, false, enabled)) picked = action;
    };
    item("Copy line", RowAction::CopyLine);
    item("Copy selected lines", RowAction::CopySelected, "Ctrl+C", !state.selection.empty());
    item("Copy pod name", RowAction::CopyPodName);
    item("Copy as it was logged", RowAction::CopyAsLogged);
    ImGui::Separator();
    item("Open details", RowAction::OpenDetails);
    item("Show only this container", RowAction::ShowOnlyContainer);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", line->container().c_str());
    item("Hide this container", RowAction::HideContainer);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", line->container().c_str());
    ImGui::Separator();
    item("Search for this text", RowAction::SearchText);
    if (picked) row_action(*picked, *line, lines, frame);
  }
  ImGui::EndPopup();
}

void LogView::extend_selection(int step, const LogLines& lines) {
  const ShownRows* shown = state.rows.filtering ? &state.rows.shown : nullptr;
  const std::size_t rows = shown ? shown->row_count() : lines.size();
  if (rows == 0) return;
  // The cursor is the end of the selection that moves. Its line may have no row in the table now,
  // for example when a filter hides it; row is then empty and the selection starts afresh at the
  // edge of the view.
  const LogData* from = state.selection.cursor();
  std::optional<std::size_t> row = from ? TableRows(lines, shown).row_of(*from) : std::nullopt;
  if (!row) {
    // Nothing selected yet: the first step selects the row at the edge of the view.
    row = step > 0 ? state.view.first_visible_row : state.view.last_visible_row;
    // Stays null when the edge row is a separator, which has no line to select. The walk below
    // then starts from that row and finds the next line in the direction of the step.
    const LogData* line = nullptr;
    if (!shown)
      line = lines[*row];
    else if (auto r = shown->row(*row); !r.separator())
      line = lines[r.line];
    if (line) {
      state.selection.select_only(lines, line);
      return;
    }
  }
  // The next row that is a line, past separators.
  std::size_t next = *row;
  for (;;) {
    // The bound is tested before each move, so the unsigned index cannot wrap below 0. With 10
    // rows, a step down from row 9 or up from row 0 returns and leaves the selection as it was, as
    // does a run of separators up to the end.
    if (step > 0 ? next + 1 >= rows : next == 0) return;
    next = step > 0 ? next + 1 : next - 1;
    if (!shown || !shown->row(next).separator()) break;
  }
  // Takes a table row, not a store position. The scrolling that follows moves only as far as
  // needed: with rows 20 to 49 visible and next at 50, the first visible row becomes 20 + (50 -
  // 49) = 21.
  state.selection.extend_to(next, lines, shown);
  // The moving end stays in view.
  if (next > state.view.last_visible_row)
    state.view.scroll_to(state.view.first_visible_row + (next - state.view.last_visible_row),
                         false);
  else if (next < state.view.first_visible_row)
    state.view.scroll_to(next, false);
}

}  // namespace tarnwick
