/*
 * Checks the small helpers the interface shares: turning Unix seconds into calendar time, cutting
 * a time to its minute, font and row sizes, and placing windows and the pointer. The time tests
 * are pure calculations. The others change process-wide settings, the text styles or the interface
 * scale, and put the old values back so that later tests are not affected. Placement and pointer
 * checks run inside a headless frame, because they ask about the current window or display.
 */
#include "ui/util.h"

#include <gtest/gtest.h>

#include <limits>

#include "kube/kube_types.h"
#include "support/headless_ui.h"

namespace tarnwick {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Util, DatetimeFromTimestamp) {
  struct Case {
    std::int64_t seconds;
    std::optional<sys_seconds> expected;
  };
  // Negative seconds count back from 1970 and must land on the earlier day: -86,401 is one second
  // before 1969-12-31, so 1969-12-30 23:59:59. Values outside the calendar give nullopt, including
  // both ends of the 64-bit range, where careless arithmetic would overflow.
  const Case cases[] = {
      {0, sys_days(1970y / January / 1)},
      {-1, sys_days(1969y / December / 31) + 23h + 59min + 59s},
      {-86'400, sys_days(1969y / December / 31)},
      {-86'401, sys_days(1969y / December / 30) + 23h + 59min + 59s},
      {1'706'692'502, sys_days(2024y / January / 31) + 9h + 15min + 2s},
      // The ends of the supported calendar, and one second beyond each.
      {-1'096'193'779'200, sys_days(year(-32767) / January / 1)},
      {-1'096'193'779'201, std::nullopt},
      {971'890'963'199, sys_days(year(32767) / December / 31) + 23h + 59min + 59s},
      {971'890'963'200, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals covers both outcomes at once: an equal time, or no time on both sides.
    EXPECT_EQ(datetime_from_timestamp(c.seconds), c.expected) << c.seconds;
  }
}

TEST(Util, TimestampWithoutSeconds) {
  UtcTime t = sys_days(2024y / January / 31) + 9h + 15min + 59s + 999ms;
  UtcTime expected = sys_days(2024y / January / 31) + 9h + 15min;
  // 59.999 seconds are dropped, not rounded: the result is 09:15, not 09:16.
  EXPECT_EQ(timestamp_without_seconds(t), expected);
  static_assert(std::is_same_v<decltype(timestamp_without_seconds(t)), UtcTime>);
  // Before 1970 the start of the minute is still earlier, not later.
  sys_seconds before = sys_days(1969y / December / 31) + 23h + 59min + 30s;
  // This is -30 seconds from the epoch, and its minute starts at -60. Division that rounds towards
  // zero would give 0, which is 1970.
  EXPECT_EQ(timestamp_without_seconds(before), sys_days(1969y / December / 31) + 23h + 59min);
  EXPECT_EQ(timestamp_without_seconds(expected), expected);
}

TEST(Util, BodyFontSizeAndRowHeight) {
  // The styles are shared by the whole process. The checks below are non-fatal, so the restoring
  // call at the end is reached even when one fails.
  TextStyles saved = text_styles();
  set_text_styles({});
  EXPECT_FLOAT_EQ(get_body_font_size(), 14.0f);
  // The row height follows the body font at 1.4 times its size: 14 gives 19.6, and 16 gives 22.4.
  EXPECT_FLOAT_EQ(get_row_height(), 19.6f);
  set_text_styles({.body = 16.0f});
  EXPECT_FLOAT_EQ(get_body_font_size(), 16.0f);
  EXPECT_FLOAT_EQ(get_row_height(), 22.4f);
  set_text_styles(saved);
}

// Keeps the interface scale as it was for other tests. TearDown runs even when a test body ends
// early on a fatal assertion.
class UtilPlacement : public ::testing::Test {
 protected:
  void SetUp() override { saved_scale_ = gui_scale(); }
  void TearDown() override { set_gui_scale(saved_scale_); }
  float saved_scale_ = 1.0f;
};

TEST_F(UtilPlacement, CentredWindows) {
  testing::HeadlessUi ui(ImVec2(1600.0f, 800.0f));
  set_gui_scale(1.0f);
  ui.frame([] {
    WindowPlacement p = get_wnd_center_pos(300.0f, 80.0f);
    EXPECT_FLOAT_EQ(p.size.x, 300.0f);
    EXPECT_FLOAT_EQ(p.size.y, 80.0f);
    // (1600 - 300) / 2 = 650 across and (800 - 80) / 2 = 360 down.
    EXPECT_FLOAT_EQ(p.pos.x, 650.0f);
    EXPECT_FLOAT_EQ(p.pos.y, 360.0f);

    // The rectangle's centre is (700, 400), so a window of 1000 by 400 starts at (200, 200). Its
    // own origin counts, not only its size.
    WindowPlacement r = get_rect_center_pos(UiRect{ImVec2(100, 50), ImVec2(1300, 750)}, 1000.0f);
    EXPECT_FLOAT_EQ(r.size.x, 1000.0f);
    EXPECT_FLOAT_EQ(r.size.y, 400.0f);
    EXPECT_FLOAT_EQ(r.pos.x, 200.0f);
    EXPECT_FLOAT_EQ(r.pos.y, 200.0f);
  });
  // Sizes are points: at scale 2 a 300-point window is 600 pixels, still centred.
  set_gui_scale(2.0f);
  ui.frame([] {
    WindowPlacement p = get_wnd_center_pos(300.0f, 80.0f);
    EXPECT_FLOAT_EQ(p.size.x, 600.0f);
    // (1600 - 600) / 2 = 500: the display is still 1600 pixels wide, only the window has grown.
    EXPECT_FLOAT_EQ(p.pos.x, 500.0f);
    EXPECT_FLOAT_EQ(p.pos.y, 320.0f);
  });
}

TEST_F(UtilPlacement, PointerAndFreeAreaOfTheCurrentWindow) {
  testing::HeadlessUi ui(ImVec2(800.0f, 600.0f));
  set_gui_scale(1.0f);
  // Builds the frame's callback. It captures the two pointers by value, since references to these
  // parameters would dangle once this lambda has returned.
  auto body = [](bool* inside, UiRect* free) {
    return [=] {
      ImGui::SetNextWindowPos(ImVec2(100, 100));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      // Moves the layout cursor down, so that the free area measured next is smaller than the
      // window.
      ImGui::TextUnformatted("a line above the free area");
      *free = free_rect();
      *inside = ui_contains_pointer();
      ImGui::End();
    };
  };
  bool inside = false;
  UiRect free{};
  ui.move_mouse(ImVec2(300, 250));
  ui.frame(body(&inside, &free));
  EXPECT_TRUE(inside);
  // The free area starts below the text line and ends at the window's content edge.
  EXPECT_GT(free.min.y, 100.0f + ImGui::GetStyle().WindowPadding.y);
  // The window ends at x = 500 and y = 400. The free area stops short of both because of the
  // padding.
  EXPECT_LT(free.max.x, 500.0f);
  EXPECT_LT(free.max.y, 400.0f);
  // Above the free area (over the text line) is outside it.
  ui.move_mouse(ImVec2(300, free.min.y - 2.0f));
  ui.frame(body(&inside, &free));
  EXPECT_FALSE(inside);
  // Dear ImGui's way of saying that there is no mouse position.
  ui.move_mouse(ImVec2(-FLT_MAX, -FLT_MAX));
  ui.frame(body(&inside, &free));
  EXPECT_FALSE(inside);

  UiRect r{ImVec2(10, 10), ImVec2(20, 20)};
  // The lower right corner itself still counts as inside.
  ui.move_mouse(ImVec2(20, 20));
  ui.frame([&] { EXPECT_TRUE(ui_contains_pointer(r)); });
  ui.move_mouse(ImVec2(21, 15));
  ui.frame([&] { EXPECT_FALSE(ui_contains_pointer(r)); });
}

}  // namespace
}  // namespace tarnwick
