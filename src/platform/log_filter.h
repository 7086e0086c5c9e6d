#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/diagnostic_log.h"

namespace tarnwick {

// Which events reach the diagnostic log file, from TARNWICK_LOG directives:
// "debug", "tarnwick=info,tarnwick::kube_svc=trace". A target directive covers its
// target and every target below it ("tarnwick" covers "tarnwick::kube_svc", not
// "tarnwickx"); the longest matching target wins, then a bare level, then ERROR.
class LogFilter {
 public:
  // 0 = off; otherwise a LogLevel value (1 error ... 5 trace).
  using Verbosity = std::uint8_t;

  // Only ERROR events, the filter used when TARNWICK_LOG is unset or says nothing usable.
  LogFilter() = default;

  bool enabled(LogLevel level, std::string_view target) const {
    return static_cast<Verbosity>(level) <= verbosity_for(target);
  }
  Verbosity verbosity_for(std::string_view target) const;
  // The most verbose level any target can reach; lets callers skip events cheaply.
  Verbosity max_verbosity() const { return max_verbosity_; }
  // True when at least one directive parsed.
  bool has_directives() const { return has_directives_; }

 private:
  friend LogFilter parse_log_filter(std::string_view text);

  Verbosity default_verbosity_ = static_cast<Verbosity>(LogLevel::Error);
  Verbosity max_verbosity_ = static_cast<Verbosity>(LogLevel::Error);
  bool has_directives_ = false;
  // Longest target first, so the first match is the most specific.
  std::vector<std::pair<std::string, Verbosity>> targets_;
};

// Comma-separated directives, each a level (trace, debug, info, warn, error or off,
// any case) or target=level. Directives that do not parse are skipped; when several
// name the same target (or several bare levels are given) the last one counts.
LogFilter parse_log_filter(std::string_view text);

}  // namespace tarnwick
