#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "logs/log_data.h"
#include "logs/search_svc.h"
#include "platform/error.h"
#include "tab_model/table_rows.h"
#include "ui/app_view.h"
#include "views/log_tab/file_status_view.h"
#include "views/log_tab/filters_view.h"
#include "views/log_tab/findings_view.h"
#include "views/log_tab/load_status_view.h"
#include "views/log_tab/log_tab.h"
#include "views/log_tab/save_log_data_view.h"

namespace tarnwick {

class Clipboard;
class Toasts;

// Lines judged against a filter per frame; a larger store is filtered over
// several frames, the toolbar showing how far it got.
inline constexpr std::size_t kFilterLinesPerFrame = 2'000'000;

// What one frame of a log tab works with, handed to each of its steps: the
// application's settings, toasts, clipboard and clock, and what is left of
// the frame's budget of lines judged against a filter (shared by every update
// of the rows in the frame).
struct LogFrame {
  // The stored settings; "➕" of a findings window adds to them.
  AppConfig* config = nullptr;
  Toasts* toasts = nullptr;
  Clipboard* clipboard = nullptr;
  Clock::SteadyTime now{};
  UtcTime utc_now{};
  std::size_t filter_budget = kFilterLinesPerFrame;
};

// Starts the stream of a load request with the given default searches.
using LogStreamStarter = std::function<Result<LogStreamData>(
    const LoadPodsData& request, const std::vector<SavedSearch>& default_searches, AppCtx& ctx)>;

// The starter used when the application gives none: the Kubernetes service's
// log stream.
Result<LogStreamData> start_tab_stream(const LoadPodsData& request,
                                       const std::vector<SavedSearch>& default_searches,
                                       AppCtx& ctx);

// Keys of one frame that the log view reacts to.
struct LogViewKeys {
  bool alt_t = false;
  bool alt_x = false;
  bool alt_f = false;
  bool page_down = false;
  bool page_up = false;
  bool arrow_down = false;
  bool arrow_up = false;
  // Selection: Shift+Up / Shift+Down extend it, Ctrl+A selects every row,
  // Ctrl+C copies it.
  bool shift_down = false;
  bool shift_up = false;
  bool ctrl_a = false;
  bool ctrl_c = false;
  bool ctrl_g = false;  // the go-to-time field
};

// The tab showing the merged logs of one load request. It owns the tab's state
// and runs the steps of its frame in order; the panels draw from the state.
class LogView : public AppView {
 public:
  LogView(std::uint64_t view_number, Subscription subscription, std::string tab_title,
          std::optional<TabStream> stream, Clock::SteadyTime created_at);

  // Takes the view id from ctx.next_id, subscribes, builds the title and
  // starts the stream with the configuration's default searches. A stream
  // that cannot start leaves the view without one ("Please select a pod").
  static std::unique_ptr<LogView> load_logs(const LoadPodsData& request, AppCtx& ctx,
                                            const LogStreamStarter& start = start_tab_stream);

  // The frame context of `ctx` at its clock's present.
  static LogFrame frame_of(AppCtx& ctx);

  ViewType view_type() const override { return ViewType::Log; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return tab_title_; }
  // Unsubscribes; true only while other log tabs exist.
  bool on_close(AppCtx& ctx) override;

  // ---- Decisions, callable without a window ----

  // "web-api (xk2p) / nginx (nginx)": per pod the name without its last two
  // dash-separated parts, then the last part in brackets.
  static std::string title_for_pods(const std::vector<PodData>& pods);
  // The pattern searched for the box's text: the text itself in regex mode,
  // else the text matched case-insensitively.
  static std::string search_pattern(std::string_view text, bool regex_mode);
  // The saved searches marked for every new log, in configuration order.
  static std::vector<SavedSearch> default_searches(const AppConfig& config);

  // Applies this frame's keys (the caller has checked that the pointer is
  // over the view): toggles, follow, and the row to scroll to, if any.
  std::optional<std::size_t> apply_keys(const LogViewKeys& keys, std::size_t line_count);
  // Starts a search for the box's text; on success the box is emptied.
  // Empty text starts nothing. A refused pattern keeps the text and, given
  // toasts, tells the user why.
  void submit_search(Toasts* toasts = nullptr);
  // Hands the service a new search made from a saved one (fresh id).
  void add_saved_search(const SavedSearch& saved, Toasts* toasts = nullptr);
  // Decides the table's follow state for this frame (jump_to_end is taken).
  void apply_follow();
  // The workload toggle's tooltip: what is followed, or what off means.
  static std::string workload_tooltip(const WorkloadFollow& follow);
  // The toggle's tooltip drawn in the last frame, empty if none.
  const std::string& workload_tooltip_shown() const { return workload_tooltip_shown_; }
  // The filter of this frame: the tab's settings and its searches' modes.
  // The caller holds the store's read lock.
  RowFilter compile_filter() const;
  // Brings the shown rows (and the container counts) up to date with the
  // store, read-locked by the caller.
  void update_rows(const LogLines& lines, const RowFilter& filter, LogFrame& frame);
  // The table row of the store line at `position`; with `reveal`, a line the
  // filters hide is shown with its context first (none while that is still
  // being worked in).
  std::optional<std::size_t> table_row_of(std::size_t position, const LogLines& lines, bool reveal,
                                          LogFrame& frame);
  // The columns copied: those the table shows.
  CopyColumns copy_columns() const;
  // Copies the selected lines the table shows to the clipboard; a toast says
  // how many. More than the clipboard takes, or a clipboard that refuses, is
  // told in a popup before the clipboard is touched, which offers to save the
  // lines instead. The caller holds the store's read lock.
  void copy_selection(const LogLines& lines, const LogFrame& frame);
  // Why the last copy was refused, while its popup may show.
  const std::string& copy_refused() const { return copy_refused_; }
  // "Go to a time": reads `text` (in the tab's zone), scrolls to the first
  // shown line at or after it, highlights it and stops following. Returns
  // what the user is told: why the text cannot be read (nothing moves), or
  // that the time lies outside the tab's lines and the nearest end was taken.
  // The caller holds the store's read lock.
  struct GoToOutcome {
    bool moved = false;
    std::string message;  // empty: nothing to tell
  };
  GoToOutcome go_to_time(std::string_view text, const LogLines& lines, const LogFrame& frame);

  // The entries of a row's right-click menu.
  enum class RowAction : std::uint8_t {
    CopyLine,
    CopySelected,
    CopyPodName,
    CopyAsLogged,  // raw, colour codes and all
    OpenDetails,
    ShowOnlyContainer,
    HideContainer,
    SearchText,  // the line's text as a literal search
  };
  // Does what the menu entry says for `line`; the store is read-locked by the caller.
  void row_action(RowAction action, const LogData& line, const LogLines& lines,
                  const LogFrame& frame);
  // Starts a search for `text` as it is, regular-expression characters escaped.
  void search_literal(const std::string& text, Toasts* toasts = nullptr);
  // What the findings windows report: a click in one of their tables is
  // served as the main table's are.
  void take_findings_result(const FindingsView::Outcome& result);
  // What the main table reports after its draw: the viewport, clicks, a
  // separator opened; the store is read-locked by the caller.
  void take_table_result(const LogDataTable::Result& table, const LogLines& lines);
  // Shift+Up (-1) / Shift+Down (+1): the selection grows to the next line row.
  void extend_selection(int step, const LogLines& lines);

  LogTabState state;
  // "💾": the save dialog and the writer of this tab.
  SaveLogDataView save_panel;
  // Chips and findings windows of the tab's searches.
  FindingsView findings;
  // "Loading history…" and failed containers.
  LoadStatusView load_status_view;
  // "Reading…", failed files and what the files' formats show.
  FileStatusView file_status_view;
  // Level, containers and context; what is shown.
  FiltersView filters_view;

  // Spinner, then "No data.", for an empty store.
  static constexpr auto kNoDataDelay = std::chrono::seconds(10);
  static constexpr std::size_t kFilterLinesPerFrame = tarnwick::kFilterLinesPerFrame;

 private:
  // The frame's steps, in the order they run.
  void follow_off_on_wheel(bool pointer_over);
  void handle_keys(bool pointer_over);
  void draw_detail(const LogLines& lines, LogFrame& frame);
  void draw_findings(const LogFrame& frame, const UiRect& area);
  // Everything drawn with the store at hand; true while the spinner shows.
  bool draw_with_store(const LogLines& lines, LogFrame& frame);
  void draw_empty_store(Clock::SteadyTime now, bool spinning);
  void draw_timeline(const LogLines& lines, Clock::SteadyTime now);
  void resolve_pending_event(const LogLines& lines, LogFrame& frame);
  void serve_f3(const LogLines& lines, LogFrame& frame);
  LogDataTable::Result draw_table(const LogLines& lines, const LogFrame& frame);
  void serve_selection_keys(const LogLines& lines, const LogFrame& frame);
  // The row's right-click menu; its search is started after the store's lock.
  void draw_row_menu(const LogLines& lines, const LogFrame& frame);
  // The popup of a refused copy, with "Save selected lines…".
  void refuse_copy(std::string message);
  void draw_copy_refused(const LogLines& lines);
  void request_repaints(AppCtx& ctx, Clock::SteadyTime now, bool spinning);

  // True when a filter control changed.
  bool draw_toolbar(const LogLines& lines, const RowFilter& filter, const LogFrame& frame);
  void draw_workload_toggle();
  void draw_saved_search_menu(const LogFrame& frame);
  void draw_search_box();
  void draw_go_to_time(const LogLines& lines, const LogFrame& frame);

  std::string tab_title_;
  Subscription subscription_;
  // Row of a Selected event found this frame, for the detail window.
  std::optional<std::size_t> event_selection_;
  // A container was still reading its history in the last frame.
  bool loading_ = false;
  bool focus_search_ = false;
  bool search_box_was_active_ = false;
  bool search_box_submitted_ = false;
  // The last submission was refused: focusing the box keeps its text.
  bool search_refused_ = false;
  std::string workload_tooltip_shown_;
  // A saved search picked in the "🔎" menu this frame.
  std::optional<SavedSearch> picked_saved_search_;
  // A right click of the main table, for the row menu.
  std::optional<LogDataTable::RowClick> menu_click_;
  // The line whose menu is open.
  const LogData* menu_line_ = nullptr;
  // "Search for this text": the text, searched as a literal after the store's lock.
  std::optional<std::string> literal_search_;
  // The go-to-time field: open it next frame, its text and what it told.
  bool open_go_to_ = false;
  std::string go_to_text_;
  std::string go_to_error_;
  // Selection keys of this frame, served with the store at hand.
  LogViewKeys selection_keys_;
  // A copy refused this frame opens its popup next; what it says.
  bool open_copy_refused_ = false;
  std::string copy_refused_;
  // F3 (true) or Shift+F3 pressed this frame.
  std::optional<bool> f3_step_;
};

}  // namespace tarnwick
