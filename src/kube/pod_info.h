#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/watch_head.h"
#include "platform/error.h"

namespace tarnwick {

// What a pod's status says of one of its containers, as far as following its
// log needs it. Reasons are bounded where they are read.
struct ContainerStatusInfo {
  enum class State : std::uint8_t { Unknown, Waiting, Running, Terminated };
  State state = State::Unknown;
  std::string reason;        // waiting or terminated reason ("CrashLoopBackOff", "OOMKilled")
  int exit_code = 0;         // terminated
  std::string container_id;  // of the current instance, once it has one
  int restart_count = 0;
  // The previous instance, once one ended (lastState.terminated).
  bool last_terminated = false;
  std::string last_reason;
  int last_exit_code = 0;
  std::optional<std::int64_t> last_finished_nanos;

  bool operator==(const ContainerStatusInfo&) const = default;
};

struct ContainerInfo {
  std::string name;
  bool init = false;
  std::optional<ContainerStatusInfo> status;  // none before the kubelet reports one

  bool operator==(const ContainerInfo&) const = default;
};

// metadata.ownerReferences[] with controller: true.
struct OwnerReference {
  std::string api_version;
  std::string kind;
  std::string name;

  bool operator==(const OwnerReference&) const = default;
};

// One pod as a list or a watch sends it, reduced to what following needs.
struct PodInfo {
  std::string name;
  std::string namespace_;
  std::string uid;
  std::string resource_version;
  std::optional<std::int64_t> created_nanos;
  bool deleting = false;  // metadata.deletionTimestamp is set
  std::optional<OwnerReference> controller;
  std::string node_name;
  std::string phase;                      // Pending, Running, Succeeded, Failed
  std::string restart_policy;             // Always (the default), OnFailure, Never
  std::vector<ContainerInfo> containers;  // init containers first, in the pod's own order

  const ContainerInfo* container(std::string_view name) const;
  // Whether the kubelet starts `c` again after it terminated.
  bool will_restart(const ContainerInfo& c) const;

  bool operator==(const PodInfo&) const = default;
};

struct PodInfoList {
  std::string resource_version;
  std::vector<PodInfo> items;
};

// A PodList answer, item by item (memory stays near the size of one item).
Result<PodInfoList> pod_infos_from_list(std::string_view body);

// One line of a watch answer.
struct WatchEvent {
  using Type = WatchEventType;
  Type type = Type::Error;
  PodInfo pod;                   // Added, Modified, Deleted
  std::string resource_version;  // of the object (Bookmark: the only field)
  long error_code = 0;           // Error: the Status's code (410: the version expired)
  std::string error_message;     // Error, bounded
};
Result<WatchEvent> watch_event_from_line(std::string_view line);

// The controller among the ownerReferences of any object (a ReplicaSet, a Job).
Result<std::optional<OwnerReference>> controller_of_object(std::string_view body);

}  // namespace tarnwick
