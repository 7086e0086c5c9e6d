/*
 * Checks how PatternMiner keeps its books: which lines share a pattern, what happens to counts,
 * times and levels when two patterns merge, and what happens once the pattern limit is reached.
 * Adding a line returns a cluster id, which the tests keep and later resolve to a pattern with
 * pattern_of, as the answer can change when more lines arrive. The closing table gives pairs of
 * lines that must, or must not, end in one pattern.
 */
#include "patterns/pattern_miner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Counts lines by the pattern their cluster belongs to now.
std::map<PatternId, std::uint64_t> recount(const PatternMiner& miner,
                                           const std::vector<ClusterId>& lines) {
  std::map<PatternId, std::uint64_t> counts;
  // Resolves each cluster at the time of the call, so lines added before a merge count under the
  // pattern that took them over. This gives a tally to hold against the miner's own count.
  for (const ClusterId c : lines) ++counts[miner.pattern_of(c)];
  return counts;
}

// Builds two patterns of one and three lines, then adds a fifth line that makes them one, and
// checks that the merged record covers both sides.
TEST(PatternMiner, AGeneralisingPatternTakesAnothersLinesWithExactCounts) {
  PatternMiner miner;
  std::vector<ClusterId> lines;
  // Every line goes through here so that its cluster id lands in lines; a line added directly to
  // the miner would be missing from the recount.
  const auto add = [&](const char* text, std::int64_t t, LineLevel level) {
    lines.push_back(miner.add(text, t, level));
    return lines.back();
  };
  // The path differs and is not known to vary yet, so the longer error text
  // cannot be told from another message: two patterns.
  const ClusterId first =
      add("ciod: LOGIN chdir(/a/x.log) failed: broken pipe", 100, LineLevel::Error);
  for (int i = 0; i < 3; ++i)
    add("ciod: LOGIN chdir(/b/y.log) failed: resource temporarily unavailable", 200 + i,
        LineLevel::Warn);
  const PatternId apart = miner.pattern_of(lines.back());
  // Fatal checks, since the merge below shows nothing unless two separate patterns exist first.
  ASSERT_EQ(miner.pattern_count(), 2u);
  ASSERT_NE(miner.pattern_of(first), apart);
  EXPECT_EQ(miner.info(apart).count, 3u);
  EXPECT_EQ(miner.merges(), 0u);

  // A line like the first makes its path and error text placeholders: the
  // other pattern is now the same with a longer error, and joins it.
  add("ciod: LOGIN chdir(/c/z.log) failed: permission denied", 50, LineLevel::Info);
  ASSERT_EQ(miner.pattern_count(), 1u);
  EXPECT_EQ(miner.merges(), 1u);
  // Taken from the first line's cluster after the merge, so the test doesn't depend on which of
  // the two ids survives.
  const PatternId joined = miner.pattern_of(first);
  for (const ClusterId c : lines) EXPECT_EQ(miner.pattern_of(c), joined);
  const PatternInfo info = miner.info(joined);
  EXPECT_EQ(info.count, 5u);
  EXPECT_EQ(recount(miner, lines), (std::map<PatternId, std::uint64_t>{{joined, 5}}));
  // The earliest time, not the time of the first line added: the line at 50 came last, after those
  // at 100 and 200 to 202. The latest time, 202, comes from the three-line pattern.
  EXPECT_EQ(info.first_seen, 50);
  EXPECT_EQ(info.last_seen, 202);
  // One bit for each level seen, joined over both patterns and the line that caused the merge.
  EXPECT_EQ(info.levels, (1u << static_cast<unsigned>(LineLevel::Error)) |
                             (1u << static_cast<unsigned>(LineLevel::Warn)) |
                             (1u << static_cast<unsigned>(LineLevel::Info)));
  EXPECT_EQ(miner.template_of(joined).text, "ciod: LOGIN <*> failed: <*>");
  // The pattern merged away is gone from the list.
  const auto listed = miner.patterns();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().id, joined);

  // Later lines of either shape count in the one pattern.
  EXPECT_EQ(miner.pattern_of(add("ciod: LOGIN chdir(/d) failed: resource temporarily unavailable",
                                 300, LineLevel::None)),
            joined);
  EXPECT_EQ(miner.info(joined).count, 6u);
  EXPECT_EQ(recount(miner, lines), (std::map<PatternId, std::uint64_t>{{joined, 6}}));
}

// With a limit of 3, three unlike messages fill the miner and a fourth gets the shared "other"
// cluster, while lines of known patterns go on being counted as usual.
TEST(PatternMiner, PastTheMostPatternsNewOnesCountAsOther) {
  MinerOptions options;
  options.max_patterns = 3;
  PatternMiner miner(options);
  std::vector<ClusterId> lines;
  for (const char* text : {"cache warmed", "queue drained", "index rebuilt"})
    lines.push_back(miner.add(text));
  // Already true at exactly three patterns, before any line has been turned away.
  EXPECT_TRUE(miner.full());
  EXPECT_EQ(miner.add("shard moved"), kOtherCluster);
  EXPECT_EQ(miner.add("shard moved"), kOtherCluster);
  EXPECT_EQ(miner.pattern_of(kOtherCluster), kOtherPattern);
  EXPECT_EQ(miner.other_lines(), 2u);
  // Lines of known patterns still find them.
  EXPECT_EQ(miner.add("queue drained"), lines[1]);
  EXPECT_EQ(miner.pattern_count(), 3u);
  // The total includes the lines counted as other: 3 first lines, 2 of "shard moved" and 1 repeat
  // of "queue drained".
  EXPECT_EQ(miner.lines(), 6u);
  EXPECT_EQ(miner.info(miner.pattern_of(lines[1])).count, 2u);
}

// Pairs of lines and whether they are one template.
struct PairCase {
  const char* name;
  const char* a;
  const char* b;
  // True when both lines must end in one pattern, false when they must stay apart.
  bool same;
};

class LinePairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(LinePairs, OnePatternOrTwo) {
  const PairCase& c = GetParam();
  PatternMiner miner;
  const ClusterId a = miner.add(c.a);
  const ClusterId b = miner.add(c.b);
  // Both patterns are looked up after the second line is in, so a merge or a wider template caused
  // by b also counts for a. On failure the two templates are printed.
  EXPECT_EQ(miner.pattern_of(a) == miner.pattern_of(b), c.same)
      << miner.template_of(miner.pattern_of(a)).text << " | "
      << miner.template_of(miner.pattern_of(b)).text;
}

// The false cases mark how far a varying stretch may reach. "Alice" against "John Smith" is one
// template though the word counts differ, but "root" against "invalid user bob" is not. JSON lines
// are judged by their message: different fields don't part them, and an equal id doesn't join
// them.
INSTANTIATE_TEST_SUITE_P(
    Templates, LinePairs,
    ::testing::Values(
        PairCase{"user_of_two_words", "User Alice logged in from 10.0.0.1",
                 "User John Smith logged in from 10.0.0.2", true},
        PairCase{"error_text_of_any_length", "Failed to connect to db-1:5432: EOF",
                 "Failed to connect to db-2:5432: connection reset by peer", true},
        PairCase{"first_word_a_program", "chrome.exe - a.example.com:80 open through proxy p:5070",
                 "QQ.exe - b.example.com:443 open through proxy p:5070", true},
        PairCase{"masked_ids_and_numbers",
                 "Received block blk_-160899 of size 67108864 from /10.1.2.3",
                 "Received block blk_38865 of size 512 from /10.9.8.7", true},
        PairCase{"first_words_differ", "Starting TrustedInstaller initialization.",
                 "Ending TrustedInstaller initialization.", false},
        PairCase{"another_phrase", "User alice logged in from 10.0.0.1",
                 "User bob logged out after 5ms", false},
        PairCase{"ending_word_is_no_error_text", "Worker pool-1-thread-2 started",
                 "Worker pool-1-thread-2 stopped: EOF", false},
        PairCase{"words_of_a_phrase_are_no_user",
                 "Failed password for root from 1.2.3.4 port 22 ssh2",
                 "Failed password for invalid user bob from 1.2.3.4 port 22 ssh2", false},
        PairCase{"a_key_is_no_varying_text", "authentication failure; tty=ssh ruser= rhost=h1",
                 "authentication failure; tty=ssh ruser= rhost=h1 user=root", false},
        PairCase{"json_message_not_its_fields", R"({"msg":"cache stats","hits":1})",
                 R"({"msg":"cache stats","misses":2,"level":"debug"})", true},
        PairCase{"json_messages_apart", R"({"msg":"order accepted","id":1})",
                 R"({"msg":"payment authorised","id":1})", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
