#include "tab_model/line_selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "support/log_lines.h"
#include "tab_model/readable_line.h"
#include "tab_model/table_rows.h"

namespace tarnwick {
namespace {

using testing::make_line;

constexpr std::int64_t kT0 = 1'765'807'530'250'000'000;  // 2025-12-15 14:05:30.250 UTC

const LogSource* web() {
  return testing::test_source("web-1", "app");
}
const LogSource* db() {
  return testing::test_source("db-0", "postgres");
}

LogData::Fields unparsed(std::string_view content, const LogSource* source) {
  LogData::Fields fields;
  fields.time_nanos = kT0;  // ordered after the parsed line before it
  fields.source = source;
  fields.content = content;
  return fields;
}

TEST(CopiedLine, ShownColumnsAsTheSaveFormatContentAsLoggedWithoutColourCodes) {
  LogLines held;
  auto hold = [&](const LogData::Fields& fields) {
    held.push_back(fields);
    return held.back();
  };
  const LogData* json =
      hold(make_line(kT0, R"({"level":"error","msg":"disk full","free":0})", web()));
  const LogData* coloured = hold(make_line(kT0, "\x1b[31mERROR\x1b[0m disk\tfull\r", db()));
  const std::string long_text = "x" + std::string(5000, 'a');
  const LogData* long_line = hold(make_line(kT0, long_text, web()));
  const LogData* no_time = hold(unparsed("  at Main.run(Main.java:12)", web()));

  struct Case {
    const char* name;
    const LogData* line;
    CopyColumns columns;
    TimeZoneChoice zone;
    std::string expected;
  };
  const Case cases[] = {
      {"JSON as it came, no columns",
       json,
       {},
       TimeZoneChoice::Utc,
       R"({"level":"error","msg":"disk full","free":0})"
       "\n"},
      {"every column",
       json,
       {true, true, true},
       TimeZoneChoice::Utc,
       "2025-12-15 14:05:30.250Z\tweb-1\tapp\t\t"
       R"({"level":"error","msg":"disk full","free":0})"
       "\n"},
      {"pod only", coloured, {false, true, false}, TimeZoneChoice::Utc, "db-0\tERROR disk\tfull\n"},
      {"timestamp and container, local time",
       coloured,
       {true, false, true},
       TimeZoneChoice::Local,
       "2025-12-15 15:05:30.250+01:00\tpostgres\t\tERROR disk\tfull\n"},
      {"a line without a timestamp has no timestamp field",
       no_time,
       {true, true, false},
       TimeZoneChoice::Utc,
       "web-1\t  at Main.run(Main.java:12)\n"},
      {"a long line is cut where its cell is",
       long_line,
       {},
       TimeZoneChoice::Utc,
       long_text.substr(0, kMaxDrawnContentBytes) + "\n"},
  };
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_copied_line(out, *c.line, c.columns, c.zone);
    EXPECT_EQ(out, c.expected);
  }
  ::unsetenv("TZ");
  ::tzset();
}

class Selection : public ::testing::Test {
 protected:
  // Lines a second apart, alternating between two containers.
  Selection() {
    auto lines = store.write();
    for (int i = 0; i < 10; ++i) {
      lines->push_back(make_line(kT0 + i * 1'000'000'000LL, "line " + std::to_string(i),
                                 i % 2 == 0 ? web() : db()));
      first_lines.push_back(lines->back());
    }
  }
  // The line first stored at `position`.
  const LogData* at(std::size_t position) { return first_lines[position]; }
  std::string copy(const ShownRows* shown = nullptr) {
    std::size_t count = 0;
    auto lines = store.read();
    std::string text = selection.copy_text(*lines, shown, {}, TimeZoneChoice::Utc, count);
    copied = count;
    return text;
  }

  LogStore store;
  std::vector<const LogData*> first_lines;
  LineSelection selection;
  std::size_t copied = 0;
};

TEST_F(Selection, ClickShiftClickAndCtrlClickOverTheRows) {
  {
    auto lines = store.read();
    selection.select_only(*lines, at(2));
    selection.extend_to(5, *lines, nullptr);
    EXPECT_EQ(selection.size(), 4u);
    // Shift again from the same anchor, the other way: the range replaces the last.
    selection.extend_to(0, *lines, nullptr);
    EXPECT_EQ(selection.size(), 3u);
    EXPECT_TRUE(selection.contains(*lines, *at(0)));
    EXPECT_FALSE(selection.contains(*lines, *at(3)));
    // Ctrl+click adds a row, and a second one takes it out again.
    selection.toggle(*lines, at(8));
    selection.toggle(*lines, at(1));
    EXPECT_EQ(selection.size(), 3u);
    EXPECT_FALSE(selection.contains(*lines, *at(1)));
    // Ctrl+Shift adds the range from the new anchor.
    selection.extend_to(3, *lines, nullptr, true);
    EXPECT_EQ(selection.size(), 5u);  // 0, 2 and 1..3 and 8
  }
  EXPECT_EQ(copy(), "line 0\nline 1\nline 2\nline 3\nline 8\n");
  EXPECT_EQ(copied, 5u);
}

TEST_F(Selection, KeptByIdentityWhileLinesMergeInBeforeAndAmongIt) {
  {
    auto lines = store.read();
    selection.select_only(*lines, at(4));
    selection.extend_to(6, *lines, nullptr);
  }
  // A lagging container's lines land in the middle of the selection and before it.
  insert_log_data(store, make_line(kT0 + 4'500'000'000LL, "late 4.5", db()));
  insert_log_data(store, make_line(kT0 + 500'000'000LL, "late 0.5", db()));
  insert_log_data(store, make_line(kT0 + 20'000'000'000LL, "new", web()));
  EXPECT_EQ(copy(), "line 4\nline 5\nline 6\n");
  {
    auto lines = store.read();
    // The anchor is found where it went.
    EXPECT_EQ(TableRows(*lines, nullptr).row_of(*selection.anchor()), 5u);
    // Shift+click below extends from the line, not from its old row.
    selection.extend_to(9, *lines, nullptr);  // line 7
  }
  EXPECT_EQ(copy(), "line 4\nlate 4.5\nline 5\nline 6\nline 7\n");
}

TEST_F(Selection, OverTheFilteredRowsOnly) {
  ShownRows shown;
  RowFilter filter;
  filter.hidden_sources = {db()};
  {
    auto lines = store.read();
    shown.update(*lines, filter);
    ASSERT_EQ(shown.row_count(), 5u);  // lines 0, 2, 4, 6, 8

    selection.select_all(*lines, &shown);
    EXPECT_EQ(selection.size(), 5u);
    EXPECT_FALSE(selection.contains(*lines, *at(1)));
    // Rows of the table, not store positions: rows 1..3 are lines 2, 4 and 6.
    selection.select_only(*lines, at(2));
    selection.extend_to(3, *lines, &shown);
    EXPECT_EQ(selection.size(), 3u);
    EXPECT_TRUE(selection.contains(*lines, *at(6)));
    EXPECT_EQ(TableRows(*lines, &shown).row_of(*at(6)), 3u);
    EXPECT_EQ(TableRows(*lines, &shown).row_of(*at(5)), std::nullopt);

    // A line selected while shown is not copied once the filter hides it.
    selection.toggle(*lines, at(7));
  }
  EXPECT_EQ(copy(&shown), "line 2\nline 4\nline 6\n");
  EXPECT_EQ(copy(nullptr), "line 2\nline 4\nline 6\nline 7\n");
}

// Clicks, Ctrl+clicks, Shift+clicks and Ctrl+A interleaved with lines merged
// in anywhere (one at a time and in batches, over more than one checkpoint
// of the store's changes): the selection is always the set of lines a
// selection by identity would hold.
TEST(SelectionRanges, FollowMergesAsASetOfLinesWould) {
  std::mt19937 rng(11);
  auto store = std::make_shared<LogStore>();
  const LogSource* source = testing::test_source();
  constexpr std::int64_t kStep = 1'000'000;
  {
    auto lines = store->write();
    for (std::int64_t i = 0; i < 12'000; ++i)
      lines->push_back(make_line(kT0 + i * kStep, "l", source));
  }
  LineSelection selection;
  std::set<const LogData*> reference;
  const LogData* anchor = nullptr;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    {
      auto lines = store->read();
      const std::size_t n = lines->size();
      const std::size_t pick = rng() % n;
      const LogData* line = (*lines)[pick];
      switch (rng() % 8) {
        case 0:
        case 1:
          selection.select_only(*lines, line);
          reference = {line};
          anchor = line;
          break;
        case 2:
        case 3:
          selection.toggle(*lines, line);
          if (!reference.erase(line)) reference.insert(line);
          anchor = line;
          break;
        case 4:
        case 5: {
          const bool add = rng() % 2;
          selection.extend_to(pick, *lines, nullptr, add);
          if (!add) reference.clear();
          const std::size_t from = anchor ? *position_of(*lines, *anchor) : pick;
          for (std::size_t p = std::min(from, pick); p <= std::max(from, pick); ++p)
            reference.insert((*lines)[p]);
          if (!anchor) anchor = line;
          break;
        }
        case 6:
          if (rng() % 10 == 0) {
            selection.select_all(*lines, nullptr);
            reference = std::set<const LogData*>(lines->begin(), lines->end());
          }
          break;
        default:
          break;
      }
    }
    // Lines merge in: one, or a batch spread over the last few thousand
    // positions, at keys equal to others' too.
    const int merged = rng() % 3 == 0 ? static_cast<int>(rng() % 200) : 1;
    std::vector<LineRef> batch;
    {
      auto lines = store->write();
      const std::int64_t newest = *lines->back()->time_nanos();
      for (int m = 0; m < merged; ++m) {
        const std::int64_t back = static_cast<std::int64_t>(rng() % 9'000) * kStep / 2;
        batch.push_back(lines->arena()->add(make_line(newest - back, "merged", source)));
      }
    }
    merge_log_batch(*store, batch);
    if (round % 5 != 0) continue;
    auto lines = store->read();
    selection.sync(*lines);
    std::size_t selected = 0;
    for (std::size_t p = 0; p < lines->size(); ++p) {
      const bool expected = reference.contains((*lines)[p]);
      selected += expected;
      ASSERT_EQ(selection.contains_position(p), expected) << p;
    }
    EXPECT_EQ(selection.size(), selected);
  }
}

// A merge further back than the changes can be told apart in: each range
// is found again by the lines at its ends, and takes what lies between them.
TEST(SelectionRanges, AMergeFarBackKeepsTheEndsOfEachRange) {
  auto store = std::make_shared<LogStore>();
  const LogSource* source = testing::test_source();
  constexpr std::size_t kLines = 3 * StoreChanges::kRecentLines;
  {
    auto lines = store->write();
    for (std::size_t i = 0; i < kLines; ++i)
      lines->push_back(make_line(kT0 + static_cast<std::int64_t>(i) * 10, "l", source));
  }
  LineSelection selection;
  const LogData* first = nullptr;
  const LogData* last = nullptr;
  {
    auto lines = store->read();
    first = (*lines)[1000];
    last = (*lines)[1009];
    selection.select_only(*lines, first);
    selection.extend_to(1009, *lines, nullptr);
  }
  // Before the range and within it, far behind the newest lines.
  insert_log_data(*store, make_line(kT0 + 5, "before", source));
  insert_log_data(*store, make_line(kT0 + 1004 * 10 + 5, "within", source));
  auto lines = store->read();
  selection.sync(*lines);
  EXPECT_EQ(selection.size(), 11u);
  EXPECT_TRUE(selection.contains(*lines, *first));
  EXPECT_TRUE(selection.contains(*lines, *last));
  EXPECT_FALSE(selection.contains_position(1000));
  EXPECT_TRUE(selection.contains_position(1001));
  EXPECT_TRUE(selection.contains_position(1011));
  EXPECT_FALSE(selection.contains_position(1012));
}

// Ctrl+A over a filtered table selects the runs of shown lines; lines the
// filter hid stay out, also once it is off.
TEST(SelectionRanges, SelectAllOverAFilterKeepsItsRuns) {
  LogLines lines;
  const LogSource* web = testing::test_source("web-1", "app");
  const LogSource* db = testing::test_source("db-0", "postgres");
  for (int i = 0; i < 100; ++i)
    lines.push_back(make_line(kT0 + i, "l", (i / 10) % 2 == 0 ? web : db));
  ShownRows shown;
  RowFilter filter;
  filter.hidden_sources = {db};
  shown.update(lines, filter);
  LineSelection selection;
  selection.select_all(lines, &shown);
  EXPECT_EQ(selection.size(), 50u);
  EXPECT_EQ(selection.range_count(), 5u);
  for (std::size_t p = 0; p < lines.size(); ++p)
    EXPECT_EQ(selection.contains_position(p), (p / 10) % 2 == 0) << p;
}

}  // namespace
}  // namespace tarnwick
