#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kube/kubeconfig.h"
#include "platform/error.h"

namespace tarnwick {

// What a credential plugin returned. Secret: never log or show it.
struct ExecCredential {
  std::optional<std::string> token;
  std::optional<std::string> client_cert_pem;
  std::optional<std::string> client_key_pem;
  std::optional<std::chrono::system_clock::time_point> expiry;

  bool operator==(const ExecCredential&) const = default;
};

// The cluster as the plugin sees it in KUBERNETES_EXEC_INFO when the entry asks
// for provideClusterInfo.
struct ExecClusterInfo {
  std::string server;
  std::optional<std::string> certificate_authority_data;  // raw PEM
  std::optional<std::string> tls_server_name;
  bool insecure_skip_tls_verify = false;
  std::optional<std::string> proxy_url;
  std::optional<std::string> config_json;
};

// Checks the entry the way client-go does before running anything.
Result<void> validate_exec_config(const ExecConfig& exec, std::string_view user);

// Starts the plugin directly (no shell, its own process group, the descriptor
// limit the program started with) with the process environment, the entry's env
// and KUBERNETES_EXEC_INFO, and parses its ExecCredential. Blocking.
Result<ExecCredential> run_exec_plugin(const ExecConfig& exec,
                                       const std::optional<ExecClusterInfo>& cluster);

// Process-wide cache in front of run_exec_plugin, keyed by the plugin entry and
// the cluster info it receives; a credential lasts until its expiry, or for the
// process without one. One run at a time per key: callers that come while the
// plugin runs wait for its result. Blocking: call it on the blocking pool.
// `now` is the clock the expiry is read against (the system clock when empty).
Result<ExecCredential> get_exec_credential(
    const ExecConfig& exec, const std::optional<ExecClusterInfo>& cluster,
    const std::function<std::chrono::system_clock::time_point()>& now = {});
// After a 401: forgets `used` so the next get_exec_credential runs the plugin
// again (unless another caller already replaced it).
void invalidate_exec_credential(const ExecConfig& exec,
                                const std::optional<ExecClusterInfo>& cluster,
                                const ExecCredential& used);

// Kills the process group of every plugin running now (a hanging plugin must not
// outlive its owner or hold up exit); their runs fail. Returns at once.
void terminate_exec_plugins();

}  // namespace tarnwick
