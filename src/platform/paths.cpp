#include "platform/paths.h"

#include <cstdlib>

namespace tarnwick {

namespace {

// The XDG base directory rules say relative values are to be ignored.
const char* absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> project_data_dir() {
  if (const char* xdg = absolute_env("XDG_DATA_HOME")) {
    return std::filesystem::path(xdg) / "tarnwick";
  }
  if (const char* home = absolute_env("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / "tarnwick";
  }
  return make_error("Failed to get project dirs");
}

}  // namespace tarnwick
