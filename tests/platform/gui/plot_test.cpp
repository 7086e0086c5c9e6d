#include "platform/gui/plot.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "support/headless_ui.h"

namespace tarnwick::plot {
namespace {

// ---- Maths, as tables ----

struct StepCase {
  double span;
  int max_ticks;
  double step;
};
class NiceStepTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(NiceStepTest, OneTwoOrFiveTimesAPowerOfTen) {
  EXPECT_DOUBLE_EQ(nice_step(GetParam().span, GetParam().max_ticks), GetParam().step);
}
INSTANTIATE_TEST_SUITE_P(Steps, NiceStepTest,
                         ::testing::Values(StepCase{10, 5, 2}, StepCase{100, 10, 10},
                                           StepCase{7, 3, 5}, StepCase{0.3, 3, 0.1},
                                           StepCase{1000, 4, 500}, StepCase{11, 1, 20},
                                           // Degenerate spans still give a usable step.
                                           StepCase{0, 5, 1}, StepCase{-3, 5, 1}));

struct TimeStepCase {
  double seconds_per_px;
  double min_spacing_px;
  double step;
};
class TimeStepTest : public ::testing::TestWithParam<TimeStepCase> {};
TEST_P(TimeStepTest, SmallestClockStepThatKeepsLabelsApart) {
  EXPECT_DOUBLE_EQ(time_step(GetParam().seconds_per_px, GetParam().min_spacing_px),
                   GetParam().step);
}
INSTANTIATE_TEST_SUITE_P(
    Steps, TimeStepTest,
    ::testing::Values(TimeStepCase{0.1, 50, 5}, TimeStepCase{0.2, 50, 10},
                      TimeStepCase{0.25, 50, 15}, TimeStepCase{1, 50, 60},
                      TimeStepCase{30, 74, 3600},
                      // 31 days on 1,550 pixels.
                      TimeStepCase{1728, 74, 172800},
                      // Beyond a week: nice multiples of a day (85.6 days -> 100).
                      TimeStepCase{100000, 74, 8640000}));

struct TicksCase {
  Range range;
  double step;
  std::vector<double> ticks;
};
class TicksTest : public ::testing::TestWithParam<TicksCase> {};
TEST_P(TicksTest, MultiplesOfTheStepInsideTheRange) {
  EXPECT_EQ(ticks_in(GetParam().range, GetParam().step), GetParam().ticks);
}
INSTANTIATE_TEST_SUITE_P(Ticks, TicksTest,
                         ::testing::Values(TicksCase{{59, 181}, 60, {60, 120, 180}},
                                           TicksCase{{60, 180}, 60, {60, 120, 180}},
                                           TicksCase{{-61, 1}, 60, {-60, 0}},
                                           TicksCase{{1, 59}, 60, {}}, TicksCase{{0, 10}, 0, {}}));

TEST(Ticks, CountIsBounded) {
  EXPECT_EQ(ticks_in({0, 1e9}, 1, 50).size(), 50u);
}

struct ZoomCase {
  Range range;
  double anchor;
  double factor;
  Range expected;
};
class ZoomTest : public ::testing::TestWithParam<ZoomCase> {};
TEST_P(ZoomTest, AnchorStaysInPlace) {
  EXPECT_EQ(zoom_around(GetParam().range, GetParam().anchor, GetParam().factor),
            GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Zoom, ZoomTest,
                         ::testing::Values(ZoomCase{{0, 100}, 50, 0.5, {25, 75}},
                                           ZoomCase{{0, 100}, 0, 0.5, {0, 50}},
                                           ZoomCase{{0, 100}, 100, 2, {-100, 100}},
                                           ZoomCase{{0, 100}, 20, 1, {0, 100}},
                                           // Too narrow to draw: refused.
                                           ZoomCase{{0, 0.001}, 0, 0.5, {0, 0.001}}));

TEST(FitBars, EveryBarWholeWithHalfABarOfMargin) {
  const std::vector<double> xs{60, 120, 600};
  EXPECT_EQ(fit_bars(xs, 40), (Range{20, 640}));
  EXPECT_EQ(fit_bars({}, 40), (Range{0, 1}));
}

struct GroupCase {
  const char* name;
  std::vector<double> xs;
  Range view;
  double px_per_unit;
  std::vector<BarGroup> groups;
};
class GroupBarsTest : public ::testing::TestWithParam<GroupCase> {};
TEST_P(GroupBarsTest, CullsAndMerges) {
  const GroupCase& c = GetParam();
  std::vector<BarGroup> out{{99, 99}};  // cleared first
  group_bars(c.xs, 40.0, c.view, c.px_per_unit, out);
  EXPECT_EQ(out, c.groups);
}
std::vector<double> minutes(int n) {
  std::vector<double> xs(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) xs[static_cast<std::size_t>(i)] = 60.0 * i;
  return xs;
}
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupBarsTest,
    ::testing::Values(
        // Wide bars: each its own group; bars wholly outside the view are culled.
        GroupCase{"Culled", minutes(4), {50, 130}, 1.0, {{1, 1}, {2, 2}}},
        // A bar whose edge touches the view is kept.
        GroupCase{"EdgeTouches", minutes(4), {20, 100}, 1.0, {{0, 0}, {1, 1}, {2, 2}}},
        // 0.27 px bars: merged per pixel column (150 units each).
        GroupCase{"MergedPerColumn",
                  minutes(11),
                  {0, 600},
                  1.0 / 150.0,
                  {{0, 2}, {3, 4}, {5, 7}, {8, 9}, {10, 10}}},
        // Columns count from 0, not from the view's edge: panning keeps them.
        GroupCase{"MergedAfterPanning",
                  minutes(11),
                  {170, 800},
                  1.0 / 150.0,
                  {{3, 4}, {5, 7}, {8, 9}, {10, 10}}},
        // Exactly a pixel wide: not merged.
        GroupCase{"OnePixelNotMerged", minutes(3), {0, 120}, 1.0 / 40.0, {{0, 0}, {1, 1}, {2, 2}}},
        GroupCase{"NoBars", {}, {0, 100}, 1.0, {}},
        GroupCase{"NoScale", minutes(3), {0, 100}, 0.0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
  double value;
  const char* text;
};
class FormatValueTest : public ::testing::TestWithParam<ValueCase> {};
TEST_P(FormatValueTest, FitsAThreeDigitColumn) {
  char buf[32];
  const int len = format_value(GetParam().value, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Values, FormatValueTest,
                         ::testing::Values(ValueCase{0, "0"}, ValueCase{7, "7"},
                                           ValueCase{950, "950"}, ValueCase{999, "999"},
                                           ValueCase{1000, "1k"}, ValueCase{1200, "1.2k"},
                                           ValueCase{12000, "12k"}, ValueCase{999999, "1M"},
                                           ValueCase{3.4e6, "3.4M"}, ValueCase{0.5, "0.5"},
                                           ValueCase{-1500, "-1.5k"}));

// ---- The widget, drawn headless ----

class PlotUi : public ::testing::Test {
 protected:
  PlotUi() {
    xs = minutes(60);
    heights.assign(xs.size(), 1.0);
    series = {BarSeries{"Ones", IM_COL32(255, 0, 0, 255), heights}};
    config.size = ImVec2(1000, 160);
    config.bar_width = 40.0;
    ui.move_mouse(ImVec2(500, 80));
    frame();
  }

  PlotResult frame() {
    PlotResult result;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1100, 300));
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      result = bar_plot("Plot", config, xs, series);
      id = ImGui::GetID("Plot");
      ImGui::End();
    });
    return result;
  }
  PlotState& state() { return *find_plot_state(id); }
  // The plot x under the pointer at `pos`.
  double x_at(ImVec2 pos) {
    ui.move_mouse(pos);
    auto r = frame();
    EXPECT_TRUE(r.pointer.has_value());
    return r.pointer ? r.pointer->x : 0.0;
  }

  testing::HeadlessUi ui;
  std::vector<double> xs;
  std::vector<double> heights;
  std::vector<BarSeries> series;
  PlotConfig config;
  ImGuiID id = 0;
};

TEST_F(PlotUi, FitsTheDataUntilTheUserZooms) {
  EXPECT_EQ(state().x, fit_bars(xs, 40));
  EXPECT_TRUE(state().fit_x);
  // New data is followed while fitted.
  xs.push_back(3600);
  heights.push_back(1);
  series[0].heights = heights;
  frame();
  EXPECT_EQ(state().x, fit_bars(xs, 40));
}

TEST_F(PlotUi, WheelZoomKeepsThePointOverThePointer) {
  const ImVec2 at(300, 80);
  const double before = x_at(at);
  const double span = state().x.span();
  ui.wheel(2.0f);
  frame();
  EXPECT_FALSE(state().fit_x);
  EXPECT_NEAR(state().x.span(), span * 0.64, span * 1e-9);
  EXPECT_NEAR(x_at(at), before, 1e-6);
}

TEST_F(PlotUi, DragPansWithThePointerAndIsNoClick) {
  const ImVec2 from(600, 80);
  const double grabbed = x_at(from);
  ui.mouse_button(0, true);
  frame();
  ui.move_mouse(ImVec2(400, 90));
  frame();
  ui.mouse_button(0, false);
  const PlotResult released = frame();
  EXPECT_FALSE(released.clicked);
  ASSERT_TRUE(released.pointer.has_value());
  EXPECT_NEAR(released.pointer->x, grabbed, 1e-6);
  EXPECT_FALSE(state().fit_x);

  // A double-click fits again.
  ui.mouse_button(0, true);
  frame();
  ui.mouse_button(0, false);
  frame();
  ui.mouse_button(0, true);
  frame();
  ui.mouse_button(0, false);
  frame();
  EXPECT_TRUE(state().fit_x);
  EXPECT_EQ(state().x, fit_bars(xs, 40));
}

TEST_F(PlotUi, ClickInsideReportsThePointerOutsideNothing) {
  PlotResult result;
  ui.move_mouse(ImVec2(500, 80));
  frame();
  ui.mouse_button(0, true);
  EXPECT_FALSE(frame().clicked);  // reported on release
  ui.mouse_button(0, false);
  result = frame();
  EXPECT_TRUE(result.clicked);
  ASSERT_TRUE(result.pointer.has_value());

  // On the y labels, left of the data area: no coordinate, no click.
  ui.move_mouse(ImVec2(10, 80));
  frame();
  ui.mouse_button(0, true);
  frame();
  ui.mouse_button(0, false);
  result = frame();
  EXPECT_FALSE(result.clicked);
  EXPECT_FALSE(result.pointer.has_value());
}

TEST_F(PlotUi, SecondaryButtonBoxZoomsToTheBox) {
  const ImVec2 a(300, 40);
  const ImVec2 b(700, 120);
  const double x_a = x_at(a);
  const double x_b = x_at(b);
  ui.move_mouse(a);
  frame();
  ui.mouse_button(1, true);
  frame();
  ui.move_mouse(b);
  frame();
  ui.mouse_button(1, false);
  frame();
  EXPECT_NEAR(state().x.min, x_a, 1e-6);
  EXPECT_NEAR(state().x.max, x_b, 1e-6);
  EXPECT_FALSE(state().fit_x);
}

TEST_F(PlotUi, MergedBarsKeepExactSumsAndStackInSeriesOrder) {
  // A month of minutes: far narrower than a pixel each.
  xs = minutes(44640);
  heights.assign(xs.size(), 1.0);
  std::vector<double> threes(xs.size(), 3.0);
  series = {BarSeries{"Ones", IM_COL32(255, 0, 0, 255), heights},
            BarSeries{"Threes", IM_COL32(0, 0, 255, 255), threes}};
  const PlotResult result = frame();
  EXPECT_LT(result.groups_drawn, 1000u);
  EXPECT_GT(result.groups_drawn, 900u);
  EXPECT_EQ(result.segments_drawn, 2 * result.groups_drawn);
  const auto& sums = state().sums;
  double ones = 0;
  double rest = 0;
  for (std::size_t i = 0; i < sums.size(); i += 2) {
    ones += sums[i];
    rest += sums[i + 1];
  }
  EXPECT_EQ(ones, 44640.0);
  EXPECT_EQ(rest, 3.0 * 44640.0);
  // Zero heights draw no segment.
  std::fill(threes.begin(), threes.end(), 0.0);
  EXPECT_EQ(frame().segments_drawn, result.groups_drawn);
}

}  // namespace
}  // namespace tarnwick::plot
