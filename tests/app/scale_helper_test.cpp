/*
 * Checks how the GUI scale follows the display's factor and the zoom keys. The rule itself is
 * tested as a plain function from the current scale, native scale and pressed keys to a new scale,
 * along with the log line it writes on a change. The keyboard wrapper is then tested inside ImGui
 * frames, where it must also take the key press away from widgets.
 */
#include "app/scale_helper.h"

#include <gtest/gtest.h>

#include "platform/diagnostic_log.h"
#include "platform/gui/keys.h"
#include "support/headless_ui.h"

namespace tarnwick {
namespace {

constexpr const char* kScaleHelperTestLog = "tarnwick::scale_helper";

TEST(ScaleHelper, RuleTable) {
  struct Case {
    const char* name;
    float current;
    float native;
    ScaleKeys keys;
    float expected;
    const char* logged;  // nullptr: nothing logged
  };
  // Results lie on a grid of 0.1 between 0.2 and 5. A native 1.25 with no key becomes 1.3, with
  // plus it is 1.35 and becomes 1.4, and 7 is cut to 5. Reset is applied before a step: from 3
  // with native 2, reset and plus give 2.1. A line is logged only when the scale changes.
  const Case cases[] = {
      {"steady", 1.0f, 1.0f, {}, 1.0f, nullptr},
      {"plus", 1.0f, 1.0f, {.plus = true}, 1.1f, "Changed GUI scale to 1.1"},
      {"minus", 2.1f, 2.0f, {.minus = true}, 2.0f, "Changed GUI scale to 2"},
      {"plus and minus cancel", 1.5f, 1.0f, {.plus = true, .minus = true}, 1.5f, nullptr},
      {"top stays", 5.0f, 1.0f, {.plus = true}, 5.0f, nullptr},
      {"bottom stays", 0.2f, 1.0f, {.minus = true}, 0.2f, nullptr},
      {"off-grid native corrected on the first frame",
       1.25f,
       1.25f,
       {},
       1.3f,
       "Changed GUI scale to 1.3"},
      {"1.35 rounds away from zero",
       1.25f,
       1.25f,
       {.plus = true},
       1.4f,
       "Changed GUI scale to 1.4"},
      {"above the limit is clamped", 7.0f, 7.0f, {}, 5.0f, "Changed GUI scale to 5"},
      {"below the limit is clamped", 0.1f, 1.0f, {}, 0.2f, "Changed GUI scale to 0.2"},
      {"many steps stay on the grid", 0.3f, 1.0f, {.plus = true}, 0.4f, "Changed GUI scale to 0.4"},
      // Ctrl+0 goes back to the display's factor, clamped and rounded like any other.
      {"reset", 2.5f, 2.0f, {.reset = true}, 2.0f, "Changed GUI scale to 2"},
      {"reset to an off-grid native",
       3.0f,
       1.25f,
       {.reset = true},
       1.3f,
       "Changed GUI scale to 1.3"},
      {"reset then plus",
       3.0f,
       2.0f,
       {.plus = true, .reset = true},
       2.1f,
       "Changed GUI scale to 2.1"},
      {"reset at native", 2.0f, 2.0f, {.reset = true}, 2.0f, nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so events of an earlier one cannot be counted here.
    ScopedLogCapture log;
    float s = next_gui_scale(c.current, c.native, c.keys);
    EXPECT_FLOAT_EQ(s, c.expected) << c.name;
    auto events = log.events();
    if (c.logged) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].level, LogLevel::Debug) << c.name;
      EXPECT_EQ(events[0].target, kScaleHelperTestLog) << c.name;
      EXPECT_EQ(events[0].message, c.logged) << c.name;
    } else {
      // The streamed text is evaluated only when the expectation fails, so events[0] is never read
      // from an empty list.
      EXPECT_TRUE(events.empty()) << c.name << ": " << events[0].message;
    }
  }
}

// Exact comparison shows that repeated steps gather no rounding error. From 1 to 5 takes 40 steps
// and from 5 to 0.2 takes 48, so 60 steps reach either limit and stay there. Eight steps up from
// 0.2 then give 1.
TEST(ScaleHelper, RepeatedStepsWalkTheGridBothWays) {
  float s = 1.0f;
  for (int i = 0; i < 60; ++i) s = next_gui_scale(s, 1.0f, {.plus = true});
  EXPECT_EQ(s, 5.0f);
  for (int i = 0; i < 60; ++i) s = next_gui_scale(s, 1.0f, {.minus = true});
  EXPECT_EQ(s, 0.2f);
  for (int i = 0; i < 8; ++i) s = next_gui_scale(s, 1.0f, {.plus = true});
  EXPECT_EQ(s, 1.0f);
}

TEST(ScaleHelper, CtrlEqualIsTakenFromTheFrame) {
  testing::HeadlessUi ui;
  float scale = 1.0f;
  // The first two start opposite to what is expected, so a callback that never ran would fail the
  // test.
  bool seen_before = false, seen_after = true, still_down = false;
  ui.mods(/*ctrl=*/true, /*alt=*/false);
  ui.key(GLFW_KEY_EQUAL, true);
  ui.frame([&] {
    seen_before = key_pressed(GLFW_KEY_EQUAL);
    scale = scale_ui_with_keyboard_shortcuts(scale, 1.0f);
    // The press is taken but the key still counts as held, so code that asks for IsKeyDown is
    // unaffected.
    seen_after = ImGui::IsKeyPressed(GLFW_KEY_EQUAL);
    still_down = ImGui::IsKeyDown(GLFW_KEY_EQUAL);
  });
  EXPECT_TRUE(seen_before);
  EXPECT_FALSE(seen_after);
  EXPECT_TRUE(still_down);
  EXPECT_FLOAT_EQ(scale, 1.1f);

  // Held down over the next frames: no repeat steps, and no press for widgets.
  for (int i = 0; i < 3; ++i) {
    ui.frame([&] {
      scale = scale_ui_with_keyboard_shortcuts(scale, 1.0f);
      EXPECT_FALSE(ImGui::IsKeyPressed(GLFW_KEY_EQUAL, false));
    });
  }
  EXPECT_FLOAT_EQ(scale, 1.1f);
  ui.key(GLFW_KEY_EQUAL, false);
  // A frame with the key released, before the next key is tried. Ctrl stays held to the end of the
  // test.
  ui.frame([] {});

  // Keypad minus and keypad zero take the same route.
  ui.key(GLFW_KEY_KP_SUBTRACT, true);
  ui.frame([&] { scale = scale_ui_with_keyboard_shortcuts(scale, 1.0f); });
  EXPECT_FLOAT_EQ(scale, 1.0f);
  ui.key(GLFW_KEY_KP_SUBTRACT, false);
  // With scale 3 and native 2, a reset gives 2 while a single step down would give 2.9, so the two
  // cannot be confused.
  scale = 3.0f;
  ui.key(GLFW_KEY_KP_0, true);
  ui.frame([&] {
    scale = scale_ui_with_keyboard_shortcuts(scale, 2.0f);
    EXPECT_FALSE(ImGui::IsKeyPressed(GLFW_KEY_KP_0));
  });
  EXPECT_FLOAT_EQ(scale, 2.0f);
}

TEST(ScaleHelper, KeysWithoutCtrlAreLeftForWidgets) {
  testing::HeadlessUi ui;
  float scale = 1.0f;
  bool seen_after = false;
  ui.key(GLFW_KEY_EQUAL, true);
  ui.frame([&] {
    scale = scale_ui_with_keyboard_shortcuts(scale, 1.0f);
    // Without Ctrl the press must still be there after the call, so that typing "=" reaches a text
    // field.
    seen_after = ImGui::IsKeyPressed(GLFW_KEY_EQUAL);
  });
  EXPECT_TRUE(seen_after);
  EXPECT_FLOAT_EQ(scale, 1.0f);
}

}  // namespace
}  // namespace tarnwick
