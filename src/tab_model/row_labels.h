#pragma once

#include <cstddef>
#include <string>

#include "logs/line_level.h"

namespace tarnwick {

// "ERROR", "WARN", ...; empty for a line without a level.
const char* level_label(LineLevel level);

// 1234567 as "1,234,567".
std::string format_count(std::size_t n);
// "… 1,234 lines hidden …": a separator row of a filtered table.
std::string hidden_lines_label(std::size_t hidden);

}  // namespace tarnwick
