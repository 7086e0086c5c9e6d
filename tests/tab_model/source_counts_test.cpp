/*
 * Feeds 40 random batches of lines from three sources into one sorted list and, after each batch,
 * compares the running per-source counts with a full recount.
 */
#include "tab_model/source_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/log_lines.h"

namespace tarnwick {
namespace {

// Lines of three containers merged in at random places, counted from scratch
// after every batch.
TEST(SourceCounts, CountsEveryContainerThroughMergesInTheMiddle) {
  const LogSource* sources[] = {testing::test_source("a", "app"), testing::test_source("b", "app"),
                                testing::test_source("c", "app")};
  // The fixed seed repeats the same batches on every run, so a failing batch number can be
  // reproduced.
  std::mt19937 rng(7);
  LogLines lines;
  SourceCounts counts;
  for (int batch = 0; batch < 40; ++batch) {
    const std::int64_t end = lines.empty() ? 0 : *lines.back()->time_nanos();
    const std::size_t n = 1 + rng() % 3000;
    for (std::size_t k = 0; k < n; ++k) {
      // Three batches in four take keys from end to end + 99, so they land behind all earlier
      // batches; every fourth draws from 0 to end and lands among them.
      const std::int64_t key =
          batch % 4 == 3 ? static_cast<std::int64_t>(rng() % (end + 1)) : end + rng() % 100;
      // Inserting behind equal keys keeps the list sorted, so its last line holds the largest key
      // for the next batch's end.
      auto at =
          std::upper_bound(lines.begin(), lines.end(), key,
                           [](std::int64_t k2, const auto& l) { return k2 < *l->time_nanos(); });
      testing::insert_line(lines, at, testing::make_line(key, "x", sources[rng() % 3]));
    }
    counts.update(lines);
    for (const LogSource* s : sources) {
      const auto expected = static_cast<std::size_t>(std::count_if(
          lines.begin(), lines.end(), [&](const auto& l) { return &l->source() == s; }));
      ASSERT_EQ(counts.count(s), expected) << "batch " << batch;
    }
  }
  EXPECT_EQ(counts.sources().size(), 3u);
  // Another store starts from nothing.
  LogLines other;
  testing::append_lines(other, 5, sources[0]);
  counts.update(other);
  EXPECT_EQ(counts.count(sources[0]), 5u);
  EXPECT_EQ(counts.count(sources[1]), 0u);
}

}  // namespace
}  // namespace tarnwick
