#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kube/kube_types.h"
#include "platform/error.h"
#include "platform/runtime.h"

namespace tarnwick {

class AppCtx;

using NamespacesPromise = Promise<Result<std::vector<NamespaceData>>>;
using PodsPromise = Promise<Result<std::vector<PodData>>>;

// How the selection views reach the cluster. The default goes through the
// kubeconfig reader and the KubeSvc of the context; tests may hand in their own.
struct KubeQueries {
  std::function<Result<std::vector<std::string>>()> list_contexts;
  std::function<NamespacesPromise(AppCtx&, std::string context)> get_namespaces;
  std::function<PodsPromise(AppCtx&, std::string context, std::vector<NamespaceData>)> get_pods;

  static KubeQueries from_kube_svc();
};

}  // namespace tarnwick
