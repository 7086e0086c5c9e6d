#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/labelled_corpora.h"

namespace tarnwick::testing {

using SysTime = std::chrono::system_clock::time_point;

// One line of a container's log, without its line feed. `text` is raw bytes
// (it may hold invalid UTF-8).
struct LogLine {
  SysTime time;
  std::string text;
};

// State of one container instance, as `state` / `lastState` of a container status.
struct ContainerState {
  enum class Kind { None, Waiting, Running, Terminated };
  Kind kind = Kind::Running;
  std::string reason;   // waiting or terminated reason ("ImagePullBackOff", "Completed", "Error")
  std::string message;  // waiting or terminated message
  int exit_code = 0;
  int signal = 0;
  SysTime started_at{};
  SysTime finished_at{};
  // Terminated instances: the runtime's id; empty means the instance never got one.
  std::string container_id;

  static ContainerState running(SysTime started_at);
  static ContainerState waiting(std::string reason, std::string message = "");
  static ContainerState terminated(int exit_code, std::string reason, SysTime started_at,
                                   SysTime finished_at, std::string container_id);
};

// Shapes of generated lines.
enum class LineKind {
  Plain,        // "INFO request 17 handled in 12ms"
  Json,         // {"level":"info","msg":...}
  StackTrace,   // a Java exception: one header line and several "\tat ..." lines
  Long,         // 40000 bytes: comes out split into 16 KiB pieces
  InvalidUtf8,  // contains bytes that are not UTF-8
  Nginx,        // access log
  App,          // INFO / WARN / ERROR lines of a service
  PythonTrace,  // Traceback (most recent call last): ...
  Klog,         // I0131 09:15:02.123456       1 controller.go:42] ...
  Colored,      // a service that writes terminal colour codes
};

// Writes lines at a steady rate while the server runs (and writes the history
// a scenario asks for up front).
struct LogGenerator {
  double lines_per_second = 0;                   // 0: nothing live
  std::vector<LineKind> kinds{LineKind::Plain};  // cycled, one per generated entry
  std::uint64_t seed = 1;
};

// Texts of generated entries: one entry is one line, except stack traces
// (several lines). `n` numbers the entry; `at` is the time written into
// formats that carry their own (access logs, JSON).
std::vector<std::string> generate_entry(LineKind kind, std::uint64_t n, const std::string& source,
                                        SysTime at = SysTime{});
// The same entry, each line with the template it was made from.
std::vector<LabelledLine> generate_labelled_entry(LineKind kind, std::uint64_t n,
                                                  const std::string& source,
                                                  SysTime at = SysTime{});

struct ContainerSpec {
  std::string name;
  std::string image = "registry.example/app:1.0";
  // No status entry at all (e.g. added to spec.containers after the pod started).
  bool has_status = true;
  ContainerState state;
  std::optional<ContainerState> last_state;  // the previous instance, when it restarted
  int restart_count = 0;
  bool ready = true;
  std::vector<LogLine> log;           // current instance
  std::vector<LogLine> previous_log;  // previous instance
  LogGenerator generator;
  // Its lines stamped as kubelets before 2020 wrote them, trailing zeros of the
  // fraction dropped (as TestApiServerOptions::trimmed_timestamps does for all).
  bool trimmed_timestamps = false;
};

// metadata.ownerReferences[] of a pod or an owner object.
struct OwnerRef {
  std::string api_version = "apps/v1";
  std::string kind = "ReplicaSet";
  std::string name;
  bool controller = true;
};

// An object that owns pods or other owners: a ReplicaSet (owned by its
// Deployment) or a Job (owned by its CronJob). Served by GET on
// /apis/apps/v1/.../replicasets/NAME and /apis/batch/v1/.../jobs/NAME.
struct OwnerObject {
  std::string api_version = "apps/v1";
  std::string kind = "ReplicaSet";
  std::string namespace_ = "default";
  std::string name;
  std::vector<OwnerRef> owners;
};

struct PodSpec {
  std::string name;
  std::string namespace_ = "default";
  std::string generate_name;
  std::string uid;  // made up when empty
  SysTime created{};
  std::string node_name = "node-1";  // empty: not scheduled (log requests get 204)
  std::map<std::string, std::string> labels;
  std::vector<OwnerRef> owners;
  std::string restart_policy = "Always";
  bool managed_fields = false;  // add a managedFields block like a real server does
  std::vector<ContainerSpec> init_containers;
  std::vector<ContainerSpec> containers;
  // Without container statuses (unscheduled pods have none).
  bool has_container_statuses = true;
  std::string phase;  // derived from the containers when empty
};

// A core/v1 Event as the cluster's recorders write it. Repeats are not new
// objects: TestApiServer::repeat_event counts them on the same one.
struct EventSpec {
  std::string namespace_ = "default";
  std::string name;  // "<object>.<hex nanoseconds>" when empty, as recorders name them
  std::string uid;   // made up when empty
  // involvedObject
  std::string object_kind = "Pod";
  std::string object_name;
  std::string object_uid;          // the pod's when empty and the pod exists
  std::string object_api_version;  // from the kind when empty ("v1", "apps/v1", "batch/v1")
  std::string field_path;          // "spec.containers{app}"
  std::string reason;
  std::string message;
  std::string type = "Normal";  // or "Warning"
  std::string component = "kubelet";
  std::string host = "node-1";
  // Written through events.k8s.io (the scheduler, say): eventTime in
  // micro-seconds and series for repeats; no firstTimestamp, lastTimestamp
  // or count. Otherwise the core/v1 recorder's form: firstTimestamp,
  // lastTimestamp (whole seconds) and count, no eventTime.
  bool new_api = false;
  SysTime time{};  // of the first occurrence; now when empty
  // Occurrences so far, the last at `last_time` (`time` when empty).
  int count = 1;
  SysTime last_time{};
};

struct Scenario {
  std::vector<std::string> namespaces;
  std::vector<PodSpec> pods;
  std::vector<OwnerObject> owners;
  std::vector<EventSpec> events;
};

// The ReplicaSet `deployment`-`hash` of a Deployment, and a pod of it named
// `deployment`-`hash`-`suffix` with running containers of these names.
OwnerObject replica_set(const std::string& ns, const std::string& deployment,
                        const std::string& hash);
PodSpec replica_set_pod(const std::string& ns, const std::string& deployment,
                        const std::string& hash, const std::string& suffix,
                        const std::vector<std::string>& containers, SysTime started);

// Pre-fills `container.log` with `count` generator entries spread evenly over
// [from, to).
void fill_history(ContainerSpec& container, const std::string& source, std::size_t count,
                  SysTime from, SysTime to);

// "2006-01-02T15:04:05.000000000Z": the kubelet's timestamp form.
std::string format_log_timestamp(SysTime t);
// The same with trailing zeros of the fraction dropped (Go's RFC3339Nano).
std::string format_trimmed_timestamp(SysTime t);
// RFC 3339 in whole seconds with Z.
std::string format_rfc3339(SysTime t);
std::optional<SysTime> parse_rfc3339(const std::string& text);

// Splits a line the way the container runtime does for lines over 16 KiB.
std::vector<std::string> split_runtime_line(const std::string& text);
inline constexpr std::size_t kRuntimeLineLimit = 16 * 1024;

}  // namespace tarnwick::testing
