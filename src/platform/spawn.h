#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// A program started with posix_spawnp and an argument vector: no shell ever
// sees the arguments, so a path or URL cannot inject commands.
struct SpawnedProgram {
  pid_t pid = -1;
  int stdout_fd = -1;  // read end of the child's standard output, or -1
};

// Starts argv[0] (looked up in PATH). Standard input is /dev/null; standard
// output goes to a non-blocking pipe when `capture_stdout` is set.
Result<SpawnedProgram> spawn_program(const std::vector<std::string>& argv, bool capture_stdout);

// Opens `url` in the desktop's browser with xdg-open and reaps it in the background.
Result<void> open_url(const std::string& url);

}  // namespace tarnwick
