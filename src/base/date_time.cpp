#include "base/date_time.h"

#include <cstring>
#include <limits>

#include "base/digits.h"

namespace tarnwick {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Adds the nanoseconds at the start of the day "YYYY-MM-DD" at `s`, whose
// shape is checked, to `nanos`; false when the date does not exist or the sum
// does not fit. The day is kept from the call before, since consecutive lines
// nearly always share their date. A flag, not an optional: every line comes
// through here, and an optional's flag went back through memory.
bool add_day_nanos(const char* s, std::int64_t& nanos) {
  thread_local char cached_date[10] = {};
  thread_local std::int64_t cached_days_nanos = 0;
  if (std::memcmp(cached_date, s, 10) != 0) {
    const std::string_view d(s, 10);
    const auto day = civil_to_nanos(number_at(d, 0, 4), number_at(d, 5, 2), number_at(d, 8, 2), 0);
    if (!day) return false;
    std::memcpy(cached_date, s, 10);
    cached_days_nanos = *day;
  }
  return !__builtin_add_overflow(cached_days_nanos, nanos, &nanos);
}

int hms_of_day(int hour, int minute, int second) {
  // 60 is a leap second.
  if (hour > 23 || minute > 59 || second > 60) return -1;
  return hour * 3600 + minute * 60 + second;
}

// "YYYY-MM-DDTHH:MM:SS.fffffffffZ", the layout of nearly every kubelet and
// kubectl line, tested eight bytes at a time, then a space (`kSpaceAfter`, the
// kubelet's prefix) or any byte but a digit: nanoseconds of the day, or
// kNoTime for anything else (which byte-wise reading then takes). `s` has at
// least 31 bytes.
template <bool kSpaceAfter>
std::int64_t nine_digit_stamp_of_day(const char* s) {
  static constexpr ByteShape kDate = byte_shape("dddd-dd-"), kDayHour = byte_shape("ddTdd:dd"),
                             kSecondFraction = byte_shape(":dd.dddd");
  // Without the space, the last byte is tested on its own.
  static constexpr ByteShape kFractionZone =
      kSpaceAfter ? byte_shape("ddddddZ ") : byte_shape("ddddddZ\0");
  constexpr std::uint64_t kTested = kSpaceAfter ? ~std::uint64_t{0} : 0x00FFFFFFFFFFFFFFull;
  if (!fits_shape(load8(s), kDate) || !fits_shape(load8(s + 8), kDayHour) ||
      !fits_shape(load8(s + 16), kSecondFraction) ||
      !fits_shape(load8(s + 23) & kTested, kFractionZone) ||
      (!kSpaceAfter && is_ascii_digit(s[30])))
    return kNoTime;
  const int secs = hms_of_day(two_digits(s + 11), two_digits(s + 14), two_digits(s + 17));
  if (secs < 0) return kNoTime;
  const std::int64_t frac = eight_digits(s + 20) * 10 + (s[28] - '0');
  return secs * kNanosPerSecond + frac;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", as kubectl and most programs write their
// times: no separator or zone to tell. Nothing for any other layout, which
// the general parser reads.
std::optional<DateTimePrefix> parse_utc_stamp(std::string_view s) {
  std::size_t p = 30;
  std::int64_t nanos = s.size() > 30 ? nine_digit_stamp_of_day<false>(s.data()) : kNoTime;
  if (nanos == kNoTime) {
    if (s.size() < 20 || !digits_at(s, 0, 4) || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
        !digits_at(s, 8, 2) || s[10] != 'T')
      return std::nullopt;
    p = 11;
    nanos = time_of_day(s, p);
    if (nanos == kNoTime || p >= s.size() || s[p] != 'Z') return std::nullopt;
    ++p;
    if (p < s.size() && is_ascii_digit(s[p])) return std::nullopt;
  }
  if (!add_day_nanos(s.data(), nanos)) return std::nullopt;
  DateTimePrefix out;
  out.nanos = nanos;
  out.length = p;
  out.t_separator = true;
  out.has_zone = true;
  return out;
}

// The fields of an RFC 3339 date-time at the start of a text, its shape
// checked, its values not yet.
struct Rfc3339Shape {
  std::size_t end = 0;  // past the zone
  std::int64_t fraction_nanos = 0;
  std::size_t zone = 0;  // where the zone starts
};

// `max_fraction`: most fraction digits; `any_case`: 't' and 'z' as well.
bool rfc3339_shape(std::string_view s, std::size_t max_fraction, bool any_case, Rfc3339Shape& out) {
  if (!digits_at(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2) || !(s[10] == 'T' || (any_case && s[10] == 't')) ||
      !digits_at(s, 11, 2) || s[13] != ':' || !digits_at(s, 14, 2) || s[16] != ':' ||
      !digits_at(s, 17, 2))
    return false;
  std::size_t p = 19;
  if (s[p] == '.') {
    ++p;
    std::size_t n = 0;
    while (p < s.size() && is_ascii_digit(s[p])) {
      if (n < 9) out.fraction_nanos = out.fraction_nanos * 10 + (s[p] - '0');
      ++n;
      ++p;
    }
    if (n == 0 || n > max_fraction) return false;
    for (; n < 9; ++n) out.fraction_nanos *= 10;
  }
  out.zone = p;
  if (p < s.size() && (s[p] == 'Z' || (any_case && s[p] == 'z'))) {
    out.end = p + 1;
    return true;
  }
  if (p < s.size() && (s[p] == '+' || s[p] == '-') && digits_at(s, p + 1, 2) && p + 3 < s.size() &&
      s[p + 3] == ':' && digits_at(s, p + 4, 2)) {
    out.end = p + 6;
    return true;
  }
  return false;
}

// Seconds since the epoch of a shape rfc3339_shape() accepted: every four-digit
// year fits. Nothing when the date, the time or the offset does not exist.
std::optional<std::int64_t> rfc3339_seconds(std::string_view s, const Rfc3339Shape& shape) {
  const int year = number_at(s, 0, 4), month = number_at(s, 5, 2), day = number_at(s, 8, 2);
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  const int secs = hms_of_day(number_at(s, 11, 2), number_at(s, 14, 2), number_at(s, 17, 2));
  if (secs < 0) return std::nullopt;
  std::int64_t offset = 0;
  if (const char sign = s[shape.zone]; sign == '+' || sign == '-') {
    const int hours = number_at(s, shape.zone + 1, 2), minutes = number_at(s, shape.zone + 4, 2);
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
  }
  return days_from_civil(year, month, day) * kSecondsPerDay + secs - offset;
}

std::optional<std::int64_t> seconds_to_nanos(std::int64_t seconds, std::int64_t fraction) {
  std::int64_t nanos;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, fraction, &nanos))
    return std::nullopt;
  return nanos;
}

}  // namespace

std::int64_t time_of_day(std::string_view s, std::size_t& p) {
  if (!digits_at(s, p, 2) || p + 2 >= s.size() || s[p + 2] != ':' || !digits_at(s, p + 3, 2) ||
      p + 5 >= s.size() || s[p + 5] != ':' || !digits_at(s, p + 6, 2))
    return kNoTime;
  const int secs = hms_of_day(number_at(s, p, 2), number_at(s, p + 3, 2), number_at(s, p + 6, 2));
  if (secs < 0) return kNoTime;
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
  return secs * kNanosPerSecond + frac;
}

std::optional<DateTimePrefix> parse_datetime_prefix(std::string_view s) {
  if (auto stamp = parse_utc_stamp(s)) return stamp;
  if (!digits_at(s, 0, 4) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2))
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
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-') && digits_at(s, p + 1, 2)) {
    const int sign = s[p] == '-' ? -1 : 1;
    const int hours = number_at(s, p + 1, 2);
    std::size_t q = p + 3;
    int minutes = 0;
    if (q < s.size() && s[q] == ':' && digits_at(s, q + 1, 2)) {
      minutes = number_at(s, q + 1, 2);
      q += 3;
    } else if (digits_at(s, q, 2)) {
      minutes = number_at(s, q, 2);
      q += 2;
    }
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = sign * (static_cast<std::int64_t>(hours) * 3600 + minutes * 60) * kNanosPerSecond;
    out.has_zone = true;
    p = q;
  }
  // "10:00:001" is not a time followed by text.
  if (p < s.size() && is_ascii_digit(s[p])) return std::nullopt;
  auto nanos = civil_to_nanos(number_at(s, 0, 4), number_at(s, 5, 2), number_at(s, 8, 2), tod);
  if (!nanos || __builtin_sub_overflow(*nanos, offset, &out.nanos)) return std::nullopt;
  out.length = p;
  return out;
}

std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view s) {
  Rfc3339Shape shape;
  if (!rfc3339_shape(s, std::numeric_limits<std::size_t>::max(), true, shape) ||
      shape.end != s.size())
    return std::nullopt;
  const auto seconds = rfc3339_seconds(s, shape);
  if (!seconds) return std::nullopt;
  return seconds_to_nanos(*seconds, shape.fraction_nanos);
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  Rfc3339Shape shape;
  if (!rfc3339_shape(s, std::numeric_limits<std::size_t>::max(), true, shape) ||
      shape.end != s.size())
    return std::nullopt;
  const auto seconds = rfc3339_seconds(s, shape);
  if (!seconds) return std::nullopt;
  constexpr std::int64_t kMinSecs = std::numeric_limits<std::int64_t>::min() / kNanosPerSecond + 1;
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  if (*seconds < kMinSecs) return UtcTime::min();
  if (*seconds > kMaxSecs) return UtcTime::max();
  return UtcTime(std::chrono::seconds(*seconds)) + std::chrono::nanoseconds(shape.fraction_nanos);
}

std::string format_rfc3339_seconds(UtcTime time) {
  const CivilTime c = civil_of(std::chrono::floor<std::chrono::seconds>(time));
  char buf[32];
  char* p = buf;
  const auto put = [&p](unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += width;
  };
  // 64-bit nanoseconds span the years 1677 to 2262: four digits.
  put(static_cast<unsigned>(c.year), 4);
  *p++ = '-';
  put(c.month, 2);
  *p++ = '-';
  put(c.day, 2);
  *p++ = 'T';
  put(c.hour, 2);
  *p++ = ':';
  put(c.minute, 2);
  *p++ = ':';
  put(c.second, 2);
  *p++ = 'Z';
  return std::string(buf, p);
}

std::expected<KubeletLine, KubeletPrefixError> parse_kubelet_prefix(std::string_view s) {
  // The kubelet's own layout first: nine digits, 'Z' and the space.
  if (s.size() > 30) {
    if (std::int64_t nanos = nine_digit_stamp_of_day<true>(s.data()); nanos != kNoTime) {
      if (!add_day_nanos(s.data(), nanos)) return std::unexpected(KubeletPrefixError::BadTime);
      return KubeletLine{nanos, s.substr(31)};
    }
  }
  Rfc3339Shape shape;
  if (!rfc3339_shape(s, 9, false, shape) || shape.end >= s.size() || s[shape.end] != ' ')
    return std::unexpected(KubeletPrefixError::NoPrefix);
  const auto seconds = rfc3339_seconds(s, shape);
  const auto nanos = seconds ? seconds_to_nanos(*seconds, shape.fraction_nanos) : std::nullopt;
  if (!nanos) return std::unexpected(KubeletPrefixError::BadTime);
  return KubeletLine{*nanos, s.substr(shape.end + 1)};
}

std::optional<std::int64_t> parse_http_date_nanos(std::string_view text) {
  // 29 characters, every field at its place.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT" ||
      !digits_at(text, 5, 2) || !digits_at(text, 12, 4) || !digits_at(text, 17, 2) ||
      !digits_at(text, 20, 2) || !digits_at(text, 23, 2))
    return std::nullopt;
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::size_t at = kMonths.find(text.substr(8, 3));
  if (at == std::string_view::npos || at % 3 != 0) return std::nullopt;
  const int hour = number_at(text, 17, 2), minute = number_at(text, 20, 2),
            second = number_at(text, 23, 2);
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return civil_to_nanos(number_at(text, 12, 4), static_cast<int>(at / 3) + 1, number_at(text, 5, 2),
                        ((hour * 60 + minute) * std::int64_t{60} + second) * kNanosPerSecond);
}

}  // namespace tarnwick
