#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// A date and time of day at the start of a text: "YYYY-MM-DD", then 'T' or a
// space, "HH:MM:SS", an optional fraction after '.' or ',' and an optional
// zone ("Z", "+HH:MM", "+HHMM", "+HH"). A time without a zone is taken as UTC.
struct DateTimePrefix {
  std::int64_t nanos = 0;  // since the epoch, UTC
  std::size_t length = 0;  // bytes of the text it took
  bool t_separator = false;
  bool has_zone = false;
};
std::optional<DateTimePrefix> parse_datetime_prefix(std::string_view text);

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

// Nanoseconds since the epoch of a civil date and time in UTC; nothing when the
// date does not exist or the result does not fit.
std::optional<std::int64_t> civil_to_nanos(int year, int month, int day, std::int64_t nanos_of_day);

}  // namespace tarnwick
