/*
 * Checks the timeline above a log: its labels, the time a click stands for, the lookup of the row
 * to jump to, and the bars built from the search service's counts. The static functions are
 * compared with literal text. The drawing tests run the view in a headless window with a clock the
 * test advances by hand; a frame refreshes the series from the service, draws them and returns the
 * clicked second. Tests play the collector's part, so after changing a histogram they must raise
 * the service's generation counters, or the view sees no change.
 */
#include "views/log_tab/timeline_view.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <cmath>

#include "imgui.h"
#include "support/headless_ui.h"
#include "support/log_lines.h"
#include "views/logged_text.h"

namespace tarnwick {
namespace {

using std::chrono::sys_seconds;
// Seconds from midnight to 14:05, that is 50,700. As a plot position it is 14:05 on 1970-01-01,
// and added to a day's start it is 14:05 on that day.
constexpr double kAt1405 = 14 * 3600 + 5 * 60;

// ---- Labels ----

struct LabelCase {
  // Position on the axis in seconds since 1970, in UTC, as a double because the plot works in
  // doubles.
  double x;
  // Empty when the position is not within the first second of a minute, so the axis carries no
  // misleading minute label.
  const char* label;
  const char* readout;
};
class TimelineLabelsTest : public ::testing::TestWithParam<LabelCase> {};
// The two texts differ on purpose: a label leaves out the seconds and the hour's leading zero, a
// readout has both and names the zone.
TEST_P(TimelineLabelsTest, LabelAtWholeMinutesReadoutWithSeconds) {
  EXPECT_EQ(TimelineView::x_label(GetParam().x), GetParam().label);
  EXPECT_EQ(TimelineView::readout(GetParam().x), GetParam().readout);
}
// Rounding is downward, also for negative values: -0.5 lies in second -1, which is 23:59:59 and so
// has no label. Values without a calendar time, such as NAN, give empty texts in both forms.
INSTANTIATE_TEST_SUITE_P(
    Labels, TimelineLabelsTest,
    ::testing::Values(LabelCase{0, "0:00", "00:00:00 UTC"},
                      LabelCase{kAt1405, "14:05", "14:05:00 UTC"},
                      LabelCase{9 * 3600 + 5 * 60, "9:05", "09:05:00 UTC"},
                      // Seconds within the minute round down.
                      LabelCase{kAt1405 + 0.9, "14:05", "14:05:00 UTC"},
                      LabelCase{kAt1405 + 30, "", "14:05:30 UTC"},
                      LabelCase{1'700'000'040 + 86400.0 * 3, "22:14", "22:14:00 UTC"},
                      // Before 1970 the time of day still counts forward.
                      LabelCase{-60, "23:59", "23:59:00 UTC"}, LabelCase{-0.5, "", "23:59:59 UTC"},
                      LabelCase{NAN, "", ""}, LabelCase{INFINITY, "", ""},
                      // Beyond year 32767: no time.
                      LabelCase{1e15, "", ""}));

TEST(TimelineLabels, NoLabelShowsSecondsEveryReadoutDoes) {
  const RE2 label("([0-9]|1[0-9]|2[0-3]):[0-5][0-9]");
  const RE2 readout("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC");
  int labels = 0;
  // The step of 7.5 is exact in binary, so no rounding error builds up. One of the eight samples
  // per minute falls on the minute itself, which gives 120 labels in two hours.
  for (double x = 1'700'000'040.0; x < 1'700'000'040.0 + 7200; x += 7.5) {
    const std::string text = TimelineView::x_label(x);
    if (!text.empty()) {
      ++labels;
      EXPECT_TRUE(RE2::FullMatch(text, label)) << text;
    }
    EXPECT_TRUE(RE2::FullMatch(TimelineView::readout(x), readout)) << x;
  }
  EXPECT_EQ(labels, 120);  // one per minute
}

// Dates are switched on by the view's range and then passed to the text functions as a flag.
TEST(TimelineLabels, DatesOnceTheViewSpansDays) {
  constexpr double kDay = 86'400;
  constexpr double kJan31 = 19'753 * kDay;  // 2024-01-31 00:00 UTC
  // What counts is a change of calendar day, not the length: nearly 24 hours within one day need
  // no dates, two minutes across midnight do.
  EXPECT_FALSE(TimelineView::shows_days({kJan31 + 60, kJan31 + kDay - 60}));
  EXPECT_TRUE(TimelineView::shows_days({kJan31 - 60, kJan31 + 60}));
  EXPECT_TRUE(TimelineView::shows_days({-30 * 365 * kDay, kJan31}));
  // A day's start shows its date; other whole minutes their time.
  EXPECT_EQ(TimelineView::x_label(kJan31, true), "2024-01-31");
  EXPECT_EQ(TimelineView::x_label(kJan31, false), "0:00");
  EXPECT_EQ(TimelineView::x_label(kJan31 + kAt1405, true), "14:05");
  EXPECT_EQ(TimelineView::x_label(-kDay, true), "1969-12-31");
  EXPECT_EQ(TimelineView::readout(kJan31 + kAt1405 + 30, true), "2024-01-31 14:05:30 UTC");
  // The end of a range repeats the date just when it differs from the start's, as the three cases
  // show: a single minute, a range within a day, and one ending 400 days later.
  EXPECT_EQ(TimelineView::hover_text("Errors", 12, kJan31 + kAt1405, kJan31 + kAt1405, true),
            "Errors: 12 (2024-01-31 14:05 UTC)");
  EXPECT_EQ(TimelineView::hover_text("Errors", 3, kJan31 + kAt1405, kJan31 + kAt1405 + 60, true),
            "Errors: 3 (2024-01-31 14:05\u201314:06 UTC)");
  EXPECT_EQ(TimelineView::hover_text("Errors", 9, kJan31 + kAt1405, kJan31 + 400 * kDay, true),
            "Errors: 9 (2024-01-31 14:05\u20132025-03-06 00:00 UTC)");
}

// Equal first and last minutes mean a single bar and give one time; merged bars give a range, here
// 7 minutes from 14:05 to 14:12. A position without a valid time gives no text.
TEST(TimelineLabels, HoverTextOfABarAndOfMergedBars) {
  EXPECT_EQ(TimelineView::hover_text("Errors", 12, kAt1405, kAt1405), "Errors: 12 (14:05 UTC)");
  EXPECT_EQ(TimelineView::hover_text("Errors", 37, kAt1405, kAt1405 + 7 * 60),
            "Errors: 37 (14:05\u201314:12 UTC)");
  EXPECT_EQ(TimelineView::hover_text("Errors", 1, 1e16, 1e16), "");
}

struct ClickCase {
  double x;
  // No value stands for a position that cannot be expressed as a time.
  std::optional<std::int64_t> seconds;
};

// TZ applies to the whole process and the C library reads it again at tzset(), so both calls are
// repeated at the end to keep Berlin time out of later tests. Winter and summer dates are both
// needed because the offset depends on the date shown, +01:00 or +02:00.
TEST(TimelineLabels, InLocalTimeTheClockAndTheOffsetOfTheMachinesZone) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const double winter = 1765807500.0;  // 2025-12-15 14:05:00 UTC, 15:05 in Berlin
  const double summer = 1751378700.0;  // 2025-07-01 14:05:00 UTC, 16:05 in Berlin
  constexpr auto local = TimeZoneChoice::Local;
  EXPECT_EQ(TimelineView::x_label(winter, false, local), "15:05");
  EXPECT_EQ(TimelineView::x_label(summer, false, local), "16:05");
  EXPECT_EQ(TimelineView::readout(winter + 30.0, false, local), "15:05:30 +01:00");
  EXPECT_EQ(TimelineView::hover_text("Errors", 12, summer, summer + 420.0, false, local),
            "Errors: 12 (16:05\u201316:12 +02:00)");
  // UTC stays as it was.
  EXPECT_EQ(TimelineView::readout(winter + 30.0), "14:05:30 UTC");
  ::unsetenv("TZ");
  ::tzset();
}
class TimelineClickTest : public ::testing::TestWithParam<ClickCase> {};
// A click yields a time to jump to, so it is cut toward zero, unlike the readout, which rounds
// down.
TEST_P(TimelineClickTest, TruncatedToWholeSeconds) {
  const auto t = TimelineView::clicked_time(GetParam().x);
  // Must hold before the values are compared, because the expected optional is dereferenced below.
  ASSERT_EQ(t.has_value(), GetParam().seconds.has_value());
  if (t) {
    EXPECT_EQ(t->time_since_epoch().count(), *GetParam().seconds);
  }
}
// 50,730.7 becomes 50,730. At -0.5 the result is 0 where the readout says 23:59:59. NAN is mapped
// to 0 and is not refused, while ±1e30 does not fit the time type and gives nothing.
INSTANTIATE_TEST_SUITE_P(Clicks, TimelineClickTest,
                         ::testing::Values(ClickCase{kAt1405 + 30.7, kAt1405 + 30},
                                           ClickCase{-0.5, 0},  // toward zero
                                           ClickCase{NAN, 0}, ClickCase{1e30, std::nullopt},
                                           ClickCase{-1e30, std::nullopt}));

// ---- First row of a minute ----

LogData::Fields line_at(std::optional<std::int64_t> seconds, bool own_timestamp) {
  LogData::Fields f;
  // Without seconds the line has no time key at all, which differs from a key borrowed from an
  // earlier line.
  if (seconds) f.time_nanos = *seconds * 1'000'000'000;
  f.has_timestamp = own_timestamp;
  f.source = testing::test_source();
  f.content = "x";
  return f;
}

// Row 2 sorts by minute 1 but has no timestamp of its own, so the lookup must pass over it and
// return row 3. A minute without a line gives nothing, not the next later row.
TEST(FirstRowOfMinute, BinarySearchSkipsLinesWithoutTheirOwnTimestamp) {
  const LogLines lines{
      line_at(std::nullopt, false),  // 0: no key at all
      line_at(10, true),             // 1: minute 0
      line_at(70, false),            // 2: continuation carrying minute 1's key
      line_at(70, true),             // 3: minute 1
      line_at(200, true),            // 4: minute 3
  };
  // Row 0 has no key and still must not disturb the search for minute 0.
  EXPECT_EQ(first_row_of_minute(lines, sys_seconds(std::chrono::seconds(0))), 1u);
  EXPECT_EQ(first_row_of_minute(lines, sys_seconds(std::chrono::seconds(60))), 3u);
  EXPECT_EQ(first_row_of_minute(lines, sys_seconds(std::chrono::seconds(120))), std::nullopt);
  // Row 4 is at 200 s, which lies in the minute starting at 180 s; asking for 120 s above
  // therefore found nothing.
  EXPECT_EQ(first_row_of_minute(lines, sys_seconds(std::chrono::seconds(180))), 4u);
  EXPECT_EQ(first_row_of_minute(lines, sys_seconds(std::chrono::seconds(240))), std::nullopt);
  EXPECT_EQ(first_row_of_minute(lines, sys_seconds(std::chrono::seconds(-60))), std::nullopt);
  // Beyond the nanosecond clock.
  EXPECT_EQ(first_row_of_minute(lines, sys_seconds(std::chrono::seconds(400'000'000'000))),
            std::nullopt);
  // An empty log is a valid input and gives no row.
  EXPECT_EQ(first_row_of_minute({}, sys_seconds(std::chrono::seconds(0))), std::nullopt);
}

// ---- Bars from the service ----

class TimelineSvc : public ::testing::Test {
 protected:
  // The result of make_search is dereferenced unchecked, so names passed here have to be valid for
  // it. The random id is the key under which the histograms are filed.
  std::shared_ptr<Search> search(const char* name, Rgba color) {
    return *make_search(name, name, color, kSearchIcon, random_uuid_v4());
  }
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
};

// Every series has one count per known minute, with zero where its search had no match: errors at
// 60 and 180 become 0, 4, 1. Warnings come first because the service lists them first.
TEST_F(TimelineSvc, OneSeriesPerSearchInServiceOrderAlignedOnTheMinutes) {
  auto errors = search("Errors", Rgba{255, 0, 0, 255});
  auto warnings = search("Warnings", Rgba{255, 200, 0, 255});
  SearchSvc svc(channel, {warnings, errors});
  svc.minutes = {0, 60, 180};
  svc.histograms[errors->id] = {{60, 4}, {180, 1}};
  svc.histograms[warnings->id] = {{0, 2}};
  TimelineView timeline;
  EXPECT_TRUE(timeline.refresh(svc));
  EXPECT_EQ(timeline.minutes(), (std::vector<double>{0, 60, 180}));
  ASSERT_EQ(timeline.series().size(), 2u);
  EXPECT_EQ(timeline.series()[0].id, warnings->id);
  EXPECT_EQ(timeline.series()[0].counts, (std::vector<double>{2, 0, 0}));
  EXPECT_EQ(timeline.series()[1].counts, (std::vector<double>{0, 4, 1}));

  // Unchanged counts: nothing rebuilt. A count in a known minute is seen
  // through the service's counter.
  EXPECT_FALSE(timeline.refresh(svc));
  // The minute is already known, so neither the minutes nor the size of any map changes. Without
  // the raised counter the next refresh would report nothing new.
  ++svc.histograms[errors->id][60];
  ++svc.counts_generation;
  EXPECT_TRUE(timeline.refresh(svc));
  EXPECT_EQ(timeline.series()[1].counts, (std::vector<double>{0, 5, 1}));
}

// Adds a headless window to the service fixture and keeps what the last frame drew, so tests can
// check text as well as counts.
class TimelineUi : public TimelineSvc {
 protected:
  // Draws the timeline in a 1000-wide window; returns its click result.
  std::optional<sys_seconds> frame(TimelineView& timeline, const SearchSvc& svc) {
    std::optional<sys_seconds> clicked;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 300));
      ImGui::Begin("tab", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      // The view gets the test's own time, which makes the tests of the rebuild interval
      // independent of the machine's speed.
      drawn_text = testing::logged_text([&] { clicked = timeline.show(svc, now); });
      // Must be asked for inside the window: ImGui derives the id from the window's id stack, and
      // outside it the value would not match the plot's.
      plot_id = ImGui::GetID("Timeline");
      ImGui::End();
    });
    return clicked;
  }
  // Frames with the pointer over the plot between two bars: a bar's tooltip
  // is a window of its own, whose end would stop the text capture.
  void frame_between_bars(TimelineView& timeline, const SearchSvc& svc) {
    // Tries positions from left to right and stops at the first one without a hovered bar, so
    // drawn_text is from that frame. Two frames are drawn at each position because hovering lags
    // one frame behind.
    for (float x = 400; x < 600; x += 2) {
      ui.move_mouse(ImVec2(x, 80));
      frame(timeline, svc);
      frame(timeline, svc);
      if (!timeline.last_plot().hovered) return;
    }
    ADD_FAILURE() << "no place between bars";
  }
  testing::HeadlessUi ui;
  ImGuiID plot_id = 0;
  // Moves just when a test adds to it, starting from the clock's zero point.
  Clock::SteadyTime now{};
  std::string drawn_text;  // axis labels, readout and hover of the last frame
};

// With no searches the plot is not even submitted, so ImGui holds no state for it. One search
// without any minutes does give a plot, with a pointer position but no bars.
TEST_F(TimelineUi, NoSearchNoPlotOneSearchWithoutTimestampsAnEmptyPlot) {
  TimelineView timeline;
  SearchSvc none(channel, {});
  ui.move_mouse(ImVec2(500, 80));
  frame(timeline, none);
  EXPECT_EQ(plot::find_plot_state(plot_id), nullptr);
  EXPECT_FALSE(timeline.last_plot().pointer.has_value());

  SearchSvc one(channel, {search("Errors", Rgba{255, 0, 0, 255})});
  frame(timeline, one);
  EXPECT_NE(plot::find_plot_state(plot_id), nullptr);
  EXPECT_TRUE(timeline.last_plot().pointer.has_value());  // the plot is there
  EXPECT_EQ(timeline.last_plot().groups_drawn, 0u);
  EXPECT_EQ(timeline.last_plot().segments_drawn, 0u);
}

// A line matched by two searches counts once in each, so the bar of its minute is drawn as two
// segments in one group.
TEST_F(TimelineUi, TwoSearchesMatchingOneLineStackTwoSegments) {
  auto errors = search("Errors", Rgba{255, 0, 0, 255});
  auto timeouts = search("Timeouts", Rgba{0, 0, 255, 255});
  SearchSvc svc(channel, {errors, timeouts});
  svc.minutes = {1'700'000'040};
  svc.histograms[errors->id] = {{1'700'000'040, 1}};
  svc.histograms[timeouts->id] = {{1'700'000'040, 1}};
  TimelineView timeline;
  ui.move_mouse(ImVec2(500, 100));
  frame(timeline, svc);  // the window is hovered from its second frame on
  frame(timeline, svc);
  EXPECT_EQ(timeline.last_plot().groups_drawn, 1u);
  EXPECT_EQ(timeline.last_plot().segments_drawn, 2u);
  // The one bar fills the middle of the fitted plot: it is hovered there.
  EXPECT_TRUE(timeline.last_plot().hovered.has_value());
}

// A click is complete on release: the frame with the button down returns nothing and the next one
// returns the second.
TEST_F(TimelineUi, ClickReturnsTheSecondUnderThePointerOutsideTheDataNothing) {
  auto errors = search("Errors", Rgba{255, 0, 0, 255});
  SearchSvc svc(channel, {errors});
  for (std::int64_t m = 0; m < 10; ++m) {
    svc.minutes.insert(1'700'000'040 + 60 * m);
    svc.histograms[errors->id][1'700'000'040 + 60 * m] = 3;
  }
  TimelineView timeline;
  ui.move_mouse(ImVec2(500, 80));
  frame(timeline, svc);
  frame(timeline, svc);
  ASSERT_TRUE(timeline.last_plot().pointer.has_value());
  // Read before the click; neither the pointer nor the data changes afterwards, so the cut value
  // must equal the returned second.
  const double x = timeline.last_plot().pointer->x;
  ui.mouse_button(0, true);
  EXPECT_FALSE(frame(timeline, svc).has_value());
  ui.mouse_button(0, false);
  const auto clicked = frame(timeline, svc);
  ASSERT_TRUE(clicked.has_value());
  EXPECT_EQ(clicked->time_since_epoch().count(), static_cast<std::int64_t>(x));

  // Below the data area, on the x labels.
  ui.move_mouse(ImVec2(500, 8 + 160 - 4));
  frame(timeline, svc);
  EXPECT_FALSE(timeline.last_plot().pointer.has_value());
  // The same press and release as above, now outside the data area, must not produce a jump.
  ui.mouse_button(0, true);
  frame(timeline, svc);
  ui.mouse_button(0, false);
  EXPECT_FALSE(frame(timeline, svc).has_value());
}

// The counts are raised without recording which minute changed, so the view can follow them just
// by a rebuild, and for a large log that is held back.
TEST_F(TimelineUi, NewCountsOfALargeLogAreTakenAtMostFourTimesASecond) {
  auto errors = search("Errors", Rgba{255, 0, 0, 255});
  auto warnings = search("Warnings", Rgba{255, 200, 0, 255});
  SearchSvc svc(channel, {errors});
  // Just above the bound: 50,001 minutes x 1 search.
  for (std::int64_t m = 0; m <= 50'000; ++m) svc.minutes.insert(svc.minutes.end(), 60 * m);
  svc.histograms[errors->id][0] = 1;
  TimelineView timeline;
  frame(timeline, svc);
  EXPECT_EQ(timeline.series()[0].counts[0], 1.0);

  ++svc.histograms[errors->id][0];
  ++svc.counts_generation;
  now += std::chrono::milliseconds(100);
  frame(timeline, svc);
  EXPECT_EQ(timeline.series()[0].counts[0], 1.0);
  // Due one interval after the first rebuild, which took place at time zero, and not one interval
  // after the change.
  EXPECT_EQ(timeline.refresh_due(), Clock::SteadyTime{} + TimelineView::kRebuildInterval);

  // 100 + 150 ms reaches a quarter of a second since the last rebuild, so the waiting count is
  // taken now and no refresh stays due.
  now += std::chrono::milliseconds(150);
  frame(timeline, svc);
  EXPECT_EQ(timeline.series()[0].counts[0], 2.0);
  EXPECT_FALSE(timeline.refresh_due().has_value());

  // A new search is drawn at once.
  svc.searches.push_back(warnings);
  // Changes to the list of searches have a counter of their own and are not held back, even 1 ms
  // after a rebuild.
  ++svc.generation;
  now += std::chrono::milliseconds(1);
  frame(timeline, svc);
  EXPECT_EQ(timeline.series().size(), 2u);

  // A small log takes every change at once.
  SearchSvc small(channel, {errors});
  small.minutes = {0};
  small.histograms[errors->id][0] = 1;
  TimelineView other;
  frame(other, small);
  ++small.histograms[errors->id][0];
  ++small.counts_generation;
  frame(other, small);
  EXPECT_EQ(other.series()[0].counts[0], 2.0);
}

// The collector records which minutes it changed: a large log takes those at
// once, one by one, and ends where a rebuild would.
TEST_F(TimelineUi, RecordedChangesOfALargeLogAreTakenAtOnceMinuteByMinute) {
  auto errors = search("Errors", Rgba{255, 0, 0, 255});
  auto warnings = search("Warnings", Rgba{255, 200, 0, 255});
  SearchSvc svc(channel, {errors, warnings});
  // 30,000 minutes for 2 searches make 60,000 counts, above the bound that holds back rebuilds.
  // The gaps leave room for inserting a minute between two bars.
  for (std::int64_t m = 0; m < 30'000; ++m) {
    svc.minutes.insert(svc.minutes.end(), 120 * m);  // every other minute
    svc.histograms[errors->id][120 * m] = 1;
  }
  TimelineView timeline;
  frame(timeline, svc);
  ASSERT_EQ(timeline.minutes().size(), 30'000u);

  // Plays the collector: raises the counter, then records the minute under the new value. A minute
  // not seen before is recorded on being inserted as well as for its count, so it appears twice
  // and must still be added once.
  auto count = [&](const std::shared_ptr<Search>& s, std::int64_t minute, std::uint32_t n) {
    ++svc.counts_generation;
    if (svc.minutes.insert(minute).second) svc.count_changes.record(svc.counts_generation, minute);
    svc.histograms[s->id][minute] += n;
    svc.count_changes.record(svc.counts_generation, minute);
  };
  count(errors, 120 * 29'999, 2);       // the newest minute again
  count(warnings, 120 * 10, 5);         // an old one, another search
  count(errors, 120 * 30'000, 1);       // a new minute at the end
  count(warnings, 120 * 500 + 60, 3);   // a new minute between two bars
  now += std::chrono::milliseconds(1);  // well inside the rebuild interval
  frame(timeline, svc);
  EXPECT_FALSE(timeline.refresh_due().has_value());

  // A view built from scratch serves as the reference: applying the changes one by one must give
  // the same minutes and counts, zeros in the new columns included.
  TimelineView rebuilt;
  rebuilt.refresh(svc);
  EXPECT_EQ(timeline.minutes(), rebuilt.minutes());
  ASSERT_EQ(timeline.series().size(), 2u);
  for (std::size_t s = 0; s < 2; ++s)
    EXPECT_EQ(timeline.series()[s].counts, rebuilt.series()[s].counts);
  EXPECT_EQ(timeline.minutes().size(), 30'002u);
  EXPECT_EQ(timeline.series()[0].counts.back(), 1.0);
  // The inserted minute 60,060 follows 60,000, which has index 500, and so moves the later bars up
  // by one.
  EXPECT_EQ(timeline.series()[1].counts[501], 3.0);

  // Changes the record no longer reaches wait for the throttled rebuild.
  svc.count_changes.reset(svc.counts_generation + 1);
  // The view's last state now lies before the start of the record, so it cannot tell whether
  // something is missing and keeps the old count until the interval has passed.
  count(errors, 0, 1);
  now += std::chrono::milliseconds(1);
  frame(timeline, svc);
  EXPECT_TRUE(timeline.refresh_due().has_value());
  EXPECT_EQ(timeline.series()[0].counts[0], 1.0);
  now += TimelineView::kRebuildInterval;
  frame(timeline, svc);
  EXPECT_EQ(timeline.series()[0].counts[0], 2.0);
}

// Bars spread over decades need dates on the axis and in the readout, bars within a single day
// must show neither.
TEST_F(TimelineUi, OverYearsTheAxisAndReadoutCarryDates) {
  auto errors = search("Errors", Rgba{255, 0, 0, 255});
  SearchSvc svc(channel, {errors});
  // One busy minute a year for thirty years, starting 1995-03-01 09:07.
  for (std::int64_t year = 0; year < 30; ++year) {
    // A step is 365.25 days in seconds. Dividing by 60 and multiplying again keeps the position on
    // a whole minute, as the service's minutes are.
    const std::int64_t minute = 794'048'820 + year * 31'557'600 / 60 * 60;
    svc.minutes.insert(minute);
    svc.histograms[errors->id][minute] = 5;
  }
  TimelineView timeline;
  frame_between_bars(timeline, svc);
  const RE2 date(R"(\b(19|20)[0-9]{2}-[01][0-9]-[0-3][0-9]\b)");
  EXPECT_TRUE(RE2::PartialMatch(drawn_text, date)) << drawn_text;
  // A day's start is labelled by its date in this view, so the time "0:00" must not appear in its
  // place.
  EXPECT_EQ(drawn_text.find("0:00 "), std::string::npos) << drawn_text;
  const RE2 readout(R"((19|20)[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC)");
  EXPECT_TRUE(RE2::PartialMatch(drawn_text, readout)) << drawn_text;

  // Zoomed into one day: times only.
  SearchSvc day(channel, {errors});
  // Thirty minutes from 22:14 on, which stays within one day and within the hour the last pattern
  // expects.
  for (std::int64_t m = 0; m < 30; ++m) {
    day.minutes.insert(1'700'000'040 + 60 * m);
    day.histograms[errors->id][1'700'000'040 + 60 * m] = 1;
  }
  TimelineView within;
  frame_between_bars(within, day);
  EXPECT_FALSE(RE2::PartialMatch(drawn_text, date)) << drawn_text;
  EXPECT_TRUE(RE2::PartialMatch(drawn_text, R"(\b22:[0-9][0-9]:[0-9][0-9] UTC)")) << drawn_text;
}

}  // namespace
}  // namespace tarnwick
