/*
 * Tests the colour tables from theme_colors, their use by apply_theme, and the theme menu. The
 * Style legibility test lays translucent colours over what is below them and then compares them by
 * WCAG contrast ratio. The ThemeMenu fixture draws the menu frame by frame in a HeadlessUi,
 * records where the rows are while drawing, and clicks at the computed place. A click is judged by
 * its effect on config_ and on the current ImGui style.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "support/headless_ui.h"
#include "ui/theme.h"

namespace tarnwick {
namespace {

using Colors = ImVec4[ImGuiCol_COUNT];

// The legibility test covers these four; Dark and Light are compared with ImGui's own colours
// instead.
constexpr Theme kFlavours[] = {Theme::Latte, Theme::Frappe, Theme::Macchiato, Theme::Mocha};

// Compares without a tolerance, which suits colours copied from a table or computed by the same
// steps.
bool same(const ImVec4& a, const ImVec4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Blends top over below, whose own alpha is ignored, so below must be opaque. The result is opaque
// and can be the lower layer of another call. A white channel with alpha 0.25 over black gives 1 *
// 0.25 + 0 * 0.75 = 0.25.
ImVec4 over(const ImVec4& top, const ImVec4& below) {
  const float a = top.w;
  return ImVec4(top.x * a + below.x * (1 - a), top.y * a + below.y * (1 - a),
                top.z * a + below.z * (1 - a), 1.0f);
}

// WCAG relative luminance: each sRGB channel is made linear and then weighted. The weights add up
// to 1, so black gives 0 and white gives 1. Alpha is not used, so translucent colours have to go
// through over first.
double luminance(const ImVec4& c) {
  const auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.x) + 0.7152 * channel(c.y) + 0.0722 * channel(c.z);
}

// The WCAG ratio, the same whichever colour comes first: 1 for equal colours, (1 + 0.05) / (0 +
// 0.05) = 21 for white and black.
double contrast(const ImVec4& a, const ImVec4& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Style, StandardThemesAreTheToolkitsOwnAndFlavoursAllDiffer) {
  Colors dark, light;
  theme_colors(Theme::Dark, dark);
  theme_colors(Theme::Light, light);
  // A style object of its own, so this test needs no ImGui context.
  ImGuiStyle standard;
  ImGui::StyleColorsDark(&standard);
  for (int i = 0; i < ImGuiCol_COUNT; ++i) EXPECT_TRUE(same(dark[i], standard.Colors[i])) << i;
  ImGui::StyleColorsLight(&standard);
  for (int i = 0; i < ImGuiCol_COUNT; ++i) EXPECT_TRUE(same(light[i], standard.Colors[i])) << i;

  // Every pair of themes differs in its window background.
  for (Theme a : kAllThemes) {
    for (Theme b : kAllThemes) {
      if (a == b) continue;
      Colors ca, cb;
      theme_colors(a, ca);
      theme_colors(b, cb);
      EXPECT_FALSE(same(ca[ImGuiCol_WindowBg], cb[ImGuiCol_WindowBg]))
          << theme_name(a) << " vs " << theme_name(b);
    }
  }
}

TEST(Style, FlavourTextStaysLegibleOnEveryBackground) {
  for (Theme theme : kFlavours) {
    Colors c;
    theme_colors(theme, c);
    const ImVec4 window = c[ImGuiCol_WindowBg];
    const ImVec4 popup = c[ImGuiCol_PopupBg];
    const ImVec4 text = c[ImGuiCol_Text];
    // over treats its lower layer as opaque, so the ratios below mean something only if window and
    // popup really are; hence ASSERT, which ends the test.
    ASSERT_EQ(window.w, 1.0f) << theme_name(theme);
    ASSERT_EQ(popup.w, 1.0f) << theme_name(theme);
    struct Surface {
      const char* what;
      ImVec4 colour;
      double minimum;
    };
    // 4.5 is the WCAG AA minimum for normal text; the lower 3.0 is accepted for selected text and
    // for hovered, pressed or active states. Each colour is blended over what it is drawn on: menu
    // entries over the popup, and selected text over a frame that itself lies on the window.
    const Surface resting[] = {
        {"window", window, 4.5},
        {"popup, menu, tooltip", popup, 4.5},
        {"menu bar", over(c[ImGuiCol_MenuBarBg], window), 4.5},
        {"active title", over(c[ImGuiCol_TitleBgActive], window), 4.5},
        {"frame", over(c[ImGuiCol_FrameBg], window), 4.5},
        {"button", over(c[ImGuiCol_Button], window), 4.5},
        {"table header", over(c[ImGuiCol_TableHeaderBg], window), 4.5},
        {"table stripe", over(c[ImGuiCol_TableRowBgAlt], window), 4.5},
        {"selected row", over(c[ImGuiCol_Header], window), 4.5},
        {"selected menu entry", over(c[ImGuiCol_Header], popup), 4.5},
        {"active tab", over(c[ImGuiCol_TabActive], window), 4.5},
        {"tab", over(c[ImGuiCol_Tab], window), 4.5},
        {"selected text", over(c[ImGuiCol_TextSelectedBg], over(c[ImGuiCol_FrameBg], window)), 3.0},
        {"hovered button", over(c[ImGuiCol_ButtonHovered], window), 3.0},
        {"pressed button", over(c[ImGuiCol_ButtonActive], window), 3.0},
        {"hovered frame", over(c[ImGuiCol_FrameBgHovered], window), 3.0},
        {"active frame", over(c[ImGuiCol_FrameBgActive], window), 3.0},
        {"hovered menu entry", over(c[ImGuiCol_HeaderHovered], popup), 3.0},
        {"pressed row", over(c[ImGuiCol_HeaderActive], window), 3.0},
    };
    for (const auto& s : resting) {
      EXPECT_GE(contrast(text, s.colour), s.minimum) << theme_name(theme) << ": " << s.what;
    }
    // Disabled text is dimmer than text but still readable; marks stand out of their frames.
    const double disabled = contrast(c[ImGuiCol_TextDisabled], window);
    EXPECT_GE(disabled, 2.5) << theme_name(theme);
    // Without this upper bound, a disabled colour as strong as normal text would pass.
    EXPECT_LT(disabled, contrast(text, window)) << theme_name(theme);
    EXPECT_GE(contrast(c[ImGuiCol_CheckMark], over(c[ImGuiCol_FrameBg], window)), 3.0)
        << theme_name(theme);
    EXPECT_GE(contrast(c[ImGuiCol_SliderGrabActive], over(c[ImGuiCol_FrameBg], window)), 3.0)
        << theme_name(theme);
    // A separator is a line and not text, so a much lower ratio will do; an invisible one would
    // give 1.
    EXPECT_GE(contrast(over(c[ImGuiCol_Separator], window), window), 1.5) << theme_name(theme);
    // Compared after blending, as two table entries that differ only in RGB look the same when
    // both have zero alpha.
    EXPECT_FALSE(
        same(over(c[ImGuiCol_TableRowBgAlt], window), over(c[ImGuiCol_TableRowBg], window)))
        << theme_name(theme);
  }
}

TEST(Style, ApplyingAThemeKeepsTheSizes) {
  testing::HeadlessUi ui;
  ImGuiStyle& style = ImGui::GetStyle();
  // The sizes and the button position are moved away from ImGui's defaults first, so an
  // apply_theme that replaced the whole style would be noticed.
  style.ScaleAllSizes(1.5f);
  style.WindowMenuButtonPosition = ImGuiDir_None;
  const ImVec2 padding = style.WindowPadding;
  const float rounding = style.FrameRounding;
  for (Theme theme : kAllThemes) {
    apply_theme(theme);
    Colors expected;
    theme_colors(theme, expected);
    for (int i = 0; i < ImGuiCol_COUNT; ++i) ASSERT_TRUE(same(style.Colors[i], expected[i]));
    EXPECT_EQ(style.WindowPadding.x, padding.x);
    EXPECT_EQ(style.WindowPadding.y, padding.y);
    EXPECT_EQ(style.FrameRounding, rounding);
    EXPECT_EQ(style.WindowMenuButtonPosition, ImGuiDir_None);
  }
}

// The submenu drawn in a popup, as the menu bar does.
class ThemeMenu : public ::testing::Test {
 protected:
  // OpenPopup is called in the first frame only; the popup then stays open between frames as long
  // as draw submits it again.
  void SetUp() override {
    apply_theme(config_.theme);
    ui_.frame([&] {
      ImGui::OpenPopup("theme");
      draw();
    });
    // A popup takes its place in the frame after it first appears.
    ui_.frame([&] { draw(); });
  }

  void draw() {
    if (!ImGui::BeginPopup("theme")) {
      // EndPopup may be called only when BeginPopup returned true, hence the early return.
      open_ = false;
      return;
    }
    open_ = true;
    // Read before the items are drawn, while the cursor is still at the top left of the first row.
    first_row_ = ImGui::GetCursorScreenPos();
    row_pitch_ = ImGui::GetTextLineHeightWithSpacing();
    // The call stands before || so that the menu is drawn even when clicked_ is already true.
    // Keeping the old value means a click seen in one frame is not lost in a later one.
    clicked_ = draw_theme_menu_items(config_) || clicked_;
    ImGui::EndPopup();
  }

  // Uses the enum value as the row number, so the menu must list the themes in enum order, one
  // text line each. With first_row_.y 20, a pitch of 17 and a text height of 13, value 2 gives 20
  // + 2 * 17 + 6.5 = 60.5, the middle of the third row.
  ImVec2 entry(Theme theme) const {
    const float row = static_cast<float>(static_cast<int>(theme));
    return ImVec2(first_row_.x + 10.0f,
                  first_row_.y + row * row_pitch_ + ImGui::GetTextLineHeight() / 2);
  }

  // Clears clicked_ first, so that afterwards it tells about this click alone.
  void click(Theme theme) {
    clicked_ = false;
    ui_.click(entry(theme), [&] { draw(); });
  }

  testing::HeadlessUi ui_;
  AppConfig config_;
  bool open_ = false;
  bool clicked_ = false;
  ImVec2 first_row_;
  float row_pitch_ = 0;
};

TEST_F(ThemeMenu, PickingAThemeStoresAndAppliesItAndTheMenuStaysOpen) {
  ASSERT_TRUE(open_);
  Colors mocha;
  theme_colors(Theme::Mocha, mocha);
  click(Theme::Mocha);
  EXPECT_TRUE(clicked_);
  EXPECT_EQ(config_.theme, Theme::Mocha);
  EXPECT_TRUE(same(ImGui::GetStyle().Colors[ImGuiCol_WindowBg], mocha[ImGuiCol_WindowBg]));
  // One more frame, because a popup closed by the click would be missed only when it is drawn
  // again.
  ui_.frame([&] { draw(); });
  EXPECT_TRUE(open_);

  // The order of the entries is the menu order: each row gives its own theme.
  for (Theme theme : kAllThemes) {
    // The popup is still the one opened in SetUp, so each click relies on the one before having
    // left it open.
    click(theme);
    EXPECT_EQ(config_.theme, theme) << theme_name(theme);
  }
}

TEST_F(ThemeMenu, PickingTheSelectedThemeAppliesItAgain) {
  config_.theme = Theme::Frappe;
  // config_ already says Frappe while the style is Dark, so a menu that ignored a click on the
  // selected entry would leave the wrong background and fail below.
  apply_theme(Theme::Dark);  // something else restyled the window meanwhile
  click(Theme::Frappe);
  EXPECT_TRUE(clicked_);
  Colors frappe;
  theme_colors(Theme::Frappe, frappe);
  EXPECT_TRUE(same(ImGui::GetStyle().Colors[ImGuiCol_WindowBg], frappe[ImGuiCol_WindowBg]));
}

TEST_F(ThemeMenu, DrawingWithoutAClickChangesNothing) {
  config_.theme = Theme::Latte;
  // The mouse rests on an entry other than the selected one, so a menu that picked a theme on
  // hover would change config_.
  ui_.move_mouse(entry(Theme::Dark));
  clicked_ = false;
  ui_.frame([&] { draw(); });
  ui_.frame([&] { draw(); });
  EXPECT_FALSE(clicked_);
  EXPECT_EQ(config_.theme, Theme::Latte);
}

}  // namespace
}  // namespace tarnwick
