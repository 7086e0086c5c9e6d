// A filter shared by threads, each with its own reader and counts, merged:
// the same answers as one thread (and, under ThreadSanitizer, no race).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fields/field_filter.h"
#include "fields/field_stats.h"

namespace tarnwick {
namespace {

// Counts 4000 generated lines twice, through a single Part on this thread and through four Parts
// filled by four threads, then merges the four and compares. Each thread writes only to its own
// Part; the lines and the filter they share are reached as const or only read.
TEST(ParallelFields, SharedFilterAndMergedCountsMatchOneThread) {
  std::vector<std::string> lines;
  for (int i = 0; i < 4000; ++i) {
    // Seven is tested before three: 21 gives 500, 9 gives 404 and 8 gives 200.
    const std::string status = i % 7 == 0 ? "500" : i % 3 == 0 ? "404" : "200";
    lines.push_back(i % 2 ? "{\"status\":" + status + ",\"ms\":" + std::to_string(i % 97) + "}"
                          : "status=" + status + " ms=" + std::to_string(i % 97) + "ms");
  }
  const FieldFilter filter = FieldFilter::compile("status!=200 path!~x ms>=10");
  struct Part {
    FieldReader reader;
    FieldStats fields;
    ValueStats values{"status"};
    std::size_t passed = 0;
    void add(const std::string& line, const FieldFilter& f) {
      fields.add_line(line, {}, reader);
      values.add_line(line, {}, reader);
      passed += f.matches(line, {}, reader);
    }
  };
  Part one;
  for (const auto& l : lines) one.add(l, filter);

  constexpr std::size_t kThreads = 4;
  // Full size before any thread starts, so no Part moves while one is being filled.
  std::vector<Part> parts(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const FieldFilter copy = filter;  // copies share the compiled terms
      // The step of 4 keeps the parity of t: threads 1 and 3 take the JSON lines through their
      // copy, 0 and 2 the key=value lines through the shared filter.
      for (std::size_t i = t; i < lines.size(); i += kThreads)
        parts[t].add(lines[i], i % 2 ? copy : filter);
    });
  // The parts may be read only after every join.
  for (auto& t : threads) t.join();
  FieldStats fields;
  ValueStats values("status");
  std::size_t passed = 0;
  for (const Part& p : parts) {
    fields.merge(p.fields);
    values.merge(p.values);
    passed += p.passed;
  }
  // Without this, 0 passed on both sides would count as agreement.
  EXPECT_GT(one.passed, 0u);
  EXPECT_EQ(passed, one.passed);
  const FieldList a = one.fields.list(), b = fields.list();
  // Stops here on a mismatch, as the loop indexes b by the size of a.
  ASSERT_EQ(a.fields.size(), b.fields.size());
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    EXPECT_EQ(a.fields[i].key, b.fields[i].key);
    EXPECT_EQ(a.fields[i].lines, b.fields[i].lines);
  }
  const ValueSummary x = one.values.summary(), y = values.summary();
  ASSERT_EQ(x.top.size(), y.top.size());
  for (std::size_t i = 0; i < x.top.size(); ++i) {
    EXPECT_EQ(x.top[i].value, y.top[i].value);
    EXPECT_EQ(x.top[i].lines, y.top[i].lines);
  }
}

}  // namespace
}  // namespace tarnwick
