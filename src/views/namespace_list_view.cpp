/*
 * Runs the pane in which namespaces are ticked, around one query promise that also owns the rows.
 * A ContextChanged message or the refresh button replaces the promise and raises query_number_,
 * which tells the filter cache that its names are out of date. Each frame show() handles one
 * message, polls the promise and draws a spinner, an error or the table. A tick is written into
 * the rows in place; toggle_namespace then copies the ticked rows to the application context and
 * announces the change.
 */
#include "views/namespace_list_view.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "imgui.h"
#include "imgui_stdlib.h"

#include "platform/diagnostic_log.h"
#include "platform/gui/spinner.h"
#include "platform/gui/symbols.h"
#include "platform/gui/toasts.h"
#include "platform/text_limits.h"
#include "ui/util.h"
#include "views/selection_ui.h"

namespace tarnwick {

namespace {
constexpr const char* kNamespaceListViewLog = "tarnwick::namespace_list_view";
constexpr std::chrono::milliseconds kFailureToastDuration{3500};
}  // namespace

NamespaceListView::NamespaceListView(Subscription subscription, KubeQueries queries)
    : queries_(std::move(queries)), subscription_(std::move(subscription)) {}

bool NamespaceListView::on_close(AppCtx& ctx) {
  ctx.unsubscribe(subscription_.id);
  return true;
}

void NamespaceListView::poll_message(AppCtx& ctx) {
  std::optional<AppMsg> message = subscription_.poll();
  if (!message) return;
  // Messages of other kinds are taken from the subscription and ignored.
  if (auto* changed = std::get_if<msg::ContextChanged>(&*message)) {
    start_query(ctx, changed->context);
  }
}

void NamespaceListView::start_query(AppCtx& ctx, std::string context) {
  namespaces_ = queries_.get_namespaces(ctx, std::move(context));
  // The list length alone can't tell two queries apart, as the new context may have as many
  // namespaces as the old one. The number makes visible_rows fold the names again.
  ++query_number_;
  failure_reported_ = false;
}

void NamespaceListView::refresh(AppCtx& ctx) {
  if (ctx.kube_ctx) start_query(ctx, *ctx.kube_ctx);
}

NamespaceListView::QueryState NamespaceListView::poll_query(AppCtx& ctx) {
  if (!namespaces_) return QueryState::Absent;
  Result<std::vector<NamespaceData>>* result = namespaces_->try_get();
  // A null pointer means the query has not finished. Later the result stays in the promise, so it
  // can be asked for on each frame.
  if (!result) return QueryState::Running;
  if (result->has_value()) return QueryState::Ready;
  // Once per query: a window left open must not fill the log.
  if (!std::exchange(failure_reported_, true)) {
    LOG_ERROR(kNamespaceListViewLog, "Failed to load namespaces: {}", result->error().message);
    ctx.toasts->error("Failed to load namespaces",
                      ToastOptions{.duration = kFailureToastDuration, .show_progress = true});
  }
  return QueryState::Failed;
}

const Error* NamespaceListView::query_error() {
  if (!namespaces_) return nullptr;
  Result<std::vector<NamespaceData>>* result = namespaces_->try_get();
  // Points into the promise, so the next start_query ends its validity. The same holds for the
  // rows below.
  return result && !result->has_value() ? &result->error() : nullptr;
}

std::vector<NamespaceData>* NamespaceListView::mutable_rows() {
  if (!namespaces_) return nullptr;
  Result<std::vector<NamespaceData>>* result = namespaces_->try_get();
  // The first star follows the pointer and the second unwraps the result, so callers change the
  // list held by the promise, not a copy.
  return result && result->has_value() ? &**result : nullptr;
}

const std::vector<NamespaceData>* NamespaceListView::rows() const {
  // Shares the lookup with mutable_rows, which is not const; the return type makes the list
  // read-only again.
  return const_cast<NamespaceListView*>(this)->mutable_rows();
}

// Caches in two steps: names are folded once per query, and matches are worked out once per filter
// text. Typing in the filter box therefore repeats only the second step.
const std::vector<std::size_t>& NamespaceListView::visible_rows() const {
  FilterCache& cache = filter_cache_;
  const std::vector<NamespaceData>* list = rows();
  if (!list) {
    // Forgets the names of the former list and leaves an empty index list to return.
    cache = FilterCache{};
    return cache.visible;
  }
  if (cache.query != query_number_ || cache.folded_names.size() != list->size()) {
    cache.query = query_number_;
    cache.folded_names.clear();
    cache.folded_names.reserve(list->size());
    for (const NamespaceData& row : *list)
      cache.folded_names.push_back(fold_case(utf8_prefix(row.name, kMaxFilteredNameBytes)));
    // An absent filter differs from any text, even an empty one, so the step below has to run for
    // the new names.
    cache.filter.reset();
  }
  if (cache.filter != filter_) {
    cache.filter = filter_;
    cache.visible.clear();
    const std::string needle = fold_case(filter_);
    // The "All" row has an empty name, so any filter text hides it.
    for (std::size_t i = 0; i < cache.folded_names.size(); ++i)
      if (filter_matches(cache.folded_names[i], needle)) cache.visible.push_back(i);
  }
  return cache.visible;
}

void NamespaceListView::toggle_namespace(AppCtx& ctx, std::size_t index) {
  std::vector<NamespaceData>* list = mutable_rows();
  if (!list || index >= list->size()) return;
  NamespaceData& toggled = (*list)[index];
  toggled.selected = !toggled.selected;

  // "All" and named namespaces exclude each other, hidden rows included.
  const bool toggled_is_all = toggled.is_all;
  // With "a" and "b" ticked, ticking "All" clears both; ticking "a" afterwards clears "All". Rows
  // of the same kind keep their ticks.
  for (NamespaceData& row : *list) {
    if (row.is_all != toggled_is_all) row.selected = false;
  }

  std::vector<NamespaceData> ticked;
  std::copy_if(list->begin(), list->end(), std::back_inserter(ticked),
               [](const NamespaceData& row) { return row.selected; });
  // The application context holds the one copy of the selection.
  if (ticked.empty()) {
    // No selection is stored as an absent value, not as an empty list: the pod list tests only for
    // presence before it starts a query.
    ctx.selected_namespaces.reset();
  } else {
    ctx.selected_namespaces = std::move(ticked);
  }
  // Must come after the context is updated, because the pod list reads the selection from there
  // when it gets this message.
  ctx.publish(msg::NamespacesChanged{});
}

void NamespaceListView::show(AppCtx& ctx) {
  selector_.show(ctx, queries_.list_contexts);
  // Handled before the query is polled below, so a new context replaces the old rows in this same
  // frame.
  poll_message(ctx);
  ImGui::Separator();

  ImGui::BeginDisabled(!ctx.kube_ctx);
  if (ImGui::Button(sym::kRefresh)) refresh(ctx);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Refresh");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputTextWithHint("##filter", "Filter namespaces", &filter_);
  ImGui::EndDisabled();
  ImGui::Separator();

  switch (poll_query(ctx)) {
    case QueryState::Running:
      show_centred_spinner(ctx);
      break;
    case QueryState::Ready:
      show_table(ctx);
      break;
    case QueryState::Failed:
      // query_error() is not null here: poll_query has just seen the same promise finish with an
      // error.
      show_query_error("Failed to load namespaces", query_error()->message);
      break;
    case QueryState::Absent:
      break;
  }
}

void NamespaceListView::show_table(AppCtx& ctx) {
  const std::vector<std::size_t>& visible = visible_rows();
  const float row_height = pt(get_row_height());
  // At least one row high, since ImGui would read a height of zero or less as relative to the
  // space left.
  const float height = std::max(ImGui::GetContentRegionAvail().y, row_height);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("namespaces", 1, flags, ImVec2(0.0f, height))) return;
  ImGui::TableSetupColumn("Namespace", ImGuiTableColumnFlags_WidthStretch);

  // The click is remembered and applied after the table is closed. Toggling can clear other rows
  // and publishes a message, which should not happen halfway through drawing them.
  std::optional<std::size_t> toggled;
  ImGuiListClipper clipper;
  // The clipper finds the visible lines from this fixed height, so TableNextRow below has to use
  // the same value.
  clipper.Begin(static_cast<int>(visible.size()), row_height);
  while (clipper.Step()) {
    for (int line = clipper.DisplayStart; line < clipper.DisplayEnd; ++line) {
      const std::size_t index = visible[static_cast<std::size_t>(line)];
      const NamespaceData& row = (*rows())[index];
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      ImGui::TableNextColumn();
      // Uses the index in the full list, so a checkbox keeps its identity when the filter moves it
      // to another line.
      ImGui::PushID(static_cast<int>(index));
      bool ticked = row.selected;
      if (checkbox_with_text("namespace", &ticked, row.display_name)) toggled = index;
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
  if (toggled) toggle_namespace(ctx, *toggled);
}

}  // namespace tarnwick
