#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// The severity a line declares about itself, recognised once when it arrives.
enum class LineLevel : std::uint8_t {
  None = 0,
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
  Fatal = 6,
};

// Recognises JSON "level"/"severity"/"lvl" fields, logfmt level=, klog's
// "E0131 09:15:02.123456" prefix, a leading word (ERROR, warn:, INFO ...) or a
// bracketed one ([error]) near the start. Lines that declare nothing (stack
// trace continuations, access logs) are None: they inherit nothing.
LineLevel detect_line_level(std::string_view content);

// "error", "WARNING", "Err", "crit" ...; None for anything else.
LineLevel parse_level_word(std::string_view word);

}  // namespace tarnwick
