/*
 * Checks how a log file's format is recognised from its lines and how a line is then split into
 * time, content, pod and container. A table of cases feeds one parameterised test: the sample
 * lines go to recognise_file_format with a reference time, and the format it returns drives
 * split_file_line, so recognition has to be right before any split is compared. Separate tests
 * cover the searched text, epoch numbers in different units, dates without a year, and which
 * format wins when several could match. Times are nanoseconds since the Unix epoch, in UTC.
 */
#include "files/line_formats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/civil_time.h"
#include "files/timestamps.h"

namespace tarnwick {
namespace {

// Nanoseconds of a UTC date and time, for expectations.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s, std::int64_t nanos = 0) {
  // The time of day goes in as nanoseconds since midnight: 10:00:00 is 36,000 s, so
  // 36,000,000,000,000. The LL makes the sum 64-bit before it is multiplied; that product would
  // overflow a 32-bit int. The result is dereferenced at once, so the date must be one that
  // civil_to_nanos accepts.
  return *civil_to_nanos(y, mo, d, (h * 3600LL + mi * 60 + s) * 1'000'000'000 + nanos);
}

// The file's last change, for dates without a year: 2024-03-10.
const std::int64_t kReference = utc(2024, 3, 10, 12, 0, 0);

// What one line must split into. A line without a time has nullopt here, not zero, and the cases
// of formats without name columns leave pod and container empty.
struct Expected {
  std::optional<std::int64_t> time;
  std::string content;
  std::string pod = {};
  std::string container = {};
};

// The lines are judged together, as those of one file. The columns count only when kind is Saved;
// the other cases leave them as {}.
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
  // The views point into the parameter's strings, which outlive the test body.
  std::vector<std::string_view> views(c.lines.begin(), c.lines.end());
  const FileFormat format = recognise_file_format(views, kReference);
  // With the wrong format the splits below would fail too and hide the cause, so the case stops
  // here and prints what was recognised.
  ASSERT_EQ(format.kind, c.kind) << describe_format(format);
  if (c.kind == LineFormat::Saved) {
    EXPECT_EQ(format.columns, c.columns);
  }
  // Guards the indexing below: a case with fewer expectations than lines would read past the end
  // of expected.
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

// The moment most samples are built around. It is 1705312800 seconds since the epoch, the form in
// which the JSON and epoch number samples write it.
const std::int64_t k1000 = utc(2024, 1, 15, 10, 0, 0);

// Several cases include lines without a time, which must not spoil the recognition of the rest. In
// mixed_zones, 04:30 at -05:00 is 09:30 UTC, 30 minutes before k1000. With a reference of 10 March
// 2024, "Mar  9" falls in 2024, while "Dec 24" of 2024 would lie after it and so becomes 2023. In
// json_lines, 1705312802000 is read as milliseconds and gives k1000 plus 2 s; the ts inside
// "nested" is passed over in favour of the outer timestamp.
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
  // The whole line is searched, so a pattern tied to the start of the text meets the timestamp
  // here and not the word "error".
  const std::string kubectl = "2024-01-15T10:00:00Z error at the start";
  EXPECT_EQ(split_file_line(FileFormat{LineFormat::Kubectl}, kubectl).searched, kubectl);
  // The columns are timestamp and pod, without a container. Both are taken off, but the tab
  // between the pod and the content stays as the first character of the searched text.
  const FileFormat saved{LineFormat::Saved, {true, true, false}};
  EXPECT_EQ(split_file_line(saved, "2024-01-15 10:00:00 UTC\tweb-0\terror here").searched,
            "\terror here");
  // In a saved file, a line that has none of the columns is searched whole.
  EXPECT_EQ(split_file_line(saved, "no columns at all").searched, "no columns at all");
  EXPECT_EQ(split_file_line(FileFormat{LineFormat::Json}, R"({"ts":1})").searched, R"({"ts":1})");
}

// The same instant is given with 10, 13, 16 and 19 digits, read as seconds, milliseconds,
// microseconds and nanoseconds. So 1705312800250 is k1000 plus 250 ms. The 19-digit value must
// keep its last digit, which a conversion through double would lose, as a double holds about 16
// digits.
TEST(EpochNumber, TellsTheUnitBySize) {
  EXPECT_EQ(parse_epoch_number("1705312800"), k1000);
  EXPECT_EQ(parse_epoch_number("1705312800.25"), k1000 + 250'000'000);
  EXPECT_EQ(parse_epoch_number("1705312800250"), k1000 + 250'000'000);
  EXPECT_EQ(parse_epoch_number("1705312800250000"), k1000 + 250'000'000);
  EXPECT_EQ(parse_epoch_number("1705312800250000001"), k1000 + 250'000'001);
  // Refused are an exponent, a number above the largest signed 64-bit value (9223372036854775807),
  // and an empty text.
  EXPECT_FALSE(parse_epoch_number("1.7e9"));
  EXPECT_FALSE(parse_epoch_number("12345678901234567890"));
  EXPECT_FALSE(parse_epoch_number(""));
}

TEST(YearlessDates, FebruaryTheTwentyNinthTakesTheLatestLeapYear) {
  const auto t = resolve_yearless({2, 29, 0}, kReference);
  EXPECT_EQ(t, utc(2024, 2, 29, 0, 0, 0));
  // Seen from June 2025 the latest year would be 2025, but it has no 29 February. The search goes
  // on back to 2024 and does not slide to 1 March.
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
  // The first line has kubectl's form, but the second has a space for the T and no zone. The
  // looser format fits both, so both lines get a time.
  EXPECT_EQ(recognise_file_format(mixed, kReference).kind, LineFormat::TimestampPrefix);
}

}  // namespace
}  // namespace tarnwick
