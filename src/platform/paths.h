#pragma once

#include <filesystem>

#include "platform/error.h"

namespace tarnwick {

// The per-user data directory: $XDG_DATA_HOME/tarnwick, else
// $HOME/.local/share/tarnwick. Fails with "Failed to get project dirs" when neither
// variable holds an absolute path. The directory is not created here.
Result<std::filesystem::path> project_data_dir();

}  // namespace tarnwick
