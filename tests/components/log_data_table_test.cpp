/*
 * Tests the log table in two ways: its pure helpers are called directly, and the table itself is
 * drawn headlessly, one frame at a time. A drawn test sets requests such as scroll_to on the table
 * object, runs a frame and reads the outcome from the same object. The fixture's draw() also
 * copies column names and edges out of ImGui's internal table record, and cell_centre() turns them
 * into click positions, so a frame has to run before a click is aimed. The column switch tests at
 * the end use their own UI and compare two separate runs.
 */
#include "components/log_data_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>
#include <tuple>

#include "imgui.h"
#include "imgui_internal.h"
#include "logs/search_svc.h"
#include "platform/clock.h"
#include "platform/diagnostic_log.h"
#include "support/headless_ui.h"
#include "support/log_lines.h"
#include "support/table_owner.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::append_lines;
using testing::HeadlessUi;
using testing::make_line;
using testing::test_source;

// The log target that the captured scroll messages are counted under.
constexpr const char* kLogDataTableTestLog = "tarnwick::components::log_data_table";

// ---- Pure parts ----

struct TimestampCase {
  // Added to a whole second, so the expected texts differ in the fraction alone.
  std::int64_t nanos_of_second;
  const char* expected;
};

class LogDataTableTimestamp : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(LogDataTableTimestamp, FewestFractionDigitsThatAreExact) {
  // 2024-01-31T09:15:02Z
  const UtcTime base{std::chrono::seconds(1706692502)};
  EXPECT_EQ(format_log_timestamp(base + std::chrono::nanoseconds(GetParam().nanos_of_second)),
            GetParam().expected);
}

// Fractions grow in groups of three digits: 100'000'000 ns prints as .100 and not .1, 1'000 ns
// needs six digits, and 1 ns needs all nine. Zero drops the point as well.
INSTANTIATE_TEST_SUITE_P(
    Fractions, LogDataTableTimestamp,
    ::testing::Values(TimestampCase{0, "2024-01-31 09:15:02 UTC"},
                      TimestampCase{123'000'000, "2024-01-31 09:15:02.123 UTC"},
                      TimestampCase{100'000'000, "2024-01-31 09:15:02.100 UTC"},
                      TimestampCase{123'456'000, "2024-01-31 09:15:02.123456 UTC"},
                      TimestampCase{1'000, "2024-01-31 09:15:02.000001 UTC"},
                      TimestampCase{123'456'789, "2024-01-31 09:15:02.123456789 UTC"},
                      TimestampCase{1, "2024-01-31 09:15:02.000000001 UTC"}));

// One nanosecond before the epoch belongs to second -1 with a fraction of 999'999'999. Rounding
// toward zero would put it in 1970 with a negative fraction.
TEST(LogDataTableTimestampEdge, BeforeTheEpochCountsDaysDownward) {
  EXPECT_EQ(format_log_timestamp(UtcTime{std::chrono::nanoseconds(-1)}),
            "1969-12-31 23:59:59.999999999 UTC");
}

TEST(LogDataTableColumns, VisibilityOfTheHiddenSet) {
  const HiddenColumns empty;
  const HiddenColumns some{LogColumn::Pod, LogColumn::Actions};
  for (LogColumn c : {LogColumn::Pod, LogColumn::Container, LogColumn::Matches,
                      LogColumn::Timestamp, LogColumn::Actions}) {
    // A null set and an empty one mean the same: nothing is hidden.
    EXPECT_TRUE(is_column_visible(nullptr, c));
    EXPECT_TRUE(is_column_visible(&empty, c));
  }
  EXPECT_FALSE(is_column_visible(&some, LogColumn::Pod));
  EXPECT_FALSE(is_column_visible(&some, LogColumn::Actions));
  EXPECT_TRUE(is_column_visible(&some, LogColumn::Container));
}

TEST(LogDataTableMatches, LiveSearchesInOrderAndRemovedOnesFade) {
  auto errors =
      *make_search(".*error.*", "Errors", Rgba{255, 0, 0, 255}, U'\u23FA', random_uuid_v4());
  auto warnings =
      *make_search(".*warn.*", "Warnings", Rgba{207, 111, 57, 255}, U'\u23FA', random_uuid_v4());
  LogLines lines;
  lines.push_back(make_line(1, "x", test_source()));
  SearchSvc svc(std::make_shared<WorkerChannel>(8), {});
  // Errors is activated before Warnings on the same line, and the dots and the joined names below
  // follow that order.
  testing::activate(svc, lines, errors, {0});
  testing::activate(svc, lines, warnings, {0});
  const LogData& line = *lines[0];

  // One summary serves all the calls, so collect_matches has to replace what the previous call
  // left: the dots go from two to one to none.
  MatchSummary summary;
  collect_matches(line, summary);
  ASSERT_EQ(summary.dots.size(), 2u);
  EXPECT_EQ(summary.dots[0].color, (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(summary.dots[1].color, (Rgba{207, 111, 57, 255}));
  EXPECT_EQ(summary.names, "Errors / Warnings");

  // A removed search disappears from its lines at once.
  svc.remove_search(*errors);
  collect_matches(line, summary);
  ASSERT_EQ(summary.dots.size(), 1u);
  EXPECT_EQ(summary.names, "Warnings");
  svc.remove_search(*warnings);
  collect_matches(line, summary);
  EXPECT_TRUE(summary.dots.empty());
  EXPECT_EQ(summary.names, "");
}

// ---- Drawn ----

// A table over a list in a window filling an 800 x 600 display, frame by frame
// with a manual clock.
class LogDataTableUi : public ::testing::Test {
 protected:
  LogDataTableUi() : ui(ImVec2(800.0f, 600.0f)) {}

  void frame(const HiddenColumns* hidden = nullptr) {
    ui.frame([&] { draw(hidden); });
  }
  // Kept apart from frame() so that it can be handed to ui.click or combined with other windows
  // inside a frame. The host fills the display from (0, 0), which makes table positions usable
  // directly as mouse positions.
  void draw(const HiddenColumns* hidden = nullptr) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    table.show(lines, hidden, clock.now(), "log_table", shown);
    // When no table is found, the geometry of the previous frame stays in place.
    if (ImGuiTable* t = find_table()) {
      // The columns shown, left to right; hidden ones are set up disabled.
      headers.clear();
      columns.clear();
      for (int c = 0; c < t->ColumnsCount; ++c) {
        // Skipping disabled columns makes an index into headers and columns a position among the
        // visible ones. With nothing hidden, 1 is Actions and 7 is Content; with columns hidden,
        // the same column moves to a lower index.
        if (!t->Columns[c].IsEnabled) continue;
        headers.emplace_back(ImGui::TableGetColumnName(t, c));
        columns.emplace_back(t->Columns[c].MinX, t->Columns[c].MaxX);
      }
      table_top = t->OuterRect.Min.y;
      table_bottom = t->OuterRect.Max.y;
      table_right = t->OuterRect.Max.x;
      // Borrowed from ImGui, which refills the list when the window is drawn again. Its vertices
      // are therefore read inside the frame that drew them.
      inner_draw_list = t->InnerWindow->DrawList;
    }
    ImGui::End();
  }
  // The table lives in a window of its own inside the host.
  static ImGuiTable* find_table() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // ImGui's table pool can contain free slots, for which TryGetMapData returns null. The window
    // is recognised by name, because ImGui builds a child window's name from the parent's name, a
    // slash, the child's name and an ID, here "host/log_table_" and the ID.
    for (int n = 0; n < g.Tables.GetMapSize(); ++n)
      if (ImGuiTable* t = g.Tables.TryGetMapData(n))
        if (std::string_view(t->OuterWindow->Name).find("/log_table_") != std::string_view::npos)
          return t;
    return nullptr;
  }
  // Centre of a row's cell at scroll 0 (the header row is one stride high here).
  ImVec2 cell_centre(std::size_t row, int column) const {
    // Row 2 is centred 22 + 44 + 11 = 77 pixels below the table's top. After an exact jump, row
    // counts from the topmost row drawn and not from the start of the list. The column index is
    // unchecked and must exist in the last drawn frame.
    const float stride = 22.0f;  // 18 + default item spacing 4
    return ImVec2((columns[column].first + columns[column].second) * 0.5f,
                  table_top + stride + stride * static_cast<float>(row) + stride * 0.5f);
  }

  HeadlessUi ui;
  ManualClock clock;
  LogLines lines;
  testing::TableOwner table;
  std::vector<std::string> headers;
  std::vector<std::pair<float, float>> columns;
  float table_top = 0.0f;
  float table_bottom = 0.0f;
  float table_right = 0.0f;
  ImDrawList* inner_draw_list = nullptr;
  // Null draws the list unfiltered. A test that sets it must keep the index alive for as long as
  // it draws frames.
  const ShownRows* shown = nullptr;
};

TEST_F(LogDataTableUi, EmptyListDrawsOnlyTheHeader) {
  // Starts from leftover values, so the test can tell a frame that resets them from one that
  // leaves them alone.
  table.last_visible_row = 7;
  table.first_visible_row = 3;
  frame();
  EXPECT_FALSE(table.first_visible_row.has_value());
  EXPECT_EQ(table.last_visible_row, 0u);
  EXPECT_EQ(headers.size(), 8u);
}

TEST_F(LogDataTableUi, ColumnsInTheirOrderAndHiddenOnesLeftOut) {
  append_lines(lines, 3, test_source());
  frame(nullptr);
  EXPECT_EQ(headers, (std::vector<std::string>{"Line", "Actions", "Matches", "Level", "Timestamp",
                                               "Pod", "Container", "Content"}));
  // Names the six columns a set hides in these tests. Line and Content are not among them and
  // remain.
  const HiddenColumns all{LogColumn::Pod,       LogColumn::Container, LogColumn::Matches,
                          LogColumn::Timestamp, LogColumn::Actions,   LogColumn::Level};
  frame(&all);
  EXPECT_EQ(headers, (std::vector<std::string>{"Line", "Content"}));
  const HiddenColumns main_tab{LogColumn::Pod, LogColumn::Timestamp, LogColumn::Container,
                               LogColumn::Actions, LogColumn::Level};
  frame(&main_tab);
  EXPECT_EQ(headers, (std::vector<std::string>{"Line", "Matches", "Content"}));
}

TEST_F(LogDataTableUi, BuildsOnlyTheRowsOnScreen) {
  append_lines(lines, 100'000, test_source());
  frame();
  ASSERT_TRUE(table.first_visible_row.has_value());
  EXPECT_EQ(*table.first_visible_row, 0u);
  // About 560 pixels of rows at 22 each, plus the one below.
  EXPECT_GE(table.last_visible_row, 20u);
  EXPECT_LE(table.last_visible_row, 30u);
}

TEST_F(LogDataTableUi, PlainScrollMovesEvenToARowOnScreenAndLogs) {
  append_lines(lines, 1000, test_source());
  frame();
  // Read before the jump, because the logged "Current range" is the one on screen when the request
  // arrives, not the one after it.
  const std::size_t last = table.last_visible_row;
  ScopedLogCapture capture(LogLevel::Debug);
  table.scroll_to = LogDataTable::ScrollTo{5, false};
  frame();
  EXPECT_EQ(table.first_visible_row, 5u);
  EXPECT_FALSE(table.highlight().has_value());
  EXPECT_EQ(capture.count(LogLevel::Debug, kLogDataTableTestLog,
                          "Scroll to row: 5. Current range: 0-" + std::to_string(last) + "."),
            1u);

  table.scroll_to = LogDataTable::ScrollTo{600, false};
  frame();
  EXPECT_EQ(table.first_visible_row, 600u);
}

TEST_F(LogDataTableUi, HighlightedScrollToARowOnScreenStaysPutButHighlights) {
  append_lines(lines, 1000, test_source());
  table.stick_to_bottom = true;
  // Both requests are pending in the same frame, and the jump to row 40 wins over sticking to the
  // bottom.
  table.scroll_to = LogDataTable::ScrollTo{40, false};
  frame();
  ASSERT_EQ(table.first_visible_row, 40u);

  ScopedLogCapture capture(LogLevel::Debug);
  // A page is well over five rows, so with row 40 on top row 45 is already visible and the view
  // need not move.
  table.scroll_to = LogDataTable::ScrollTo{45, true};
  frame();
  EXPECT_EQ(table.first_visible_row, 40u);
  EXPECT_FALSE(table.stick_to_bottom);
  ASSERT_TRUE(table.highlight().has_value());
  EXPECT_EQ(table.highlight()->row, 45u);
  // No movement means no scroll message either.
  EXPECT_EQ(capture.count(LogLevel::Debug, kLogDataTableTestLog, "Scroll to row:"), 0u);

  // Off screen, the highlighted row is brought to the top.
  table.scroll_to = LogDataTable::ScrollTo{700, true};
  frame();
  EXPECT_EQ(table.first_visible_row, 700u);
  EXPECT_EQ(table.highlight()->row, 700u);
}

TEST_F(LogDataTableUi, HighlightEndsOnTheFirstFrameTwoSecondsLater) {
  append_lines(lines, 1000, test_source());
  table.scroll_to = LogDataTable::ScrollTo{3, true};
  frame();
  // Clears the request so that no later frame can take it up again and start the two seconds anew.
  table.scroll_to.reset();
  ASSERT_TRUE(table.highlight().has_value());
  // The deadline counts from the time handed to show(), which is the manual clock's and does not
  // move by itself.
  EXPECT_EQ(table.highlight_deadline(), clock.now() + 2s);
  // One millisecond short of the deadline the highlight still stands. The further 1 ms below lands
  // exactly on 2000 ms, so the deadline itself already counts as over.
  clock.advance(1999ms);
  frame();
  EXPECT_TRUE(table.highlight().has_value());
  // Scrolled far away from the highlighted row: it still ends.
  table.scroll_to = LogDataTable::ScrollTo{900, false};
  clock.advance(1ms);
  frame();
  EXPECT_FALSE(table.highlight().has_value());
}

TEST_F(LogDataTableUi, ScrollToBottomLandsOnTheEndOfTheListItIsGiven) {
  append_lines(lines, 1000, test_source());
  frame();
  // No frame runs between this append and the request. The target has to come from the 1500 lines
  // now in the list: row 1499, not the 999 that the last frame knew.
  append_lines(lines, 500, test_source());
  table.scroll_to_bottom = true;
  frame();
  // The frame that carries out the request also clears it.
  EXPECT_FALSE(table.scroll_to_bottom);
  EXPECT_EQ(table.last_visible_row, 1499u);
}

TEST_F(LogDataTableUi, StickToBottomFollowsAGrowingListInTheSameFrame) {
  append_lines(lines, 1000, test_source());
  table.stick_to_bottom = true;
  frame();
  EXPECT_EQ(table.last_visible_row, 999u);
  append_lines(lines, 50, test_source());
  frame();
  EXPECT_EQ(table.last_visible_row, 1049u);

  // The wheel takes the view off the bottom; it then stays where the user left it.
  ui.move_mouse(ImVec2(400, 300));
  // ImGui sends the wheel to the window under the mouse, hence the move first. A positive value
  // scrolls up.
  ui.wheel(5.0f);
  frame();
  const auto first = table.first_visible_row;
  EXPECT_LT(table.last_visible_row, 1049u);
  append_lines(lines, 50, test_source());
  frame();
  // Fifty more lines arrive below, and the top row must not shift: having left the bottom, the
  // view no longer follows it.
  EXPECT_EQ(table.first_visible_row, first);
}

TEST_F(LogDataTableUi, OnlyTheRowsOnScreenAreFormatted) {
  for (int i = 0; i < 100'000; ++i)
    lines.push_back(
        make_line(1'700'000'000'000'000'000 + i,
                  R"({"level":"error","msg":"payment failed","order":)" + std::to_string(i) + "}",
                  test_source()));
  frame();
  // Both ends are inclusive, hence the added one.
  const std::size_t on_screen = table.last_visible_row - *table.first_visible_row + 1;
  EXPECT_GT(on_screen, 10u);
  EXPECT_LE(table.formatted_rows(), on_screen + 1);
  // Switching to raw JSON formats the same rows again, no more.
  table.raw_json = true;
  frame();
  // The bound is the same as before the switch, so the count cannot be a running total: with 26
  // rows on screen, two frames added together would give 52, far above the 27 allowed.
  EXPECT_LE(table.formatted_rows(), on_screen + 1);
}

TEST_F(LogDataTableUi, ClicksReportTheLine) {
  append_lines(lines, 10, test_source());
  // Parks the mouse outside the window so that it hovers over no row.
  ui.move_mouse(ImVec2(-100, -100));
  frame();
  // The column indices 7 and 1 used below are right only while all eight columns are shown, so the
  // test stops here otherwise.
  ASSERT_EQ(headers.size(), 8u);
  ui.click(cell_centre(2, 7), [&] { draw(); });
  EXPECT_EQ(table.selected_row, 2u);
  ASSERT_TRUE(table.event.has_value());
  EXPECT_EQ(*table.event, (TableEvent{TableEvent::Kind::Selected, lines[2]}));

  // Emptied so that the check after the second click cannot see the first one's selection. A click
  // in the Actions column reports ShowInLog and selects nothing.
  table.selected_row.reset();
  ui.click(cell_centre(4, 1), [&] { draw(); });
  EXPECT_FALSE(table.selected_row.has_value());
  EXPECT_EQ(*table.event, (TableEvent{TableEvent::Kind::ShowInLog, lines[4]}));
}

// Ten million rows: far beyond the pixels a float scroll offset can place
// exactly. A jump lands on its row wherever it is; the click on the top row
// proves that row is what is drawn there.
TEST_F(LogDataTableUi, AJumpLandsOnItsRowAnywhereInTenMillion) {
  constexpr std::size_t kRows = 10'000'000;
  // Ten million references to a single stored line give the list its length without ten million
  // texts in memory.
  lines.mutable_refs().assign(kRows, lines.arena()->add(make_line(1, "same line", test_source())));
  ui.move_mouse(ImVec2(-100, -100));
  frame();
  // One less than the number of rows on screen, since it is a difference of indices. It limits the
  // jumps below: from kRows - page - 2 the bottom row is kRows - 2, just short of the last, so
  // that row can still be brought to the top.
  const std::size_t page = table.last_visible_row - *table.first_visible_row;
  for (std::size_t row : {std::size_t{0}, std::size_t{1}, std::size_t{777'777}, kRows / 2,
                          kRows - 1'000, kRows - page - 7, kRows - page - 2}) {
    table.scroll_to = LogDataTable::ScrollTo{row, false};
    frame();
    // Without this the frames drawn for the click could still find the request.
    table.scroll_to.reset();
    ASSERT_EQ(table.first_visible_row, row);
    table.selected_row.reset();
    // The click aims at the topmost drawn row, and the selection names its index in the list. This
    // catches a view that reports the right first row but paints another.
    ui.click(cell_centre(0, 7), [&] { draw(); });
    EXPECT_EQ(table.selected_row, row);
  }
  // Near the very end the last row is the bottom one.
  table.scroll_to = LogDataTable::ScrollTo{kRows - 3, false};
  // Two rows follow this one, too few to fill a page, so it cannot be the top row and the view
  // stops at the end of the list.
  frame();
  EXPECT_EQ(table.last_visible_row, kRows - 1);
  EXPECT_TRUE(table.at_bottom);
}

TEST_F(LogDataTableUi, DraggingTheScrollbarOffTheBottomIsAUserScroll) {
  append_lines(lines, 1000, test_source());
  table.stick_to_bottom = true;
  frame();
  ASSERT_TRUE(table.at_bottom);
  // The thumb sits at the bottom of the bar right of the table.
  const float x = table_right + ImGui::GetStyle().ScrollbarSize * 0.5f;
  // Six pixels above the table's lower edge lies on the thumb while the view is at the bottom.
  ui.move_mouse(ImVec2(x, table_bottom - 6.0f));
  frame();
  // The frames between the inputs matter: ImGui first has to see the mouse over the bar, then the
  // press that grabs the thumb, then the movement with the button held.
  ui.mouse_button(0, true);
  frame();
  ui.move_mouse(ImVec2(x, 300));
  frame();
  // True for the frame in which the drag moved the view; the frame after the release reports false
  // again.
  EXPECT_TRUE(table.scrolled_by_user);
  EXPECT_FALSE(table.at_bottom);
  EXPECT_LT(table.last_visible_row, 900u);
  ui.mouse_button(0, false);
  frame();
  EXPECT_FALSE(table.scrolled_by_user);
}

TEST_F(LogDataTableUi, TheWheelOverAWindowFloatingAboveTheTableLeavesItAlone) {
  append_lines(lines, 1000, test_source());
  table.scroll_to = LogDataTable::ScrollTo{500, false};
  // The floating window is drawn after the table and covers x 200 to 500 and y 200 to 400. The
  // point (300, 300) is inside it, while (600, 300) is over the table alone.
  auto with_floating = [&] {
    draw();
    ImGui::SetNextWindowPos(ImVec2(200, 200));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("floating", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("over the table");
    ImGui::End();
  };
  ui.frame(with_floating);
  // With the request gone, a still view at row 500 is not merely the jump being repeated.
  table.scroll_to.reset();
  ui.move_mouse(ImVec2(300, 300));
  // Lets ImGui settle which window is under the mouse before the wheel turns.
  ui.frame(with_floating);
  ui.wheel(3.0f);
  ui.frame(with_floating);
  EXPECT_EQ(table.first_visible_row, 500u);
  EXPECT_FALSE(table.scrolled_by_user);
  // Beside it, the wheel scrolls the table.
  ui.move_mouse(ImVec2(600, 300));
  ui.frame(with_floating);
  ui.wheel(3.0f);
  ui.frame(with_floating);
  EXPECT_LT(table.first_visible_row, 500u);
  EXPECT_TRUE(table.scrolled_by_user);
}

TEST_F(LogDataTableUi, TheLineColumnFitsTheLargestNumberAsTheListGrows) {
  // The nanoseconds end in nonzero digits, so the timestamp has its full nine-digit fraction, the
  // longest form the formatter gives.
  const auto one = make_line(1'700'000'000'123'456'789, "x", test_source());
  const LineRef one_ref = lines.arena()->add(one);
  // Nine lines need one digit in the Line column; the 300'000 further down need six.
  lines.mutable_refs().assign(9, one_ref);
  // Leaves Line, Matches, Timestamp and Content, which makes Timestamp index 2 in columns.
  const HiddenColumns with_timestamp{LogColumn::Pod, LogColumn::Container, LogColumn::Actions,
                                     LogColumn::Level};
  frame(&with_timestamp);
  const float small = columns[0].second - columns[0].first;
  lines.mutable_refs().assign(300'000, one_ref);
  table.scroll_to = LogDataTable::ScrollTo{299'970, false};
  frame(&with_timestamp);
  // Measured after a second frame, once the new width has gone through ImGui's layout.
  frame(&with_timestamp);
  const float needed = LogDataTable::line_column_width(300'000);
  EXPECT_GT(needed, small);
  EXPECT_GE(columns[0].second - columns[0].first, needed);
  // The timestamp's column holds the whole text.
  const float stamp = ImGui::CalcTextSize(format_log_timestamp(*lines[0]->timestamp()).c_str()).x;
  EXPECT_GE(columns[2].second - columns[2].first, stamp);
}

TEST_F(LogDataTableUi, AnIndexOfShownRowsIsDrawnWithSeparatorsAndStoreNumbers) {
  // Lines 0, 1, ... with every tenth an error; show the errors only.
  auto errors = *make_search("e", "Errors", Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
  // Ties the search to the lines' match bits, so that MatchMask{1} on a line counts as a match of
  // Errors.
  testing::name_slots(lines, {errors});
  for (int i = 0; i < 100; ++i)
    lines.push_back(make_line(i, i % 10 == 3 ? "ERROR" : "INFO", test_source(),
                              i % 10 == 3 ? MatchMask{1} : MatchMask{0}));
  RowFilter filter;
  filter.show_only.push_back(errors);
  ShownRows index;
  index.update(lines, filter);
  // From here on draw() passes the index to the table, and rows on screen are rows of the index,
  // separators included.
  shown = &index;
  ui.move_mouse(ImVec2(-100, -100));
  frame();
  EXPECT_EQ(table.last_visible_row, index.row_count() - 1);
  // Row 1 is line 3 (the first error): a click names the line by its store position.
  ui.click(cell_centre(1, 7), [&] { draw(); });
  EXPECT_EQ(table.selected_row, 3u);
  // Row 2 is the separator of lines 4 to 12.
  ASSERT_EQ(index.row(2), (ShownRows::Row{13, 9}));
  ui.click(cell_centre(2, 4), [&] { draw(); });
  // Here the number is the row in the index, which is what has to be expanded, whereas
  // selected_row above holds the line's position in the store.
  EXPECT_EQ(table.expand_row, 2u);
  EXPECT_EQ(hidden_lines_label(1234), "\u2026 1,234 lines hidden \u2026");
  EXPECT_EQ(hidden_lines_label(1), "\u2026 1 line hidden \u2026");
}

// The grey placeholder is drawn with its own colour; a live match with the search's.
TEST_F(LogDataTableUi, PlaceholderForALineWhoseSearchIsGone) {
  auto search = *make_search("x", "Errors", Rgba{255, 0, 0, 255}, U'\u23FA', random_uuid_v4());
  lines.push_back(make_line(1, "x", test_source()));
  SearchSvc svc(std::make_shared<WorkerChannel>(8), {});
  testing::activate(svc, lines, search, {0});
  // Draws a frame and looks for a vertex with exactly this packed colour. The search runs inside
  // the frame callback, after draw() has refreshed inner_draw_list.
  auto uses_colour = [&](ImU32 colour) {
    bool found = false;
    ui.frame([&] {
      draw();
      for (const ImDrawVert& v : inner_draw_list->VtxBuffer) found |= v.col == colour;
    });
    return found;
  };
  const ImU32 grey = IM_COL32(55, 56, 60, 60);
  const ImU32 red = IM_COL32(255, 0, 0, 255);
  EXPECT_TRUE(uses_colour(red));
  EXPECT_FALSE(uses_colour(grey));
  // The line itself is not touched; removing the search is enough for the next frame to swap red
  // for grey.
  svc.remove_search(*search);
  EXPECT_FALSE(uses_colour(red));
  EXPECT_TRUE(uses_colour(grey));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// ---- A column switched on after the table was drawn ----

struct ColumnSwitch {
  std::string name;
  HiddenColumns before;
  LogColumn switched_on;
};

// GoogleTest finds this by argument lookup and prints the case's name in messages in place of the
// raw bytes of the struct.
void PrintTo(const ColumnSwitch& c, std::ostream* os) {
  *os << c.name;
}

// The columns shown (header, left and right edge) and the right edge of the
// table's window
// after two frames with `start` hidden, then two with `start` less `shown`.
struct DrawnColumns {
  std::vector<std::tuple<std::string, float, float>> columns;
  float right = 0.0f;
};
// Each call has its own UI, list and table, so the two runs a test compares share no column
// widths.
DrawnColumns draw_switching(const HiddenColumns& start, std::optional<LogColumn> shown) {
  HeadlessUi ui(ImVec2(1200.0f, 600.0f));
  LogLines lines;
  append_lines(lines, 50, test_source());
  testing::TableOwner table;
  HiddenColumns hidden = start;
  DrawnColumns out;
  auto frame = [&] {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("host", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      table.show(lines, &hidden, Clock::SteadyTime{}, "log_table");
      ImGuiContext& g = *ImGui::GetCurrentContext();
      // Refilled in each frame, so the caller gets the columns of the last one.
      out.columns.clear();
      for (int n = 0; n < g.Tables.GetMapSize(); ++n) {
        ImGuiTable* t = g.Tables.TryGetMapData(n);
        if (!t) continue;
        out.right = t->OuterWindow->Pos.x + t->OuterWindow->Size.x;
        for (int c = 0; c < t->ColumnsCount; ++c)
          if (t->Columns[c].IsEnabled)
            out.columns.emplace_back(ImGui::TableGetColumnName(t, c), t->Columns[c].MinX,
                                     t->Columns[c].MaxX);
      }
      ImGui::End();
    });
  };
  // Two frames on either side of the switch give the widths time to settle, as ImGui fits a column
  // to content measured in an earlier frame.
  frame();
  frame();
  // Without a column to show, the set stays as it was, but the number of frames is still four,
  // which keeps both runs comparable.
  if (shown) hidden.erase(*shown);
  frame();
  frame();
  return out;
}

class LogDataTableColumnSwitch : public ::testing::TestWithParam<ColumnSwitch> {};

// A column switched on takes the width it has when shown from the start; the
// others keep theirs, and Content the rest, inside the table.
TEST_P(LogDataTableColumnSwitch, TakesItsOwnWidthAndContentKeepsTheRest) {
  const ColumnSwitch& c = GetParam();
  // The set both runs end with. For SavedTab with Actions switched on, that is Level alone.
  HiddenColumns after = c.before;
  after.erase(c.switched_on);
  const DrawnColumns switched = draw_switching(c.before, c.switched_on);
  const DrawnColumns from_start = draw_switching(after, std::nullopt);
  // The loop indexes both lists with the same k, so their sizes have to agree first.
  ASSERT_EQ(switched.columns.size(), from_start.columns.size());
  for (std::size_t k = 0; k < switched.columns.size(); ++k) {
    const auto& [name, left, right] = switched.columns[k];
    SCOPED_TRACE(name);
    EXPECT_EQ(name, std::get<0>(from_start.columns[k]));
    // Half a pixel allows for rounding in the layout.
    EXPECT_NEAR(left, std::get<1>(from_start.columns[k]), 0.5f);
    EXPECT_NEAR(right, std::get<2>(from_start.columns[k]), 0.5f);
  }
  const auto& [content, content_left, content_right] = switched.columns.back();
  EXPECT_EQ(content, "Content");
  EXPECT_LE(content_right, switched.right + 0.5f);
  // A quarter of the 1200-pixel display: the new column must not squeeze Content to a sliver.
  EXPECT_GT(content_right - content_left, 300.0f);
}

// The column sets the tabs start with (a Kubernetes or JSON file tab, a kubectl
// file, a saved tab, a findings window), each column they hide switched on.
std::vector<ColumnSwitch> column_switches() {
  using C = LogColumn;
  const std::pair<const char*, HiddenColumns> starts[] = {
      {"KubernetesOrJsonFileTab", {C::Pod, C::Timestamp, C::Container, C::Actions, C::Level}},
      {"KubectlFileTab", {C::Pod, C::Container, C::Actions, C::Level}},
      {"SavedTab", {C::Actions, C::Level}},
      {"FindingsWindow", {C::Pod, C::Timestamp, C::Container, C::Level}},
  };
  // Pairs each start with the columns it hides, giving 5 + 4 + 2 + 4 = 15 cases. No start hides
  // Matches, so it yields none.
  const std::pair<C, const char*> names[] = {{C::Pod, "Pod"},         {C::Container, "Container"},
                                             {C::Matches, "Matches"}, {C::Timestamp, "Timestamp"},
                                             {C::Actions, "Actions"}, {C::Level, "Level"}};
  std::vector<ColumnSwitch> out;
  for (const auto& [start, hidden] : starts)
    for (const auto& [column, name] : names)
      if (hidden.contains(column))
        out.push_back(ColumnSwitch{std::string(start) + "Shows" + name, hidden, column});
  return out;
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which joined forms such as SavedTabShowsLevel satisfy.
INSTANTIATE_TEST_SUITE_P(Sets, LogDataTableColumnSwitch, ::testing::ValuesIn(column_switches()),
                         [](const auto& info) { return info.param.name; });

TEST(LogDataTableContent, AtMostABoundedPrefixIsDrawnEndingOnACharacter) {
  const std::string at_bound(kMaxDrawnContentBytes, 'x');
  EXPECT_EQ(drawn_content("short"), "short");
  EXPECT_EQ(drawn_content(at_bound), at_bound);
  EXPECT_EQ(drawn_content(at_bound + "more").size(), kMaxDrawnContentBytes);
  // "é" straddles the bound: the whole character goes.
  const std::string straddling = std::string(kMaxDrawnContentBytes - 1, 'x') + "\xc3\xa9tail";
  EXPECT_EQ(drawn_content(straddling), std::string(kMaxDrawnContentBytes - 1, 'x'));
  const std::string huge(50'000'000, 'y');
  // The same address shows that the result is a view into the input and not a copy, so it must not
  // outlive the string it was made from.
  EXPECT_EQ(drawn_content(huge).data(), huge.data());
  EXPECT_EQ(drawn_content(huge).size(), kMaxDrawnContentBytes);
}

}  // namespace
}  // namespace tarnwick
