#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/hanging_listener.h"
#include "support/kube_scenario.h"
#include "support/test_kubeconfig.h"
#include "support/test_pki.h"

// A Kubernetes API server for tests, in-process on 127.0.0.1:
//
//   Scenario s;                       // namespaces and pods, see kube_scenario.h
//   TestApiServer server(s);          // HTTPS, CA made for this run, token "test-token"
//   write_kubeconfig(path, server.kubeconfig());
//   server.append_log("default", "web", "app", "a line");   // reaches open follow streams
//   server.wait_for_follow_streams(1, 5s);
//   server.requests_to("/api/v1/namespaces");               // what the client sent
//   server.update_faults([](Faults& f) { f.forbid_namespace_list = true; });
//
// Answers follow kube-api.md: lists, the pod log endpoint with its options,
// validation and Status errors byte for byte, chunked follow streams.
namespace tarnwick::testing {

struct TestApiServerOptions {
  bool tls = true;
  // 0: a free port.
  int port = 0;
  // Further DNS names in the server certificate (for tls-server-name tests).
  std::vector<std::string> extra_server_names;
  // Bearer token -> user name.
  std::map<std::string, std::string> tokens{{"test-token", "test-user"}};
  // Basic credentials: user name -> password.
  std::map<std::string, std::string> basic_users;
  // Client certificates signed by the server's CA are accepted; the common name is the user.
  bool accept_client_certs = true;
  // Without credentials: false answers 401, true serves as "system:anonymous".
  bool allow_anonymous = false;
  // Users bound to some namespaces only (like a RoleBinding): they may read pods and logs
  // there, and get 403 on the namespace list and on cluster-wide pod lists.
  std::map<std::string, std::set<std::string>> namespace_scoped_users;
  // Most worker threads; one per open connection (follow streams hold theirs).
  std::size_t max_threads = 2048;
  // "Now" for sinceSeconds and for lines written by generators and append_log.
  std::function<SysTime()> clock;
  // Timestamps as kubelets before 2020 wrote them: trailing zeros of the
  // fraction dropped ("...05.1Z", "...05Z").
  bool trimmed_timestamps = false;
  // A container's log rotates at this size (the kubelet's default): new
  // requests no longer see older lines; open streams read on. 0: never.
  std::size_t log_rotate_bytes = 10 * 1024 * 1024;
  // Period of the generator thread.
  std::chrono::milliseconds generator_tick{20};
  // Watches that ask for bookmarks get one this often.
  std::chrono::milliseconds bookmark_interval{1000};
  // Pod events kept for watches; a watch from an older version gets 410 Expired.
  std::size_t watch_history = 10000;
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string client_cert_subject;                  // RFC 2253, empty without a certificate
  std::string user;                                 // authenticated user, empty if none
  SysTime time;

  // First value of a header (case-insensitive name) or of a query parameter.
  std::optional<std::string> header(const std::string& name) const;
  std::optional<std::string> param(const std::string& name) const;
  std::size_t header_count(const std::string& name) const;
};

// Switches for failures. Change them through TestApiServer::update_faults.
struct Faults {
  // 403 on GET /api/v1/namespaces for every user, or for the users named.
  bool forbid_namespace_list = false;
  std::set<std::string> namespace_list_forbidden_users;
  // 403 on a namespace's pod list ("" is the cluster-wide list).
  std::set<std::string> forbid_pod_list_namespaces;
  // 403 on the log of "ns/pod".
  std::set<std::string> forbid_pod_log;
  // Every follow stream: after N lines the server ends it cleanly (final chunk).
  std::optional<std::size_t> close_follow_after_lines;
  // Every follow stream: after N lines the server drops the connection without the final chunk.
  std::optional<std::size_t> cut_follow_after_lines;
  // How many further follow streams the two switches above apply to (counted down).
  std::size_t follow_fault_streams = SIZE_MAX;
  // Requests get no answer until this is cleared or the server stops (read-timeout tests).
  bool stall_requests = false;
  // Log bodies are written in pieces of at most this many bytes, each its own
  // chunk and flush, so lines (and UTF-8 sequences) straddle reads. 0: whole batches.
  std::size_t write_piece_bytes = 0;
  // Text sent inside a 200 log body after the history (a runtime failure report), then the body
  // ends.
  std::optional<std::string> log_body_error;
  // The namespace list: a body that never ends; a small gzip answer that expands
  // to this many bytes; a 500 Status carrying this message.
  bool endless_namespace_list = false;
  std::size_t namespace_list_gzip_bomb_bytes = 0;
  std::optional<std::string> namespace_list_status_message;
  // The next log request gets exactly these bytes (no 16 KiB runtime split), then
  // the body ends.
  std::optional<std::string> next_log_body;
  // Every pod watch sends one event (its namespace's first pod, MODIFIED) and
  // then ends with an ERROR event of 410 Expired, or with a line that is no JSON.
  enum class HostileWatch { None, OneEventThenExpired, OneEventThenNotJson };
  HostileWatch hostile_watch = HostileWatch::None;
  // 403 on every list and watch of events (logs and pods stay allowed), with
  // the API server's Status.
  bool forbid_events = false;
};

class TestApiServer {
 public:
  explicit TestApiServer(Scenario scenario = {}, TestApiServerOptions options = {});
  // Stops the server: open streams are cut, no thread stays behind.
  ~TestApiServer();
  TestApiServer(const TestApiServer&) = delete;
  TestApiServer& operator=(const TestApiServer&) = delete;

  int port() const;
  std::string url() const;  // "https://127.0.0.1:PORT" (or http://)
  bool tls() const;
  const std::string& ca_pem() const;
  const TestCa& ca() const;
  CertKeyPem make_client_cert(const std::string& user,
                              const std::vector<std::string>& groups = {}) const;

  // A kubeconfig for this server: one cluster "test", user "test-user" with
  // the given token, context "test" (with `ns` when not empty).
  Kubeconfig kubeconfig(const std::string& token = "test-token", const std::string& ns = "") const;

  // Requests received so far, oldest first.
  std::vector<RecordedRequest> requests() const;
  // Requests whose path is `path`.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();
  // Waits until `n` requests to `path` have arrived; false after the timeout.
  bool wait_for_requests(const std::string& path, std::size_t n,
                         std::chrono::milliseconds timeout) const;

  // Accepted bearer tokens can change while running (credential rotation tests).
  void set_token(const std::string& token, const std::string& user);
  void revoke_token(const std::string& token);

  void update_faults(const std::function<void(Faults&)>& change);
  Faults faults() const;

  // Scenario changes while running. Lines appended reach open follow streams at once.
  void add_namespace(const std::string& name);
  void add_pod(PodSpec pod);
  // The pod's open streams end cleanly; later requests get 404.
  bool delete_pod(const std::string& ns, const std::string& pod);
  void append_log(const std::string& ns, const std::string& pod, const std::string& container,
                  const std::string& text);
  void append_log_at(const std::string& ns, const std::string& pod, const std::string& container,
                     SysTime time, const std::string& text);
  // Appends `count` generated lines at once (burst).
  void append_burst(const std::string& ns, const std::string& pod, const std::string& container,
                    std::size_t count, LineKind kind = LineKind::Plain);
  // The running instance ends (exit code): open streams end cleanly, its log
  // becomes the previous log, a new instance starts with an empty log.
  void restart_container(const std::string& ns, const std::string& pod,
                         const std::string& container, int exit_code = 1);
  void set_container_state(const std::string& ns, const std::string& pod,
                           const std::string& container, ContainerState state);
  void set_generator(const std::string& ns, const std::string& pod, const std::string& container,
                     LogGenerator generator);
  // The running instance fails: open streams end cleanly, the container waits
  // in CrashLoopBackOff with the failed run as lastState and one more restart.
  void crash_container(const std::string& ns, const std::string& pod, const std::string& container,
                       int exit_code = 1, const std::string& reason = "Error");
  // A waiting container runs again: a new instance with a new containerID.
  void start_container(const std::string& ns, const std::string& pod, const std::string& container);
  // Open follow streams of the container lose their connection (no final chunk).
  void cut_follow_streams(const std::string& ns, const std::string& pod,
                          const std::string& container);
  // Open watches lose their connection (no final chunk).
  void cut_watches();
  // Forgets the changes so far (of pods and events): watches from any
  // version seen until now get 410 Expired, as after a compaction.
  void expire_watch_history();
  // A ReplicaSet or Job that pods (or other owners) name as their controller.
  void add_owner(OwnerObject owner);

  // Pod watches being served now.
  std::size_t active_watches() const;
  bool wait_for_watches(std::size_t n, std::chrono::milliseconds timeout) const;

  // core/v1 Events, listed and watched at /api/v1/namespaces/NS/events (and
  // /api/v1/events) with fieldSelector on involvedObject.*, type, reason,
  // source and reportingComponent. Recording one returns its name.
  std::string record_event(EventSpec event);
  // The recorder saw it again at `at` (now when empty): count and
  // lastTimestamp, or series.count and series.lastObservedTime, grow on the
  // same object (MODIFIED).
  void repeat_event(const std::string& ns, const std::string& name, SysTime at = {});
  // Gone, as after the server's event TTL (DELETED).
  bool delete_event(const std::string& ns, const std::string& name);
  // An event object given whole, for broken and hostile ones (its
  // metadata.resourceVersion is set when it has metadata).
  void record_event_json(const std::string& ns, const std::string& object_json);
  // The events recorded from specs, as they stand now ("" : every namespace).
  std::vector<EventSpec> events(const std::string& ns = "") const;
  std::size_t active_event_watches() const;
  bool wait_for_event_watches(std::size_t n, std::chrono::milliseconds timeout) const;

  // Every line each container ever had in its log, all instances, also of
  // deleted pods, in log order: what a reader that lost nothing would hold.
  struct ContainerLines {
    std::string namespace_;
    std::string pod;
    std::string container;
    std::vector<LogLine> lines;
  };
  std::vector<ContainerLines> all_lines() const;

  // Log follow streams being served now.
  std::size_t active_follow_streams() const;
  // Waits until at least `n` follow streams are open; false after the timeout.
  bool wait_for_follow_streams(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until no follow stream is open; false after the timeout. (A stream
  // counts as open until the server has finished with it, a moment after the
  // client read the final chunk.)
  bool wait_for_no_follow_streams(std::chrono::milliseconds timeout) const;
  // Most follow streams open at once so far, each counted from its request
  // until its last byte is handed over (its client cannot see the end before).
  std::size_t peak_follow_streams() const;
  // Lines handed to the connections of all log responses so far.
  std::uint64_t lines_served() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::testing
