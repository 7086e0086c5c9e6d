#pragma once

#include <cstdio>
#include <filesystem>
#include <vector>

namespace tarnwick {

// `tarnwick --patterns FILE...`: reads the files as a file tab does (merged
// in time order), mines their lines' patterns and prints one line per
// pattern, largest first: its count, a tab, its template (placeholders as
// <*>). With `per_line`, prints instead every line in the tab's order: its
// pattern's number in that listing (from 1; "-" for a line counted as
// other), a tab, its content. Files that cannot be read are named on `err`.
// Returns the exit status: 0, or 1 when a file could not be read.
int run_patterns_command(const std::vector<std::filesystem::path>& files, bool per_line,
                         std::FILE* out, std::FILE* err);

}  // namespace tarnwick
