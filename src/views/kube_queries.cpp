#include "views/kube_queries.h"

#include "app/app_view.h"

namespace tarnwick {

namespace {
// Placeholder until the Kubernetes service lands: every query fails at once.
template <typename T>
Promise<Result<T>> unavailable() {
  auto [promise, sender] = make_promise<Result<T>>();
  sender.send(make_error("the Kubernetes service is not part of this build yet"));
  return promise;
}
}  // namespace

KubeQueries KubeQueries::from_kube_svc() {
  return KubeQueries{
      .list_contexts = []() -> Result<std::vector<std::string>> {
        return make_error("the kubeconfig reader is not part of this build yet");
      },
      .get_namespaces = [](AppCtx&,
                           std::string) { return unavailable<std::vector<NamespaceData>>(); },
      .get_pods = [](AppCtx&, std::string,
                     std::vector<NamespaceData>) { return unavailable<std::vector<PodData>>(); },
  };
}

}  // namespace tarnwick
