#pragma once

// What the parts of the test API server share; private to test_api_server*.cpp:
//   test_api_server.cpp           start, stop and the public interface
//   test_api_server_routes.cpp    authentication, request records and the routes
//   test_api_server_logs.cpp      the pod log endpoint and its streams
//   test_api_server_scenario.cpp  namespaces, pods, container logs and generators

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/api_json.h"
#include "support/test_api_server.h"

namespace tarnwick::testing {

// One log file of a container instance. A rotation starts a new file; the
// kubelet finishes reading the old one for streams already open, so each file
// links to the next and stays alive while a stream still reads it.
struct LogFile {
  std::vector<LogLine> lines;
  std::size_t bytes = 0;
  std::shared_ptr<LogFile> next;
};

// One instance of a container: its log grows until the instance ends.
struct InstanceLog {
  std::shared_ptr<LogFile> file = std::make_shared<LogFile>();  // the current file
  std::shared_ptr<LogFile> first = file;                        // where the chain starts
  bool ended = false;
};

struct ContainerRecord {
  ContainerSpec* spec = nullptr;  // inside the pod's spec; its log vectors are moved out
  std::shared_ptr<InstanceLog> current = std::make_shared<InstanceLog>();
  std::shared_ptr<InstanceLog> previous;
  // Every instance the container had, oldest first (what it ever wrote).
  std::vector<std::shared_ptr<InstanceLog>> history{current};
  std::uint64_t generated = 0;
  double generator_debt = 0;
  // Raised by cut_follow_streams: open follow streams drop their connection.
  std::shared_ptr<std::uint64_t> cuts = std::make_shared<std::uint64_t>(0);
};

struct PodRecord {
  PodSpec spec;
  std::vector<ContainerRecord> containers;  // init containers first, then spec.containers
  bool deleted = false;
  std::string resource_version;
};

// One change of an object, as watches replay it.
struct WatchRecord {
  std::uint64_t resource_version = 0;
  std::string resource;  // "pods" or "events"
  std::string type;      // ADDED, MODIFIED, DELETED
  std::string namespace_;
  nlohmann::ordered_json object;
};

// One core/v1 Event: its object as served, made again from `spec` at each
// change unless it was given whole (hostile objects).
struct EventRecord {
  EventSpec spec;
  bool raw = false;
  std::string resource_version;
  nlohmann::ordered_json object;
};

bool iequals(const std::string& a, const std::string& b);

// Query parameters as the API server reads them. Booleans: absent, "0" or
// "false" (any case) are false; anything else is true.
bool query_bool(const httplib::Request& req, const char* name);
struct ParsedInt {
  bool present = false;
  std::int64_t value = 0;
  std::string error;  // the API server's message for text that is no integer
};
ParsedInt query_int(const httplib::Request& req, const char* name);

// One authenticated GET, as the route handlers need it.
struct ApiCall {
  const httplib::Request& req;
  httplib::Response& res;
  std::string user;
  const std::set<std::string>* scope = nullptr;  // namespaces of a namespace-scoped user
  ListParams list;

  bool scoped() const { return scope != nullptr; }
  bool may_read(const std::string& ns) const { return !scope || scope->contains(ns); }
};

struct LogQuery;
struct LogStream;
struct LogChunk;

struct TestApiServer::State {
  TestApiServerOptions options;
  TestCa ca;
  CertKeyPem server_cert;
  std::unique_ptr<httplib::Server> server;
  std::thread listen_thread;
  std::atomic<bool> listen_done{false};
  std::thread generator_thread;
  std::atomic<bool> stopping{false};
  int port = 0;
  std::atomic<std::uint64_t> lines_served{0};

  mutable std::mutex mu;
  mutable std::condition_variable changed;       // scenario, faults, streams or stopping changed
  std::vector<NamespaceView> namespaces;         // guarded by mu, by name
  std::vector<std::shared_ptr<PodRecord>> pods;  // guarded by mu, in (namespace, name) order
  Faults faults;                                 // guarded by mu
  std::vector<RecordedRequest> requests;         // guarded by mu
  std::uint64_t resource_version = 1000;         // guarded by mu
  std::size_t active_follows = 0;                // guarded by mu
  std::size_t sending_follows = 0;               // guarded by mu; not yet at their end
  std::size_t peak_follows = 0;                  // guarded by mu; most sending at once
  std::size_t active_watches = 0;                // guarded by mu; of pods
  std::size_t active_event_watches = 0;          // guarded by mu
  std::deque<WatchRecord> watch_log;             // guarded by mu; the newest watch_history
  // Watches on versions older than the oldest kept event get 410 Expired.
  std::uint64_t oldest_watchable = 0;                    // guarded by mu
  std::uint64_t watch_cuts = 0;                          // guarded by mu
  std::vector<std::shared_ptr<PodRecord>> deleted_pods;  // guarded by mu
  std::vector<std::pair<OwnerObject, SysTime>> owners;   // guarded by mu
  std::vector<std::shared_ptr<EventRecord>> events;      // guarded by mu, oldest first

  SysTime now() const { return options.clock ? options.clock() : std::chrono::system_clock::now(); }

  // --- start and stop ---
  void start();
  void stop();

  // --- scenario (mu held) ---
  std::shared_ptr<PodRecord> find_pod(const std::string& ns, const std::string& name) const;
  ContainerRecord* find_container(const std::string& ns, const std::string& pod,
                                  const std::string& container);
  ContainerRecord& container_or_throw(const std::string& ns, const std::string& pod,
                                      const std::string& container);
  void insert_pod(PodSpec spec);
  // Marks the pod deleted and ends its containers' logs; false if there is none.
  bool remove_pod(const std::string& ns, const std::string& name);
  void append_lines(ContainerRecord& c, SysTime t, const std::string& text);
  std::string next_resource_version();
  // A new version for the pod and the event watches see for it.
  void pod_changed(PodRecord& pod, const char* type);
  // Kept for watches (and forgotten past watch_history).
  void log_change(std::string resource, const char* type, const std::string& ns,
                  nlohmann::ordered_json object);
  // `resource` "pods" or "events"; `match` picks the objects a field
  // selector asks for.
  void serve_watch(const ApiCall& call, const std::string& ns, const std::string& resource,
                   std::function<bool(const nlohmann::ordered_json&)> match = {});
  void get_owner(const ApiCall& call, const std::string& kind, const std::string& ns,
                 const std::string& name);
  void ensure_namespace(const std::string& name);
  ListReply pod_list(const std::string& ns, bool cluster, const ListParams& params) const;
  // The generator thread (takes mu itself).
  void generate_loop();

  // --- requests: authentication and routes ---
  void handle(const httplib::Request& req, httplib::Response& res);
  std::string authenticate(const httplib::Request& req, RecordedRequest& rec) const;
  std::string authorization_user(const std::string& authorization) const;
  // Holds the request while requests stall; false when the server stops instead.
  bool wait_unless_stalled();
  void route(const httplib::Request& req, httplib::Response& res, const std::string& user);
  ApiCall api_call(const httplib::Request& req, httplib::Response& res,
                   const std::string& user) const;
  void list_namespaces(const ApiCall& call);
  void get_namespace(const ApiCall& call, const std::string& ns);
  // `ns` empty: the cluster-wide list.
  void list_pods(const ApiCall& call, const std::string& ns);
  void get_pod(const ApiCall& call, const std::string& ns, const std::string& pod_name);

  // --- events (test_api_server_events.cpp) ---
  // `ns` empty: every namespace.
  void list_events(const ApiCall& call, const std::string& ns);
  std::shared_ptr<EventRecord> find_event(const std::string& ns, const std::string& name) const;
  void insert_event(EventSpec spec);
  void event_changed(EventRecord& event, const char* type);

  // --- the pod log endpoint ---
  void serve_log(const ApiCall& call, const std::string& ns, const std::string& pod_name);
  std::expected<std::shared_ptr<LogStream>, StatusReply> open_log_stream(
      const LogQuery& query, const std::string& ns, const std::string& pod_name);
  // Waits for lines while a follow stream has none; nullopt once the server stops.
  std::optional<LogChunk> next_chunk(LogStream& s);
  void read_lines(LogStream& s, LogChunk& chunk) const;  // mu held
  // `trimmed`: the stamp without the fraction's trailing zeros.
  std::string log_line_text(const LogLine& line, bool timestamps, bool trimmed) const;
  bool send_chunk(const LogChunk& chunk, std::size_t piece_bytes, httplib::DataSink& sink);
};

}  // namespace tarnwick::testing
