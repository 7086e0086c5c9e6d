#include "tab_model/line_selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    selection.select_only(at(2));
    selection.extend_to(5, *lines, nullptr);
    EXPECT_EQ(selection.size(), 4u);
    // Shift again from the same anchor, the other way: the range replaces the last.
    selection.extend_to(0, *lines, nullptr);
    EXPECT_EQ(selection.size(), 3u);
    EXPECT_TRUE(selection.contains(at(0)));
    EXPECT_FALSE(selection.contains(at(3)));
    // Ctrl+click adds a row, and a second one takes it out again.
    selection.toggle(at(8));
    selection.toggle(at(1));
    EXPECT_EQ(selection.size(), 3u);
    EXPECT_FALSE(selection.contains(at(1)));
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
    selection.select_only(at(4));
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
    EXPECT_FALSE(selection.contains(at(1)));
    // Rows of the table, not store positions: rows 1..3 are lines 2, 4 and 6.
    selection.select_only(at(2));
    selection.extend_to(3, *lines, &shown);
    EXPECT_EQ(selection.size(), 3u);
    EXPECT_TRUE(selection.contains(at(6)));
    EXPECT_EQ(TableRows(*lines, &shown).row_of(*at(6)), 3u);
    EXPECT_EQ(TableRows(*lines, &shown).row_of(*at(5)), std::nullopt);

    // A line selected while shown is not copied once the filter hides it.
    selection.toggle(at(7));
  }
  EXPECT_EQ(copy(&shown), "line 2\nline 4\nline 6\n");
  EXPECT_EQ(copy(nullptr), "line 2\nline 4\nline 6\nline 7\n");
}

}  // namespace
}  // namespace tarnwick
