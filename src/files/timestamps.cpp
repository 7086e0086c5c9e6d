#include "files/timestamps.h"

#include <chrono>
#include <cstring>

#include "platform/ascii.h"

namespace tarnwick {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86'400 * kSecond;

bool digits(std::string_view s, std::size_t p, std::size_t n) {
  if (p + n > s.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!is_ascii_digit(s[p + i])) return false;
  return true;
}

int num(std::string_view s, std::size_t p, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[p + i] - '0');
  return v;
}

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether each of the eight bytes is an ASCII digit: 0x30-0x39 has 3 for its
// high nibble, and adding 6 leaves it 3.
bool eight_ascii_digits(std::uint64_t v) {
  return ((v & 0xF0F0F0F0F0F0F0F0ull) |
          (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) == 0x3333333333333333ull;
}

// Eight ASCII digits as their number at once (most fractions have nine);
// -1 when one of them is not a digit.
std::int64_t eight_digits(const char* p) {
  std::uint64_t v = load8(p);
  if (!eight_ascii_digits(v)) return -1;
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);  // pairs of digits
  v = ((v & 0x000000FF000000FFull) * 0x000F424000000064ull +
       ((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull) >>
      32;
  return static_cast<std::int64_t>(v & 0xFFFFFFFFull);
}

// "HH:MM:SS" at p and an optional fraction after '.' or ','; advances p.
// Nanoseconds of the day, or kNoTime. Not an optional: every line of a file
// comes through here, and an optional's flag went back through memory.
constexpr std::int64_t kNoTime = -1;
std::int64_t time_of_day(std::string_view s, std::size_t& p) {
  if (!digits(s, p, 2) || p + 2 >= s.size() || s[p + 2] != ':' || !digits(s, p + 3, 2) ||
      p + 5 >= s.size() || s[p + 5] != ':' || !digits(s, p + 6, 2))
    return kNoTime;
  const int hour = num(s, p, 2), minute = num(s, p + 3, 2), second = num(s, p + 6, 2);
  // 60 is a leap second.
  if (hour > 23 || minute > 59 || second > 60) return kNoTime;
  p += 8;
  std::int64_t frac = 0;
  if (p + 1 < s.size() && (s[p] == '.' || s[p] == ',') && is_ascii_digit(s[p + 1])) {
    ++p;
    std::size_t n = 0;
    if (p + 8 <= s.size()) {
      if (const std::int64_t first = eight_digits(s.data() + p); first >= 0) {
        frac = first;
        n = 8;
        p += 8;
      }
    }
    while (p < s.size() && is_ascii_digit(s[p])) {
      if (n < 9) frac = frac * 10 + (s[p] - '0');
      ++n;
      ++p;
    }
    for (; n < 9; ++n) frac *= 10;
  }
  return (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * kSecond + frac;
}

}  // namespace

std::optional<std::int64_t> civil_to_nanos(int year, int month, int day,
                                           std::int64_t nanos_of_day) {
  // The calendar as std::chrono's year_month_day has it (years -32767 to
  // 32767), by arithmetic: every line of a file comes through here.
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1) return std::nullopt;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > (month == 2 && leap ? 29 : kMonthDays[month - 1])) return std::nullopt;
  // Days since 1970-01-01 in the proleptic Gregorian calendar, from eras of
  // 400 years that begin on March 1st.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days = std::int64_t{era} * 146097 + day_of_era - 719468;
  std::int64_t nanos;
  if (__builtin_mul_overflow(days, kDay, &nanos) ||
      __builtin_add_overflow(nanos, nanos_of_day, &nanos))
    return std::nullopt;
  return nanos;
}

namespace {

// Eight bytes as a pattern: 'd' for any ASCII digit, any other character for
// itself. Bytes in memory order, so the first character is the lowest byte.
struct Shape {
  std::uint64_t digits = 0;
  std::uint64_t fixed = 0;
};
constexpr Shape shape(const char (&pattern)[9]) {
  Shape out;
  for (int i = 0; i < 8; ++i) {
    if (pattern[i] == 'd') {
      out.digits |= std::uint64_t{0xFF} << (8 * i);
    } else {
      out.fixed |= std::uint64_t{static_cast<unsigned char>(pattern[i])} << (8 * i);
    }
  }
  return out;
}

bool fits(std::uint64_t v, Shape s) {
  // Fixed bytes become '0' for the digit test.
  return eight_ascii_digits((v & s.digits) | (0x3030303030303030ull & ~s.digits)) &&
         (v & ~s.digits) == s.fixed;
}

int two_digits(const char* p) {
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// "YYYY-MM-DDTHH:MM:SS.fffffffffZ" and a byte that is no digit, the layout of
// nearly every kubectl line, tested eight bytes at a time: nanoseconds of the
// day, or kNoTime for anything else (which the byte-wise reading then takes).
std::int64_t nine_digit_stamp_of_day(const char* s) {
  static constexpr Shape kDate = shape("dddd-dd-"), kDayHour = shape("ddTdd:dd"),
                         kSecondFraction = shape(":dd.dddd"), kFractionZone = shape("ddddddZ-");
  // The last shape's final byte is tested on its own below.
  constexpr std::uint64_t kNotLast = 0x00FFFFFFFFFFFFFFull;
  const std::uint64_t tail = load8(s + 23);
  if (!fits(load8(s), kDate) || !fits(load8(s + 8), kDayHour) ||
      !fits(load8(s + 16), kSecondFraction) ||
      !fits((tail & kNotLast) | (kFractionZone.fixed & ~kNotLast), kFractionZone) ||
      is_ascii_digit(s[30]))
    return kNoTime;
  const int hour = two_digits(s + 11), minute = two_digits(s + 14), second = two_digits(s + 17);
  if (hour > 23 || minute > 59 || second > 60) return kNoTime;
  const std::int64_t frac = eight_digits(s + 20) * 10 + (s[28] - '0');
  return (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * kSecond + frac;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", as kubectl and most programs write their
// times: no separator or zone to tell, and the date's days kept from the line
// before, which nearly always has the same date. Nothing for any other
// layout, which the general parser reads.
std::optional<DateTimePrefix> parse_utc_stamp(std::string_view s) {
  std::size_t p = 30;
  std::int64_t of_day = s.size() > 30 ? nine_digit_stamp_of_day(s.data()) : kNoTime;
  if (of_day == kNoTime) {
    if (s.size() < 20 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2) || s[10] != 'T')
      return std::nullopt;
    p = 11;
    of_day = time_of_day(s, p);
    if (of_day == kNoTime || p >= s.size() || s[p] != 'Z') return std::nullopt;
    ++p;
    if (p < s.size() && is_ascii_digit(s[p])) return std::nullopt;
  }
  thread_local char cached_date[10] = {};
  thread_local std::int64_t cached_days_nanos = 0;
  if (std::memcmp(cached_date, s.data(), 10) != 0) {
    const auto day = civil_to_nanos(num(s, 0, 4), num(s, 5, 2), num(s, 8, 2), 0);
    if (!day) return std::nullopt;
    std::memcpy(cached_date, s.data(), 10);
    cached_days_nanos = *day;
  }
  DateTimePrefix out;
  if (__builtin_add_overflow(cached_days_nanos, of_day, &out.nanos)) return std::nullopt;
  out.length = p;
  out.t_separator = true;
  out.has_zone = true;
  return out;
}

}  // namespace

std::optional<DateTimePrefix> parse_datetime_prefix(std::string_view s) {
  if (auto stamp = parse_utc_stamp(s)) return stamp;
  if (!digits(s, 0, 4) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2))
    return std::nullopt;
  const char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  std::size_t p = 11;
  const auto tod = time_of_day(s, p);
  if (tod == kNoTime) return std::nullopt;
  DateTimePrefix out;
  out.t_separator = sep != ' ';
  std::int64_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    out.has_zone = true;
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-') && digits(s, p + 1, 2)) {
    const int sign = s[p] == '-' ? -1 : 1;
    const int hours = num(s, p + 1, 2);
    std::size_t q = p + 3;
    int minutes = 0;
    if (q < s.size() && s[q] == ':' && digits(s, q + 1, 2)) {
      minutes = num(s, q + 1, 2);
      q += 3;
    } else if (digits(s, q, 2)) {
      minutes = num(s, q, 2);
      q += 2;
    }
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = sign * (static_cast<std::int64_t>(hours) * 3600 + minutes * 60) * kSecond;
    out.has_zone = true;
    p = q;
  }
  // "10:00:001" is not a time followed by text.
  if (p < s.size() && is_ascii_digit(s[p])) return std::nullopt;
  auto nanos = civil_to_nanos(num(s, 0, 4), num(s, 5, 2), num(s, 8, 2), tod);
  if (!nanos || __builtin_sub_overflow(*nanos, offset, &out.nanos)) return std::nullopt;
  out.length = p;
  return out;
}

std::optional<std::int64_t> resolve_yearless(const YearlessDate& date,
                                             std::int64_t reference_nanos) {
  using namespace std::chrono;
  const auto ref_days = floor<days>(sys_time<nanoseconds>(nanoseconds(reference_nanos)));
  const int ref_year = static_cast<int>(year_month_day(ref_days).year());
  for (int year = ref_year; year >= ref_year - 4; --year) {
    // February 29 exists only in some years: the latest one that has it.
    const auto nanos = civil_to_nanos(year, date.month, date.day, date.nanos_of_day);
    if (nanos && *nanos <= reference_nanos + kDay) return nanos;
  }
  return std::nullopt;
}

std::optional<YearlessDate> parse_klog_prefix(std::string_view s) {
  if (s.size() < 14) return std::nullopt;
  const char level = s[0];
  if (level != 'I' && level != 'W' && level != 'E' && level != 'F') return std::nullopt;
  if (!digits(s, 1, 4) || s[5] != ' ') return std::nullopt;
  std::size_t p = 6;
  const auto tod = time_of_day(s, p);
  if (tod == kNoTime || (p < s.size() && s[p] != ' ')) return std::nullopt;
  YearlessDate date{num(s, 1, 2), num(s, 3, 2), tod};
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
  } else if (digits(s, 4, 2)) {
    day = num(s, 4, 2);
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
  if (p != s.size()) return std::nullopt;
  // The unit's size in nanoseconds and the fraction digits that still count.
  std::int64_t unit;
  std::size_t fraction_digits;
  if (whole < 100'000'000'000) {
    unit = kSecond;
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
  for (std::size_t i = 0; i < fraction_digits; ++i)
    frac = frac * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  std::int64_t nanos;
  if (__builtin_mul_overflow(whole, unit, &nanos) || __builtin_add_overflow(nanos, frac, &nanos))
    return std::nullopt;
  return negative ? -nanos : nanos;
}

}  // namespace tarnwick
