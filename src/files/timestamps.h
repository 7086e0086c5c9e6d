#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// Dates written without a year (klog, syslog) take the latest year that does
// not put them more than a day after `reference` (the file's last change), so
// a December line read in January lands in the year before.
struct YearlessDate {
  int month = 0;  // 1..12
  int day = 0;
  std::int64_t nanos_of_day = 0;
};
std::optional<std::int64_t> resolve_yearless(const YearlessDate& date,
                                             std::int64_t reference_nanos);

// klog's header: a level letter (I, W, E, F), "MMDD HH:MM:SS" and an optional
// fraction, for example "I1215 14:05:30.123456".
std::optional<YearlessDate> parse_klog_prefix(std::string_view text);

// syslog's "Mmm dd HH:MM:SS" (English month, day padded with a space or a zero).
std::optional<YearlessDate> parse_syslog_prefix(std::string_view text);

// A number of seconds, milliseconds, microseconds or nanoseconds since the
// epoch, told apart by its size (seconds below 10^11, which is the year 5138);
// a fraction is allowed.
std::optional<std::int64_t> parse_epoch_number(std::string_view text);

}  // namespace tarnwick
