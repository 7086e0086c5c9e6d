#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/app_view.h"

namespace tarnwick {

class LogView;

// The title of a tab over files: their names, " / " between them, the rest
// counted after the third.
std::string title_for_files(const std::vector<std::filesystem::path>& paths);

// A log tab over files, read and followed on the service's runtime with the
// configuration's default searches; each file is a source with its own colour.
std::unique_ptr<LogView> open_file_tab(const std::vector<std::filesystem::path>& paths,
                                       AppCtx& ctx);

}  // namespace tarnwick
