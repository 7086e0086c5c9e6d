#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Also declared in platform/clock.h (the same type).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// One row of the namespace list.
struct NamespaceData {
  std::string display_name;
  std::string name;  // empty for the all-namespaces row
  bool selected = false;
  bool is_all = false;

  bool operator==(const NamespaceData&) const = default;
};

// Summary state of a pod, from the state of its last container status. The
// pod list indexes its icon tables by this value.
enum class PodPhase : std::uint8_t {
  Undefined = 0,
  Pending = 1,
  Running = 2,
  Terminating = 3,
  Succeeded = 4,
};

// One row of the pod list, and the unit a log stream is started from.
struct PodData {
  std::optional<UtcTime> created;
  std::string name;
  std::string namespace_;  // `namespace` is a keyword
  std::vector<std::string> containers;
  bool selected = false;
  PodPhase phase = PodPhase::Undefined;

  bool operator==(const PodData&) const = default;
};

}  // namespace tarnwick
