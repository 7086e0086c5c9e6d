#include "tab_model/table_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "logs/search_svc.h"
#include "support/log_lines.h"

namespace tarnwick {
namespace {

using testing::make_line;

LogData::Fields untimed(std::string_view content) {
  LogData::Fields fields;
  fields.source = testing::test_source();
  fields.content = content;
  return fields;
}

TEST(PositionOf, FindsEachLineAmongEqualKeysAndNoLineOfAnotherList) {
  // Untimed lines first, then runs of equal keys: the search must not stop at
  // the first line of a key.
  LogLines lines;
  for (int i = 0; i < 3; ++i) lines.push_back(untimed("untimed " + std::to_string(i)));
  for (int i = 0; i < 40; ++i)
    lines.push_back(make_line(1000 + i / 10, "line " + std::to_string(i), testing::test_source()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(position_of(lines, *lines[i]), i);
  }
  // Another list with a line of the same key, and a line of the same arena
  // not in the list (made, not yet merged in).
  const LogLines other{make_line(1000, "line 0", testing::test_source())};
  EXPECT_EQ(position_of(lines, *other[0]), std::nullopt);
  const LineRef unmerged = lines.arena()->add(make_line(1001, "late", testing::test_source()));
  EXPECT_EQ(position_of(lines, lines.arena()->line(unmerged)), std::nullopt);
  EXPECT_EQ(position_of(LogLines(), *lines[0]), std::nullopt);
}

TEST(TableRows, RowsAndLinesWithAndWithoutAFilter) {
  LogLines lines;
  const LogSource* web = testing::test_source("web", "app");
  const LogSource* db = testing::test_source("db", "pg");
  for (int i = 0; i < 8; ++i)
    lines.push_back(make_line(1000 + i, "line " + std::to_string(i), i < 5 ? web : db));

  const TableRows plain(lines, nullptr);
  EXPECT_EQ(plain.count(), 8u);
  EXPECT_EQ(plain.line_at(3), lines[3]);
  EXPECT_EQ(plain.line_at(8), nullptr);
  EXPECT_EQ(plain.row_of(*lines[6]), 6u);
  EXPECT_EQ(plain.position_at(20), 8u);
  EXPECT_EQ(plain.last_line_row(), 7u);

  // Lines of db hidden: rows 0..4 are lines 0..4.
  ShownRows shown;
  RowFilter filter;
  filter.hidden_sources = {db};
  shown.update(lines, filter);
  const TableRows filtered(lines, &shown);
  EXPECT_EQ(filtered.count(), 5u);
  EXPECT_EQ(filtered.row_of(*lines[6]), std::nullopt);
  EXPECT_EQ(filtered.row_of(*lines[4]), 4u);
  EXPECT_EQ(filtered.row_at_or_after(6), 4u);
  EXPECT_EQ(filtered.last_line_row(), 4u);
  EXPECT_EQ(TableRows(LogLines(), nullptr).last_line_row(), std::nullopt);
}

TEST(TableRows, SeparatorsAreNoLines) {
  LogLines lines;
  std::shared_ptr<Search> search =
      *make_search("x", "X", Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
  testing::name_slots(lines, {search});
  // Lines 2 and 5 match; the others are hidden behind separators.
  for (int i = 0; i < 7; ++i)
    lines.push_back(make_line(1000 + i, "line", testing::test_source(),
                              i == 2 || i == 5 ? MatchMask{1} : MatchMask{0}));
  ShownRows shown;
  RowFilter filter;
  filter.show_only = {search};
  shown.update(lines, filter);
  const TableRows rows(lines, &shown);
  // [2 hidden] 2 [2 hidden] 5 [1 hidden]
  ASSERT_EQ(rows.count(), 5u);
  EXPECT_EQ(rows.line_at(0), nullptr);
  EXPECT_EQ(rows.position_at(0), 2u);
  EXPECT_EQ(rows.line_at(1), lines[2]);
  EXPECT_EQ(rows.line_at(3), lines[5]);
  EXPECT_EQ(rows.row_of(*lines[5]), 3u);
  EXPECT_EQ(rows.last_line_row(), 3u);
}

}  // namespace
}  // namespace tarnwick
