/*
 * Builds the default queries; the namespace and pod closures take the service from the AppCtx
 * passed with the call, so none is captured here.
 */
#include "views/kube_queries.h"

#include "kube/kube_svc.h"
#include "kube/kubeconfig.h"
#include "ui/app_view.h"

namespace tarnwick {

namespace {
template <typename T>
Promise<Result<T>> failed(std::string message) {
  // The error is sent before the promise is returned, so a caller learns of a missing service
  // through the same promise that would carry an answer.
  auto [promise, sender] = make_promise<Result<T>>();
  sender.send(make_error(std::move(message)));
  return promise;
}
}  // namespace

KubeQueries KubeQueries::from_kube_svc() {
  return KubeQueries{
      .list_contexts = [] { return ::tarnwick::list_contexts(); },
      .get_namespaces =
          [](AppCtx& ctx, std::string context) {
            if (!ctx.kube_svc) {
              return failed<std::vector<NamespaceData>>("no Kubernetes service");
            }
            return ctx.kube_svc->get_namespaces(std::move(context));
          },
      .get_pods =
          [](AppCtx& ctx, std::string context, std::vector<NamespaceData> namespaces) {
            if (!ctx.kube_svc) return failed<std::vector<PodData>>("no Kubernetes service");
            return ctx.kube_svc->get_pods(std::move(context), std::move(namespaces));
          },
  };
}

}  // namespace tarnwick
