/*
 * Checks the reading of times a user types and the text in which times and ages are shown and
 * copied. Tests that depend on local time first fix the process's zone with ZoneScope, and all of
 * them use a fixed current time, so the results depend neither on the machine's zone nor on its
 * clock. Expected instants are written in RFC 3339 and read by at(), which relies on the parser
 * from base/date_time.h. Copied text is also fed back to the input parser, which ties the two
 * halves together.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/date_time.h"

namespace tarnwick {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The machine's zone for one test: one that changes for daylight saving.
class ZoneScope {
 public:
  // Copies the old TZ before overwriting it, then calls tzset so that the C library takes up the
  // new zone. The change applies to the whole process, not just to this object.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts the old zone back and calls tzset again; otherwise later tests in the same process would
  // run in this one.
  ~ZoneScope() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty if TZ was not set, in which case the destructor removes the variable instead of setting
  // it to an empty text.
  std::optional<std::string> previous_;
};

// Reads an expected instant. Text that does not parse marks the test as failed but still returns a
// value, the epoch, because GoogleTest's fatal ASSERT cannot be used in a function that returns
// one.
UtcTime at(std::string_view rfc3339) {
  auto nanos = parse_rfc3339_nanos(rfc3339);
  EXPECT_TRUE(nanos.has_value()) << rfc3339;
  return UtcTime(nanoseconds(nanos.value_or(0)));
}

// Each row sets exactly one of expected and message. A null expected selects the error branch,
// which then needs the message.
struct ParseCase {
  const char* input;
  TimeZoneChoice zone;
  const char* expected;  // RFC 3339 in UTC; null: an error
  const char* message;   // the error's text, when one
};

TEST(TimeInput, EveryFormZonesRelativeTimesDaylightSavingAndErrors) {
  ZoneScope berlin("Europe/Berlin");
  // 16:00 in Berlin (winter, +01:00).
  const UtcTime now = at("2026-12-15T15:00:00.000000000Z");
  constexpr auto L = TimeZoneChoice::Local;
  constexpr auto U = TimeZoneChoice::Utc;
  // The daylight saving rows can be worked out from the offsets. On 2026-10-25, 02:30 occurs twice
  // and the first is still at +02:00, giving 00:30 UTC; 03:00 occurs once, at +01:00, giving 02:00
  // UTC. On 2026-03-29 the skipped 02:30 and the real 03:00 both give 01:00 UTC.
  const ParseCase cases[] = {
      // Times of day: today's, or yesterday's when today's has not come yet.
      {"14:05", L, "2026-12-15T13:05:00.000000000Z", nullptr},
      {"14:05", U, "2026-12-15T14:05:00.000000000Z", nullptr},
      {" 14:05:30 ", L, "2026-12-15T13:05:30.000000000Z", nullptr},
      {"14:05:30.250", L, "2026-12-15T13:05:30.250000000Z", nullptr},
      {"14:05:30.123456789", U, "2026-12-15T14:05:30.123456789Z", nullptr},
      {"16:30", L, "2026-12-14T15:30:00.000000000Z", nullptr},
      {"15:30", U, "2026-12-14T15:30:00.000000000Z", nullptr},
      // With a date; summer time in July.
      {"2026-12-15 14:05", L, "2026-12-15T13:05:00.000000000Z", nullptr},
      {"2026-12-15 14:05", U, "2026-12-15T14:05:00.000000000Z", nullptr},
      {"2026-07-01T12:00:01.5", L, "2026-07-01T10:00:01.500000000Z", nullptr},
      // RFC 3339: the zone it names wins over the chosen one.
      {"2026-12-15T14:05:30.250Z", L, "2026-12-15T14:05:30.250000000Z", nullptr},
      {"2026-12-15T14:05:30+01:00", U, "2026-12-15T13:05:30.000000000Z", nullptr},
      {"2026-12-15 14:05:30.5-03:30", L, "2026-12-15T17:35:30.500000000Z", nullptr},
      // What this program copies reads back.
      {"2026-12-15 14:05:30.250+01:00", U, "2026-12-15T13:05:30.250000000Z", nullptr},
      // Relative to now.
      {"-15m", L, "2026-12-15T14:45:00.000000000Z", nullptr},
      {"-2h", U, "2026-12-15T13:00:00.000000000Z", nullptr},
      {"-30s", L, "2026-12-15T14:59:30.000000000Z", nullptr},
      {"-1d", L, "2026-12-14T15:00:00.000000000Z", nullptr},
      // 2026-03-29 02:00 CET jumps to 03:00 CEST (01:00 UTC): a skipped time
      // is the jump; 2026-10-25 03:00 CEST goes back to 02:00 CET (01:00 UTC):
      // a repeated time is its first occurrence.
      {"2026-03-29 02:30", L, "2026-03-29T01:00:00.000000000Z", nullptr},
      {"2026-03-29 01:59:59", L, "2026-03-29T00:59:59.000000000Z", nullptr},
      {"2026-03-29 03:00", L, "2026-03-29T01:00:00.000000000Z", nullptr},
      {"2026-10-25 02:30", L, "2026-10-25T00:30:00.000000000Z", nullptr},
      {"2026-10-25 03:00", L, "2026-10-25T02:00:00.000000000Z", nullptr},
      {"2026-10-25 01:59", L, "2026-10-24T23:59:00.000000000Z", nullptr},
      // What cannot be read says why.
      {"", L, nullptr, "Type a time, such as 14:05 or -15m"},
      {"noon", L, nullptr, "Expected a time of day such as 14:05"},
      {"14", L, nullptr, "Expected a time of day such as 14:05"},
      {"25:00", L, nullptr, "Hour 25 is out of range"},
      {"14:60", L, nullptr, "Minute 60 is out of range"},
      {"14:05:61", L, nullptr, "Second 61 is out of range"},
      {"14:5", L, nullptr, "Expected two digits of minutes after the colon"},
      {"14:05:30.", L, nullptr, "Expected digits after the decimal point"},
      {"14:05:30.1234567890", L, nullptr, "More than 9 digits of a second"},
      {"2026-02-30 10:00", L, nullptr, "2026-02-30 is not a date"},
      {"2026-12 10:00", L, nullptr, "Expected a date such as 2026-12-15"},
      {"2026-12-15", L, nullptr, "Expected a time of day after the date, such as 2026-12-15 14:05"},
      {"14:05 tomorrow", L, nullptr, "Unexpected \" tomorrow\" after the time"},
      {"14:05+01:00", L, nullptr, "A time with a zone needs its date as well"},
      {"2026-12-15T14:05+1", L, nullptr, "Not a time zone: expected an offset such as +01:00"},
      {"-15x", L, nullptr, "Unknown unit \"x\": use s, m, h or d, such as -15m"},
      {"-m", L, nullptr, "Expected a number after '-', such as -15m"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_time_input(c.input, now, c.zone);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      // Compares the whole result, so the range must also be the one a TimeInput has by default.
      EXPECT_EQ(*got, TimeInput{at(c.expected)});
    } else {
      ASSERT_FALSE(got.has_value());
      // The wording is compared in full, so changing an error text means changing its row here.
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

TEST(TimeText, ShownAndCopiedTimesStateTheirZone) {
  // A zone with a half-hour offset shows that the minutes are shifted and printed too: 14:05 UTC
  // becomes 10:35.
  ZoneScope st_johns("America/St_Johns");  // -03:30 in winter, -02:30 in summer
  const UtcTime winter = at("2026-12-15T14:05:30.250000000Z");
  // 1000 ns, a single microsecond, to show that small fractions are not lost.
  const UtcTime summer = at("2026-07-01T12:00:00.000001000Z");
  EXPECT_EQ(format_shown_time(winter, TimeZoneChoice::Utc), "2026-12-15 14:05:30.250 UTC");
  EXPECT_EQ(format_shown_time(winter, TimeZoneChoice::Local), "2026-12-15 10:35:30.250 -03:30");
  // The fraction is as long as it needs to be, in groups of three digits: three for 250 ms, six
  // for one microsecond.
  EXPECT_EQ(format_shown_time(summer, TimeZoneChoice::Local), "2026-07-01 09:30:00.000001 -02:30");
  // The copied form puts the zone directly after the time, with Z for UTC, a form parse_time_input
  // accepts.
  EXPECT_EQ(format_copied_time(winter, TimeZoneChoice::Utc), "2026-12-15 14:05:30.250Z");
  EXPECT_EQ(format_copied_time(winter, TimeZoneChoice::Local), "2026-12-15 10:35:30.250-03:30");
  // Across midnight the date is the zone's.
  EXPECT_EQ(format_zone_time(at("2026-12-16T01:00:00.000000000Z"), TimeZoneChoice::Local),
            "2026-12-15 21:30:00");
  // Copied text reads back as the same instant.
  for (UtcTime t : {winter, summer})
    for (TimeZoneChoice zone : {TimeZoneChoice::Utc, TimeZoneChoice::Local})
      EXPECT_EQ(parse_time_input(format_copied_time(t, zone), winter, TimeZoneChoice::Utc),
                TimeInput{t});
}

// Dates far outside 64 bits of nanoseconds read as the nearer end of the span
// with their side, never wrapped around; times just inside it stay exact.
TEST(TimeInput, TimesBeyondTheSpanOfALinesTimeAreTheNearerEnd) {
  ZoneScope berlin("Europe/Berlin");
  const UtcTime now = at("2026-12-15T15:00:00.000000000Z");
  constexpr auto L = TimeZoneChoice::Local;
  constexpr auto U = TimeZoneChoice::Utc;
  using R = TimeInput::Range;
  const UtcTime first = UtcTime::min();  // 1677-09-21 00:12:43.145224192 UTC
  const UtcTime last = UtcTime::max();   // 2262-04-11 23:47:16.854775807 UTC
  // The time alone cannot tell the last instant itself from a later one, as both give the same
  // value; range makes the difference.
  struct Case {
    const char* input;
    TimeZoneChoice zone;
    UtcTime time;
    R range;
  };
  // The zone is applied before the limits are checked. 23:47:17 on the last day is past the end in
  // UTC, but in Berlin, at +02:00, it is 21:47:17 UTC and well inside. In the last row 106752 days
  // are 9,223,372,800 s, about 763 s more than 64-bit nanoseconds hold, although the resulting
  // date fits.
  const Case cases[] = {
      {"2262-04-11 23:47:16.854775807", U, last, R::Within},
      {"2262-04-11 23:47:16.854775808", U, last, R::AfterAll},
      {"2262-04-12T00:47:16.854775807+01:00", L, last, R::Within},
      {"2262-04-11 23:47:17", U, last, R::AfterAll},
      {"2262-04-11 23:47:17", L, at("2262-04-11T21:47:17.000000000Z"), R::Within},
      {"1677-09-21 00:12:43.145224192", U, first, R::Within},
      {"1677-09-21 00:12:43.145224191", U, first, R::BeforeAll},
      {"1677-09-20T22:12:43.145224192-02:00", U, first, R::Within},
      {"9999-12-31 23:59:59", U, last, R::AfterAll},
      {"9999-12-31 23:59:59", L, last, R::AfterAll},
      {"0000-01-01 00:00", U, first, R::BeforeAll},
      {"0000-02-29 12:00", L, first, R::BeforeAll},
      {"-999999999d", U, first, R::BeforeAll},
      {"-999999999s", U, at("1995-04-08T13:13:21.000000000Z"), R::Within},
      // More nanoseconds than 64 bits hold, yet a time they can: 1734.
      {"-106752d", U, UtcTime(sys_days(year(1734) / September / 5) + hours(15)), R::Within},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_time_input(c.input, now, c.zone);
    // A time outside the span is still a successful reading, not an error.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->range, c.range);
    EXPECT_EQ(got->time, c.time);
  }
}

TEST(TimeText, AgeNamesTheTwoLargestUnits) {
  const UtcTime now = at("2026-12-15T15:00:00.000000000Z");
  EXPECT_EQ(format_age(now, now), "0 s ago");
  // Parts of a second are cut off, and an age under a minute has just one unit.
  EXPECT_EQ(format_age(now - 12s - 400ms, now), "12 s ago");
  EXPECT_EQ(format_age(now - 3min - 12s, now), "3 min 12 s ago");
  // The 7 s are dropped, not rounded, since hours and minutes already fill the two places.
  EXPECT_EQ(format_age(now - 2h - 5min - 7s, now), "2 h 5 min ago");
  EXPECT_EQ(format_age(now - days(4) - 3h, now), "4 d 3 h ago");
  // A time later than now is worded as lying ahead, not as a negative age.
  EXPECT_EQ(format_age(now + 12s, now), "in 12 s");
}

}  // namespace
}  // namespace tarnwick
