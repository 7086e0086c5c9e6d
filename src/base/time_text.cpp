/*
 * Turns nanosecond UTC times into text for display, copying and ages, and reads what a user types
 * back into such a time. Writing goes through a wall clock shifted by the zone's offset. Reading
 * moves one Reader cursor through date, clock and zone in that order, so each step relies on where
 * the last one stopped. Typed times stay in whole seconds plus nanoseconds until within_range
 * brings them into 64 bits at the very end. Local offsets come from localtime_r, and
 * from_zone_time inverts them by trying candidates.
 */
#include "base/time_text.h"

#include <ctime>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tarnwick {

namespace {
// What the user typed, quoted in a message: cut on a character, marked when cut.
std::string capped_name(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The limit covers the quoted text alone; the ellipsis comes on top of it.
  std::string out(utf8_prefix(text, max_bytes));
  out += "\u2026";
  return out;
}

using namespace std::chrono;

// Both zones share this: the wall-clock time of `time`, to the nanosecond.
local_time<nanoseconds> wall_clock(UtcTime time, TimeZoneChoice zone) {
  // The offset is looked up for the UTC instant, floored so that times before 1970 use the second
  // they fall in.
  const auto offset =
      zone == TimeZoneChoice::Local ? seconds(local_utc_offset(floor<seconds>(time))) : seconds(0);
  return local_time<nanoseconds>((time + offset).time_since_epoch());
}

// The sign is split off first so that both divisions work on a positive number: -12600 gives 3 and
// 1800 / 60 = 30, hence "-03:30". Odd seconds of an offset are dropped.
std::string offset_text(std::int64_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, magnitude % 3600 / 60);
}

// The most of the typed text an error quotes.
constexpr std::size_t kQuotedBytes = 40;

// A cursor over the typed text.
struct Reader {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  // The '\0' at the end is neither a digit nor a character looked for here, so callers can test
  // peek() without asking done() first.
  char peek() const { return done() ? '\0' : text[at]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
  // Exactly `count` digits.
  std::optional<int> digits(int count) {
    // On failure the digits already read stay consumed, so a caller reports an error and does not
    // try another reading from there. Counts here are at most 4, which an int holds easily.
    int value = 0;
    for (int k = 0; k < count; ++k) {
      const char c = peek();
      if (!is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
      ++at;
    }
    return value;
  }
};

struct Clock24 {
  int hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
};

// "HH:MM[:SS[.fraction]]".
std::expected<Clock24, std::string> read_clock(Reader& in) {
  // Shape is checked before ranges: "25:7" complains about the minutes' digits, not about the
  // hour. It stops at the first character it does not know and leaves that to the caller.
  Clock24 c;
  auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::unexpected("expected a time of day such as 14:05");
  auto minute = in.digits(2);
  if (!minute) return std::unexpected("expected two digits of minutes after the colon");
  c.hour = *hour;
  c.minute = *minute;
  if (in.take(':')) {
    auto second = in.digits(2);
    if (!second) return std::unexpected("expected two digits of seconds");
    c.second = *second;
    if (in.take('.')) {
      int count = 0;
      // The first digit is worth a tenth of a second, each next one ten times less: ".25" adds
      // 200,000,000 and 50,000,000.
      std::int64_t scale = 100'000'000;
      while (is_ascii_digit(in.peek())) {
        // A tenth digit is refused, not dropped, since the scale has reached 0 and it could not
        // count.
        if (count == 9) return std::unexpected("more than 9 digits of a second");
        c.nanos += (in.peek() - '0') * scale;
        scale /= 10;
        ++count;
        ++in.at;
      }
      if (count == 0) return std::unexpected("expected digits after the decimal point");
    }
  }
  if (c.hour > 23) return std::unexpected(fmt::format("hour {} is out of range", c.hour));
  if (c.minute > 59) return std::unexpected(fmt::format("minute {} is out of range", c.minute));
  // A leap second's 60 is refused here.
  if (c.second > 59) return std::unexpected(fmt::format("second {} is out of range", c.second));
  return c;
}

// "+01:00", "-0330", "Z"; none when no zone follows.
std::expected<std::optional<seconds>, std::string> read_zone(Reader& in) {
  // Three outcomes: an error for a malformed offset, an empty optional when no zone is typed, and
  // a value otherwise. Zero seconds for "Z" is a value, so it still overrides the chosen zone.
  if (in.take('Z') || in.take('z')) return seconds(0);
  const char sign = in.peek();
  if (sign != '+' && sign != '-') return std::nullopt;
  ++in.at;
  auto h = in.digits(2);
  in.take(':');
  auto m = in.digits(2);
  if (!h || !m || *h > 23 || *m > 59) return std::unexpected("expected an offset such as +01:00");
  const seconds offset = hours(*h) + minutes(*m);
  // The sign covers hours and minutes together: "-0330" is -12600 seconds.
  return sign == '-' ? -offset : offset;
}

// A time as whole seconds and the nanoseconds after them (0 to 999,999,999):
// 64 bits of seconds hold any date that can be typed.
struct WideTime {
  sys_seconds seconds;
  std::int64_t nanos = 0;
  // Compares seconds first, then nanos; that is the order of time only while nanos stays within 0
  // to 999,999,999.
  auto operator<=>(const WideTime&) const = default;
};

WideTime wide(UtcTime time) {
  // floor, not a truncating cast, keeps the remainder from going negative: one nanosecond before
  // the epoch is second -1 with 999,999,999 nanos.
  const auto seconds = floor<std::chrono::seconds>(time);
  return {seconds, (time - seconds).count()};
}

TimeInput within_range(WideTime t) {
  // 128 bits hold any 64-bit count of seconds times a billion, so the comparison below sees the
  // true value, not a wrapped one. Both ends of the 64-bit span still count as Within.
  const __int128 nanos =
      static_cast<__int128>(t.seconds.time_since_epoch().count()) * 1'000'000'000 + t.nanos;
  if (nanos < std::numeric_limits<std::int64_t>::min())
    return {UtcTime::min(), TimeInput::Range::BeforeAll};
  if (nanos > std::numeric_limits<std::int64_t>::max())
    return {UtcTime::max(), TimeInput::Range::AfterAll};
  return {UtcTime(nanoseconds(static_cast<std::int64_t>(nanos))), TimeInput::Range::Within};
}

}  // namespace

// `nanos` must be below 1,000,000,000. 120,000,000 divides by a million, so it becomes 120 in 3
// digits: ".120".
void append_second_fraction(std::string& out, std::uint32_t nanos) {
  if (nanos == 0) return;
  std::uint32_t value = nanos;
  int digits = 9;
  if (nanos % 1'000'000 == 0) {
    value = nanos / 1'000'000;
    digits = 3;
  } else if (nanos % 1'000 == 0) {
    value = nanos / 1'000;
    digits = 6;
  }
  // Written by hand: this runs once per line when copying or saving millions.
  char buf[10];
  buf[0] = '.';
  // Fills from the right, so leading zeros appear by themselves: 5,000,000 gives ".005".
  for (int i = digits; i >= 1; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(digits) + 1);
}

std::int64_t local_utc_offset(sys_seconds time) {
  const std::time_t t = time.time_since_epoch().count();
  std::tm tm{};
  // A time the library cannot convert is treated as having no offset, that is, as UTC.
  if (!::localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

sys_seconds from_zone_time(local_seconds wall, TimeZoneChoice zone) {
  const sys_seconds naive(wall.time_since_epoch());
  if (zone == TimeZoneChoice::Utc) return naive;
  // A zone changes its offset at most once within a day around the time: the
  // offsets half a day either side are the only candidates.
  const std::int64_t before = local_utc_offset(naive - hours(12));
  const std::int64_t after = local_utc_offset(naive + hours(12));
  std::optional<sys_seconds> best;
  for (std::int64_t offset : {before, after}) {
    const sys_seconds t = naive - seconds(offset);
    // A candidate counts only if its offset really holds at the instant it gives. When clocks go
    // back from +02:00 to +01:00 at 01:00 UTC, wall 02:30 fits both 00:30 and 01:30 UTC, and the
    // earlier wins.
    if (local_utc_offset(t) == offset && (!best || t < *best)) best = t;
  }
  if (best) return *best;
  // Skipped by a change: the wall time read with the offset before the change
  // lies after it, read with the one after lies before it; the change lies
  // between, and is the first moment whose wall time is not earlier.
  sys_seconds low = naive - seconds(std::max(before, after));
  sys_seconds high = naive - seconds(std::min(before, after));
  // `low` keeps the offset from before the change and `high` the one after. For wall 02:30 skipped
  // by a jump from +01:00 to +02:00 at 01:00 UTC, they start at 00:30 and 01:30 UTC and close in
  // until `high` is 01:00:00.
  while (high - low > seconds(1)) {
    const sys_seconds mid = low + (high - low) / 2;
    if (local_utc_offset(mid) == local_utc_offset(low))
      low = mid;
    else
      high = mid;
  }
  return high;
}

std::string zone_suffix(UtcTime time, TimeZoneChoice zone) {
  if (zone == TimeZoneChoice::Utc) return "Z";
  return offset_text(local_utc_offset(floor<seconds>(time)));
}

std::string format_zone_time(UtcTime time, TimeZoneChoice zone) {
  const auto wall = wall_clock(time, zone);
  // Flooring to the day keeps the time of day from going negative for dates before 1970.
  const auto day = floor<days>(wall);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> tod(wall - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  append_second_fraction(out, static_cast<std::uint32_t>(tod.subseconds().count()));
  return out;
}

std::string format_shown_time(UtcTime time, TimeZoneChoice zone) {
  std::string out = format_zone_time(time, zone);
  out += zone == TimeZoneChoice::Utc ? " UTC" : " " + zone_suffix(time, zone);
  return out;
}

std::string format_copied_time(UtcTime time, TimeZoneChoice zone) {
  return format_zone_time(time, zone) + zone_suffix(time, zone);
}

std::string format_age(UtcTime time, UtcTime now) {
  const bool future = time > now;
  // Measured as a positive span either way, so floor drops the part second towards zero for past
  // and future alike.
  auto left = floor<seconds>(future ? time - now : now - time);
  std::string text;
  auto part = [&](std::int64_t value, const char* unit) {
    if (!text.empty()) text += ' ';
    text += fmt::format("{} {}", value, unit);
  };
  const auto d = floor<days>(left);
  const auto h = floor<hours>(left - d);
  const auto m = floor<minutes>(left - d - h);
  const auto s = left - d - h - m;
  // The largest unit that is not zero picks the pair, and its second part shows even when zero:
  // 3,600 s is "1 h 0 min". Smaller parts are cut, not rounded.
  if (d.count() > 0) {
    part(d.count(), "d");
    part(h.count(), "h");
  } else if (h.count() > 0) {
    part(h.count(), "h");
    part(m.count(), "min");
  } else if (m.count() > 0) {
    part(m.count(), "min");
    part(s.count(), "s");
  } else {
    part(s.count(), "s");
  }
  return future ? "in " + text : text + " ago";
}

std::expected<TimeInput, std::string> parse_time_input(std::string_view text, UtcTime now,
                                                       TimeZoneChoice zone) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::unexpected("Type a time, such as 14:05 or -15m");
  Reader in{text};

  if (in.take('-')) {
    // A relative time: a whole number and a unit.
    std::int64_t amount = 0;
    int count = 0;
    // Stopping at nine digits keeps the sums in range; a tenth digit falls into the unit and is
    // reported as unknown.
    while (is_ascii_digit(in.peek()) && count < 9) {
      amount = amount * 10 + (in.peek() - '0');
      ++in.at;
      ++count;
    }
    if (count == 0) return std::unexpected("Expected a number after '-', such as -15m");
    const std::string_view unit = text.substr(in.at);
    // In seconds: 999,999,999 days are far more nanoseconds than 64 bits hold.
    seconds span;
    if (unit == "s")
      span = seconds(amount);
    else if (unit == "m" || unit == "min")
      span = minutes(amount);
    else if (unit == "h")
      span = hours(amount);
    else if (unit == "d")
      span = days(amount);
    else
      return std::unexpected(fmt::format("Unknown unit \"{}\": use s, m, h or d, such as -15m",
                                         capped_name(unit, kQuotedBytes)));
    const WideTime from = wide(now);
    // The fraction of `now` is kept, as the span is in whole seconds.
    return within_range({from.seconds - span, from.nanos});
  }

  // The fifth character decides: "2026-12-15" has '-' there, while "14:05" has a digit.
  const bool has_date = text.size() >= 5 && text[4] == '-';
  local_days day{};
  if (has_date) {
    auto y = in.digits(4);
    std::optional<int> mo, d;
    if (y && in.take('-')) mo = in.digits(2);
    if (mo && in.take('-')) d = in.digits(2);
    if (!d) return std::unexpected("Expected a date such as 2026-12-15");
    const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)),
                             std::chrono::day(static_cast<unsigned>(*d))};
    // Catches days the month lacks, such as 2026-02-30. Exactly ten bytes have been read by now,
    // which are the ones quoted.
    if (!ymd.ok()) return std::unexpected(fmt::format("{} is not a date", text.substr(0, 10)));
    day = local_days(ymd);
    if (!in.take(' ') && !in.take('T') && !in.take('t'))
      return std::unexpected("Expected a time of day after the date, such as 2026-12-15 14:05");
  }
  auto clock = read_clock(in);
  if (!clock) {
    std::string message = clock.error();
    // read_clock words its errors in lower case; here they start a sentence.
    message[0] = to_ascii_upper(message[0]);
    return std::unexpected(message);
  }
  auto offset = read_zone(in);
  if (!offset) return std::unexpected("Not a time zone: " + offset.error());
  if (!in.done())
    return std::unexpected(fmt::format("Unexpected \"{}\" after the time",
                                       capped_name(text.substr(in.at), kQuotedBytes)));
  if (*offset && !has_date) return std::unexpected("A time with a zone needs its date as well");

  // In seconds until the end: the years 0 to 9999 lie far outside 64 bits of nanoseconds.
  const seconds time_of_day = hours(clock->hour) + minutes(clock->minute) + seconds(clock->second);
  if (*offset) {
    const sys_seconds wall(day.time_since_epoch() + time_of_day);
    // An offset is east of UTC, so it is subtracted: 10:00+01:00 is 09:00 UTC.
    return within_range({wall - **offset, clock->nanos});
  }
  auto at = [&](local_days d) {
    return WideTime{from_zone_time(local_seconds(d.time_since_epoch()) + time_of_day, zone),
                    clock->nanos};
  };
  if (has_date) return within_range(at(day));
  // A time of day alone: today's in the zone, else yesterday's when today's is to come.
  const local_days today = floor<days>(wall_clock(now, zone));
  const WideTime candidate = at(today);
  // At 10:00, "14:05" means yesterday's, while a time equal to `now` stays today's. Going back a
  // calendar day before converting, not 24 hours after, keeps the typed wall time across a clock
  // change.
  return within_range(candidate <= wide(now) ? candidate : at(today - days(1)));
}

}  // namespace tarnwick
