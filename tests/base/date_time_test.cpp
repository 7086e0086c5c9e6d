#include "base/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace tarnwick {
namespace {

// Nanoseconds of a UTC date and time, for expectations.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s, std::int64_t nanos = 0) {
  return *civil_to_nanos(y, mo, d, (h * 3600LL + mi * 60 + s) * 1'000'000'000 + nanos);
}

TEST(DateTimePrefix, RejectsWhatIsNotADateAndTime) {
  for (const char* text :
       {"2024-13-01 10:00:00", "2024-02-30 10:00:00", "2024-01-15 24:00:00", "2024-01-15 10:00:001",
        "2024-01-15_10:00:00", "24-01-15 10:00:00", "2024-01-15 10:00", "9999999-01-01 10:00:00"})
    EXPECT_FALSE(parse_datetime_prefix(text)) << text;
  // Years past 2262 do not fit nanoseconds.
  EXPECT_FALSE(parse_datetime_prefix("2300-01-01T00:00:00Z"));
  const auto leap = parse_datetime_prefix("2016-12-31T23:59:60Z rest");
  ASSERT_TRUE(leap);
  EXPECT_EQ(leap->length, 20u);
}

// Fractions of every length, with a non-digit at every place of the first
// eight (which are read at once): the digits before it count, to nine places.
TEST(DateTimePrefix, FractionsOfAnyLengthCountToNinePlaces) {
  const std::string digits = "987654321012";
  for (std::size_t length = 1; length <= digits.size(); ++length) {
    for (std::size_t bad = 0; bad <= 8; ++bad) {
      std::string fraction = digits.substr(0, length);
      // Just past '9', just below '0', and far from both.
      if (bad < fraction.size()) fraction[bad] = ":/x"[bad % 3];
      const std::string text = "2024-01-15T10:00:00." + fraction + "Z rest";
      SCOPED_TRACE(text);
      std::int64_t nanos = 0;
      std::size_t taken = 0;
      while (taken < fraction.size() && is_ascii_digit(fraction[taken])) ++taken;
      for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < taken ? fraction[i] - '0' : 0);
      const auto stamp = parse_datetime_prefix(text);
      if (taken == 0) {
        // "10:00:00.:": the time ends before the dot.
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->nanos, utc(2024, 1, 15, 10, 0, 0));
        EXPECT_EQ(stamp->length, 19u);
        continue;
      }
      ASSERT_TRUE(stamp);
      EXPECT_EQ(stamp->nanos, utc(2024, 1, 15, 10, 0, 0, nanos));
      EXPECT_EQ(stamp->has_zone, taken == fraction.size());
    }
  }
}

// kubectl's layout ("...T23:59:59.123456789Z") is read eight bytes at a time;
// with "+00:00" for its "Z" the same text takes the byte-wise reading. With
// any byte of the date and time changed, both must read the same.
TEST(DateTimePrefix, KubectlLayoutReadsAsTheGeneralLayoutDoes) {
  const std::string stamp = "2024-02-29T23:59:59.123456789";
  std::size_t parsed = 0;
  for (std::size_t at = 0; at < stamp.size(); ++at) {
    for (const char c : std::string("0169/:x-T. \xff", 13)) {
      std::string changed = stamp;
      changed[at] = c;
      const std::string zulu = changed + "Z rest", offset = changed + "+00:00 rest";
      SCOPED_TRACE(zulu);
      const auto fast = parse_datetime_prefix(zulu);
      const auto general = parse_datetime_prefix(offset);
      ASSERT_EQ(fast.has_value(), general.has_value());
      if (!fast) continue;
      ++parsed;
      EXPECT_EQ(fast->nanos, general->nanos);
      EXPECT_EQ(fast->has_zone, general->has_zone);
      EXPECT_EQ(fast->t_separator, general->t_separator);
      // The zone's own length differs: "Z" against "+00:00".
      EXPECT_EQ(fast->length + (fast->has_zone ? 5 : 0), general->length);
    }
  }
  // Digits that keep a real date and time, and fractions cut short, do parse.
  EXPECT_GT(parsed, 50u);
  // A digit right after the zone is no timestamp in either reading.
  EXPECT_FALSE(parse_datetime_prefix(stamp + "Z1"));
  EXPECT_EQ(parse_datetime_prefix(stamp + "Z")->length, 30u);
}

// The calendar is computed by hand; std::chrono is the reference, for every
// day of five thousand years and the days that are none.
TEST(CivilDates, AgreeWithTheStandardCalendar) {
  using namespace std::chrono;
  const std::int64_t day = 86'400'000'000'000;
  for (int y = -1000; y <= 3999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 0; d <= 32; ++d) {
        const year_month_day date{year(y), month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
        const auto got = civil_to_nanos(y, m, d, 5);
        if (!date.ok()) {
          ASSERT_FALSE(got) << y << "-" << m << "-" << d;
          continue;
        }
        const std::int64_t days = sys_days(date).time_since_epoch().count();
        if (days > 106'000 || days < -106'000) continue;  // beyond nanoseconds
        ASSERT_EQ(got, days * day + 5) << y << "-" << m << "-" << d;
      }
    }
  }
  EXPECT_FALSE(civil_to_nanos(2024, 0, 1, 0));
  EXPECT_FALSE(civil_to_nanos(2024, 13, 1, 0));
  EXPECT_FALSE(civil_to_nanos(40000, 1, 1, 0));
  EXPECT_FALSE(civil_to_nanos(2300, 1, 1, 0));  // does not fit nanoseconds
}

// The kubelet's prefix: 0 to 9 fraction digits (older kubelets drop trailing
// zeros), 'Z' or an offset, then one space. Every caller reads lines with it.
TEST(KubeletPrefix, EveryFractionWidthAndZone) {
  const std::string digits = "123456789";
  for (std::size_t width = 0; width <= 9; ++width) {
    for (const auto& [zone, offset_seconds] : std::vector<std::pair<std::string, int>>{
             {"Z", 0}, {"+02:00", 7200}, {"-05:30", -19800}, {"+00:00", 0}, {"-23:59", -86340}}) {
      const std::string fraction = width == 0 ? "" : "." + digits.substr(0, width);
      const std::string line = "2024-02-29T23:59:59" + fraction + zone + " hello world";
      SCOPED_TRACE(line);
      std::int64_t nanos = 0;
      for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < width ? digits[i] - '0' : 0);
      const auto got = parse_kubelet_prefix(line);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->time_nanos,
                utc(2024, 2, 29, 23, 59, 59, nanos) - offset_seconds * 1'000'000'000LL);
      EXPECT_EQ(got->content, "hello world");
    }
  }
  // Only the one space is taken; the rest, spaces and all, is the content.
  EXPECT_EQ(parse_kubelet_prefix("2024-01-01T00:00:00.5Z ")->content, "");
  EXPECT_EQ(parse_kubelet_prefix("2024-01-01T00:00:00Z   indented")->content, "  indented");
  EXPECT_EQ(parse_kubelet_prefix("2016-12-31T23:59:60Z leap")->time_nanos,
            utc(2017, 1, 1, 0, 0, 0));
  EXPECT_EQ(parse_kubelet_prefix("1969-12-31T23:59:59.999999999Z x")->time_nanos, -1);
}

TEST(KubeletPrefix, RefusesWhatIsNoPrefix) {
  using enum KubeletPrefixError;
  const std::vector<std::pair<std::string, KubeletPrefixError>> cases = {
      {"2024-01-01T00:00:00.123456789Zhello", NoPrefix},    // no space
      {"2024-01-01T00:00:00.123456789Z", NoPrefix},         // nothing after the zone
      {"2024-01-01T00:00:00.123456789Z\thello", NoPrefix},  // a tab is no space
      {"2024-01-01T00:00:00.1234567890Z ten", NoPrefix},
      {"2024-01-01T00:00:00.Z dot alone", NoPrefix},
      {"2024-01-01T00:00:00,5Z comma", NoPrefix},
      {"2024-01-01T00:00:00 no zone", NoPrefix},
      {"2024-01-01T00:00:00.5z lower z", NoPrefix},
      {"2024-01-01t00:00:00.5Z lower t", NoPrefix},
      {"2024-01-01 00:00:00.5Z space for T", NoPrefix},
      {"2024-01-01T00:00:00+0200 offset without colon", NoPrefix},
      {"2024-01-01T00:00:00+02 short offset", NoPrefix},
      {"2024-0a-01T00:00:00Z letter", NoPrefix},
      {"2024-01-01T0x:00:00.123456789Z letter", NoPrefix},
      {"2024-01-01T00:00:00.12345678xZ letter in the fraction", NoPrefix},
      {"24-01-01T00:00:00Z short year", NoPrefix},
      {"x2024-01-01T00:00:00Z before", NoPrefix},
      {"2024-01-01T00:00", NoPrefix},  // truncated
      {"2024-01-01T00:00:00.12", NoPrefix},
      {"2024-01-01T00:00:00+02:0", NoPrefix},
      {"", NoPrefix},
      {"2024-13-01T00:00:00.123456789Z month", BadTime},
      {"2024-00-01T00:00:00Z month", BadTime},
      {"2024-01-32T00:00:00.5Z day", BadTime},
      {"2023-02-29T00:00:00.123456789Z not a leap year", BadTime},
      {"2024-01-00T00:00:00Z day", BadTime},
      {"2024-01-01T24:00:00.123456789Z hour", BadTime},
      {"2024-01-01T23:60:00Z minute", BadTime},
      {"2024-01-01T23:59:61.5Z second", BadTime},
      {"2024-01-01T00:00:00+24:00 offset hour", BadTime},
      {"2024-01-01T00:00:00-01:60 offset minute", BadTime},
      {"2263-01-01T00:00:00.000000000Z past 64-bit nanoseconds", BadTime},
      {"1600-01-01T00:00:00Z before them", BadTime},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    const auto got = parse_kubelet_prefix(line);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
}

// Nine digits and 'Z' are read eight bytes at a time; with "+00:00" for the
// 'Z' the same text takes the byte-wise reading. With any byte of the date and
// time changed, both must agree.
TEST(KubeletPrefix, NineDigitLayoutReadsAsTheByteWiseReadingDoes) {
  const std::string stamp = "2024-02-29T23:59:59.123456789";
  std::size_t parsed = 0;
  for (std::size_t at = 0; at < stamp.size(); ++at) {
    for (const char c : std::string("0123469/:x-T. \xff", 16)) {
      std::string changed = stamp;
      changed[at] = c;
      SCOPED_TRACE(changed);
      const std::string zulu = changed + "Z rest", offset = changed + "+00:00 rest";
      const auto fast = parse_kubelet_prefix(zulu);
      const auto general = parse_kubelet_prefix(offset);
      ASSERT_EQ(fast.has_value(), general.has_value());
      if (!fast) {
        EXPECT_EQ(fast.error(), general.error());
        continue;
      }
      ++parsed;
      EXPECT_EQ(fast->time_nanos, general->time_nanos);
      EXPECT_EQ(fast->content, "rest");
    }
  }
  EXPECT_GT(parsed, 50u);
}

TEST(Rfc3339, ParsesTheWholeTextAndFormatsWholeSeconds) {
  using namespace std::chrono_literals;
  const UtcTime base = UtcTime(std::chrono::nanoseconds(utc(2024, 5, 1, 10, 0, 0)));
  EXPECT_EQ(parse_rfc3339("2024-05-01T10:00:00Z"), base);
  EXPECT_EQ(parse_rfc3339("2024-05-01t10:00:00.5z"), base + 500ms);
  EXPECT_EQ(parse_rfc3339("2024-05-01T10:00:00.1234567891Z"), base + 123456789ns);
  EXPECT_EQ(parse_rfc3339("2024-05-01T12:30:00+02:30"), base);
  // The API's zero time and its far end lie beyond nanoseconds: clamped.
  EXPECT_EQ(parse_rfc3339("0001-01-01T00:00:00Z"), UtcTime::min());
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59Z"), UtcTime::max());
  EXPECT_FALSE(parse_rfc3339_nanos("0001-01-01T00:00:00Z"));
  EXPECT_EQ(parse_rfc3339_nanos("1970-01-01T00:00:01.000000001Z"), 1'000'000'001);
  for (const char* text :
       {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z ", "2024-05-01 10:00:00Z",
        "2024-05-01T10:00:00.Z", "2024-02-30T10:00:00Z", "2024-05-01T10:00:00+2:00", ""}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
    EXPECT_FALSE(parse_rfc3339_nanos(text)) << text;
  }
  EXPECT_EQ(format_rfc3339_seconds(base + 999ms), "2024-05-01T10:00:00Z");
  EXPECT_EQ(format_rfc3339_seconds(UtcTime(-1ns)), "1969-12-31T23:59:59Z");
  const auto back = parse_rfc3339(format_rfc3339_seconds(base));
  EXPECT_EQ(back, base);
}

TEST(HttpDate, TheFixedFormOnly) {
  // 1994-11-06T08:49:37Z
  EXPECT_EQ(parse_http_date_nanos("Sun, 06 Nov 1994 08:49:37 GMT"), 784'111'777'000'000'000);
  EXPECT_EQ(parse_http_date_nanos("Fri, 01 Mar 2024 10:00:01 GMT"), 1'709'287'201'000'000'000);
  for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Nox 1994 08:49:37 GMT", "Sun, 06 anF 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 24:49:37 GMT", "Sun, 0x Nov 1994 08:49:37 GMT"})
    EXPECT_FALSE(parse_http_date_nanos(bad)) << bad;
}

}  // namespace
}  // namespace tarnwick
