/*
 * Builds the short texts shown in table rows: counts, separator labels and level names.
 */
#include "tab_model/row_labels.h"

#include <fmt/format.h>

namespace tarnwick {

std::string format_count(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes where a multiple of three digits is left: 1234567 gets one before the 2 and one
    // before the 5. The test of k keeps 123456 from starting with one.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::string hidden_lines_label(std::size_t hidden) {
  return fmt::format("\u2026 {} {} hidden \u2026", format_count(hidden),
                     hidden == 1 ? "line" : "lines");
}

const char* level_label(LineLevel level) {
  switch (level) {
    case LineLevel::Trace:
      return "TRACE";
    case LineLevel::Debug:
      return "DEBUG";
    case LineLevel::Info:
      return "INFO";
    case LineLevel::Warn:
      return "WARN";
    case LineLevel::Error:
      return "ERROR";
    case LineLevel::Fatal:
      return "FATAL";
    case LineLevel::None:
      break;
  }
  return "";
}

}  // namespace tarnwick
