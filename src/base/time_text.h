#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/civil_time.h"

namespace tarnwick {

// How times are shown: in UTC, or in the zone of the machine (the TZ
// environment variable, else /etc/localtime).
enum class TimeZoneChoice : std::uint8_t { Utc = 0, Local = 1 };

// Seconds east of UTC of the local zone at `time`.
std::int64_t local_utc_offset(std::chrono::sys_seconds time);

// Appends ".123", ".123456" or ".123456789": the fewest of 3, 6 or 9 digits
// that show `nanos` exactly; nothing for zero. Every written time uses this, so
// the table, copies and saved files agree.
void append_second_fraction(std::string& out, std::uint32_t nanos);

// "+01:00", "-03:30"; "Z" for UTC.
std::string zone_suffix(UtcTime time, TimeZoneChoice zone);

// "2024-01-31 09:15:02.123" in the chosen zone: the fraction has 3, 6 or 9
// digits, the fewest that show it exactly, and is left out when zero.
std::string format_zone_time(UtcTime time, TimeZoneChoice zone);

// What the Timestamp column shows: "2024-01-31 09:15:02.123 UTC", or in local
// time with the offset, "2024-01-31 10:15:02.123 +01:00".
std::string format_shown_time(UtcTime time, TimeZoneChoice zone);

// Copied text: the zone written the RFC 3339 way, "2024-01-31 09:15:02.123Z"
// or "2024-01-31 10:15:02.123+01:00", so it reads back into "go to a time".
std::string format_copied_time(UtcTime time, TimeZoneChoice zone);

// "3 min 12 s ago", "2 h 5 min ago", "4 d 3 h ago", "in 12 s" for a time
// after `now`.
std::string format_age(UtcTime time, UtcTime now);

// A time read for "go to a time". Lines' times count nanoseconds in 64 bits,
// from 1677-09-21 00:12:43.145224192 to 2262-04-11 23:47:16.854775807 UTC; a
// time read outside that span is the nearer of its ends, with the side it
// lies on.
struct TimeInput {
  enum class Range : std::uint8_t { Within, BeforeAll, AfterAll };
  UtcTime time;
  Range range = Range::Within;
  bool operator==(const TimeInput&) const = default;
};

// Reads what a user types to go to a time:
//   "14:05", "14:05:30", "14:05:30.250"  the last such time at or before `now`
//   "2026-12-15 14:05[:30[.250]]"       that day ('T' may stand for the space)
//   an RFC 3339 time, with "Z" or an offset
//   "-15m", "-2h", "-30s", "-1d"         that long before `now`
// Times without a zone are in `zone`. A local time that a daylight-saving
// change skips is the moment the clock jumped; one it repeats is its first
// occurrence. The error is a sentence for the user.
// Any date of the years 0000 to 9999 reads, and a relative time of up to
// 999,999,999 units; outside the span of a line's time it is told by `range`.
std::expected<TimeInput, std::string> parse_time_input(std::string_view text, UtcTime now,
                                                       TimeZoneChoice zone);

// The UTC time of a wall-clock time in `zone`, with the rules above.
std::chrono::sys_seconds from_zone_time(std::chrono::local_seconds wall, TimeZoneChoice zone);

}  // namespace tarnwick
