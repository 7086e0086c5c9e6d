/*
 * Checks which level is read from a log line's own text. A table of lines runs through
 * detect_line_level one case at a time, covering JSON, logfmt, klog and plain text, with None
 * expected where a line declares no level. Two separate tests cover what the table doesn't: a very
 * long line, and the level that parse_log_line leaves in the stored line.
 */
#include "logs/line_level.h"

#include "logs/log_data.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

struct LevelCase {
  const char* line;
  LineLevel level;
};

class LineLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LineLevelTest, Recognised) {
  // GoogleTest has no printer for LevelCase and would show a failing case as raw bytes, so the
  // message carries the line itself.
  EXPECT_EQ(detect_line_level(GetParam().line), GetParam().level) << GetParam().line;
}

// A level word counts in a level field or as a leading or bracketed word, but not in prose:
// "request failed with an error" gives None. In "level=verbose severity=error" the first key holds
// no known level, so severity decides and the result is Error. Cases are numbered by position, so
// inserting one in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    RealLines, LineLevelTest,
    ::testing::Values(
        // JSON, key and value in any case, numbers of loggers that write them
        LevelCase{R"({"level":"error","msg":"connection refused"})", LineLevel::Error},
        LevelCase{R"({"ts":1706692502.1,"severity":"WARNING","message":"slow"})", LineLevel::Warn},
        LevelCase{R"({"lvl":"dbg","msg":"tick"})", LineLevel::Debug},
        LevelCase{R"({"level":30,"msg":"listening"})", LineLevel::Info},
        LevelCase{R"({"level":60,"msg":"out of memory"})", LineLevel::Fatal},
        LevelCase{R"({"msg":"level=error inside a message","status":"ok"})", LineLevel::None},
        LevelCase{R"({"msg":"no level here"})", LineLevel::None},
        // logfmt
        LevelCase{R"(time="2024-01-31T09:15:02Z" level=warning msg="disk 91% full")",
                  LineLevel::Warn},
        LevelCase{"ts=2024-01-31T09:15:02Z caller=main.go:42 level=info msg=ready",
                  LineLevel::Info},
        LevelCase{"ts=1 sublevel=error msg=x", LineLevel::None},
        // "level" outranks "severity" and "lvl" wherever it stands; an unknown value
        // under "level" leaves the others to decide
        LevelCase{"lvl=debug msg=x level=warn", LineLevel::Warn},
        LevelCase{R"({"severity":"info","msg":"a:b","level" : "ERROR"})", LineLevel::Error},
        LevelCase{"level=verbose severity=error", LineLevel::Error},
        // klog
        LevelCase{"E0131 09:15:02.123456       1 reflector.go:138] watch failed", LineLevel::Error},
        LevelCase{"I0131 09:15:02.123456       1 main.go:10] started", LineLevel::Info},
        LevelCase{"W0131 09:15:02.123456       1 x.go:1] deprecated", LineLevel::Warn},
        LevelCase{"F0131 09:15:02.123456       1 x.go:1] cannot continue", LineLevel::Fatal},
        LevelCase{"E0131 not klog at all", LineLevel::None},
        // leading and bracketed words
        LevelCase{"ERROR something broke", LineLevel::Error},
        LevelCase{"warn: cache miss rate high", LineLevel::Warn},
        LevelCase{"[error] 7#7: *1 open() failed", LineLevel::Error},
        LevelCase{"2024/01/31 09:15:02 [warn] 7#7: upstream slow", LineLevel::Warn},
        LevelCase{"2024-01-31 09:15:02.123 ERROR 1 --- [main] c.e.App : boom", LineLevel::Error},
        LevelCase{"2024-01-31 09:15:02,123 - app - DEBUG - cache warm", LineLevel::Debug},
        LevelCase{"ERROR:root:payment failed", LineLevel::Error},
        LevelCase{"WARNING:urllib3:retrying", LineLevel::Warn},
        LevelCase{"TRACE entering handler", LineLevel::Trace},
        LevelCase{"<crit> disk failure", LineLevel::Fatal},
        LevelCase{"\x1b[1;31mERROR\x1b[0m job 7 failed", LineLevel::Error},
        LevelCase{"\x1b[33mWARN\x1b[0m  queue depth 161", LineLevel::Warn},
        // nothing declared
        LevelCase{R"(10.0.0.7 - - [31/Jan/2024:09:15:02 +0000] "GET /api HTTP/1.1" 200 512)",
                  LineLevel::None},
        LevelCase{"\tat com.example.Service.handle(Service.java:42)", LineLevel::None},
        LevelCase{"Caused by: java.io.IOException: error reading", LineLevel::None},
        LevelCase{"request failed with an error", LineLevel::None},
        LevelCase{"", LineLevel::None}));

TEST(LineLevel, OnlyTheStartOfALongLineIsRead) {
  std::string line(100 * 1024, 'x');
  // ERROR starts at offset 102400 + 1, behind the x's and a space, and must go unnoticed; the same
  // text with ERROR put in front still gets its level.
  line += " ERROR";
  EXPECT_EQ(detect_line_level(line), LineLevel::None);
  EXPECT_EQ(detect_line_level("ERROR " + line), LineLevel::Error);
}

TEST(LineLevel, KeptInTheLineWhenItArrives) {
  std::optional<std::int64_t> last;
  const LogSource* source = intern_log_source("p", "c");
  LogLines lines;
  // Both calls share last, which starts empty. The continuation has to be parsed after the ERROR
  // line, or the test couldn't show that it doesn't take over that level.
  lines.push_back(parse_log_line("2024-01-31T09:15:02.000000000Z ERROR boom", source, last));
  lines.push_back(parse_log_line("\tat com.example.Main.run(Main.java:1)", source, last));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->level(), LineLevel::Error);
  EXPECT_EQ(lines[1]->level(), LineLevel::None);  // a continuation inherits nothing
}

}  // namespace
}  // namespace tarnwick
