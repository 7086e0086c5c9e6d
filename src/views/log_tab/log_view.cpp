/*
 * Draws one log tab each frame and turns keys, clicks and menu choices into changes of its
 * LogTabState. load_logs starts the stream and builds the view; show then holds the line store's
 * read lock while draw_with_store works out the filtered rows, the toolbar, the pending jumps and
 * the table, in that order. What the table reports goes back into the state, where the keys and
 * filters of the next frame read it. Searches typed or picked while drawing wait in members until
 * the store's lock is released, and request_repaints ends the frame by scheduling the next one.
 */
#include "views/log_tab/log_view.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "kube/kube_svc.h"
#include "kube/log_stream.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/keys.h"
#include "platform/gui/spinner.h"
#include "platform/gui/symbols.h"
#include "platform/gui/toasts.h"
#include "platform/text_limits.h"
#include "ui/util.h"
#include "views/log_tab/toolbar.h"
#include "views/saved_searches_view.h"

namespace tarnwick {

namespace {

constexpr const char* kLogViewLog = "tarnwick::log_view";
// Twenty spinner frames a second while the tab waits for its first line; request_repaints shortens
// the last wait.
constexpr auto kSpinnerFrameInterval = std::chrono::milliseconds(50);

// Handed to clear_on_focus through UserData for the length of one text-box call, so it can live on
// the stack of draw_search_box.
struct SearchBoxHook {
  bool clear_pending;
};

// Empties the box on the first frame it is active: focusing it starts a new search text.
int clear_on_focus(ImGuiInputTextCallbackData* data) {
  // ImGui runs the Always callback only while the box is active, so a raised flag here means the
  // box has just gained focus. Lowering it keeps a further run in the same call from deleting what
  // was typed meanwhile.
  auto* hook = static_cast<SearchBoxHook*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && hook->clear_pending) {
    hook->clear_pending = false;
    if (data->BufTextLen > 0) data->DeleteChars(0, data->BufTextLen);
  }
  return 0;
}

// The raw pointers are borrowed from ctx, so show builds the struct afresh for each update of the
// save panel. The runtime is null when there is no Kubernetes service.
SaveDeps save_deps(AppCtx& ctx) {
  SaveDeps deps;
  deps.dialog = ctx.file_dialog.get();
  deps.runtime = ctx.kube_svc ? &ctx.kube_svc->runtime() : nullptr;
  deps.jobs = ctx.save_jobs;
  deps.request_repaint = ctx.request_repaint;
  deps.request_repaint_after = ctx.request_repaint_after;
  return deps;
}

}  // namespace

// Turns each default search into a Search with a fresh id and hands them to the stream in the
// given order. load_logs depends on that order: it pairs the k-th search of the running service
// with the k-th saved one. Without a configuration the built-in stream limit applies.
Result<LogStreamData> start_tab_stream(const LoadPodsData& request,
                                       const std::vector<SavedSearch>& default_searches,
                                       AppCtx& ctx) {
  if (!ctx.kube_svc) return make_error("no Kubernetes service");
  std::vector<std::shared_ptr<Search>> searches;
  searches.reserve(default_searches.size());
  for (const SavedSearch& saved : default_searches) {
    searches.push_back(std::make_shared<Search>(saved.query, random_uuid_v4(),
                                                SearchStyle{saved.name, saved.color, saved.icon}));
  }
  return ctx.kube_svc->get_log_stream(
      request.context, request.pods, request.since_seconds, request.previous, std::move(searches),
      ctx.request_repaint, ctx.config ? ctx.config->max_log_streams : kDefaultMaxLogStreams);
}

LogView::LogView(std::uint64_t view_number, Subscription subscription, std::string tab_title,
                 std::optional<TabStream> stream, Clock::SteadyTime created_at)
    : state(view_number, std::move(stream), created_at),
      // Pod names may be of any length; the tab draws its title every frame.
      tab_title_(capped_name(tab_title, 4 * kMaxDrawnNameBytes)),
      subscription_(std::move(subscription)) {}

// Builds a view even when the stream fails to start: the error goes to the log and the view keeps
// no stream, which show answers with a plain message. The starter is a parameter, so the caller
// decides how the stream comes about.
std::unique_ptr<LogView> LogView::load_logs(const LoadPodsData& request, AppCtx& ctx,
                                            const LogStreamStarter& start) {
  std::vector<SavedSearch> defaults;
  if (ctx.config) defaults = default_searches(*ctx.config);
  const std::uint64_t view_number = ++ctx.next_id;
  Subscription subscription = ctx.subscribe_updates();
  std::optional<TabStream> stream;
  if (auto started = start(request, defaults, ctx)) {
    stream = std::move(*started);
  } else {
    LOG_ERROR(kLogViewLog, "Failed to start log stream: {}", started.error().message);
  }
  auto view =
      std::make_unique<LogView>(view_number, std::move(subscription), title_for_pods(request.pods),
                                std::move(stream), ctx.clock->now());
  // The default searches start in the stream in their configuration order;
  // each keeps the mode it was saved with.
  if (view->state.stream && view->state.stream->search_svc) {
    auto svc = view->state.stream->search_svc->read();
    // The ids were made inside the starter, so they are read back from the service by index,
    // bounded by the shorter of the two lists. Highlight is what mode_of returns for an unlisted
    // search, so only other modes need an entry.
    for (std::size_t k = 0; k < defaults.size() && k < svc->searches.size(); ++k)
      if (defaults[k].mode != SearchMode::Highlight)
        view->state.rows.search_modes[svc->searches[k]->id] = defaults[k].mode;
  }
  // Containers take their colours in the order the request names them.
  for (const PodData& pod : request.pods)
    for (const std::string& container : pod.containers)
      view->state.palette.index_of(intern_log_source(pod.name, container));
  return view;
}

bool LogView::on_close(AppCtx& ctx) {
  ctx.unsubscribe(subscription_.id);
  return ctx.log_view_count >= 2;
}

// Joins one "prefix (last part)" per pod with " / ". The last two dash-separated parts of a pod's
// name are left out of the prefix, and the last one goes into the brackets: "web-api-7d9f-x2k4"
// has four parts, so the loop joins the first two and gives "web-api (x2k4)". A name without a
// dash serves as both, as in "redis (redis)".
std::string LogView::title_for_pods(const std::vector<PodData>& pods) {
  std::string title;
  for (const PodData& pod : pods) {
    // The parts are views into pod.name, which outlives them within this round of the loop.
    std::vector<std::string_view> parts;
    std::string_view rest = pod.name;
    for (;;) {
      const auto dash = rest.find('-');
      parts.push_back(rest.substr(0, dash));
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
    std::string prefix;
    if (parts.size() >= 3) {
      for (std::size_t k = 0; k + 2 < parts.size(); ++k) {
        if (k > 0) prefix += '-';
        prefix += parts[k];
      }
    } else if (parts.size() == 1) {
      prefix = pod.name;
    }
    if (!title.empty()) title += " / ";
    title += prefix;
    title += " (";
    title += parts.back();
    title += ")";
  }
  return title;
}

// Regex mode passes the text through unchanged. The other mode puts RE2's case-insensitive flag in
// front, so "error" becomes "(?i)error" and also finds "ERROR".
std::string LogView::search_pattern(std::string_view text, bool regex_mode) {
  if (regex_mode) return std::string(text);
  std::string pattern = "(?i)";
  pattern += text;
  return pattern;
}

// Keeps the configuration's order, which load_logs needs to match modes to the started searches.
std::vector<SavedSearch> LogView::default_searches(const AppConfig& config) {
  std::vector<SavedSearch> out;
  for (const SavedSearch& s : config.saved_searches)
    if (s.default_search) out.push_back(s);
  return out;
}

// Changes the toggles at once but only returns the row to scroll to, leaving the scroll itself to
// handle_keys. Rows are those of the last draw. When several scroll keys are down together, the
// later check overwrites the target.
std::optional<std::size_t> LogView::apply_keys(const LogViewKeys& keys, std::size_t line_count) {
  std::optional<std::size_t> target;
  if (keys.alt_t) state.show_timeline = !state.show_timeline;
  if (keys.alt_x) state.view.follow = !state.view.follow;
  if (keys.alt_f) focus_search_ = true;
  // The check for zero comes first because line_count - 1 would wrap around on an empty table.
  // With 200 rows the last is 199, so a view ending at row 199 ignores page down and arrow down.
  const bool before_end = line_count > 0 && state.view.last_visible_row < line_count - 1;
  if (keys.page_down && before_end) {
    target = state.view.last_visible_row;
    state.view.follow = false;
  }
  if (keys.page_up && state.view.first_visible_row < state.view.last_visible_row) {
    // A page is the distance between the first and last visible rows. With rows 100 to 140 in
    // view, page down puts row 140 at the top, keeping one row of overlap, and page up goes to 60.
    // From rows 30 to 70 the subtraction would go below zero, so the target is 0.
    const std::size_t page = state.view.last_visible_row - state.view.first_visible_row;
    target = state.view.first_visible_row > page ? state.view.first_visible_row - page : 0;
    state.view.follow = false;
  }
  if (keys.arrow_down && before_end) {
    target = state.view.first_visible_row + 1;
    state.view.follow = false;
  }
  if (keys.arrow_up && state.view.first_visible_row > 0) {
    target = state.view.first_visible_row - 1;
    state.view.follow = false;
  }
  return target;
}

// Starts a search from the box's text and empties the box only on success. A refusal leaves the
// text in place and sets search_refused_, which stops draw_search_box from clearing it on the next
// focus. It takes the service's write lock, so show calls it after releasing the store.
void LogView::submit_search(Toasts* toasts) {
  if (state.search.text.empty() || !state.stream || !state.stream->search_svc) return;
  const std::string pattern = search_pattern(state.search.text, state.search.regex);
  // The lambda limits the write lock to the search call, so it is already released when the error
  // is logged and shown.
  Result<void> started = [&] {
    auto svc = state.stream->search_svc->write();
    return svc->search(std::nullopt, state.search.text, pattern, std::nullopt);
  }();
  search_refused_ = !started;
  if (!started) {
    LOG_ERROR(kLogViewLog, "Failed to search: {}", started.error().message);
    if (toasts) toasts->error("Failed to search: " + started.error().message);
    return;
  }
  state.search.text.clear();
}

void LogView::add_saved_search(const SavedSearch& saved, Toasts* toasts) {
  if (!state.stream || !state.stream->search_svc) return;
  // The id is made here rather than inside the call so that the mode can be filed under it
  // afterwards. A refused search leaves no entry in search_modes.
  const Uuid id = random_uuid_v4();
  Result<void> added = [&] {
    auto svc = state.stream->search_svc->write();
    return svc->add_search(std::make_shared<Search>(
        saved.query, id, SearchStyle{saved.name, saved.color, saved.icon}));
  }();
  if (added && saved.mode != SearchMode::Highlight) state.rows.search_modes[id] = saved.mode;
  if (!added) {
    LOG_ERROR(kLogViewLog, "Failed to add search: {}", added.error().message);
    if (toasts) toasts->error("Failed to add search: " + added.error().message);
  }
}

// Turns the follow choice into what the table is told, and must run after everything that may
// switch follow off in this frame. scroll_to_bottom is raised only on the change from not sticking
// to sticking; take_table_result lowers it once the table reports that it got there.
void LogView::apply_follow() {
  TabViewport& view = state.view;
  if (view.jump_to_end) {
    // The button's request is used up here, so later frames go by follow alone. A table that
    // already sticks to the end needs no extra jump.
    view.jump_to_end.reset();
    if (!view.stick_to_bottom) view.scroll_to_bottom = true;
    view.stick_to_bottom = true;
    return;
  }
  if (state.view.follow && !state.view.stick_to_bottom) state.view.scroll_to_bottom = true;
  state.view.stick_to_bottom = state.view.follow;
}

// Reads the clock once, so the parts of a frame that are given it agree on the time. The pointers
// are borrowed from ctx and may be null, as the checks on config and toasts expect.
LogFrame LogView::frame_of(AppCtx& ctx) {
  LogFrame frame;
  frame.config = ctx.config.get();
  frame.toasts = ctx.toasts.get();
  frame.clipboard = ctx.clipboard.get();
  frame.now = ctx.clock->now();
  frame.utc_now = ctx.clock->utc_now();
  return frame;
}

void LogView::show(AppCtx& ctx) {
  LogFrame frame = frame_of(ctx);
  // The pointer is over this tab only when no other window lies between: a
  // findings or detail window floating above it takes the wheel and keys.
  const bool pointer_over =
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_NoPopupHierarchy |
                             ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const UiRect area = free_rect();
  state.zone = ctx.config && ctx.config->local_time ? TimeZoneChoice::Local : TimeZoneChoice::Utc;
  // Runs before the drawing, so that apply_follow already sees follow switched off in the frame
  // the wheel turns.
  follow_off_on_wheel(pointer_over);
  // Both are requests for one frame only. They are cleared before handle_keys and the drawing
  // steps may set them, so an unused one does not move the table later.
  state.view.scroll_target.reset();
  state.detail_row.reset();

  // The log view reacts to no bus message.
  (void)subscription_.poll();

  // Without a stream the findings, keys and file status still get their turn, but there is no
  // store to lock and the rest of the frame is skipped.
  if (!state.stream) {
    draw_findings(frame, area);
    handle_keys(pointer_over);
    file_status_view.update(state, frame.toasts);
    ImGui::TextUnformatted("Please select a pod");
    return;
  }

  bool spinning = false;
  {
    // One read lock for the frame: the detail window, the findings' clicks
    // and the table see the same lines.
    auto lines = state.stream->log_data->read();
    draw_detail(*lines, frame);
    // Findings windows, then what they asked of the tab.
    draw_findings(frame, area);
    handle_keys(pointer_over);
    file_status_view.update(state, frame.toasts);
    // The dock keeps one child window per tab position, not per view: keep
    // this view's widget state (table scroll and widths, menus) its own.
    ImGui::PushID(static_cast<int>(state.view_number));
    spinning = draw_with_store(*lines, frame);
    ImGui::PopID();
  }

  // After the store's lock is released: the search service's lock is never
  // needed while the store is held.
  if (auto text = std::exchange(literal_search_, std::nullopt)) search_literal(*text, frame.toasts);
  if (search_box_submitted_) submit_search(frame.toasts);
  search_box_submitted_ = false;
  save_panel.update(save_deps(ctx));
  if (auto picked = std::exchange(picked_saved_search_, std::nullopt))
    add_saved_search(*picked, frame.toasts);

  request_repaints(ctx, frame.now, spinning);
}

void LogView::draw_findings(const LogFrame& frame, const UiRect& area) {
  // The findings work directly on the tab's mode map. modes_changed is lowered before the windows
  // are drawn and read at the end of draw_toolbar, so a change made by the windows or by the chips
  // counts for this frame.
  findings.modes = &state.rows.search_modes;
  findings.modes_changed = false;
  FindingsView::Outcome result;
  if (state.stream && state.stream->search_svc)
    result = findings.show_windows(FindingsView::Input{state.stream->search_svc, area, frame.toasts,
                                                       &state.palette, state.columns.raw_json});
  if (frame.config) findings.add_to_saved_searches(*frame.config, frame.toasts);
  take_findings_result(result);
}

void LogView::take_findings_result(const FindingsView::Outcome& result) {
  // A frame without a findings event leaves pending_event alone; it may still hold a main-table
  // click or a jump put back by resolve_pending_event.
  if (result.table_event) state.pending_event = result.table_event;
}

void LogView::follow_off_on_wheel(bool pointer_over) {
  if (pointer_over && ImGui::GetIO().MouseWheel != 0.0f) state.view.follow = false;
}

void LogView::handle_keys(bool pointer_over) {
  // Keys act only while the pointer is over this view, so that several log
  // tabs side by side do not all scroll at once.
  if (!pointer_over) return;
  const ImGuiIO& io = ImGui::GetIO();
  const bool alt = io.KeyAlt;
  LogViewKeys keys;
  // Keys typed into a field are the field's.
  if (!io.WantTextInput) {
    // AltGr reaches some systems as Ctrl together with Alt, so Ctrl counts only while Alt is up.
    const bool ctrl = io.KeyCtrl && !alt;
    keys.ctrl_a = ctrl && key_pressed(GLFW_KEY_A);
    keys.ctrl_c = ctrl && key_pressed(GLFW_KEY_C);
    keys.shift_down = io.KeyShift && key_pressed(GLFW_KEY_DOWN);
    keys.shift_up = io.KeyShift && key_pressed(GLFW_KEY_UP);
    keys.ctrl_g = ctrl && key_pressed(GLFW_KEY_G);
  }
  if (keys.ctrl_g) open_go_to_ = true;
  // Copied before the scroll keys are filled in, because serve_selection_keys can act only later,
  // when the store's lines are at hand.
  selection_keys_ = keys;
  keys.alt_t = alt && key_pressed(GLFW_KEY_T);
  keys.alt_x = alt && key_pressed(GLFW_KEY_X);
  keys.alt_f = alt && key_pressed(GLFW_KEY_F);
  keys.page_down = key_pressed(GLFW_KEY_PAGE_DOWN);
  keys.page_up = key_pressed(GLFW_KEY_PAGE_UP);
  // With Shift the arrows extend the selection instead of scrolling.
  keys.arrow_down = !io.KeyShift && key_pressed(GLFW_KEY_DOWN);
  keys.arrow_up = !io.KeyShift && key_pressed(GLFW_KEY_UP);
  // The table has not been drawn yet in this frame, so the row count is the one draw_table stored
  // last time. A target from the keys is a plain scroll without highlight.
  if (auto target = apply_keys(keys, state.view.table_rows)) state.view.scroll_to(*target, false);
  // Next / previous line of the selected chip's search, found with the store at hand.
  if (key_pressed(GLFW_KEY_F3)) f3_step_ = !ImGui::GetIO().KeyShift;
}

// Draws the tab over the locked lines and returns whether the spinner shows, which
// request_repaints needs. With an empty store it stops early, so a pending event stays for a frame
// that has lines.
bool LogView::draw_with_store(const LogLines& locked, LogFrame& frame) {
  const LogLines* lines = &locked;
  const Clock::SteadyTime now = frame.now;
  const StreamLoadStatus* load_status = state.stream->load_status.get();
  if (lines->empty()) {
    // Files that are read say why nothing came, at once.
    const bool files_read = state.stream->file_status && !file_status_view.reading();
    // The spinner runs until kNoDataDelay has passed since the tab was created, then gives way to
    // "No data.". Files that have been read end the wait at once.
    const bool spinning = !files_read && now - state.created_at <= kNoDataDelay;
    draw_empty_store(now, spinning);
    loading_ = load_status_view.show(now, load_status, 0, /*in_toolbar=*/false);
    if (file_status_view.show(0, /*in_toolbar=*/false)) loading_ = true;
    return spinning;
  }
  // Follow ends before the rows are updated and well before apply_follow, which would otherwise
  // keep the table at the end and work against the jump.
  if (state.pending_event && state.pending_event->kind == TableEvent::Kind::ShowInLog)
    state.view.follow = false;

  // The rows first, so the toolbar tells what this frame shows; a control
  // changed there takes effect in this frame too.
  update_rows(*lines, compile_filter(), frame);
  if (draw_toolbar(*lines, state.rows.shown.filter(), frame))
    update_rows(*lines, compile_filter(), frame);
  loading_ = load_status_view.show(now, load_status, lines->size(), /*in_toolbar=*/true);
  // Not joined with the line above by ||, which would skip drawing this status whenever the first
  // one reports loading. loading_ later makes request_repaints ask for another look.
  if (file_status_view.show(lines->size(), /*in_toolbar=*/true)) loading_ = true;
  draw_timeline(*lines, now);

  // From here the order matters. An F3 step comes after the pending event, so its scroll target
  // wins when both are present. Both can end follow, so apply_follow comes after them, and the
  // table is drawn last with the settled values.
  resolve_pending_event(*lines, frame);
  serve_f3(*lines, frame);
  serve_selection_keys(*lines, frame);
  state.selection.sync(*lines);
  apply_follow();
  take_table_result(draw_table(*lines, frame), *lines);
  draw_row_menu(*lines, frame);
  draw_copy_refused(*lines);
  return false;
}

// Without a search service the result is a default filter. Otherwise the service is read-locked
// just long enough to compile the modes and controls into one RowFilter.
RowFilter LogView::compile_filter() const {
  if (!state.stream || !state.stream->search_svc) return RowFilter{};
  // The store is held; the service is locked after it.
  auto svc = state.stream->search_svc->read();
  return FiltersView::compile(state, *svc);
}

// Brings the shown rows up to date with the filter, within the frame's shared budget. Work that
// does not fit stays undone, and request_repaints asks for another frame until the rows are
// complete.
void LogView::update_rows(const LogLines& lines, const RowFilter& filter, LogFrame& frame) {
  const bool was_filtering = state.rows.filtering;
  // Compared before anything is updated, since the update below replaces the old filter and flag.
  const bool filter_changed =
      !(filter == state.rows.shown.filter()) || was_filtering != filter.active();
  // The line at the top of the view, to stay on when the rows are made anew.
  const std::size_t top_line = state.view.first_visible_line;
  state.rows.filtering = filter.active();
  if (!state.rows.filtering) {
    if (was_filtering) state.rows.shown.reset();
  } else {
    state.rows.shown.update(lines, filter, frame.filter_budget);
    // The budget is shared by every update in the frame. Taking off at most what is left keeps it
    // from going below zero: with 300 left and 500 judged it becomes 0.
    frame.filter_budget -= std::min(frame.filter_budget, state.rows.shown.last_judged());
  }
  if (filter_changed && !state.view.follow && !state.view.scroll_target && lines.size() > 0)
    state.view.scroll_target = LogDataTable::ScrollTo{
        state.rows.filtering ? state.rows.shown.row_at_or_after(top_line) : top_line, false};
}

// Translates a store position into a table row. Without a filter the two are equal. With one, a
// hidden line has no row unless reveal is set; then the line is revealed and the rows updated. The
// result may still be empty, so a caller that must reach the line has to try again in a later
// frame.
std::optional<std::size_t> LogView::table_row_of(std::size_t position, const LogLines& lines,
                                                 bool reveal, LogFrame& frame) {
  if (!state.rows.filtering) return position;
  if (auto row = state.rows.shown.row_of_line(position)) return row;
  if (!reveal) return std::nullopt;
  state.rows.shown.reveal(position, lines);
  state.rows.shown.update(lines, state.rows.shown.filter(), frame.filter_budget);
  frame.filter_budget -= std::min(frame.filter_budget, state.rows.shown.last_judged());
  return state.rows.shown.row_of_line(position);
}

void LogView::serve_f3(const LogLines& lines, LogFrame& frame) {
  // Taken even when no match follows, so one key press makes one step. The value is the direction:
  // true for forward, false with Shift.
  const auto forward = std::exchange(f3_step_, std::nullopt);
  if (!forward) return;
  const ShownRows* shown = state.rows.filtering ? &state.rows.shown : nullptr;
  if (auto line = findings.step_match(lines, state, *forward, shown)) {
    // The step is given the shown rows, and reveal stays false, so F3 does not bring hidden lines
    // into view.
    if (auto row = table_row_of(*line, lines, false, frame)) state.view.scroll_to(*row, true);
  }
}

void LogView::draw_detail(const LogLines& locked, LogFrame& frame) {
  // The window gets its starting place once, from the free area at the time of the first draw.
  if (!state.detail.placed) {
    const UiRect area = free_rect();
    state.detail.place(area.min, area.max);
  }
  const LogLines* lines = &locked;
  // The lines after the detail's first one are those of the table: with a
  // filter, kept up to date with the store at hand.
  if (state.rows.filtering && state.detail.open) {
    state.rows.shown.update(*lines, state.rows.shown.filter(), frame.filter_budget);
    frame.filter_budget -= std::min(frame.filter_budget, state.rows.shown.last_judged());
  }
  state.detail.show(DetailLogView::Input{*lines, state.rows.filtering ? &state.rows.shown : nullptr,
                                         state.columns.raw_json, state.zone});
}

void LogView::draw_timeline(const LogLines& lines, Clock::SteadyTime now) {
  // Without the timeline a rule separates the toolbar from the table.
  if (!state.show_timeline || !state.stream->search_svc) {
    ImGui::Separator();
    return;
  }
  std::optional<std::chrono::sys_seconds> clicked;
  {
    auto svc = state.stream->search_svc->read();
    state.timeline.zone = state.zone;
    clicked = state.timeline.show(*svc, now);
  }
  // The service's lock ended with the block above; the click needs only the store's lines.
  if (!clicked) return;
  // A click leads to the first line of the clicked minute: seconds are cut off before the lookup,
  // so 10:42:37 looks for 10:42. With a filter on, the target is the first shown row at or after
  // that line.
  if (auto line = first_row_of_minute(lines, timestamp_without_seconds(*clicked)))
    state.view.scroll_to(state.rows.filtering ? state.rows.shown.row_at_or_after(*line) : *line,
                         false);
}

void LogView::draw_empty_store(Clock::SteadyTime now, bool spinning) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorPos();
  if (spinning) {
    const float radius = pt(12.0f);
    // Centres the circle by moving half the space less the radius: 400 wide with a radius of 12
    // gives an offset of 188. The lower bound of 0 keeps it from starting outside a very small
    // area.
    ImGui::SetCursorPos(ImVec2(origin.x + std::max(0.0f, avail.x * 0.5f - radius),
                               origin.y + std::max(0.0f, avail.y * 0.5f - radius)));
    spinner(radius, now);
    return;
  }
  const ImVec2 size = ImGui::CalcTextSize("No data.");
  ImGui::SetCursorPos(ImVec2(origin.x + std::max(0.0f, (avail.x - size.x) * 0.5f),
                             origin.y + std::max(0.0f, (avail.y - size.y) * 0.5f)));
  ImGui::TextUnformatted("No data.");
}

// Serves the click kept in pending_event. ShowInLog becomes a highlighted scroll; other kinds only
// set event_selection_, which take_table_result uses for the detail window. The event is taken out
// first, so it survives only where it is put back.
void LogView::resolve_pending_event(const LogLines& lines, LogFrame& frame) {
  event_selection_.reset();
  if (!state.pending_event) return;
  const TableEvent event = *state.pending_event;
  state.pending_event.reset();
  // The event names a line, not a row, so its position is looked up in the store as it is now. A
  // jump to a line that is not found is dropped.
  const auto line = event.line ? position_of(lines, *event.line) : std::nullopt;
  if (event.kind == TableEvent::Kind::ShowInLog) {
    if (!line) return;
    // A line the filters hide is shown with its context.
    if (auto row = table_row_of(*line, lines, true, frame))
      state.view.scroll_to(*row, true);
    else
      state.pending_event = event;  // still being worked in: next frame
  } else {
    event_selection_ = line;
  }
}

LogDataTable::Result LogView::draw_table(const LogLines& lines, const LogFrame& frame) {
  LogDataTable::Input in{.rows = state.rows.over(lines)};
  in.hidden = &state.columns.hidden;
  in.now = frame.now;
  in.utc_now = frame.utc_now;
  in.zone = state.zone;
  in.selection = &state.selection;
  in.palette = &state.palette;
  in.raw_json = state.columns.raw_json;
  // The table receives the target once; leaving it in place would repeat the scroll on the next
  // frame.
  in.scroll_to = std::exchange(state.view.scroll_target, std::nullopt);
  in.stick_to_bottom = state.view.stick_to_bottom;
  in.scroll_to_bottom = state.view.scroll_to_bottom;
  LogDataTable::Result out = state.table.show(in);
  // Kept for the keys of the next frame, which are handled before the table is drawn.
  state.view.table_rows = in.rows.count();
  return out;
}

// Writes what the table reports back into the state: the visible range, the end of following,
// selection clicks, the row menu and the line for the detail window. It runs after draw_table with
// the same lines, because the reported rows mean nothing for other ones.
void LogView::take_table_result(const LogDataTable::Result& table, const LogLines& lines) {
  TabViewport& view = state.view;
  view.stick_to_bottom = table.stick_to_bottom;
  // The request stays up until the table confirms it, so a jump that needs more than one draw is
  // not lost.
  if (table.scrolled_to_bottom) view.scroll_to_bottom = false;
  // Leaving the bottom by hand (the scrollbar too) ends following, so "⬇" never lies.
  if (table.scrolled_by_user && !table.at_bottom) view.follow = false;
  view.first_visible_row = table.first_visible_row.value_or(0);
  view.last_visible_row = table.last_visible_row;
  const TableRows rows = state.rows.over(lines);
  // Turns a row into a store position, held to the last line: in a store of 50 lines a position of
  // 50 becomes 49. An empty store gives 0, because size() - 1 would wrap around. The positions are
  // taken before an expansion can change which lines the rows stand for.
  auto line_at = [&](std::size_t row) {
    return lines.empty() ? 0 : std::min(rows.position_at(row), lines.size() - 1);
  };
  view.first_visible_line = line_at(view.first_visible_row);
  view.last_visible_line = line_at(view.last_visible_row);
  if (table.expand_row && state.rows.filtering) state.rows.shown.expand(*table.expand_row, lines);
  if (const auto& click = table.clicked) {
    // Shift is tested first, so Shift with Ctrl extends the selection and passes Ctrl on as a
    // flag. Extending works on rows, because the range depends on which lines are shown; the other
    // two work on the line alone.
    if (click->shift)
      state.selection.extend_to(click->row, lines, rows.shown(), click->ctrl);
    else if (click->ctrl)
      state.selection.toggle(lines, click->line);
    else
      state.selection.select_only(lines, click->line);
  }
  if (table.menu_clicked) menu_click_ = table.menu_clicked;
  // A click on the main table's text is served through selected_row below;
  // its "show in log" action is handled as a pending event next frame.
  if (table.event && table.event->kind == TableEvent::Kind::ShowInLog)
    state.pending_event = table.event;
  // The table's own selection wins over a findings window's.
  if (table.selected_row)
    state.detail_row = table.selected_row;
  else if (event_selection_)
    state.detail_row = event_selection_;
  if (state.detail_row) state.detail.open_on(*state.detail_row, lines);
}

// Searches for the exact text: QuoteMeta escapes special characters, so "a.b" becomes "a\.b" and
// does not match "axb". No case flag is added, so upper and lower case differ. Unlike
// submit_search it leaves the search box and search_refused_ untouched.
void LogView::search_literal(const std::string& text, Toasts* toasts) {
  if (text.empty() || !state.stream || !state.stream->search_svc) return;
  const std::string pattern = RE2::QuoteMeta(text);
  Result<void> started = [&] {
    auto svc = state.stream->search_svc->write();
    return svc->search(std::nullopt, text, pattern, std::nullopt);
  }();
  if (!started) {
    LOG_ERROR(kLogViewLog, "Failed to search: {}", started.error().message);
    if (toasts) toasts->error("Failed to search: " + started.error().message);
  }
}

// Asks for the frames that must come without user input, such as a moving spinner or rows still
// being filtered. Each part makes its own request and none cancels another here.
void LogView::request_repaints(AppCtx& ctx, Clock::SteadyTime now, bool spinning) {
  if (loading_) ctx.request_repaint_after(LoadStatusView::kRecheck);
  if (state.rows.filtering && !state.rows.shown.complete()) ctx.request_repaint();
  if (spinning) {
    const auto until_no_data = state.created_at + kNoDataDelay - now;
    // The next spinner frame comes after 50 ms, or just past the end of the wait if that is
    // nearer. With 20 ms left the wake-up is in 21 ms; the extra millisecond matters because the
    // spinner still shows when the delay is exactly reached. Rounding up keeps the frame from
    // coming too early.
    const auto next = std::min<Clock::SteadyTime::duration>(
        kSpinnerFrameInterval, until_no_data + std::chrono::milliseconds(1));
    ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(next));
  }
  if (auto due = state.timeline.refresh_due(); due && state.show_timeline) {
    // A time already past would give a negative wait, so at least one millisecond is asked for.
    // The highlight's deadline below is treated the same way.
    const auto left =
        std::max<Clock::SteadyTime::duration>(*due - now, std::chrono::milliseconds(1));
    ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(left));
  }
  if (auto deadline = state.table.highlight_deadline()) {
    const auto left =
        std::max<Clock::SteadyTime::duration>(*deadline - now, std::chrono::milliseconds(1));
    ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(left));
  }
}

// Draws the controls from left to right and returns whether a filter or a search's mode changed,
// so that draw_with_store can update the rows again in this frame.
bool LogView::draw_toolbar(const LogLines& lines, const RowFilter& filter, const LogFrame& frame) {
  const Clock::SteadyTime now = frame.now;
  // Column options.
  if (ImGui::Button(sym::kGear)) ImGui::OpenPopup("columns_menu");
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(pt(150.0f), FLT_MAX));
  if (ImGui::BeginPopup("columns_menu")) {
    const auto checkbox = [&](const char* label, LogColumn column) {
      bool shown = state.columns.shows(column);
      if (ImGui::Checkbox(label, &shown)) state.columns.show(column, shown);
    };
    checkbox("Show pod", LogColumn::Pod);
    checkbox("Show container", LogColumn::Container);
    checkbox("Show timestamp", LogColumn::Timestamp);
    checkbox("Show level", LogColumn::Level);
    ImGui::Checkbox("Raw JSON", &state.columns.raw_json);
    ImGui::EndPopup();
  }

  // Timeline toggle.
  next_toolbar_item(button_width(sym::kChart));
  // The state before the click is kept because the button may flip it; testing the new value after
  // the button would leave the style push and pop unpaired. The follow and workload buttons do the
  // same.
  const bool timeline_shown = state.show_timeline;
  if (timeline_shown)
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  if (ImGui::Button(sym::kChart)) state.show_timeline = !state.show_timeline;
  if (timeline_shown) ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Toggle timeline view [ALT + T]");

  next_toolbar_item(button_width(sym::kFloppy));
  save_panel.draw_button(state.stream->log_data, lines, state.columns.saved(),
                         state.rows.filtering ? &state.rows.shown : nullptr);

  // Follow toggle.
  next_toolbar_item(button_width(sym::kDown));
  const bool was_following = state.view.follow;
  if (was_following)
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  if (ImGui::Button(sym::kDown)) {
    state.view.follow = !state.view.follow;
    // Only switching on asks for the jump; apply_follow carries it out later in this frame.
    if (state.view.follow) state.view.jump_to_end = true;
  }
  if (was_following) ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Follow logs [ALT + X]");

  draw_workload_toggle();
  draw_go_to_time(lines, frame);
  draw_saved_search_menu(frame);
  draw_search_box();

  // Search mode.
  next_toolbar_item(ImGui::CalcTextSize("Cc").x);
  // The two items act as a pair over one flag: each is drawn selected for its own value, and
  // clicking the selected one changes nothing.
  if (ImGui::Selectable("Cc", !state.search.regex, 0, ImGui::CalcTextSize("Cc")))
    state.search.regex = false;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Search case insensitive");
  next_toolbar_item(ImGui::CalcTextSize(".*").x);
  if (ImGui::Selectable(".*", state.search.regex, 0, ImGui::CalcTextSize(".*")))
    state.search.regex = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Regex search");

  const bool filters_changed =
      filters_view.draw(state, filter, lines, state.stream->load_status.get(), now);

  // The active searches; the row scrolls sideways when they do not fit.
  next_toolbar_item(pt(200.0f));
  findings.show_chips(state.stream->search_svc);
  // Evaluated after the chips are drawn, because they can still change a mode.
  return filters_changed || findings.modes_changed;
}

std::string LogView::workload_tooltip(const WorkloadFollow& follow) {
  if (!follow.following())
    return "Follow the workload: off\nNew pods of the loaded pods' controllers do not join; the "
           "loaded containers are still followed.";
  std::string text = follow.summary().text;
  return text.empty() ? std::string("Following the workload") : text;
}

void LogView::draw_workload_toggle() {
  // New pods of the loaded pods' controllers (a rollout, a restarted job) join the tab.
  workload_tooltip_shown_.clear();
  WorkloadFollow* follow = state.stream->workload.get();
  if (!follow || !follow->available()) return;
  next_toolbar_item(button_width(sym::kRefresh));
  const bool on = follow->following();
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  if (ImGui::Button(sym::kRefresh)) follow->set_following(!on);
  if (on) ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    // The member is cleared at the start of every call, so it holds text only for a frame in which
    // the tooltip shows.
    workload_tooltip_shown_ = workload_tooltip(*follow);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::SetTooltip("%s", workload_tooltip_shown_.c_str());
  }
}

void LogView::draw_saved_search_menu(const LogFrame& frame) {
  next_toolbar_item(button_width(sym::kSearch));
  if (ImGui::Button(sym::kSearch)) ImGui::OpenPopup("saved_search_menu");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Saved searches");
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(pt(150.0f), FLT_MAX));
  // ImGui allows EndPopup only after BeginPopup returned true, so a closed menu leaves here.
  if (!ImGui::BeginPopup("saved_search_menu")) return;
  if (const AppConfig* config = frame.config) {
    const Rgba text_color = style_text_color();
    const float font_size = get_body_font_size();
    for (std::size_t i = 0; i < config->saved_searches.size(); ++i) {
      const SavedSearch& saved = config->saved_searches[i];
      // The entries share the label "##saved"; the index keeps their ids apart, even for searches
      // with equal names.
      ImGui::PushID(static_cast<int>(i));
      if (run_text_selectable("##saved", text_for_saved_search(saved, text_color, font_size),
                              false))
        picked_saved_search_ = saved;
      ImGui::PopID();
    }
  }
  ImGui::EndPopup();
}

// Draws the box and notes a submitted text for show, which starts the search once the store's lock
// is released. The view number in the label gives each tab's box its own identity.
void LogView::draw_search_box() {
  const float width = pt(200.0f);
  next_toolbar_item(width);
  const std::string label = "##search_box_" + std::to_string(state.view_number);
  if (focus_search_) {
    // ImGui gives the focus to the next item, so this must come before the text box.
    ImGui::SetKeyboardFocusHere();
    focus_search_ = false;
  }
  // A refused pattern stays for correcting instead of being typed again.
  SearchBoxHook hook{!search_box_was_active_ && !search_refused_};
  ImGui::SetNextItemWidth(width);
  const bool entered = ImGui::InputTextWithHint(
      label.c_str(), "Search", &state.search.text,
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways, clear_on_focus,
      &hook);
  // Reads the state of the box just drawn, so no other item may come in between. The next frame
  // uses it to tell fresh focus from continued typing.
  search_box_was_active_ = ImGui::IsItemActive();
  if (entered && !state.search.text.empty()) search_box_submitted_ = true;
}

}  // namespace tarnwick
