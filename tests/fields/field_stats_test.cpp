/*
 * Compares the counting classes with references worked out the slow way: maps of true counts and
 * fully sorted vectors. Lines go through one FieldReader into ValueStats for a single field or
 * FieldStats for the names of fields, while NumberSample and CountedTexts are also fed directly.
 * Below their limits the results must be exact; past them the tests hold the results to error
 * bounds instead. Merging is checked by splitting the same input over several objects and
 * comparing with one that saw it whole, or with the reference. Larger inputs come from a fixed
 * mixing function, so runs repeat exactly.
 */
#include "fields/field_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Scatters a counter over 64 bits without any state, so a sample depends on its index alone.
// Unsigned arithmetic wraps by definition, which the multiplications rely on.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Lines of two forms whose status and latency are known: a few statuses with
// different frequencies, latencies spread over three decades; every fifth
// line has no status.
struct Sample {
  std::vector<std::string> lines;
  std::map<std::string, std::uint64_t> status_counts;
  std::vector<double> latencies;
};

Sample make_sample(std::size_t n) {
  // Repeats are the weights: 200 fills six of the twelve slots and 404 two, so the other four
  // values are about equally frequent.
  static const char* kStatuses[] = {"200", "200", "200", "200", "200", "200",
                                    "201", "304", "404", "404", "500", "503"};
  Sample s;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = mix(i);
    const std::string status = kStatuses[r % 12];
    // The shift binds tighter than the mask, so this takes bits 40 to 55, at most 65535. That
    // gives exponents from 0 to about 7.28 and whole latencies from 1 to about 1,450; whole ones
    // pass through the text below without loss.
    const double latency = std::floor(std::exp(static_cast<double>(r >> 40 & 0xffff) / 9000.0));
    const bool with_status = i % 5 != 0;
    if (with_status) ++s.status_counts[status];
    s.latencies.push_back(latency);
    const std::string lat = std::to_string(static_cast<long long>(latency));
    if (i % 2 == 0)
      s.lines.push_back("{\"msg\":\"done\"," +
                        (with_status ? "\"status\":" + status + "," : std::string()) +
                        "\"latency_ms\":" + lat + "}");
    else
      s.lines.push_back("msg=done " + (with_status ? "status=" + status + " " : std::string()) +
                        "latency_ms=" + lat);
  }
  return s;
}

double nearest_rank(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  // The rank counts from 1: for four values q = 0.5 gives ceil(2) = 2 and q = 0.95 gives ceil(3.8)
  // = 4. The max keeps q = 0 at rank 1. An empty vector has no valid rank, so callers pass at
  // least one value.
  const auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(q * v.size())));
  return v[rank - 1];
}

TEST(ValueStats, TopValuesAndPercentilesMatchAReference) {
  const Sample sample = make_sample(3000);
  FieldReader reader;
  ValueStats status("status");
  ValueStats latency("latency_ms");
  for (std::size_t i = 0; i < sample.lines.size(); ++i) {
    status.add_line(sample.lines[i], {}, reader, i + 1);
    latency.add_line(sample.lines[i], {}, reader);
  }
  const ValueSummary s = status.summary();
  std::vector<std::pair<std::string, std::uint64_t>> want(sample.status_counts.begin(),
                                                          sample.status_counts.end());
  // Most lines first, ties by text, which makes the expected order unique.
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const ValueShare& v : s.top) got.emplace_back(v.value, v.lines);
  EXPECT_EQ(got, want);
  EXPECT_EQ(s.lines, 3000u);
  EXPECT_EQ(s.lines_with_field, 2400u);
  EXPECT_EQ(s.distinct, want.size());
  EXPECT_EQ(s.undercount, 0u);
  EXPECT_FALSE(s.distinct_estimated);
  // The tag names a line that holds the value.
  for (const ValueShare& v : s.top) {
    const std::string& line = sample.lines[v.tag - 1];
    // One form's spelling is found and the other gives npos. The two are equal only when neither
    // is present, that is, when the tag points at a line without the value.
    EXPECT_NE(line.find("status\":" + v.value), line.find("status=" + v.value)) << line;
  }

  const ValueSummary l = latency.summary();
  ASSERT_TRUE(l.numbers.has_value());
  EXPECT_TRUE(l.numbers->exact);
  EXPECT_EQ(l.numbers->count, 3000u);
  EXPECT_EQ(l.numbers->min, *std::min_element(sample.latencies.begin(), sample.latencies.end()));
  EXPECT_EQ(l.numbers->max, *std::max_element(sample.latencies.begin(), sample.latencies.end()));
  EXPECT_EQ(l.numbers->median, nearest_rank(sample.latencies, 0.5));
  EXPECT_EQ(l.numbers->p95, nearest_rank(sample.latencies, 0.95));
  // Bare numbers stay as written: the _ms in the key neither scales them nor makes them durations.
  EXPECT_EQ(l.durations, 0u);
}

TEST(ValueStats, NearestRankOnTinySets) {
  struct Case {
    std::vector<double> values;
    double median, p95;
  };
  const Case cases[] = {{{7}, 7, 7}, {{4, 1, 3, 2}, 2, 4}, {{-5, 0, 5}, 0, 5}};
  for (const Case& c : cases) {
    NumberSample sample;
    for (double v : c.values) sample.add(v);
    const auto summary = sample.summary();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->median, c.median);
    EXPECT_EQ(summary->p95, c.p95);
  }
  EXPECT_FALSE(NumberSample().summary().has_value());
}

TEST(ValueStats, DurationsAreSecondsAndCountOncePerLine) {
  FieldReader reader;
  ValueStats stats("took");
  for (const char* line : {"took=163ms", "took=1.5s took=1.5s", "took=2m", "took=n/a", "other=1"})
    stats.add_line(line, {}, reader);
  const ValueSummary s = stats.summary();
  EXPECT_EQ(s.lines, 5u);
  EXPECT_EQ(s.lines_with_field, 4u);
  ASSERT_FALSE(s.top.empty());
  // The values tie at one line each, so the order is by text, and '.' sorts before '6': 1.5s comes
  // before 163ms.
  EXPECT_EQ(s.top[0].value, "1.5s");
  EXPECT_EQ(s.top[0].lines, 1u);  // twice on one line
  ASSERT_TRUE(s.numbers.has_value());
  // Numbers are taken per occurrence, unlike lines: 0.163, 1.5, 1.5 and 120, with n/a giving none.
  // The median's rank is ceil(0.5 * 4) = 2, which is 1.5.
  EXPECT_EQ(s.numbers->count, 4u);
  EXPECT_EQ(s.durations, 4u);
  EXPECT_DOUBLE_EQ(s.numbers->min, 0.163);
  EXPECT_DOUBLE_EQ(s.numbers->median, 1.5);
  EXPECT_DOUBLE_EQ(s.numbers->max, 120);
}

TEST(ValueStats, PartsMergedEqualTheWhole) {
  const Sample sample = make_sample(2000);
  FieldReader reader;
  ValueStats whole("status");
  std::vector<ValueStats> parts(3, ValueStats("status"));
  for (std::size_t i = 0; i < sample.lines.size(); ++i) {
    whole.add_line(sample.lines[i], {}, reader);
    // Three contiguous runs: with 2000 lines, index 666 gives 1998 / 2000 = 0 and index 667 gives
    // 2001 / 2000 = 1.
    parts[i * 3 / sample.lines.size()].add_line(sample.lines[i], {}, reader);
  }
  ValueStats merged("status");
  for (const ValueStats& p : parts) merged.merge(p);
  const ValueSummary a = whole.summary(), b = merged.summary();
  ASSERT_EQ(a.top.size(), b.top.size());
  for (std::size_t i = 0; i < a.top.size(); ++i) {
    EXPECT_EQ(a.top[i].value, b.top[i].value);
    EXPECT_EQ(a.top[i].lines, b.top[i].lines);
  }
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.lines_with_field, b.lines_with_field);
  EXPECT_EQ(a.numbers->median, b.numbers->median);
  EXPECT_EQ(a.numbers->p95, b.numbers->p95);
}

TEST(NumberSample, PastTheExactOnesQuantilesStayWithinTheirBound) {
  // More numbers than are kept whole, spread over twelve decades, with
  // negatives and zeros; halves merged as a second check.
  std::vector<double> values;
  NumberSample whole, first, second;
  // Each half gets 1.5 times kExactNumbers, so both are past the exact stage before they are
  // merged.
  const std::size_t n = NumberSample::kExactNumbers * 3;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = mix(i * 7 + 1);
    // The exponent runs from -6 up to just below 6. About a tenth of the values turn negative and
    // a fiftieth zero; the two sets do not overlap, since r % 50 == 1 implies r % 10 == 1.
    double v = std::pow(10.0, static_cast<double>(r % 1'000'000) / 1e6 * 12 - 6);
    if (r % 10 == 0) v = -v;
    if (r % 50 == 1) v = 0;
    values.push_back(v);
    whole.add(v);
    (i % 2 ? first : second).add(v);
  }
  first.merge(second);
  for (const NumberSample* sample : {&whole, &first}) {
    const auto s = sample->summary();
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->exact);
    EXPECT_EQ(s->count, n);
    EXPECT_EQ(s->min, *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(s->max, *std::max_element(values.begin(), values.end()));
    for (auto [q, got] : {std::pair{0.5, s->median}, std::pair{0.95, s->p95}}) {
      const double want = nearest_rank(values, q);
      // The error is relative to the reference, with a little room for rounding. Min and max above
      // have to match exactly even here.
      EXPECT_LE(std::fabs(got - want), std::fabs(want) * NumberSample::kRelativeError * 1.0001)
          << q << ": " << got << " vs " << want;
    }
  }
}

TEST(CountedTexts, PastItsLimitCountsAreBoundedBelowTheTruth) {
  // Three frequent texts among many rare ones, more distinct than the table holds.
  constexpr std::size_t kLimit = 64;
  CountedTexts counts(kLimit);
  std::map<std::string, std::uint64_t> truth;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < 20'000; ++i) {
    const std::uint64_t r = mix(i);
    // Out of ten texts heavy-a takes about two and heavy-b one, and heavy-c is one in twenty; a
    // given rare text turns up about four times in 20,000.
    std::string text = r % 10 < 2    ? "heavy-a"
                       : r % 10 < 3  ? "heavy-b"
                       : r % 20 == 3 ? "heavy-c"
                                     : "rare-" + std::to_string(r % 5000);
    ++truth[text];
    ++total;
    counts.add(text, field_text_hash(text), i + 1, 0);
    ASSERT_LE(counts.size(), kLimit);
  }
  const std::uint64_t d = counts.undercount();
  EXPECT_GT(d, 0u);
  // At most 20,000 / 33 = 606, which is less than the roughly 1,000 times heavy-c is added, so
  // even a count short by that much stays above the rare texts.
  EXPECT_LE(d, total / (kLimit / 2 + 1));
  counts.for_each([&](const CountedTexts::Counted& c) {
    const std::uint64_t t = truth[std::string(c.text)];
    EXPECT_LE(c.count, t) << c.text;
    EXPECT_GE(c.count + d, t) << c.text;
  });
  const auto top = counts.top(3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].text, "heavy-a");
  EXPECT_EQ(top[1].text, "heavy-b");
  EXPECT_EQ(top[2].text, "heavy-c");
  // About 5,003 distinct texts, estimated.
  EXPECT_NEAR(static_cast<double>(counts.distinct()), static_cast<double>(truth.size()),
              truth.size() * 0.06);
}

TEST(FieldStats, SharesNamesAndTheListsBound) {
  FieldReader reader;
  FieldStats stats;
  const std::vector<std::string> lines = {R"({"msg":"a","status":200,"http":{"path":"/"}})",
                                          "msg=b status=500 Request_ID=1", "msg=c user=x", "plain",
                                          R"({"msg":"d","status":201})"};
  for (std::size_t i = 0; i < lines.size(); ++i)
    stats.add_line(lines[i], {LineLevel::Info, "web-1", ""}, reader, 100 + i);
  FieldList list = stats.list();
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const FieldShare& f : list.fields) got.emplace_back(f.key, f.lines);
  // level and pod come from the record, so the line without pairs counts for them too; the empty
  // container is left out. Names with one line each are in byte order, capitals before small
  // letters.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"level", 5},
                                                                     {"pod", 5},
                                                                     {"msg", 4},
                                                                     {"status", 3},
                                                                     {"Request_ID", 1},
                                                                     {"http.path", 1},
                                                                     {"user", 1}}));
  EXPECT_EQ(list.lines, 5u);
  EXPECT_EQ(list.more, 0u);
  EXPECT_EQ(list.fields[4].tag, 101u);

  // The name filter folds case; the limit tells how many more there are.
  list = stats.list("request_id");
  ASSERT_EQ(list.fields.size(), 1u);
  EXPECT_EQ(list.fields[0].key, "Request_ID");
  list = stats.list("", 2);
  EXPECT_EQ(list.fields.size(), 2u);
  EXPECT_EQ(list.more, 5u);
  EXPECT_FALSE(list.more_estimated);

  const FieldNames names = stats.names();
  EXPECT_TRUE(names.complete);
  EXPECT_TRUE(names.contains("http.path"));
  // http is only the first part of a path here and never a field itself.
  EXPECT_FALSE(names.contains("http"));
  EXPECT_EQ(names.closest("stauts"), "status");
}

TEST(FieldStats, ALineOfTenThousandFieldsDoesNotCrowdOutTheRest) {
  FieldReader reader;
  FieldStats stats;
  std::string hostile;
  for (int i = 0; i < 10'000; ++i) hostile += "f" + std::to_string(i) + "=1 ";
  stats.add_line(hostile, {}, reader);
  for (int i = 0; i < 1000; ++i) stats.add_line("status=200 msg=ok", {}, reader);
  const FieldList list = stats.list();
  ASSERT_GE(list.fields.size(), 2u);
  EXPECT_LE(list.fields.size(), FieldStats::kListedFields);
  EXPECT_EQ(list.fields[0].key, "msg");
  EXPECT_EQ(list.fields[1].key, "status");
  EXPECT_GE(list.fields[0].lines + list.undercount, 1000u);
  // Each count is short by at most the fields counted over half the table.
  EXPECT_LE(list.undercount, 12'000u / (FieldStats::kExactFields / 2 + 1));
  EXPECT_TRUE(list.more_estimated);
  // The 10,000 names of the first line plus msg and status.
  EXPECT_NEAR(static_cast<double>(list.more + list.fields.size()), 10'002.0, 10'002 * 0.06);
  // Names it may have dropped are not told as unknown.
  EXPECT_FALSE(stats.names().complete);
}

}  // namespace
}  // namespace tarnwick
