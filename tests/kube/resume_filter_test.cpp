#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kube/container_worker.h"
#include "kube/stream_context.h"

namespace tarnwick {
namespace {

// What of a resumed answer is new, given what was stored before: lines older
// than the last one stored go; of those stamped exactly like it, as many of
// each content as were stored; a line without a timestamp goes with the line
// before it.
TEST(ResumeFilter, KeepsWhatWasNotStoredBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> answer;
    std::vector<std::string> kept;
    // The server's clock when the lines were stored (plus its slack).
    std::int64_t in_time_until = std::numeric_limits<std::int64_t>::max();
  };
  const std::string t1 = "2024-03-01T10:00:01.100000000Z ";
  const std::string t2 = "2024-03-01T10:00:01.200000000Z ";
  const std::string t3 = "2024-03-01T10:00:02.000000000Z ";
  const std::string next_year = "2025-03-01T10:00:00.000000000Z ";
  const std::int64_t server_clock = *line_timestamp(t3 + "x");
  const std::vector<Case> cases = {
      {"NothingStored", {}, {t1 + "a", "no stamp"}, {t1 + "a", "no stamp"}},
      {"OlderAndEqualGo", {t1 + "a", t2 + "b"}, {t1 + "a", t2 + "b", t3 + "c"}, {t3 + "c"}},
      {"SameStampSameTextCounted",
       {t2 + "x"},
       {t1 + "old", t2 + "x", t2 + "x", t3 + "y"},
       {t2 + "x", t3 + "y"}},
      {"SameStampOtherText", {t2 + "x"}, {t2 + "x", t2 + "z"}, {t2 + "z"}},
      {"UnstampedFollowsItsLine",
       {t2 + "head"},
       {t2 + "head", "\tcontinued", t3 + "next", "\tcontinued"},
       {t3 + "next", "\tcontinued"}},
      // After the first new line everything is new, even a repeat.
      {"NewThenRepeat", {t2 + "x"}, {t3 + "y", t2 + "x"}, {t3 + "y", t2 + "x"}},
      // Older kubelets drop trailing zeros of the fraction.
      {"TrimmedStamps",
       {"2024-03-01T10:00:01.1Z a"},
       {"2024-03-01T10:00:01.1Z a", "2024-03-01T10:00:01.2Z b"},
       {"2024-03-01T10:00:01.2Z b"}},
      // A line a year ahead of the server is sent again by a resume from the
      // server's clock, before what is new, and stored once; the lines after
      // it are new although older.
      {"AheadOnceAndLaterLinesKept",
       {t1 + "a", next_year + "f"},
       {t1 + "a", next_year + "f", t2 + "b", t3 + "c"},
       {t2 + "b", t3 + "c"},
       server_clock},
      {"AheadWithNothingBefore",
       {next_year + "f"},
       {next_year + "f", t1 + "a"},
       {t1 + "a"},
       server_clock},
      // Stored in time, the same stamp is filtered by its time as ever.
      {"NotAheadOfTheServer",
       {t2 + "b", next_year + "f"},
       {t2 + "b", next_year + "f"},
       {},
       *line_timestamp(next_year + "f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumePoint point;
    for (const auto& line : c.stored)
      if (auto t = line_timestamp(line)) point.note(*t, line_hash(line), c.in_time_until);
    ResumeFilter filter(point);
    std::vector<std::string> kept;
    for (const auto& line : c.answer)
      if (filter.is_new(line_timestamp(line), line_hash(line))) kept.push_back(line);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(SinceTime, TheWholeSecondAtOrBeforeTheLine) {
  EXPECT_EQ(since_time_text(1'709'287'201'999'999'999), "2024-03-01T10:00:01Z");
  EXPECT_EQ(since_time_text(1'709'287'201'000'000'000), "2024-03-01T10:00:01Z");
  EXPECT_EQ(retry_after_seconds("120"), std::chrono::seconds(120));
  EXPECT_FALSE(retry_after_seconds("Wed, 21 Oct 2015 07:28:00 GMT"));
  EXPECT_FALSE(retry_after_seconds("-1"));
}

}  // namespace
}  // namespace tarnwick
