/*
 * Reads field values as plain numbers or durations and puts them on a scale where they can be
 * compared. read_number() measures the text with number_length(): a number that fills it goes to
 * to_double(), anything else that could be a duration goes to read_duration(), which sums its
 * number and unit pairs. compared_number() then applies the factor that key_unit_seconds() found
 * in the field's name. Text that does not fit gives an empty optional, and no function here keeps
 * state.
 */
#include "fields/field.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "logs/log_data.h"

namespace tarnwick {

namespace {

// The length of a decimal number's text at the start of `s` (sign, digits, a
// fraction, an exponent); 0 when there is none. `exponent` allows "e".
std::size_t number_length(std::string_view s, bool exponent) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t int_start = i;
  while (i < s.size() && is_ascii_digit(s[i])) ++i;
  bool digits = i > int_start;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    digits = digits || i > frac_start;
  }
  // One digit on either side of the point is enough: "5." and ".5" are numbers, while "." and "-"
  // give 0.
  if (!digits) return 0;
  if (exponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is taken only when a digit follows, so "5e" has length 1 and the "e" is left to
    // the caller.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
    const std::size_t exp_start = j;
    while (j < s.size() && is_ascii_digit(s[j])) ++j;
    if (j > exp_start) i = j;
  }
  return i;
}

// `s` is a whole number as number_length accepts it.
std::optional<double> to_double(std::string_view s) {
  // The sign is taken off here because std::from_chars refuses a leading '+'. front() needs `s` to
  // be non-empty.
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  double value = 0;
  // Fifteen digits stay below 2^53, so neither the integer nor its conversion to double loses
  // anything.
  if (s.size() <= 15 && s.find_first_not_of("0123456789") == std::string_view::npos) {
    // Most numbers of a log are short integers: exact without from_chars.
    std::uint64_t n = 0;
    for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    value = static_cast<double>(n);
  } else {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    // A value out of range, such as 1e999, ends here as no number.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// Seconds per unit of a Go duration's unit at the start of `s`, and its length.
std::optional<std::pair<double, std::size_t>> duration_unit(std::string_view s) {
  // Two-letter units go before "s" and "m": if "m" were tried first, 163ms would read as 163
  // minutes with a stray "s".
  if (s.starts_with("ns")) return std::pair{1e-9, std::size_t{2}};
  if (s.starts_with("us")) return std::pair{1e-6, std::size_t{2}};
  if (s.starts_with("\xC2\xB5s") || s.starts_with("\xCE\xBCs"))  // µs, μs
    return std::pair{1e-6, std::size_t{3}};
  if (s.starts_with("ms")) return std::pair{1e-3, std::size_t{2}};
  if (s.starts_with("s")) return std::pair{1.0, std::size_t{1}};
  if (s.starts_with("m")) return std::pair{60.0, std::size_t{1}};
  if (s.starts_with("h")) return std::pair{3600.0, std::size_t{1}};
  return std::nullopt;
}

// Adds up the parts under one leading sign: 1h30m is 3600 + 30 * 60 = 5400, and -1h30m is -5400.
// Empty text or a lone sign would come out as 0 seconds, so read_number() has to turn both away
// first.
std::optional<FieldNumber> read_duration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  double seconds = 0;
  while (!s.empty()) {
    // number_length() would accept a sign here and let 1h-30m through.
    if (s.front() == '-' || s.front() == '+') return std::nullopt;
    const std::size_t n = number_length(s, false);
    if (n == 0) return std::nullopt;
    const auto number = to_double(s.substr(0, n));
    const auto unit = duration_unit(s.substr(n));
    if (!number || !unit) return std::nullopt;
    seconds += *number * unit->first;
    s.remove_prefix(n + unit->second);
  }
  if (!std::isfinite(seconds)) return std::nullopt;
  return FieldNumber{negative ? -seconds : seconds, true};
}

struct UnitSuffix {
  std::string_view suffix;
  double seconds;
};
// Longest first where one ends another ("_seconds" before "_s").
constexpr std::array<UnitSuffix, 22> kUnitSuffixes{{
    {"_nanoseconds", 1e-9},
    {"_microseconds", 1e-6},
    {"_milliseconds", 1e-3},
    {"_seconds", 1.0},
    {"_nanos", 1e-9},
    {"_micros", 1e-6},
    {"_millis", 1e-3},
    {"_secs", 1.0},
    {"_sec", 1.0},
    {"_ns", 1e-9},
    {"_us", 1e-6},
    {"_ms", 1e-3},
    {"_s", 1.0},
    {"Nanos", 1e-9},
    {"Micros", 1e-6},
    {"Millis", 1e-3},
    {"Seconds", 1.0},
    {"Sec", 1.0},
    {"Ns", 1e-9},
    {"Us", 1e-6},
    {"Ms", 1e-3},
    {"Secs", 1.0},
}};

}  // namespace

std::optional<FieldNumber> read_number(std::string_view text) {
  if (text.empty() || text.size() > 512) return std::nullopt;
  // The whole text must be used up for a plain number: 1.5e3 has length 5 and is read as 1500,
  // while 1.5s stops at 3 and goes on below.
  const std::size_t n = number_length(text, true);
  if (n == text.size()) {
    if (auto value = to_double(text)) return FieldNumber{*value, false};
    return std::nullopt;
  }
  // A duration has a unit letter where the number stops.
  const char next = n < text.size() ? text[n] : '\0';
  if (n == 0 && text.front() != '-' && text.front() != '+') return std::nullopt;
  if (next != 'n' && next != 'u' && next != 'm' && next != 's' && next != 'h' && next != '\xC2' &&
      next != '\xCE' && !is_ascii_digit(next) && next != '.')
    return std::nullopt;
  return read_duration(text);
}

// The suffix must follow something, so a key that is just "_ms" has no unit. Case and underscore
// matter too: durationMs gives 0.001, but "items" gives none.
std::optional<double> key_unit_seconds(std::string_view key) {
  for (const UnitSuffix& u : kUnitSuffixes)
    if (key.size() > u.suffix.size() && key.ends_with(u.suffix)) return u.seconds;
  return std::nullopt;
}

double compared_number(FieldNumber n, bool in_seconds, std::optional<double> key_unit) {
  // A duration is already in seconds and must not be scaled by the key's unit again.
  if (!in_seconds || n.duration) return n.value;
  return n.value * key_unit.value_or(1.0);
}

std::string_view level_text(LineLevel level) {
  switch (level) {
    case LineLevel::None:
      return {};
    case LineLevel::Trace:
      return "trace";
    case LineLevel::Debug:
      return "debug";
    case LineLevel::Info:
      return "info";
    case LineLevel::Warn:
      return "warn";
    case LineLevel::Error:
      return "error";
    case LineLevel::Fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators, which then reads like None.
  return {};
}

// pod and container are held as views, so the result must not outlive the text they point to.
RecordFields record_fields(const LogData& line) {
  return RecordFields{line.level(), line.pod(), line.container()};
}

}  // namespace tarnwick
