#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarnwick {

// A point in UTC to the nanosecond.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

constexpr bool is_leap_year(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// 0 for a month outside 1..12.
constexpr int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, as std::chrono::sys_days
// counts them; by arithmetic, since every line of a file comes through here.
// The date must exist.
constexpr std::int64_t days_from_civil(int year, int month, int day) {
  // Eras of 400 years that begin on March 1st.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return std::int64_t{era} * 146097 + day_of_era - 719468;
}

// Nanoseconds since the epoch of a civil date and time of day in UTC; nothing
// when the date does not exist (years as std::chrono::year has them, -32767 to
// 32767) or the result does not fit.
inline std::optional<std::int64_t> civil_to_nanos(int year, int month, int day,
                                                  std::int64_t nanos_of_day) {
  if (year < -32767 || year > 32767 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  std::int64_t nanos;
  if (__builtin_mul_overflow(days_from_civil(year, month, day), kNanosPerDay, &nanos) ||
      __builtin_add_overflow(nanos, nanos_of_day, &nanos))
    return std::nullopt;
  return nanos;
}

// A UTC time as date and time of day.
struct CivilTime {
  int year = 1970;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
};
CivilTime civil_of(UtcTime time);

}  // namespace tarnwick
