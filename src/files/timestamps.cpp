/*
 * Turns the time at the start or in a field of a log line into numbers. Two parsers read headers
 * without a year and give month, day and time of day, which resolve_yearless then places in a year
 * with the help of a reference time. The third reads a bare epoch number and picks its unit by
 * size. Text that does not fit gives nullopt.
 */
#include "files/timestamps.h"

#include <chrono>

#include "base/civil_time.h"
#include "base/date_time.h"
#include "base/digits.h"

namespace tarnwick {

std::optional<std::int64_t> resolve_yearless(const YearlessDate& date,
                                             std::int64_t reference_nanos) {
  using namespace std::chrono;
  // floor rounds down for negative values too, so a reference before 1970 still falls on its own
  // day.
  const auto ref_days = floor<days>(sys_time<nanoseconds>(nanoseconds(reference_nanos)));
  const int ref_year = static_cast<int>(year_month_day(ref_days).year());
  // Five years are tried, newest first. With a reference in March 2023, February 29 fails for
  // 2023, 2022 and 2021 and is found in 2020.
  for (int year = ref_year; year >= ref_year - 4; --year) {
    // February 29 exists only in some years: the latest one that has it.
    const auto nanos = civil_to_nanos(year, date.month, date.day, date.nanos_of_day);
    if (nanos && *nanos <= reference_nanos + kNanosPerDay) return nanos;
  }
  return std::nullopt;
}

std::optional<YearlessDate> parse_klog_prefix(std::string_view s) {
  if (s.size() < 14) return std::nullopt;
  const char level = s[0];
  if (level != 'I' && level != 'W' && level != 'E' && level != 'F') return std::nullopt;
  if (!digits_at(s, 1, 4) || s[5] != ' ') return std::nullopt;
  std::size_t p = 6;
  const auto tod = time_of_day(s, p);
  // The time must end the text or be followed by a space, so a time with other characters stuck to
  // it is refused.
  if (tod == kNoTime || (p < s.size() && s[p] != ' ')) return std::nullopt;
  YearlessDate date{number_at(s, 1, 2), number_at(s, 3, 2), tod};
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
  return date;
}

std::optional<YearlessDate> parse_syslog_prefix(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() < 15 || s[3] != ' ') return std::nullopt;
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (s.substr(0, 3) == kMonths[m]) month = m + 1;
  if (month == 0) return std::nullopt;
  int day;
  if (s[4] == ' ' && is_ascii_digit(s[5])) {
    day = s[5] - '0';
  } else if (digits_at(s, 4, 2)) {
    day = number_at(s, 4, 2);
  } else {
    return std::nullopt;
  }
  if (s[6] != ' ') return std::nullopt;
  std::size_t p = 7;
  const auto tod = time_of_day(s, p);
  if (tod == kNoTime || (p < s.size() && s[p] != ' ') || day < 1 || day > 31) return std::nullopt;
  return YearlessDate{month, day, tod};
}

std::optional<std::int64_t> parse_epoch_number(std::string_view s) {
  std::size_t p = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++p;
  std::int64_t whole = 0;
  std::size_t whole_digits = 0;
  while (p < s.size() && is_ascii_digit(s[p])) {
    if (whole_digits == 19) return std::nullopt;
    whole = whole * 10 + (s[p] - '0');
    ++whole_digits;
    ++p;
  }
  if (whole_digits == 0) return std::nullopt;
  std::string_view fraction;
  if (p < s.size() && s[p] == '.') {
    const std::size_t start = ++p;
    while (p < s.size() && is_ascii_digit(s[p])) ++p;
    fraction = s.substr(start, p - start);
  }
  // Anything left over refuses the whole text: "12s" fails, while "12." passes with an empty
  // fraction.
  if (p != s.size()) return std::nullopt;
  // The unit's size in nanoseconds and the fraction digits that still count.
  std::int64_t unit;
  std::size_t fraction_digits;
  if (whole < 100'000'000'000) {
    unit = kNanosPerSecond;
    fraction_digits = 9;
  } else if (whole < 100'000'000'000'000) {
    unit = 1'000'000;
    fraction_digits = 6;
  } else if (whole < 100'000'000'000'000'000) {
    unit = 1'000;
    fraction_digits = 3;
  } else {
    unit = 1;
    fraction_digits = 0;
  }
  std::int64_t frac = 0;
  // Pads or cuts the fraction to the unit's digits: "1.5" counts as seconds and gives 500000000,
  // and digits beyond the ninth are dropped.
  for (std::size_t i = 0; i < fraction_digits; ++i)
    frac = frac * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  std::int64_t nanos;
  // A number can pass as seconds and still not fit: 10000000000 seconds are 10^19 nanoseconds,
  // more than 64 signed bits hold.
  if (__builtin_mul_overflow(whole, unit, &nanos) || __builtin_add_overflow(nanos, frac, &nanos))
    return std::nullopt;
  return negative ? -nanos : nanos;
}

}  // namespace tarnwick
