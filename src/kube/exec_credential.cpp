/*
 * Obtains client credentials by running the command a kubeconfig entry names and decoding the JSON
 * it prints. A request first looks in a process-wide cache; on a miss it either starts the plugin
 * or waits for the run already under way for the same key. A run builds the child's environment,
 * collects stdout through a pipe and checks the answer before it is cached. Callers share two
 * states, each with its own mutex: the cache with its pending runs, and the set of live process
 * groups that terminate_exec_plugins kills. validate_exec_config belongs before all this, since a
 * run does not repeat its checks.
 */
#include "kube/exec_credential.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "kube/kube_api.h"
#include "platform/process_limits.h"

extern char** environ;

namespace tarnwick {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kV1 = "client.authentication.k8s.io/v1";
constexpr std::string_view kV1beta1 = "client.authentication.k8s.io/v1beta1";

// Builds the JSON the plugin receives in KUBERNETES_EXEC_INFO. Optional cluster fields are left
// out when unset instead of being written as null or false, and the cluster object is missing
// altogether when the caller passes none. cache_key uses the same text, so a change here also
// changes which requests share a credential.
std::string exec_info(const ExecConfig& exec, const std::optional<ExecClusterInfo>& cluster) {
  ordered_json spec = ordered_json::object();
  if (cluster) {
    ordered_json c = ordered_json::object();
    c["server"] = cluster->server;
    if (cluster->tls_server_name) c["tls-server-name"] = *cluster->tls_server_name;
    if (cluster->insecure_skip_tls_verify) c["insecure-skip-tls-verify"] = true;
    if (cluster->certificate_authority_data) {
      // The struct holds raw PEM, while the JSON field carries it in base64.
      c["certificate-authority-data"] = encode_base64(*cluster->certificate_authority_data);
    }
    if (cluster->proxy_url) c["proxy-url"] = *cluster->proxy_url;
    // Parsed first so that it is embedded as JSON; assigning the text would produce one quoted
    // string.
    if (cluster->config_json) c["config"] = ordered_json::parse(*cluster->config_json);
    spec["cluster"] = std::move(c);
  }
  spec["interactive"] = false;
  ordered_json info = ordered_json::object();
  info["kind"] = "ExecCredential";
  info["apiVersion"] = exec.api_version;
  info["spec"] = std::move(spec);
  return info.dump();
}

// The process environment with `overrides` applied; a later entry wins.
std::vector<std::string> plugin_environment(const std::vector<ExecEnvVar>& overrides) {
  std::vector<std::string> env;
  // Maps a variable name to its slot in env, so an override replaces the inherited entry in place
  // and no name appears twice. With PATH=/a inherited in slot 3, an override PATH=/b rewrites slot
  // 3 and adds nothing.
  std::map<std::string, std::size_t> index;
  auto set = [&](const std::string& name, std::string entry) {
    auto [it, inserted] = index.emplace(name, env.size());
    if (inserted) {
      env.push_back(std::move(entry));
    } else {
      env[it->second] = std::move(entry);
    }
  };
  for (char** e = environ; e && *e; ++e) {
    // An entry without '=' counts as a name in full, because substr with npos takes the whole
    // text.
    std::string entry(*e);
    set(entry.substr(0, entry.find('=')), entry);
  }
  for (const auto& v : overrides) set(v.name, v.name + "=" + v.value);
  return env;
}

struct Output {
  std::string out;
  int exit_code = 0;
};

// Owns both ends of a pipe; -1 marks an end that is not open. This lets every early return in
// spawn_and_collect leave without closing anything by hand.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    // Reset so that the destructor does not close the number again, which by then may belong to
    // another file.
    fds[i] = -1;
  }
};

// The plugins running now, so that they can be ended when their owner goes.
struct RunningPlugins {
  std::mutex mu;
  std::set<pid_t> groups;   // guarded by mu; each plugin leads its own process group
  std::uint64_t kills = 0;  // guarded by mu; bumped by terminate_exec_plugins
};

RunningPlugins& running_plugins() {
  static RunningPlugins r;
  return r;
}

// Starts the plugin without a shell, in a process group of its own and with the
// descriptor limit the program started with, and collects stdout; stderr is
// drained and dropped because it may echo secrets.
Result<Output> spawn_and_collect(const ExecConfig& exec, const std::vector<std::string>& env) {
  Pipe out, err;
  // O_CLOEXEC keeps these ends out of other children started meanwhile; a copy of a write end held
  // there would delay end of file on the read side.
  if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) {
    return make_error(std::string("exec: unable to create pipes: ") + std::strerror(errno));
  }
  ChildSpec spec;
  spec.program = exec.command;
  spec.args = exec.args;
  spec.env = env;
  spec.stdout_fd = out.fds[1];
  spec.stderr_fd = err.fds[1];
  spec.new_process_group = true;

  auto& running = running_plugins();
  std::uint64_t kills_at_start = 0;
  pid_t pid = 0;
  {
    // Registered under the lock, so terminate_exec_plugins sees every started plugin.
    std::lock_guard lock(running.mu);
    int code = 0;
    auto started = spawn_child(spec, &code);
    if (!started) {
      if (code == ENOENT || code == ENOTDIR) {
        std::string msg = "exec: executable " + exec.command + " not found";
        if (!exec.install_hint.empty()) msg += "\n\n" + exec.install_hint;
        return make_error(std::move(msg));
      }
      return make_error("exec: " + started.error().message);
    }
    pid = *started;
    running.groups.insert(pid);
    // Read under the same lock as the insertion: any later kill makes the counter differ from this
    // value, while kills before this run do not count against it.
    kills_at_start = running.kills;
  }
  // The parent has to drop its write ends, or read would not report end of file after the plugin
  // exits and the loop below would go on.
  out.close_end(1);
  err.close_end(1);

  Output result;
  // Both streams are polled together, since a plugin that fills the stderr pipe would block if it
  // were left unread while stdout is awaited.
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  bool killed = false;
  while (open_count > 0 && !killed) {
    // Wakes now and then to notice a kill whose pipes a stray grandchild keeps open.
    const int ready = ::poll(fds, 2, 200);
    if (ready < 0 && errno != EINTR) break;
    {
      std::lock_guard lock(running.mu);
      killed = running.kills != kills_at_start;
    }
    // A timeout or an interrupted poll has nothing to read; the kill counter was already checked
    // above, so it is looked at in these rounds too.
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read like data: bytes still in the pipe come first, and read returns 0 once
      // they are used up.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (i == 0) result.out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so the finished stream drops out while the other goes
        // on. The Pipe still closes the real descriptor.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  {
    std::lock_guard lock(running.mu);
    // Removed before waitpid reaps the process. Afterwards the system may give the number to
    // another process, and a later terminate_exec_plugins would signal that one.
    running.groups.erase(pid);
    // Compared once more because a kill may have come after the last check in the loop.
    killed = killed || running.kills != kills_at_start;
  }
  // The group goes with its leader: helpers the plugin started do not linger.
  if (killed) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A killed run fails even if the plugin had already printed a full answer and exited with 0.
  if (killed) return make_error("exec: plugin " + exec.command + " was ended");
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Death by a signal has no exit code; -1 makes run_exec_plugin treat it as a failure.
    result.exit_code = -1;
  }
  return result;
}

Result<ExecCredential> parse_credential(const std::string& text, const ExecConfig& exec) {
  // Parse errors are not passed on: their excerpt of the input may hold a token.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return make_error("exec: plugin " + exec.command + " did not print a valid ExecCredential");
  }
  const std::string api_version = doc.value("apiVersion", "");
  // The answer must carry exactly the configured version: an entry set to v1 rejects a v1beta1
  // answer, although both are accepted in a configuration.
  if (api_version != exec.api_version) {
    return make_error("exec plugin is configured to use API version " + exec.api_version +
                      ", plugin returned version " + api_version);
  }
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_object() || status->empty()) {
    return make_error("exec plugin didn't return a status field");
  }
  ExecCredential cred;
  // Treats a missing, non-string or empty field alike as absent, so an empty token does not pass
  // for a credential.
  auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = status->find(key);
    if (it == status->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  cred.token = str("token");
  cred.client_cert_pem = str("clientCertificateData");
  cred.client_key_pem = str("clientKeyData");
  // True when exactly one of the two is present. After this check a certificate implies its key,
  // which is why the next test looks at the certificate alone.
  if (cred.client_cert_pem.has_value() != cred.client_key_pem.has_value()) {
    return make_error(
        "exec plugin returned an invalid status: client certificate data and client key data "
        "must be given together");
  }
  if (!cred.token && !cred.client_cert_pem) {
    return make_error("exec plugin didn't return a token or cert/key pair");
  }
  if (auto exp = str("expirationTimestamp")) {
    auto t = parse_rfc3339(*exp);
    if (!t) return make_error("exec plugin returned an invalid expirationTimestamp");
    cred.expiry = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t);
  }
  return cred;
}

// A JSON dump keeps field borders distinct: the arguments "a b" and "a", "b" give different keys,
// which plain joining would merge. Environment order counts as well. The install hint is left out
// because it changes just an error text.
std::string cache_key(const ExecConfig& exec, const std::optional<ExecClusterInfo>& cluster) {
  nlohmann::json k;
  k["command"] = exec.command;
  k["args"] = exec.args;
  auto env = nlohmann::json::array();
  for (const auto& e : exec.env) env.push_back({e.name, e.value});
  k["env"] = env;
  k["apiVersion"] = exec.api_version;
  if (cluster) k["cluster"] = exec_info(exec, cluster);
  return k.dump();
}

// One run of a plugin; callers that want the same credential meanwhile wait
// for its result instead of starting a second instance.
struct PluginRun {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<ExecCredential>> result;  // guarded by mu
};

// Its mutex and the one of a PluginRun are not held together, and neither is held while a plugin
// runs, so lookups for other keys go on.
struct CredentialCache {
  std::mutex mu;
  std::map<std::string, ExecCredential> entries;           // guarded by mu
  std::map<std::string, std::shared_ptr<PluginRun>> runs;  // guarded by mu
};

CredentialCache& credential_cache() {
  static CredentialCache cache;
  return cache;
}

}  // namespace

Result<void> validate_exec_config(const ExecConfig& exec, std::string_view user) {
  const std::string u(user);
  if (exec.command.empty()) {
    return make_error("command must be specified for " + u + " to use exec authentication plugin");
  }
  if (exec.api_version.empty()) {
    return make_error("apiVersion must be specified for " + u +
                      " to use exec authentication plugin");
  }
  // The version is checked before the mode because the rule below depends on it: v1 demands an
  // interactiveMode, while v1beta1 may leave it empty.
  if (exec.api_version != kV1 && exec.api_version != kV1beta1) {
    return make_error("exec plugin: invalid apiVersion \"" + exec.api_version + "\"");
  }
  if (exec.api_version == kV1 && exec.interactive_mode.empty()) {
    return make_error("interactiveMode must be specified for " + u +
                      " to use exec authentication plugin");
  }
  if (!exec.interactive_mode.empty() && exec.interactive_mode != "Never" &&
      exec.interactive_mode != "IfAvailable" && exec.interactive_mode != "Always") {
    return make_error("invalid interactiveMode for " + u + ": \"" + exec.interactive_mode + "\"");
  }
  if (exec.interactive_mode == "Always") {
    // A desktop program has no terminal to hand the plugin.
    return make_error(
        "exec plugin cannot support interactive mode: standard input is not a terminal");
  }
  return {};
}

Result<ExecCredential> run_exec_plugin(const ExecConfig& exec,
                                       const std::optional<ExecClusterInfo>& cluster) {
  auto overrides = exec.env;
  // Added last so that it replaces a variable of the same name from the entry or the inherited
  // environment.
  overrides.push_back({"KUBERNETES_EXEC_INFO", exec_info(exec, cluster)});
  auto output = spawn_and_collect(exec, plugin_environment(overrides));
  if (!output) return std::unexpected(output.error());
  if (output->exit_code != 0) {
    return make_error("exec: executable " + exec.command + " failed with exit code " +
                      std::to_string(output->exit_code));
  }
  return parse_credential(output->out, exec);
}

Result<ExecCredential> get_exec_credential(
    const ExecConfig& exec, const std::optional<ExecClusterInfo>& cluster,
    const std::function<std::chrono::system_clock::time_point()>& now) {
  const auto current = now ? now() : std::chrono::system_clock::now();
  const std::string key = cache_key(exec, cluster);
  auto& cache = credential_cache();
  std::shared_ptr<PluginRun> run;
  bool runs_it = false;
  {
    std::lock_guard lock(cache.mu);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end()) {
      // The expiry instant itself counts as expired: a credential valid until 12:00:00 is returned
      // at 11:59:59 but not at 12:00:00.
      if (!it->second.expiry || current < *it->second.expiry) {
        return it->second;
      }
      cache.entries.erase(it);
    }
    // Whoever inserts the entry runs the plugin; later callers find it and share the same
    // PluginRun.
    auto [run_it, inserted] = cache.runs.try_emplace(key);
    if (inserted) run_it->second = std::make_shared<PluginRun>();
    run = run_it->second;
    runs_it = inserted;
  }
  if (!runs_it) {
    // Another caller runs the plugin. A caller whose query was abandoned waits on
    // a blocking thread that nobody joins.
    std::unique_lock lock(run->mu);
    // The predicate also covers a result stored before this caller got here, when the notification
    // has already passed.
    run->cv.wait(lock, [&] { return run->result.has_value(); });
    return *run->result;
  }
  auto cred = run_exec_plugin(exec, cluster);
  {
    // Storing the credential and removing the run under one lock leaves no gap in which a newcomer
    // would find neither and start a second plugin. A failure is not cached: current waiters
    // receive it, and the next caller tries again.
    std::lock_guard lock(cache.mu);
    if (cred) cache.entries[key] = *cred;
    cache.runs.erase(key);
  }
  {
    std::lock_guard lock(run->mu);
    run->result = cred;
  }
  run->cv.notify_all();
  return cred;
}

void terminate_exec_plugins() {
  auto& running = running_plugins();
  std::lock_guard lock(running.mu);
  // Tells the reading loops that they were ended. The processes are reaped by the threads that
  // started them, so nothing is waited for here.
  ++running.kills;
  for (pid_t group : running.groups) ::kill(-group, SIGKILL);
}

void invalidate_exec_credential(const ExecConfig& exec,
                                const std::optional<ExecClusterInfo>& cluster,
                                const ExecCredential& used) {
  const std::string key = cache_key(exec, cluster);
  auto& cache = credential_cache();
  std::lock_guard lock(cache.mu);
  auto it = cache.entries.find(key);
  // Comparing the whole credential protects a newer one: if two callers get a 401 with token A and
  // the first has already fetched B, the second finds B here and leaves it.
  if (it != cache.entries.end() && it->second == used) cache.entries.erase(it);
}

}  // namespace tarnwick
