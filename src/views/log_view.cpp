/*
 * Draws one log tab and turns its input into scrolling, following and searching. load_logs builds
 * the view around the stream that its starter returns, and each call of show() then handles one
 * frame. Keys become a target row in apply_keys; after that the line store is locked for reading
 * while the toolbar is drawn, a pending event is resolved to a row, apply_follow settles the
 * follow state and the table is drawn. The visible range the table reports is kept for the next
 * frame's keys. A search entered in the toolbar is only flagged there and starts once the lock is
 * gone.
 */
#include "views/log_view.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "kube/kube_svc.h"
#include "kube/log_stream.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/keys.h"
#include "platform/gui/spinner.h"
#include "platform/gui/symbols.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

constexpr const char* kTarget = "tarnwick::log_view";
constexpr auto kSpinnerFrameInterval = std::chrono::milliseconds(50);

// Puts the next toolbar item on the same line when `width` still fits, so the
// toolbar wraps instead of running out of the view.
void next_toolbar_item(float width) {
  // Measures from the last submitted item, so the call belongs directly before the item it places.
  // With a line ending at 400, a last item ending at 300 and a spacing of 8, a width of 90 fits
  // (398) and a width of 100 wraps (408).
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line_end = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float after_last = ImGui::GetItemRectMax().x + style.ItemSpacing.x;
  if (after_last + width <= line_end) ImGui::SameLine();
}

float button_width(const char* label) {
  // The `true` leaves out anything after "##", so the width is that of the text the button shows.
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Lives on the stack of draw_search_box; ImGui runs the callback inside the InputText call, so the
// pointer in UserData is still valid then.
struct SearchBoxHook {
  bool clear_pending;
};

// Empties the box on the first frame it is active: focusing it starts a new search text.
int clear_on_focus(ImGuiInputTextCallbackData* data) {
  auto* hook = static_cast<SearchBoxHook*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && hook->clear_pending) {
    hook->clear_pending = false;
    // While the box is active ImGui edits its own buffer, so the text has to be removed through
    // the callback data; clearing the string from outside would be overwritten.
    if (data->BufTextLen > 0) data->DeleteChars(0, data->BufTextLen);
  }
  return 0;
}

}  // namespace

Result<LogViewStream> start_tab_stream(const LoadPodsData& request,
                                       const std::vector<SavedSearch>& default_searches,
                                       AppCtx& ctx) {
  // load_logs logs this error and still opens the tab, without a stream.
  if (!ctx.kube_svc) return make_error("no Kubernetes service");
  std::vector<std::shared_ptr<Search>> searches;
  searches.reserve(default_searches.size());
  for (const SavedSearch& saved : default_searches) {
    searches.push_back(std::make_shared<Search>(saved.query, random_uuid_v4(),
                                                SearchStyle{saved.name, saved.color, saved.icon}));
  }
  auto data = std::make_shared<LogStreamData>(
      ctx.kube_svc->get_log_stream(request.context, request.pods, request.since_seconds,
                                   request.previous, std::move(searches), ctx.request_repaint));
  LogViewStream stream;
  stream.log_data = data->log_data;
  stream.search_svc = data->search_svc;
  stream.load_status = data->load_status;
  // Must stay last: the move empties `data`, which the three lines above still read. The untyped
  // handle keeps the whole LogStreamData alive as long as the view holds its stream.
  stream.handle = std::move(data);
  return stream;
}

LogView::LogView(std::uint64_t view_number, Subscription subscription, std::string tab_title,
                 std::optional<LogViewStream> stream, Clock::SteadyTime created_at)
    : stream(std::move(stream)),
      created_at(created_at),
      view_number(view_number),
      tab_title_(std::move(tab_title)),
      subscription_(std::move(subscription)) {
  // Matches the initial `follow`, so apply_follow sees no change on the first frame and requests
  // no extra scroll.
  table.stick_to_bottom = true;
}

std::unique_ptr<LogView> LogView::load_logs(const LoadPodsData& request, AppCtx& ctx,
                                            const LogStreamStarter& start) {
  std::vector<SavedSearch> defaults;
  if (ctx.config) defaults = default_searches(*ctx.config);
  // The number also serves as the ImGui ID of the tab's widgets, so two open views must not share
  // one.
  const std::uint64_t view_number = ++ctx.next_id;
  Subscription subscription = ctx.subscribe_updates();
  std::optional<LogViewStream> stream;
  if (auto started = start(request, defaults, ctx)) {
    stream = std::move(*started);
  } else {
    LOG_ERROR(kTarget, "Failed to start log stream: {}", started.error().message);
  }
  return std::make_unique<LogView>(view_number, std::move(subscription),
                                   title_for_pods(request.pods), std::move(stream),
                                   ctx.clock->now());
}

bool LogView::on_close(AppCtx& ctx) {
  ctx.unsubscribe(subscription_.id);
  return ctx.log_view_count >= 2;
}

std::string LogView::title_for_pods(const std::vector<PodData>& pods) {
  std::string title;
  for (const PodData& pod : pods) {
    std::vector<std::string_view> parts;
    std::string_view rest = pod.name;
    for (;;) {
      const auto dash = rest.find('-');
      // When no dash is left, `dash` is npos and substr takes the whole remainder. At least one
      // part is therefore pushed, even for an empty name, and parts.back() below is valid.
      parts.push_back(rest.substr(0, dash));
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
    std::string prefix;
    // "web-api-7d9f-xk2p" splits into four parts; the loop joins the first two to "web-api" and
    // the last goes into the brackets, giving "web-api (xk2p)".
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

std::string LogView::search_pattern(std::string_view text, bool regex_mode) {
  if (regex_mode) return std::string(text);
  // An inline flag at the front of the pattern: "Error" becomes "(?i)Error". In regex mode the
  // user has to write such a flag.
  std::string pattern = "(?i)";
  pattern += text;
  return pattern;
}

std::vector<SavedSearch> LogView::default_searches(const AppConfig& config) {
  std::vector<SavedSearch> out;
  for (const SavedSearch& s : config.saved_searches)
    if (s.default_search) out.push_back(s);
  return out;
}

std::size_t LogView::get_row_count(const std::optional<LogViewStream>& stream) {
  if (!stream || !stream->log_data) return 0;
  // The lock lasts for this one statement, so the result is a snapshot. show() calls this before
  // it takes its own lock on the store.
  return stream->log_data->read()->size();
}

void LogView::show_column(HiddenColumns& hidden, LogColumn column, bool show) {
  // The set names what is hidden, so showing a column means taking it out.
  if (show)
    hidden.erase(column);
  else
    hidden.insert(column);
}

// Works on the visible range stored by the previous frame. The keys are checked in a fixed order
// and a later one replaces the target of an earlier one. A key that scrolls also ends following,
// otherwise apply_follow would pull the table back to the bottom in the same frame.
std::optional<std::size_t> LogView::apply_keys(const LogViewKeys& keys, std::size_t line_count) {
  std::optional<std::size_t> target;
  if (keys.alt_t) show_timeline = !show_timeline;
  if (keys.alt_x) follow = !follow;
  if (keys.alt_f) focus_search_ = true;
  // The test for zero comes first because `line_count - 1` would wrap around for an empty store.
  // At the last line the down keys do nothing and leave `follow` as it is.
  const bool before_end = line_count > 0 && last_visible_row < line_count - 1;
  if (keys.page_down && before_end) {
    // With rows 10 to 30 visible the target is row 30, so the last line read stays in view as a
    // point of orientation.
    target = last_visible_row;
    follow = false;
  }
  if (keys.page_up && first_visible_row < last_visible_row) {
    const std::size_t page = last_visible_row - first_visible_row;
    // Rows 30 to 50 make a page of 20 and lead to row 10. With rows 10 to 40 the page of 30 is
    // larger than the first row, and the unsigned subtraction would wrap, so the target is 0.
    target = first_visible_row > page ? first_visible_row - page : 0;
    follow = false;
  }
  if (keys.arrow_down && before_end) {
    target = first_visible_row + 1;
    follow = false;
  }
  if (keys.arrow_up && first_visible_row > 0) {
    target = first_visible_row - 1;
    follow = false;
  }
  return target;
}

void LogView::submit_search() {
  if (search_text.empty() || !stream || !stream->search_svc) return;
  const std::string pattern = search_pattern(search_text, regex_search);
  // The lambda limits the write lock to the search call; it is released before the error is logged
  // or the text cleared.
  Result<void> started = [&] {
    auto svc = stream->search_svc->write();
    return svc->search(std::nullopt, search_text, pattern, std::nullopt);
  }();
  if (!started) {
    LOG_ERROR(kTarget, "Failed to search: {}", started.error().message);
    // The text stays in the box after a failure.
    return;
  }
  search_text.clear();
}

void LogView::apply_follow() {
  // Tests whether a request is present, not the value it holds. It is taken here so that one click
  // causes one jump.
  if (jump_to_end) {
    jump_to_end.reset();
    if (!table.stick_to_bottom) table.scroll_to_bottom = true;
    table.stick_to_bottom = true;
    return;
  }
  // The scroll is requested only when following goes from off to on; after that stick_to_bottom is
  // enough. This is also how Alt+X, which sets no jump request, reaches the end.
  if (follow && !table.stick_to_bottom) table.scroll_to_bottom = true;
  table.stick_to_bottom = follow;
}

std::optional<std::size_t> LogView::find_row(const LogLines& lines, const Uuid& id) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i]->id() == id) return i;
  return std::nullopt;
}

void LogView::show(AppCtx& ctx) {
  const Clock::SteadyTime now = ctx.clock->now();
  const bool pointer_over = ui_contains_pointer();
  // Without this the table would snap back to the bottom while the user scrolls through older
  // lines.
  if (pointer_over && ImGui::GetIO().MouseWheel != 0.0f) follow = false;

  // The log view reacts to no bus message.
  (void)subscription_.poll();

  // Keys act only while the pointer is over this view, so that several log
  // tabs side by side do not all scroll at once.
  std::optional<std::size_t> target;
  if (pointer_over) {
    const bool alt = ImGui::GetIO().KeyAlt;
    LogViewKeys keys;
    keys.alt_t = alt && key_pressed(GLFW_KEY_T);
    keys.alt_x = alt && key_pressed(GLFW_KEY_X);
    keys.alt_f = alt && key_pressed(GLFW_KEY_F);
    keys.page_down = key_pressed(GLFW_KEY_PAGE_DOWN);
    keys.page_up = key_pressed(GLFW_KEY_PAGE_UP);
    keys.arrow_down = key_pressed(GLFW_KEY_DOWN);
    keys.arrow_up = key_pressed(GLFW_KEY_UP);
    // Runs before the read lock below is taken, because get_row_count locks the store itself.
    target = apply_keys(keys, get_row_count(stream));
  }

  if (!stream) {
    ImGui::TextUnformatted("Please select a pod");
    return;
  }

  bool search_requested = false;
  bool showing_spinner = false;
  // The dock keeps one child window per tab position, not per view: keep this
  // view's widget state (table scroll and widths, menus) its own.
  ImGui::PushID(static_cast<int>(view_number));
  {
    // Held to the end of this block, since the row search and the table both read the lines.
    auto lines = stream->log_data->read();
    if (lines->empty()) {
      // The limit is inclusive: at exactly ten seconds the spinner is still shown. The repaint
      // timing further down relies on this.
      showing_spinner = now - created_at <= kNoDataDelay;
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      const ImVec2 origin = ImGui::GetCursorPos();
      if (showing_spinner) {
        const float radius = pt(12.0f);
        ImGui::SetCursorPos(ImVec2(origin.x + std::max(0.0f, avail.x * 0.5f - radius),
                                   origin.y + std::max(0.0f, avail.y * 0.5f - radius)));
        spinner(radius, now);
      } else {
        const ImVec2 size = ImGui::CalcTextSize("No data.");
        ImGui::SetCursorPos(ImVec2(origin.x + std::max(0.0f, (avail.x - size.x) * 0.5f),
                                   origin.y + std::max(0.0f, (avail.y - size.y) * 0.5f)));
        ImGui::TextUnformatted("No data.");
      }
      load_status_view.show(ctx, stream->load_status.get(), 0, /*in_toolbar=*/false);
    } else {
      // Comes before the toolbar so that the follow button already shows the new state, and before
      // apply_follow so that the jump to the row is not undone. Following ends even when the row
      // is not found.
      if (pending_event && pending_event->kind == TableEvent::Kind::ShowInLog) follow = false;

      draw_toolbar();
      load_status_view.show(ctx, stream->load_status.get(), lines->size(), /*in_toolbar=*/true);
      search_requested = search_box_submitted_;
      search_box_submitted_ = false;
      // The timeline goes here when it is shown; without it a rule separates
      // the toolbar from the table.
      ImGui::Separator();

      bool with_highlight = false;
      std::optional<std::size_t> event_selection;
      // An event that arrives while the store is empty waits, as this branch is not reached then.
      // Once looked up it is dropped, whether or not its line was found, so the scan is not
      // repeated on later frames.
      if (pending_event) {
        const auto row = find_row(*lines, pending_event->id);
        if (pending_event->kind == TableEvent::Kind::ShowInLog) {
          if (row) {
            target = row;
            with_highlight = true;
          }
        } else {
          event_selection = row;
        }
        pending_event.reset();
      }

      apply_follow();
      // Assigned on every drawn frame, so a target from the frame before does not scroll the table
      // again.
      table.scroll_to =
          target ? std::optional(LogDataTable::ScrollTo{*target, with_highlight}) : std::nullopt;
      table.show(*lines, &hidden_columns, now);

      first_visible_row = table.first_visible_row.value_or(0);
      last_visible_row = table.last_visible_row;
      const auto selected = table.selected_row;
      table.selected_row.reset();
      // A click in the table wins over an event of the same frame. With neither, detail_row keeps
      // its value.
      if (selected)
        detail_row = selected;
      else if (event_selection)
        detail_row = event_selection;
    }
  }
  ImGui::PopID();
  // After the store's lock is released: the search service's lock is never
  // needed while the store is held.
  if (search_requested) submit_search();

  if (showing_spinner) {
    const auto until_no_data = created_at + kNoDataDelay - now;
    // The extra millisecond gets past the inclusive limit: at 9.98 s there are 20 ms left, the
    // next frame comes after 21 ms rather than 50, and it shows "No data.". Rounding up below
    // keeps the frame from coming just before the limit.
    const auto next = std::min<Clock::SteadyTime::duration>(
        kSpinnerFrameInterval, until_no_data + std::chrono::milliseconds(1));
    ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(next));
  }
  if (auto deadline = table.highlight_deadline()) {
    // A deadline that has already passed still gives a wait of one millisecond, never a negative
    // one.
    const auto left =
        std::max<Clock::SteadyTime::duration>(*deadline - now, std::chrono::milliseconds(1));
    ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(left));
  }
}

void LogView::draw_toolbar() {
  // Column options.
  if (ImGui::Button(sym::kGear)) ImGui::OpenPopup("columns_menu");
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(pt(150.0f), FLT_MAX));
  if (ImGui::BeginPopup("columns_menu")) {
    // Checkbox returns true only in the frame of a change. The flag and the hidden set have to
    // change together; both start with the column hidden.
    if (ImGui::Checkbox("Show pod", &show_pod))
      show_column(hidden_columns, LogColumn::Pod, show_pod);
    if (ImGui::Checkbox("Show container", &show_container))
      show_column(hidden_columns, LogColumn::Container, show_container);
    if (ImGui::Checkbox("Show timestamp", &show_timestamp))
      show_column(hidden_columns, LogColumn::Timestamp, show_timestamp);
    ImGui::EndPopup();
  }

  // Follow toggle.
  next_toolbar_item(button_width(sym::kDown));
  // The click below can flip `follow` between push and pop. Testing the old value in both places
  // keeps the style stack balanced.
  const bool was_following = follow;
  if (was_following)
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  if (ImGui::Button(sym::kDown)) {
    follow = !follow;
    if (follow) jump_to_end = true;
  }
  if (was_following) ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Follow logs [ALT + X]");

  draw_search_box();

  // Search mode.
  next_toolbar_item(ImGui::CalcTextSize("Cc").x);
  // The two entries act as a pair of radio buttons over one flag; clicking the active one changes
  // nothing. The explicit size is needed because a Selectable otherwise takes the remaining width.
  if (ImGui::Selectable("Cc", !regex_search, 0, ImGui::CalcTextSize("Cc"))) regex_search = false;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Search case insensitive");
  next_toolbar_item(ImGui::CalcTextSize(".*").x);
  if (ImGui::Selectable(".*", regex_search, 0, ImGui::CalcTextSize(".*"))) regex_search = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Regex search");
}

void LogView::draw_search_box() {
  const float width = pt(200.0f);
  next_toolbar_item(width);
  const std::string label = "##search_box_" + std::to_string(view_number);
  if (focus_search_) {
    // Applies to the next widget, so only calls that submit no item may stand between this and the
    // input. A request made while the toolbar is not drawn stays set until it is.
    ImGui::SetKeyboardFocusHere();
    focus_search_ = false;
  }
  // Clearing is due only if the box was inactive in the last frame. On later active frames the
  // flag is false and typed text survives.
  SearchBoxHook hook{!search_box_was_active_};
  ImGui::SetNextItemWidth(width);
  const bool entered = ImGui::InputTextWithHint(
      label.c_str(), "Search", &search_text,
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways, clear_on_focus,
      &hook);
  // Has to follow the input directly, as it asks about the last submitted item.
  search_box_was_active_ = ImGui::IsItemActive();
  // Only sets a flag, because the store is still locked here; show() picks it up and calls
  // submit_search after unlocking.
  if (entered && !search_text.empty()) search_box_submitted_ = true;
}

}  // namespace tarnwick
