#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/civil_time.h"

namespace tarnwick {

// What time_of_day gives for text that is no time. Not an optional: every line
// of a file comes through here, and an optional's flag went back through memory.
inline constexpr std::int64_t kNoTime = -1;

// "HH:MM:SS" at `p` and an optional fraction after '.' or ',' (digits past
// nine dropped); advances `p` past it. Nanoseconds of the day (second 60, a
// leap second, allowed), or kNoTime.
std::int64_t time_of_day(std::string_view text, std::size_t& p);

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

// An RFC 3339 date-time, the whole text: "2024-05-01T10:00:00Z", 'T' or 't',
// a fraction of any length after '.' (digits past nine dropped), then 'Z', 'z'
// or "+hh:mm" / "-hh:mm". Nothing when it does not fit 64-bit nanoseconds.
std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text);

// The same as a time; dates beyond 64-bit nanoseconds (1677-2262), such as the
// API's zero time 0001-01-01, become UtcTime::min() or UtcTime::max().
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// "2024-05-01T10:00:00Z": whole seconds (the fraction cut off), as the API
// writes times and reads sinceTime.
std::string format_rfc3339_seconds(UtcTime time);

// An HTTP date in its fixed form ("Sun, 06 Nov 1994 08:49:37 GMT"), as a
// server's Date header has it, in nanoseconds since the epoch; the obsolete
// forms (RFC 850, asctime) are not read.
std::optional<std::int64_t> parse_http_date_nanos(std::string_view text);

// The prefix the kubelet writes before each line of a log read with
// timestamps: "2024-01-01T00:00:00.123456789Z " (9 digits), or as older
// kubelets wrote it with trailing zeros of the fraction dropped
// ("...00.5Z ", "...00Z "); 'Z' or "+hh:mm", then exactly one space.
struct KubeletLine {
  std::int64_t time_nanos = 0;
  std::string_view content;  // the rest of the line after the space
};
enum class KubeletPrefixError : std::uint8_t {
  NoPrefix,  // the line does not start with the prefix's shape
  BadTime,   // it does, but the date or time does not exist or does not fit
};
std::expected<KubeletLine, KubeletPrefixError> parse_kubelet_prefix(std::string_view line);

}  // namespace tarnwick
