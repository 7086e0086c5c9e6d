#include "files/line_formats.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "files/timestamps.h"

namespace tarnwick {
namespace {

// Nanoseconds of a UTC date and time, for expectations.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s, std::int64_t nanos = 0) {
  return *civil_to_nanos(y, mo, d, (h * 3600LL + mi * 60 + s) * 1'000'000'000 + nanos);
}

// The file's last change, for dates without a year: 2024-03-10.
const std::int64_t kReference = utc(2024, 3, 10, 12, 0, 0);

struct Expected {
  std::optional<std::int64_t> time;
  std::string content;
  std::string pod = {};
  std::string container = {};
};

struct FormatCase {
  std::string name;
  std::vector<std::string> lines;
  LineFormat kind;
  SavedColumns columns;
  std::vector<Expected> expected;  // one per line
};

class FormatSamples : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSamples, AreRecognisedAndSplit) {
  const FormatCase& c = GetParam();
  std::vector<std::string_view> views(c.lines.begin(), c.lines.end());
  const FileFormat format = recognise_file_format(views, kReference);
  ASSERT_EQ(format.kind, c.kind) << describe_format(format);
  if (c.kind == LineFormat::Saved) {
    EXPECT_EQ(format.columns, c.columns);
  }
  ASSERT_EQ(c.expected.size(), c.lines.size());
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    const FileLine line = split_file_line(format, c.lines[i]);
    const Expected& e = c.expected[i];
    EXPECT_EQ(line.time, e.time) << "line " << i << ": " << c.lines[i];
    EXPECT_EQ(line.content, e.content) << "line " << i;
    EXPECT_EQ(line.pod, e.pod) << "line " << i;
    EXPECT_EQ(line.container, e.container) << "line " << i;
  }
}

const std::int64_t k1000 = utc(2024, 1, 15, 10, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Files, FormatSamples,
    ::testing::Values(
        FormatCase{"kubectl_timestamps",
                   {"2024-01-15T10:00:00.123456789Z GET /a 200", "2024-01-15T10:00:01Z started",
                    "\tat com.example.Main(Main.java:10)", "2024-01-15T10:00:02.5Z "},
                   LineFormat::Kubectl,
                   {},
                   {{k1000 + 123'456'789, "GET /a 200"},
                    {k1000 + 1'000'000'000, "started"},
                    {std::nullopt, "\tat com.example.Main(Main.java:10)"},
                    {k1000 + 2'500'000'000, ""}}},
        // Zones are turned into UTC: the second line is the earliest.
        FormatCase{
            "mixed_zones",
            {"2024-01-15T12:00:00+02:00 from Berlin", "2024-01-15T04:30:00-05:00 from Boston",
             "2024-01-15T10:00:00.250Z from London"},
            LineFormat::Kubectl,
            {},
            {{k1000, "from Berlin"},
             {k1000 - 30LL * 60 * 1'000'000'000, "from Boston"},
             {k1000 + 250'000'000, "from London"}}},
        // A timestamp written by the program itself stays in the text.
        FormatCase{"date_and_time_prefix",
                   {"2024-01-15 10:00:00,125 INFO app: ready", "2024-01-15 10:00:00.5 WARN slow",
                    "Traceback (most recent call last):", "2024-01-15T10:00:01 no zone is UTC",
                    "2024-01-15 11:00:02+0100 with a zone"},
                   LineFormat::TimestampPrefix,
                   {},
                   {{k1000 + 125'000'000, "2024-01-15 10:00:00,125 INFO app: ready"},
                    {k1000 + 500'000'000, "2024-01-15 10:00:00.5 WARN slow"},
                    {std::nullopt, "Traceback (most recent call last):"},
                    {k1000 + 1'000'000'000, "2024-01-15T10:00:01 no zone is UTC"},
                    {k1000 + 2'000'000'000, "2024-01-15 11:00:02+0100 with a zone"}}},
        // klog and syslog name no year: the latest that is not after the file's change.
        FormatCase{"klog",
                   {"I0115 10:00:00.123456    1 main.go:12] started",
                    "E1231 23:59:59.000001    1 main.go:40] last year"},
                   LineFormat::Klog,
                   {},
                   {{k1000 + 123'456'000, "I0115 10:00:00.123456    1 main.go:12] started"},
                    {utc(2023, 12, 31, 23, 59, 59, 1000),
                     "E1231 23:59:59.000001    1 main.go:40] last year"}}},
        FormatCase{"syslog",
                   {"Jan 15 10:00:00 node-1 kubelet[812]: ready",
                    "Mar  9 08:00:00 node-1 kernel: eth0 up", "Dec 24 18:00:00 node-1 cron: old"},
                   LineFormat::Syslog,
                   {},
                   {{k1000, "Jan 15 10:00:00 node-1 kubelet[812]: ready"},
                    {utc(2024, 3, 9, 8, 0, 0), "Mar  9 08:00:00 node-1 kernel: eth0 up"},
                    {utc(2023, 12, 24, 18, 0, 0), "Dec 24 18:00:00 node-1 cron: old"}}},
        FormatCase{"json_lines",
                   {R"({"level":"info","ts":1705312800.5,"msg":"seconds"})",
                    R"({"time":"2024-01-15T10:00:01.000+00:00","msg":"rfc 3339"})",
                    R"({"nested":{"ts":1},"timestamp":1705312802000,"msg":"milliseconds"})",
                    R"({"@timestamp":"2024-01-15T10:00:03Z","message":"elastic"})",
                    R"({"msg":"no time here"})", "not json at all"},
                   LineFormat::Json,
                   {},
                   {{k1000 + 500'000'000, R"({"level":"info","ts":1705312800.5,"msg":"seconds"})"},
                    {k1000 + 1'000'000'000,
                     R"({"time":"2024-01-15T10:00:01.000+00:00","msg":"rfc 3339"})"},
                    {k1000 + 2'000'000'000,
                     R"({"nested":{"ts":1},"timestamp":1705312802000,"msg":"milliseconds"})"},
                    {k1000 + 3'000'000'000,
                     R"({"@timestamp":"2024-01-15T10:00:03Z","message":"elastic"})"},
                    {std::nullopt, R"({"msg":"no time here"})"},
                    {std::nullopt, "not json at all"}}},
        FormatCase{"no_times",
                   {"starting up", "listening on :8080", ""},
                   LineFormat::Plain,
                   {},
                   {{std::nullopt, "starting up"},
                    {std::nullopt, "listening on :8080"},
                    {std::nullopt, ""}}},
        // Our own save: timestamp, pod and container columns; a line without a
        // timestamp (a continuation) has no timestamp column.
        FormatCase{"saved_all_columns",
                   {"2024-01-15 10:00:00 UTC\tweb-7d4-x2\tapp\t\tstarted\twith a tab",
                    "web-7d4-x2\tapp\t\t  at Main.java:10",
                    "2024-01-15 10:00:00.000000250 UTC\tdb-0\tpostgres\t\tready"},
                   LineFormat::Saved,
                   {true, true, true},
                   {{k1000, "started\twith a tab", "web-7d4-x2", "app"},
                    {std::nullopt, "  at Main.java:10", "web-7d4-x2", "app"},
                    {k1000 + 250, "ready", "db-0", "postgres"}}},
        FormatCase{"saved_container_only",
                   {"app\t\tone", "sidecar\t\ttwo"},
                   LineFormat::Saved,
                   {false, false, true},
                   {{std::nullopt, "one", "", "app"}, {std::nullopt, "two", "", "sidecar"}}},
        FormatCase{"saved_timestamp_only",
                   {"2024-01-15 10:00:00.125 UTC\t2024-01-15T09:59:59Z inner stamp stays",
                    "no timestamp line"},
                   LineFormat::Saved,
                   {true, false, false},
                   {{k1000 + 125'000'000, "2024-01-15T09:59:59Z inner stamp stays"},
                    {std::nullopt, "no timestamp line"}}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Searches see what a pod's stream line would show them: kubectl's time and
// space stay in front of the content, a saved content keeps its tab.
TEST(Recognition, SearchesSeeTheTextBeforeTheContentThatAStreamLineHas) {
  const std::string kubectl = "2024-01-15T10:00:00Z error at the start";
  EXPECT_EQ(split_file_line(FileFormat{LineFormat::Kubectl}, kubectl).searched, kubectl);
  const FileFormat saved{LineFormat::Saved, {true, true, false}};
  EXPECT_EQ(split_file_line(saved, "2024-01-15 10:00:00 UTC\tweb-0\terror here").searched,
            "\terror here");
  EXPECT_EQ(split_file_line(saved, "no columns at all").searched, "no columns at all");
  EXPECT_EQ(split_file_line(FileFormat{LineFormat::Json}, R"({"ts":1})").searched, R"({"ts":1})");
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
      while (taken < fraction.size() && std::isdigit(static_cast<unsigned char>(fraction[taken])))
        ++taken;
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

TEST(EpochNumber, TellsTheUnitBySize) {
  EXPECT_EQ(parse_epoch_number("1705312800"), k1000);
  EXPECT_EQ(parse_epoch_number("1705312800.25"), k1000 + 250'000'000);
  EXPECT_EQ(parse_epoch_number("1705312800250"), k1000 + 250'000'000);
  EXPECT_EQ(parse_epoch_number("1705312800250000"), k1000 + 250'000'000);
  EXPECT_EQ(parse_epoch_number("1705312800250000001"), k1000 + 250'000'001);
  EXPECT_FALSE(parse_epoch_number("1.7e9"));
  EXPECT_FALSE(parse_epoch_number("12345678901234567890"));
  EXPECT_FALSE(parse_epoch_number(""));
}

TEST(YearlessDates, FebruaryTheTwentyNinthTakesTheLatestLeapYear) {
  const auto t = resolve_yearless({2, 29, 0}, kReference);
  EXPECT_EQ(t, utc(2024, 2, 29, 0, 0, 0));
  EXPECT_EQ(resolve_yearless({2, 29, 0}, utc(2025, 6, 1, 0, 0, 0)), utc(2024, 2, 29, 0, 0, 0));
}

// A file whose lines only happen to hold tabs is not a saved file when its
// lines carry times of their own.
TEST(Recognition, TimesWinOverNameColumns) {
  const std::vector<std::string_view> lines{"2024-01-15 10:00:00\tINFO\tready",
                                            "2024-01-15 10:00:01\tINFO\tgo"};
  EXPECT_EQ(recognise_file_format(lines, kReference).kind, LineFormat::TimestampPrefix);
  // kubectl wins only when every timestamped line has its form.
  const std::vector<std::string_view> mixed{"2024-01-15T10:00:00Z a", "2024-01-15 10:00:01 b"};
  EXPECT_EQ(recognise_file_format(mixed, kReference).kind, LineFormat::TimestampPrefix);
}

}  // namespace
}  // namespace tarnwick
