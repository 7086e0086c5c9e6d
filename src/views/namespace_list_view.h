#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/app_view.h"
#include "views/cluster_selector.h"
#include "views/kube_queries.h"

namespace tarnwick {

// The "Context" tab: the cluster selector, a refresh button with a filter, and
// the checklist of the chosen context's namespaces. Ticks become the
// application-wide selection the pod list reads.
class NamespaceListView : public AppView {
 public:
  explicit NamespaceListView(Subscription subscription,
                             KubeQueries queries = KubeQueries::from_kube_svc());

  ViewType view_type() const override { return ViewType::NamespaceList; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return "Context"; }
  bool on_close(AppCtx& ctx) override;
  std::uint64_t subscription_id() const { return subscription_.id; }

  // The decisions of one frame, callable without a window.

  // Takes at most one message; ContextChanged starts a namespace query.
  void poll_message(AppCtx& ctx);
  // Starts a query for `context`, dropping the previous one and its rows.
  void start_query(AppCtx& ctx, std::string context);
  // "🔃": a new query for the current context; nothing without one.
  void refresh(AppCtx& ctx);

  enum class QueryState { Absent, Running, Failed, Ready };
  // Reports a failed query once (ERROR event and toast); its error stays in
  // the pane until the next query.
  QueryState poll_query(AppCtx& ctx);
  // The error of a finished, failed query.
  const Error* query_error();

  // Rows of the finished query, or nothing while there are none.
  const std::vector<NamespaceData>* rows() const;
  // Indices into rows() whose name holds the filter, compared without case by
  // Unicode rules, in list order. Worked out again only when the rows or the
  // filter changed.
  const std::vector<std::size_t>& visible_rows() const;
  // Flips the tick of row `index` and publishes the new selection.
  void toggle_namespace(AppCtx& ctx, std::size_t index);

  void set_filter(std::string filter) { filter_ = std::move(filter); }
  const std::string& filter() const { return filter_; }
  ClusterSelector& selector() { return selector_; }

 private:
  std::vector<NamespaceData>* mutable_rows();
  void show_table(AppCtx& ctx);

  // The folded names of the rows and what the filter keeps of them.
  struct FilterCache {
    std::uint64_t query = 0;  // query_number_ the folded names belong to
    std::vector<std::string> folded_names;
    std::optional<std::string> filter;  // the filter `visible` was made for
    std::vector<std::size_t> visible;
  };

  KubeQueries queries_;
  ClusterSelector selector_;
  std::optional<NamespacesPromise> namespaces_;
  std::uint64_t query_number_ = 0;
  mutable FilterCache filter_cache_;
  bool failure_reported_ = false;
  std::string filter_;
  Subscription subscription_;
};

}  // namespace tarnwick
