#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// Descriptors kept free for the diagnostic log, settings saving and the odd
// kubeconfig read: new log connections are refused below this.
inline constexpr int kDescriptorReserve = 64;

// Raises the soft RLIMIT_NOFILE to the hard limit (one connection per selected
// container easily passes the common 1,024) and remembers the limit the process
// started with, which started programs get back. The first call counts.
void raise_descriptor_limit();

// The RLIMIT_NOFILE the process started with (the current one before any raise).
rlimit original_descriptor_limit();

// The soft RLIMIT_NOFILE now.
rlim_t current_descriptor_limit();

// True when a new long-lived descriptor still leaves `reserve` free. Descriptors
// are handed out lowest first, so the lowest free number tells how many are in use.
bool descriptors_to_spare(int reserve = kDescriptorReserve);

// The processors this process may run on (its affinity, which a container or
// taskset may narrow below the machine's count).
unsigned usable_cores();

// A program to start directly (no shell).
struct ChildSpec {
  std::string program;            // a path, or a name looked up in PATH
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::string> env;   // "NAME=value"
  int stdout_fd = -1;             // -1: /dev/null
  int stderr_fd = -1;             // -1: /dev/null
  // The child leads a process group of its own, so it and its children can be
  // ended together.
  bool new_process_group = false;
};

// Starts `spec` with stdin on /dev/null and the original descriptor limit.
// Errors carry errno's code in `*error_code` (ENOENT when the program is missing).
Result<pid_t> spawn_child(const ChildSpec& spec, int* error_code = nullptr);

}  // namespace tarnwick
