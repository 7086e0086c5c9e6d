#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http_engine.h"

namespace tarnwick {

class Runtime;

// A client for one kubeconfig context: everything needed to build requests to
// its API server. Cheap to share; clones share one connection group.
class KubeClient {
 public:
  virtual ~KubeClient() = default;

  // A request for `path_and_query` (for example "/api/v1/namespaces") carrying the
  // context's TLS settings, credentials, impersonation headers, proxy and the
  // connect timeout the client was built with. May run an exec credential plugin
  // (blocking): call it on a worker or blocking thread, never on the GUI thread.
  virtual Result<HttpRequest> make_request(std::string_view path_and_query) = 0;

  // Tells the client a request came back 401, so the next make_request runs the
  // exec credential plugin again instead of using its cached credential.
  virtual void on_unauthorized() = 0;

  // The context's default namespace, if the kubeconfig sets one.
  virtual std::optional<std::string> default_namespace() const = 0;
  virtual std::string server() const = 0;
};

struct Kubeconfig;

// Builds the client of `context` from an already loaded kubeconfig. `now` lets
// tests move the clock that paces the re-reading of token files, `utc_now` the
// one credential expiries are read against.
Result<std::shared_ptr<KubeClient>> build_kube_client(
    const Kubeconfig& config, std::string_view context,
    std::optional<std::chrono::milliseconds> connect_timeout,
    std::function<std::chrono::steady_clock::time_point()> now = {},
    std::function<std::chrono::system_clock::time_point()> utc_now = {});

// Reads the kubeconfig again (KUBECONFIG or ~/.kube/config), selects `context`
// by name and builds its client. Blocking (file reads): call it off the GUI thread.
// `connect_timeout`: absent means no limit (log streams).
Result<std::shared_ptr<KubeClient>> get_kube_client(
    std::optional<std::chrono::milliseconds> connect_timeout, std::string_view context);

}  // namespace tarnwick
