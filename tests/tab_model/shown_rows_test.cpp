#include "tab_model/shown_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "logs/search_svc.h"
#include "support/log_lines.h"

namespace tarnwick {

void PrintTo(const ShownRows::Row& row, std::ostream* os) {
  *os << (row.separator() ? "[" + std::to_string(row.hidden) + " before " : "(line ") << row.line
      << (row.separator() ? "]" : ")");
}

namespace {

using Row = ShownRows::Row;
using testing::make_line;

// The rows as the filters define them, worked out from scratch.
struct Reference {
  std::set<const LogData*> anchors;
  std::vector<std::pair<std::int64_t, std::int64_t>> expanded;

  static bool has(const std::vector<std::shared_ptr<const Search>>& list, const Search& s) {
    return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.get() == &s; });
  }

  std::vector<Row> rows(const LogLines& lines, const RowFilter& f) const {
    std::vector<std::size_t> members;
    std::vector<bool> match;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const LogData& line = *lines[i];
      if (anchors.contains(&line)) {
        members.push_back(i);
        match.push_back(true);
        continue;
      }
      if (std::find(f.hidden_sources.begin(), f.hidden_sources.end(), &line.source()) !=
          f.hidden_sources.end())
        continue;
      if (line.level() == LineLevel::None ? f.hide_without_level : line.level() < f.min_level)
        continue;
      bool hides = false, shows = false;
      line.for_each_match([&](const Search& s) {
        hides |= has(f.hide, s);
        shows |= has(f.show_only, s);
      });
      if (hides) continue;
      members.push_back(i);
      match.push_back(f.show_only.empty() || shows);
    }
    std::vector<Row> out;
    if (f.show_only.empty()) {
      for (std::size_t m : members) out.push_back(Row{m, 0});
      return out;
    }
    const auto n = static_cast<std::ptrdiff_t>(members.size());
    const auto context = static_cast<std::ptrdiff_t>(f.context);
    std::size_t gap = 0;
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      bool shown = false;
      for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, k - context);
           j <= std::min(n - 1, k + context); ++j)
        shown |= match[static_cast<std::size_t>(j)];
      const std::int64_t key = *lines[members[static_cast<std::size_t>(k)]]->time_nanos();
      for (auto [first, last] : expanded) shown |= key >= first && key <= last;
      if (!shown) {
        ++gap;
        continue;
      }
      if (gap > 0) out.push_back(Row{members[static_cast<std::size_t>(k)], gap});
      out.push_back(Row{members[static_cast<std::size_t>(k)], 0});
      gap = 0;
    }
    if (gap > 0) out.push_back(Row{lines.size(), gap});
    return out;
  }

  // What a click on separator `row` of `rows` shows: the keys of the lines between.
  void expand(const std::vector<Row>& rows, std::size_t row, const LogLines& lines) {
    const std::size_t end = rows[row].line;
    std::size_t begin = 0;
    for (std::size_t r = row; r-- > 0;)
      if (!rows[r].separator()) {
        begin = rows[r].line + 1;
        break;
      }
    expanded.emplace_back(*lines[begin]->time_nanos(), *lines[end - 1]->time_nanos());
  }
};

std::vector<Row> all_rows(const ShownRows& index) {
  std::vector<Row> out;
  index.rows(0, index.row_count(), out);
  return out;
}

// Lines of two containers; `spec` gives each line: 'e' an ERROR line matching
// `errors`, 'h' a line matching `noise`, 'b' both, 'i' INFO, 'd' DEBUG, '-'
// no level, 'x' the second container's INFO line.
struct Fixture {
  std::shared_ptr<Search> errors =
      *make_search("e", "Errors", Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
  std::shared_ptr<Search> noise =
      *make_search("h", "Noise", Rgba{0, 0, 255, 255}, kSearchIcon, random_uuid_v4());
  const LogSource* app = testing::test_source("web-1", "app");
  const LogSource* sidecar = testing::test_source("web-1", "sidecar");

  LogData::Fields line(std::int64_t key, char kind) {
    MatchMask matches = 0;
    std::string_view content = "plain";
    if (kind == 'e' || kind == 'b') {
      matches |= 1u;  // errors
      content = "ERROR failed";
    }
    if (kind == 'h' || kind == 'b') matches |= 2u;  // noise
    if (kind == 'h') content = "INFO health";
    if (kind == 'i' || kind == 'x') content = "INFO ok";
    if (kind == 'd') content = "DEBUG detail";
    return make_line(key, content, kind == 'x' ? sidecar : app, matches);
  }
  // An empty list whose lines name `errors` and `noise`.
  LogLines list() {
    LogLines out;
    testing::name_slots(out, {errors, noise});
    return out;
  }
  LogLines lines_of(std::string_view spec) {
    LogLines out = list();
    for (char c : spec) out.push_back(line(static_cast<std::int64_t>(out.size()) * 10, c));
    return out;
  }
};

struct IndexCase {
  const char* name;
  const char* spec;
  // Filter: show-only errors, hide noise, minimum level, hide unlevelled, sidecar off, context.
  bool show_errors;
  bool hide_noise;
  LineLevel min_level;
  bool hide_without_level;
  bool sidecar_off;
  std::uint32_t context;
  // Expected rows: a digit n is line n (0-9 then a-z as 10..), "[k]" a separator of k lines.
  const char* rows;
};

std::string describe(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    if (r.separator()) {
      out += "[" + std::to_string(r.hidden) + "]";
    } else {
      out += static_cast<char>(r.line < 10 ? '0' + r.line : 'a' + (r.line - 10));
    }
  }
  return out;
}

class ShownRowsCases : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ShownRowsCases, RowsOfTheFilter) {
  const IndexCase& c = GetParam();
  Fixture f;
  const LogLines lines = f.lines_of(c.spec);
  RowFilter filter;
  if (c.show_errors) filter.show_only.push_back(f.errors);
  if (c.hide_noise) filter.hide.push_back(f.noise);
  filter.min_level = c.min_level;
  filter.hide_without_level = c.hide_without_level;
  if (c.sidecar_off) filter.hidden_sources.push_back(f.sidecar);
  filter.context = c.context;
  ShownRows index;
  EXPECT_TRUE(index.update(lines, filter));
  EXPECT_EQ(describe(all_rows(index)), c.rows);
  EXPECT_EQ(describe(Reference{}.rows(lines, filter)), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ShownRowsCases,
    ::testing::Values(
        IndexCase{"ShowOnlyWithoutContext", "iieiiie", true, false, LineLevel::None, false, false,
                  0, "[2]2[3]6"},
        IndexCase{"TrailingSeparatorCountsTheHiddenEnd", "eiii", true, false, LineLevel::None,
                  false, false, 0, "0[3]"},
        IndexCase{"ContextRunsThatTouchMerge", "iieiieii", true, false, LineLevel::None, false,
                  false, 1, "[1]123456[1]"},
        IndexCase{"ContextRunsThatOverlapMerge", "iiieieiii", true, false, LineLevel::None, false,
                  false, 2, "[1]1234567[1]"},
        IndexCase{"ContextRunsWithAGapBetween", "eiiiiie", true, false, LineLevel::None, false,
                  false, 2, "012[1]456"},
        IndexCase{"ContextStopsAtTheEnds", "eie", true, false, LineLevel::None, false, false, 50,
                  "012"},
        // The hidden line is no member: no separator for it.
        IndexCase{"HideWinsOverShowOnly", "ebei", true, true, LineLevel::None, false, false, 0,
                  "02[1]"},
        IndexCase{"HideAlone", "ihih", false, true, LineLevel::None, false, false, 0, "02"},
        IndexCase{"MinimumLevelShowsLinesWithoutALevel", "de-i", false, false, LineLevel::Info,
                  false, false, 0, "123"},
        IndexCase{"WithoutALevelHiddenWhenAsked", "de-i", false, false, LineLevel::Info, true,
                  false, 0, "13"},
        IndexCase{"ContainerOff", "ixix", false, false, LineLevel::None, false, true, 0, "02"},
        // Context counts the lines the other filters let through.
        IndexCase{"ContextOverTheOtherContainerOff", "ixxxxe", true, false, LineLevel::None, false,
                  true, 1, "05"},
        IndexCase{"NothingMatches", "iii", true, false, LineLevel::None, false, false, 3, "[3]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps the lines whose text holds `word`: the shape of a field or pattern filter.
class KeepsWord : public LineFilter {
 public:
  explicit KeepsWord(std::string word) : word_(std::move(word)) {}
  bool keeps(const LogData& line) const override {
    return line.content().find(word_) != std::string_view::npos;
  }
  bool equals(const LineFilter& other) const override {
    const auto* same = dynamic_cast<const KeepsWord*>(&other);
    return same && same->word_ == word_;
  }

 private:
  std::string word_;
};

TEST(ShownRows, ALineFilterHidesWhatItDoesNotKeepAndCountsNoContext) {
  Fixture f;
  // 0 INFO ok, 1 DEBUG detail, 2 ERROR failed, 3 INFO ok, 4 DEBUG detail, 5 ERROR failed
  const LogLines lines = f.lines_of("ideide");
  RowFilter filter;
  filter.line_filters.push_back(std::make_shared<KeepsWord>("ok"));
  ShownRows index;
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "03");
  // With errors shown alone and one line of context: the lines it hides are
  // neither context nor behind a separator, as a container switched off.
  filter.line_filters = {std::make_shared<KeepsWord>("ERROR"), std::make_shared<KeepsWord>("f")};
  filter.show_only.push_back(f.errors);
  filter.context = 1;
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "25");

  // An equal filter made anew keeps the rows; another word makes them anew.
  const std::uint64_t generation = index.generation();
  RowFilter same = filter;
  same.line_filters = {std::make_shared<KeepsWord>("ERROR"), std::make_shared<KeepsWord>("f")};
  index.update(lines, same);
  EXPECT_EQ(index.generation(), generation);
  same.line_filters.back() = std::make_shared<KeepsWord>("x");
  index.update(lines, same);
  EXPECT_NE(index.generation(), generation);
}

TEST(ShownRows, LinesMergedInTheMiddleAreTakenIn) {
  Fixture f;
  LogLines lines = f.list();
  // 3000 lines, every 100th an error, then a lagging container's lines fall
  // between them.
  for (int i = 0; i < 3000; ++i) lines.push_back(f.line(i * 10, i % 100 == 0 ? 'e' : 'i'));
  RowFilter filter;
  filter.show_only.push_back(f.errors);
  filter.context = 2;
  ShownRows index;
  index.update(lines, filter);
  Reference reference;
  ASSERT_EQ(all_rows(index), reference.rows(lines, filter));

  for (std::int64_t key : {15'005, 22, 29'995, 1'999, 2'001}) {
    auto late = f.line(key, key % 2 ? 'e' : 'x');
    auto at = std::upper_bound(lines.begin(), lines.end(), key,
                               [](std::int64_t k, const auto& l) { return k < *l->time_nanos(); });
    testing::insert_line(lines, at, late);
    index.update(lines, filter);
    ASSERT_EQ(all_rows(index), reference.rows(lines, filter)) << "after key " << key;
  }
}

TEST(ShownRows, ContainerToggledDuringIngestShowsItsLinesAgainAtOnce) {
  Fixture f;
  LogLines lines = f.lines_of("ixixix");
  RowFilter off;
  off.hidden_sources.push_back(f.sidecar);
  ShownRows index;
  index.update(lines, off);
  EXPECT_EQ(describe(all_rows(index)), "024");
  lines.push_back(f.line(100, 'x'));
  lines.push_back(f.line(110, 'i'));
  index.update(lines, off);
  EXPECT_EQ(describe(all_rows(index)), "0247");
  index.update(lines, RowFilter{});
  EXPECT_EQ(index.row_count(), lines.size());
}

TEST(ShownRows, ExpandingASeparatorShowsItsLinesAndKeepsThemAsLinesArrive) {
  Fixture f;
  LogLines lines = f.lines_of("eiiieiii");
  RowFilter filter;
  filter.show_only.push_back(f.errors);
  ShownRows index;
  index.update(lines, filter);
  ASSERT_EQ(describe(all_rows(index)), "0[3]4[3]");
  index.expand(1, lines);
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "01234[3]");
  // A line the lagging container wrote between them is shown too: its time is
  // inside what the user opened.
  testing::insert_line(lines, lines.begin() + 2, f.line(15, 'x'));
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "012345[3]");
  // The separator at the end opens the rest.
  index.expand(6, lines);
  index.update(lines, filter);
  EXPECT_EQ(index.row_count(), lines.size());
  // A line row is no separator: nothing happens.
  index.expand(0, lines);
  index.update(lines, filter);
  EXPECT_EQ(index.row_count(), lines.size());
}

TEST(ShownRows, AnOpenedSeparatorStaysOpenWhileItsLinesStayHidden) {
  Fixture f;
  LogLines lines = f.lines_of("eiiieiii");
  RowFilter filter;
  filter.show_only.push_back(f.errors);
  ShownRows index;
  index.update(lines, filter);
  index.expand(1, lines);
  index.update(lines, filter);
  ASSERT_EQ(describe(all_rows(index)), "01234[3]");
  // Another filter that still hides them: context, a level.
  filter.context = 1;
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "012345[2]");
  filter.min_level = LineLevel::Info;
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "012345[2]");
  // No search's lines shown alone: nothing is hidden between matches, and
  // the next show-only search starts closed.
  filter.show_only.clear();
  index.update(lines, filter);
  EXPECT_EQ(index.row_count(), lines.size());
  filter.show_only.push_back(f.errors);
  filter.context = 0;
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "0[3]4[3]");
}

TEST(ShownRows, ARevealedLineIsShownWithItsContextWhateverHidesIt) {
  Fixture f;
  LogLines lines = f.lines_of("iiiiixiiiii");
  RowFilter filter;
  filter.show_only.push_back(f.errors);
  filter.hidden_sources.push_back(f.sidecar);
  filter.context = 2;
  ShownRows index;
  index.update(lines, filter);
  ASSERT_EQ(describe(all_rows(index)), "[10]");
  index.reveal(5, lines);  // the sidecar's line, switched off
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "[3]34567[3]");
  EXPECT_EQ(index.row_of_line(5), 3u);
  // A new filter starts over.
  filter.context = 1;
  index.update(lines, filter);
  EXPECT_EQ(describe(all_rows(index)), "[10]");
}

TEST(ShownRows, RowsAndLinesMapBothWays) {
  Fixture f;
  LogLines lines = f.list();
  for (int i = 0; i < 5000; ++i) lines.push_back(f.line(i, i % 7 == 0 ? 'e' : 'i'));
  RowFilter filter;
  filter.show_only.push_back(f.errors);
  filter.context = 1;
  ShownRows index;
  index.update(lines, filter);
  const auto rows = all_rows(index);
  ASSERT_EQ(rows, Reference{}.rows(lines, filter));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(index.row(r), rows[r]) << r;
    if (!rows[r].separator()) {
      ASSERT_EQ(index.row_of_line(rows[r].line), r);
    }
  }
  EXPECT_EQ(index.row_of_line(3), std::nullopt);                   // hidden
  EXPECT_EQ(index.row_at_or_after(3), *index.row_of_line(6) - 1);  // the separator before 6
  EXPECT_EQ(index.next_shown(3), 6u);
  EXPECT_EQ(index.previous_shown(6), 1u);
  EXPECT_EQ(index.shown_lines(), rows.size() - 714);  // one separator per match but the first
}

// Random stores, merges in the middle, filters, clicks and budgets against the reference.
TEST(ShownRows, AgreesWithTheReferenceThroughRandomChanges) {
  std::mt19937 rng(20240131);
  for (int round = 0; round < 40; ++round) {
    Fixture f;
    LogLines lines = f.list();
    Reference reference;
    ShownRows index;
    RowFilter filter;
    auto random_filter = [&] {
      RowFilter r;
      if (rng() % 3 != 0) r.show_only.push_back(f.errors);
      if (rng() % 3 == 0) r.hide.push_back(f.noise);
      if (rng() % 4 == 0) r.min_level = LineLevel::Info;
      r.hide_without_level = rng() % 5 == 0;
      if (rng() % 4 == 0) r.hidden_sources.push_back(f.sidecar);
      r.context = rng() % 4 == 0 ? 0 : static_cast<std::uint32_t>(rng() % 6);
      if (!r.active()) r.show_only.push_back(f.errors);
      return r;
    };
    filter = random_filter();
    const char kinds[] = "eeiiiiiiiihbdx-x";
    for (int step = 0; step < 30; ++step) {
      const unsigned op = rng() % 10;
      if (op < 5) {
        // A batch: most at the end, some behind it (a lagging container).
        const std::size_t n = 1 + rng() % 700;
        const std::int64_t end_key = lines.empty() ? 0 : *lines.back()->time_nanos();
        for (std::size_t k = 0; k < n; ++k) {
          const std::int64_t key = op == 0 ? static_cast<std::int64_t>(rng() % (end_key + 1))
                                           : end_key + static_cast<std::int64_t>(rng() % 50);
          auto line = f.line(key, kinds[rng() % (sizeof kinds - 1)]);
          auto at = std::upper_bound(
              lines.begin(), lines.end(), key,
              [](std::int64_t k2, const auto& l) { return k2 < *l->time_nanos(); });
          testing::insert_line(lines, at, line);
        }
      } else if (op == 5) {
        // A different filter drops the lines revealed by hand, and the
        // separators opened when it shows no search's lines alone.
        RowFilter next = random_filter();
        if (!(next == filter)) {
          reference.anchors.clear();
          if (next.show_only.empty()) reference.expanded.clear();
        }
        filter = next;
      } else if (op == 6 && !lines.empty()) {
        index.update(lines, filter);
        const std::size_t at = rng() % lines.size();
        index.reveal(at, lines);
        reference.anchors.insert(lines[at]);
      } else if (op == 7) {
        index.update(lines, filter);
        const auto rows = all_rows(index);
        std::vector<std::size_t> seps;
        for (std::size_t r = 0; r < rows.size(); ++r) {
          if (rows[r].separator()) seps.push_back(r);
        }
        if (!seps.empty()) {
          const std::size_t r = seps[rng() % seps.size()];
          index.expand(r, lines);
          reference.expand(rows, r, lines);
        }
      }
      // Sometimes only part of the work per update, as a frame with a budget does it.
      if (rng() % 3 == 0) {
        for (int u = 0; u < 100 && !index.update(lines, filter, 1 + rng() % 400); ++u) {
        }
      }
      ASSERT_TRUE(index.update(lines, filter));
      const auto expected = reference.rows(lines, filter);
      const auto got = all_rows(index);
      if (got != expected) {
        std::size_t k = 0;
        while (k < got.size() && k < expected.size() && got[k] == expected[k]) ++k;
        ADD_FAILURE() << "round " << round << " step " << step << " op " << op << " sizes "
                      << got.size() << "/" << expected.size() << " first difference at row " << k
                      << ": " << ::testing::PrintToString(k < got.size() ? got[k] : Row{})
                      << " instead of "
                      << ::testing::PrintToString(k < expected.size() ? expected[k] : Row{})
                      << " context " << filter.context << " show " << filter.show_only.size()
                      << " anchors " << reference.anchors.size() << " expanded "
                      << reference.expanded.size();
        return;
      }
      std::size_t seps = 0;
      for (const Row& r : expected) seps += r.separator();
      ASSERT_EQ(index.shown_lines(), expected.size() - seps);
      if (!expected.empty()) {
        const std::size_t r = rng() % expected.size();
        ASSERT_EQ(index.row(r), expected[r]);
      }
    }
  }
}

TEST(ShownRows, UnderFourBytesAStoredLine) {
  Fixture f;
  LogLines lines = f.list();
  // The worst case for separators: every other line shown.
  for (int i = 0; i < 200'000; ++i) lines.push_back(f.line(i, i % 2 ? 'e' : 'i'));
  RowFilter filter;
  filter.show_only.push_back(f.errors);
  ShownRows index;
  index.update(lines, filter);
  EXPECT_EQ(index.row_count(), lines.size());
  EXPECT_LE(index.memory_bytes(), 4 * lines.size());
}

}  // namespace
}  // namespace tarnwick
