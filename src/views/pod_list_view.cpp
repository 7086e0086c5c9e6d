/*
 * Runs the pane in which pods are ticked and their logs requested, with the duration and age
 * helpers it needs. load_pods starts a query for the chosen context and namespaces, and the
 * promise owns the resulting rows and their ticks. The setters and toggle_pod only record a
 * change; visible_rows then brings the ticks in line with filter and select-all, and
 * commit_selection copies the ticked pods to selected_pods_ at the end of the frame. on_load_logs
 * publishes that copy as a LoadPods message and clears the selection.
 */
#include "views/pod_list_view.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include <re2/re2.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"

#include "platform/diagnostic_log.h"
#include "platform/gui/symbols.h"
#include "platform/text_limits.h"
#include "ui/util.h"
#include "views/selection_ui.h"

namespace tarnwick {

namespace {
constexpr const char* kPodListViewLog = "tarnwick::pod_list_view";
constexpr float kHeaderHeight = 20.0f;
constexpr float kRowGap = 4.0f;
constexpr float kSinceSliderWidth = 160.0f;

struct PhaseStyle {
  const char* icon;
  ImVec4 colour;
  const char* tooltip;
};

ImVec4 rgb(int r, int g, int b) {
  return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                static_cast<float>(b) / 255.0f, 1.0f);
}

// Indexed by PodPhase.
const std::array<PhaseStyle, 5> kPhaseStyles = {{
    {"?", rgb(160, 160, 160), "Undefined"},
    {sym::kRecord, rgb(223, 216, 86), "Pending"},
    {sym::kRecord, rgb(80, 128, 83), "Running"},
    {sym::kRecord, rgb(255, 0, 0), "Terminating"},
    {sym::kCheck, rgb(160, 160, 160), "Succeeded"},
}};

const PhaseStyle& phase_style(PodPhase phase) {
  const auto index = static_cast<std::size_t>(phase);
  // The cast turns a negative value into a huge index, so one comparison catches both ends; an
  // unknown phase is shown as "Undefined".
  return kPhaseStyles[index < kPhaseStyles.size() ? index : 0];
}

// A decimal i32 the way Rust's str::parse reads it: optional sign, digits, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  // from_chars accepts a minus but no plus, so the plus is removed here. "+-5" has to be refused
  // separately, or it would be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // "12x" fails because parsing stops before the end, "3000000000" because it does not fit, and a
  // lone "+" because nothing is left to read.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::int64_t group_value(const re2::StringPiece& group, char unit) {
  // RE2 gives a null pointer for an optional group that took no part in the match, and such a part
  // counts as zero.
  if (group.data() == nullptr) return 0;
  std::string digits;
  digits.reserve(group.size());
  for (char c : group) {
    // Drops the unit wherever it occurs: "30m" becomes "30". Anything else between the digits
    // makes parse_i32 fail, and the part counts as zero.
    if (c != unit) digits.push_back(c);
  }
  return parse_i32(digits).value_or(0);
}

// ImGui reads the slider's display text as a printf format.
std::string escape_percent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Whole seconds; any 64-bit count is safe here.
std::string format_seconds(std::int64_t s) {
  // 93,780 s is 1 day, 26 - 24 = 2 hours and 1,563 % 60 = 3 minutes: "1d 2h 3m". Parts that are
  // zero are left out, so 86,460 s gives "1d 1m", and anything under a minute gives an empty text.
  const std::int64_t d = s / 86'400;
  const std::int64_t h = s / 3'600 - 24 * d;
  const std::int64_t m = (s / 60) % 60;
  std::string out;
  auto add = [&out](std::int64_t value, char unit) {
    if (!out.empty()) out.push_back(' ');
    out += std::to_string(value);
    out.push_back(unit);
  };
  if (s >= 86'400) add(d, 'd');
  if (h > 0) add(h, 'h');
  if (m > 0) add(m, 'm');
  return out;
}
}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  return format_seconds(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

std::string format_age(std::optional<UtcTime> created, UtcTime now) {
  // The API's times are clamped to the clock's range when parsed, so the
  // zero time and other ancient ones arrive as its minimum.
  if (!created || *created == UtcTime::min()) return "<unknown>";
  // In seconds: both counts are below 2^34, so the difference cannot overflow
  // as nanoseconds would.
  using std::chrono::floor;
  using std::chrono::seconds;
  // Both times are rounded down to whole seconds before the subtraction, so fractions can shift
  // the age by up to a second.
  const std::int64_t age = floor<seconds>(now).time_since_epoch().count() -
                           floor<seconds>(*created).time_since_epoch().count();
  // One second in the future is accepted as a small difference between clocks and counts as age
  // zero. From two seconds on the text is "<invalid>".
  if (age < -1) return "<invalid>";
  return format_seconds(std::max<std::int64_t>(age, 0));
}

std::int64_t parse_since_duration(std::string_view text) {
  // Static, so the pattern is compiled once. Every part is optional but their order is fixed. "1d
  // 2h 30m" gives 86,400 + 7,200 + 1,800 = 95,400 s, while "90" has no unit, matches as empty text
  // and gives 0.
  static const re2::RE2 kSinceRegex(R"((?P<days>\d.*d)?\s?(?P<hours>\d.*h)?\s?(?P<min>\d.*m)?)");
  std::array<re2::StringPiece, 4> groups;
  if (!kSinceRegex.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                         re2::RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    return 0;
  }
  // Each part is at most 2^31 - 1, so the sum fits in 64 bits.
  return group_value(groups[1], 'd') * 86'400 + group_value(groups[2], 'h') * 3'600 +
         group_value(groups[3], 'm') * 60;
}

std::int64_t clamp_since_seconds(std::int64_t seconds) {
  // Clamping comes first so that the rounding below starts from a value within the limits. Adding
  // half a step before the division rounds to the nearest multiple: a step of 60 would turn 89
  // into 60 and 90 into 120.
  const std::int64_t clamped = std::clamp(seconds, kMinSinceSeconds, kMaxSinceSeconds);
  // Both ends lie on the grid, so rounding keeps the value in range.
  return (clamped + kSinceStepSeconds / 2) / kSinceStepSeconds * kSinceStepSeconds;
}

PodListView::PodListView(Subscription subscription, KubeQueries queries)
    : queries_(std::move(queries)), subscription_(std::move(subscription)) {}

bool PodListView::on_close(AppCtx& ctx) {
  ctx.unsubscribe(subscription_.id);
  return true;
}

void PodListView::load_pods(AppCtx& ctx) {
  // Without a context or a selection the former query and its rows stay as they are.
  if (!ctx.kube_ctx || !ctx.selected_namespaces) return;
  pod_query_ = queries_.get_pods(ctx, *ctx.kube_ctx, *ctx.selected_namespaces);
  // Marks the cached names and the last tick pass as belonging to an older list.
  ++query_number_;
  failure_reported_ = false;
}

void PodListView::poll_message(AppCtx& ctx) {
  std::optional<AppMsg> message = subscription_.poll();
  if (message && std::holds_alternative<msg::NamespacesChanged>(*message)) load_pods(ctx);
}

std::vector<PodData>* PodListView::pods_mut() {
  if (!pod_query_) return nullptr;
  Result<std::vector<PodData>>* result = pod_query_->try_get();
  // Points into the promise's own list, so ticks set through it persist; the next query started by
  // load_pods makes it invalid.
  return result && result->has_value() ? &**result : nullptr;
}

bool PodListView::query_running() {
  return pod_query_ && !pod_query_->ready();
}

const Error* PodListView::query_error() {
  if (!pod_query_) return nullptr;
  Result<std::vector<PodData>>* result = pod_query_->try_get();
  return result && !result->has_value() ? &result->error() : nullptr;
}

void PodListView::on_load_logs(AppCtx& ctx, bool previous) {
  previous_ = previous;
  // Taking the pods out also empties selected_pods_, which disables the load buttons until
  // something is ticked again. Without a context nothing is published, and the selection is
  // cleared all the same.
  std::optional<std::vector<PodData>> taken = std::exchange(selected_pods_, std::nullopt);
  if (taken && ctx.kube_ctx) {
    ctx.publish(msg::LoadPods{LoadPodsData{
        .pods = std::move(*taken),
        .context = *ctx.kube_ctx,
        .since_seconds = since_seconds_,
        .previous = previous,
    }});
  }
  select_all_ = false;
  // The ticks are cleared by hand to match the selection just taken. selected_pods_ is already
  // empty, so no commit has to be requested.
  if (std::vector<PodData>* pods = pods_mut()) {
    for (PodData& pod : *pods) pod.selected = false;
  }
}

void PodListView::set_select_all(bool select_all) {
  // Setting the same value again must not wipe pods that were picked one by one.
  if (select_all == select_all_) return;
  select_all_ = select_all;
  // Hands the ticks back to select-all. They are not written here: visible_rows does it on its
  // next run, when it sees the changed flags.
  picked_individually_ = false;
  selection_changed_ = true;
}

void PodListView::set_filter(std::string filter) {
  if (filter == filter_) return;
  // Pods hidden by the new text lose their ticks in visible_rows, so the stored selection has to
  // be copied again.
  filter_ = std::move(filter);
  selection_changed_ = true;
}

void PodListView::toggle_pod(std::size_t index) {
  std::vector<PodData>* pods = pods_mut();
  if (!pods || index >= pods->size()) return;
  (*pods)[index].selected = !(*pods)[index].selected;
  select_all_ = false;
  // Without this flag visible_rows would see select_all_ turn false and untick the visible pods,
  // including the one just clicked.
  picked_individually_ = true;
  selection_changed_ = true;
}

void PodListView::update_filter_cache(const std::vector<PodData>& pods) {
  FilterCache& cache = filter_cache_;
  if (cache.query != query_number_ || cache.folded_names.size() != pods.size()) {
    cache.query = query_number_;
    cache.folded_names.clear();
    cache.folded_names.reserve(pods.size());
    for (const PodData& pod : pods)
      cache.folded_names.push_back(fold_case(utf8_prefix(pod.name, kMaxFilteredNameBytes)));
    // Forces the filter to be applied to the new names even if its text is unchanged.
    cache.filter.reset();
  }
  if (cache.filter == filter_) return;
  cache.filter = filter_;
  cache.visible.clear();
  // Indexed by pod, unlike `visible`, which lists indices. Its size follows the pod list, so
  // visible_rows can look up any pod in it directly.
  cache.kept.assign(pods.size(), false);
  const std::string needle = fold_case(filter_);
  for (std::size_t i = 0; i < pods.size(); ++i) {
    if (!filter_matches(cache.folded_names[i], needle)) continue;
    cache.visible.push_back(i);
    cache.kept[i] = true;
  }
}

// Also rewrites ticks, so it has to run before commit_selection copies them. With select-all on
// and only "web-1" and "web-2" passing the filter, those two are ticked and a hidden "db-1" is
// cleared.
const std::vector<std::size_t>& PodListView::visible_rows() {
  std::vector<PodData>* pods = pods_mut();
  if (!pods) {
    filter_cache_ = FilterCache{};
    return filter_cache_.visible;
  }
  update_filter_cache(*pods);
  const FilterCache::TickInputs inputs{query_number_, filter_, select_all_, picked_individually_};
  // The tick pass runs only when the query, the filter or one of the two flags has changed; on
  // other frames the ticks are left alone.
  if (filter_cache_.ticks_for == inputs) return filter_cache_.visible;
  filter_cache_.ticks_for = inputs;
  bool ticks_changed = false;
  for (std::size_t i = 0; i < pods->size(); ++i) {
    PodData& pod = (*pods)[i];
    const bool was_selected = pod.selected;
    if (filter_cache_.kept[i]) {
      // After an individual pick the visible pods keep their own ticks; otherwise they follow
      // select-all.
      if (!picked_individually_) pod.selected = select_all_;
    } else {
      // Hidden pods never stay ticked, whoever ticked them.
      pod.selected = false;
    }
    ticks_changed |= pod.selected != was_selected;
  }
  // A list that arrives while select-all is on gets ticked here; what is ticked
  // must also be what "Load logs" loads.
  if (ticks_changed) selection_changed_ = true;
  return filter_cache_.visible;
}

// Does nothing unless a setter, a click or the tick pass has reported a change, so the pods are
// not copied on each frame. While a query is running there is no list, and a reported change then
// clears the selection.
void PodListView::commit_selection() {
  if (!selection_changed_) return;
  selection_changed_ = false;
  std::vector<PodData>* pods = pods_mut();
  if (!pods) {
    selected_pods_.reset();
    return;
  }
  std::vector<PodData> ticked;
  std::copy_if(pods->begin(), pods->end(), std::back_inserter(ticked),
               [](const PodData& pod) { return pod.selected; });
  if (ticked.empty()) {
    // Stored as absent rather than empty, because show_buttons enables the load buttons by
    // presence alone.
    selected_pods_.reset();
  } else {
    selected_pods_ = std::move(ticked);
  }
}

void PodListView::set_since_text(std::string_view text) {
  // Text that can't be parsed counts as 0 and is then moved into the slider's range.
  since_seconds_ = clamp_since_seconds(parse_since_duration(text));
}

void PodListView::show(AppCtx& ctx) {
  // Picks up a namespace selection made before this view existed, for which no message will
  // arrive.
  if (load_on_first_show_) {
    load_on_first_show_ = false;
    load_pods(ctx);
  }

  poll_message(ctx);
  show_buttons(ctx);
  // A 4-point gap beyond the usual spacing between rows.
  ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, pt(kRowGap) - ImGui::GetStyle().ItemSpacing.y)));

  // The widget works on a copy because set_select_all compares with the member; if ImGui wrote the
  // member directly, the setter would see no change and return early. The filter text below is
  // handled the same way.
  bool select_all = select_all_;
  if (ImGui::Checkbox("##select_all", &select_all)) set_select_all(select_all);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select all pods");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-FLT_MIN);
  std::string filter = filter_;
  if (ImGui::InputTextWithHint("##filter", "Filter pods", &filter)) set_filter(std::move(filter));
  ImGui::Separator();

  if (!ctx.selected_namespaces) {
    show_centred_text("No namespace selected");
    selection_changed_ = false;  // nothing to copy from in this frame
    return;
  }
  if (query_running()) {
    show_centred_spinner(ctx);
  } else if (const Error* error = query_error()) {
    // Once per query: a window left open must not fill the log.
    if (!std::exchange(failure_reported_, true))
      LOG_ERROR(kPodListViewLog, "Failed to load pods: {}", error->message);
    show_query_error("Failed to load pods", error->message);
  } else if (pods_mut()) {
    show_table(ctx);
  }
  // Comes last, after clicks and the tick pass have settled the ticks. The buttons were drawn
  // earlier in the frame, so they react to a new selection on the next one.
  commit_selection();
}

void PodListView::show_buttons(AppCtx& ctx) {
  if (ImGui::Button(sym::kRefresh)) load_pods(ctx);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Refresh");
  ImGui::SameLine();

  // Covers both load buttons and the slider; refreshing stays possible with nothing ticked.
  ImGui::BeginDisabled(!selected_pods_);
  const bool load_logs = ImGui::Button("Load logs");
  ImGui::SameLine();
  show_since_slider();
  ImGui::SameLine();
  const bool previous = ImGui::Button(sym::kCabinet);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Load previous logs");
  ImGui::EndDisabled();

  previous_ = previous;
  // Acts after the whole row is drawn, so the request carries the duration as this frame's slider
  // left it.
  if (load_logs || previous_) on_load_logs(ctx, previous_);
}

void PodListView::show_since_slider() {
  ImGui::SetNextItemWidth(pt(kSinceSliderWidth));
  // In edit mode a text box replaces the slider until its text is accepted or focus fails to
  // arrive.
  if (editing_since_) {
    if (focus_since_text_) {
      ImGui::SetKeyboardFocusHere();
      focus_since_text_ = false;
    }
    const bool entered =
        ImGui::InputText("##since_text", &since_text_,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Remembers that the box once had focus. Only then does an inactive box mean that the user
    // left it, which accepts the text just like Enter. A box that never becomes active is given up
    // on its third idle frame.
    if (ImGui::IsItemActive()) since_text_active_ = true;
    if (entered || (since_text_active_ && !ImGui::IsItemActive())) {
      set_since_text(since_text_);
      editing_since_ = false;
    } else if (!since_text_active_ && !ImGui::IsItemActive() && ++since_text_idle_frames_ > 2) {
      // Focus never arrived (the window lost it): give the slider back.
      editing_since_ = false;
    }
    return;
  }

  // The slider may treat a Ctrl+click as an ordinary press and move the value before the click is
  // recognised below, so the old value is kept for restoring.
  const std::int64_t before = since_seconds_;
  std::int64_t value = since_seconds_;
  const std::string display = escape_percent(format_duration(std::chrono::seconds(since_seconds_)));
  // The display text takes the place of a number format and contains no placeholder. NoInput turns
  // off ImGui's own Ctrl+click entry, which would expect a plain number; the text box above takes
  // over that role.
  const bool changed = ImGui::SliderScalar(
      "##since", ImGuiDataType_S64, &value, &kMinSinceSeconds, &kMaxSinceSeconds, display.c_str(),
      ImGuiSliderFlags_NoInput | ImGuiSliderFlags_NoRoundToFormat);
  if (changed) since_seconds_ = clamp_since_seconds(value);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("The duration since logs should be loaded");
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      ImGui::GetIO().KeyCtrl) {
    // Ctrl+click types a duration instead; the click must not move the value.
    since_seconds_ = before;
    since_text_ = format_duration(std::chrono::seconds(before));
    editing_since_ = true;
    focus_since_text_ = true;
    // Resets the focus tracking, so that state left from an earlier edit does not close the new
    // text box at once.
    since_text_active_ = false;
    since_text_idle_frames_ = 0;
  }
}

void PodListView::show_table(AppCtx& ctx) {
  const std::vector<std::size_t>& visible = visible_rows();
  // show() comes here only after pods_mut() has returned a list, so the pointer is not null.
  std::vector<PodData>& pods = *pods_mut();

  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable |
                                ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_SizingFixedFit;
  const float row_height = pt(get_row_height());
  const float header_height = pt(kHeaderHeight);
  const float height = std::max(ImGui::GetContentRegionAvail().y, header_height + row_height);
  if (!ImGui::BeginTable("pods", 3, flags, ImVec2(0.0f, height))) return;
  // Keeps the header row in place while the pods scroll.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Pod", ImGuiTableColumnFlags_WidthFixed, pt(220.0f));
  ImGui::TableSetupColumn("Namespace", ImGuiTableColumnFlags_WidthFixed, pt(65.0f));
  ImGui::TableSetupColumn("Age", ImGuiTableColumnFlags_WidthFixed, pt(50.0f));
  // The header is submitted by hand so that it can have its own height.
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
  for (int column = 0; column < 3; ++column) {
    ImGui::TableSetColumnIndex(column);
    ImGui::TableHeader(ImGui::TableGetColumnName(column));
  }

  const float font_size = ImGui::GetFontSize();
  // Read once, so the ages in one frame all refer to the same moment.
  const Clock::UtcTime now = ctx.clock->utc_now();

  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(visible.size()), row_height);
  while (clipper.Step()) {
    for (int line = clipper.DisplayStart; line < clipper.DisplayEnd; ++line) {
      const std::size_t index = visible[static_cast<std::size_t>(line)];
      PodData& pod = pods[index];
      const PhaseStyle& phase = phase_style(pod.phase);
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      // The index in the full list keeps a checkbox's identity stable while filtering.
      ImGui::PushID(static_cast<int>(index));

      ImGui::TableSetColumnIndex(0);
      // Icon and name are drawn on the checkbox's label area in their own
      // colours; the name is cut where the column ends and never read as
      // label syntax.
      const float icon_width =
          ImGui::GetFont()->CalcTextSizeA(font_size, FLT_MAX, 0.0f, phase.icon).x;
      const float name_room = ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() -
                              ImGui::GetStyle().ItemInnerSpacing.x - icon_width - pt(2.0f);
      const std::string_view name = shown_part(pod.name, name_room);
      const ImVec2 name_size = ImGui::GetFont()->CalcTextSizeA(
          font_size, FLT_MAX, 0.0f, name.data(), name.data() + name.size());
      ImVec2 text_pos;
      // A copy: the real tick must change through toggle_pod, which also updates the flags that
      // visible_rows relies on.
      bool ticked = pod.selected;
      const bool clicked = checkbox_with_label(
          "pod", &ticked, ImVec2(icon_width + pt(2.0f) + name_size.x, name_size.y), text_pos);
      // Refers to the checkbox and so stands directly after it. RenderText below only draws and
      // submits no item of its own.
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", phase.tooltip);
      ImGui::PushStyleColor(ImGuiCol_Text, phase.colour);
      ImGui::RenderText(text_pos, phase.icon);
      ImGui::PopStyleColor();
      ImGui::RenderText(ImVec2(text_pos.x + icon_width + pt(2.0f), text_pos.y), name.data(),
                        name.data() + name.size(), /*hide_text_after_hash=*/false);
      // Can run inside the loop because toggle_pod changes one tick and some flags but neither the
      // list nor `visible`. Effects on select-all show on the next frame.
      if (clicked) toggle_pod(index);

      ImGui::TableSetColumnIndex(1);
      const std::string_view namespace_name =
          shown_part(pod.namespace_, ImGui::GetContentRegionAvail().x);
      // The end is passed explicitly because a shortened view need not be followed by a
      // terminating zero.
      ImGui::TextUnformatted(namespace_name.data(), namespace_name.data() + namespace_name.size());
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(format_age(pod.created, now).c_str());
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

}  // namespace tarnwick
