/*
 * Builds the set of query functions that views call, backed by plain vectors instead of a cluster.
 * Reading contexts answers at once; the namespace and pod queries note their arguments, keep the
 * sender and hand back a promise that stays pending until the test uses that sender. Small row
 * builders supply matching namespace data.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/app_view.h"
#include "views/kube_queries.h"

namespace tarnwick::testing {

// Stands in for the cluster: records each query and lets the test decide when
// and how it finishes.
struct FakeCluster {
  using NamespacesResult = Result<std::vector<NamespaceData>>;
  using PodsResult = Result<std::vector<PodData>>;

  Result<std::vector<std::string>> contexts = std::vector<std::string>{"a", "b"};
  int context_reads = 0;
  // Queries and senders grow together: the sender at index i answers the query at index i. The pod
  // pair below works alike.
  std::vector<std::string> namespace_queries;
  std::vector<PromiseSender<NamespacesResult>> namespace_senders;
  std::vector<std::pair<std::string, std::vector<NamespaceData>>> pod_queries;
  std::vector<PromiseSender<PodsResult>> pod_senders;

  // The lambdas hold this object's address, so it must stay in place and outlive the returned
  // queries.
  KubeQueries queries() {
    return KubeQueries{
        .list_contexts =
            [this] {
              ++context_reads;
              return contexts;
            },
        .get_namespaces =
            [this](AppCtx&, std::string context) {
              namespace_queries.push_back(context);
              auto [promise, sender] = make_promise<NamespacesResult>();
              namespace_senders.push_back(std::move(sender));
              return std::move(promise);
            },
        .get_pods =
            [this](AppCtx&, std::string context, std::vector<NamespaceData> namespaces) {
              pod_queries.emplace_back(context, std::move(namespaces));
              auto [promise, sender] = make_promise<PodsResult>();
              pod_senders.push_back(std::move(sender));
              return std::move(promise);
            },
    };
  }
};

inline NamespaceData all_row() {
  return NamespaceData{.display_name = "All", .name = "", .selected = false, .is_all = true};
}
inline NamespaceData namespace_row(std::string name) {
  return NamespaceData{.display_name = name, .name = name, .selected = false, .is_all = false};
}

}  // namespace tarnwick::testing
