/*
 * Checks the colours of containers, log levels and terminal text against contrast limits, on every
 * theme's palette and on fixed backgrounds. Theme colours are turned into bytes, passed to the
 * colour functions, and the results are judged by contrast ratio or by comparing channels. Few
 * exact values are fixed, so shades can change while they stay legible.
 */
#include "components/line_colors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/headless_ui.h"
#include "ui/theme.h"

namespace tarnwick {
namespace {

// Expects channels from 0 to 1, as a larger value would not fit the byte. The source alpha is
// dropped, so both background and text compare as opaque colours.
Rgba to_rgba(const ImVec4& c) {
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0f)); };
  return Rgba{byte(c.x), byte(c.y), byte(c.z), 255};
}

TEST(LineColors, ContainerAndLevelColoursReadOnEveryTheme) {
  for (Theme theme : kAllThemes) {
    ImVec4 colors[ImGuiCol_COUNT];
    theme_colors(theme, colors);
    const Rgba background = to_rgba(colors[ImGuiCol_WindowBg]);
    const Rgba text = to_rgba(colors[ImGuiCol_Text]);
    // For the last i, i + 1 equals the count and wraps to colour 0, so the last and first hues are
    // compared too.
    for (std::size_t i = 0; i < kContainerHueCount; ++i) {
      const Rgba c = container_color(i, background);
      EXPECT_GE(contrast_ratio(c, background), 4.5) << theme_name(theme) << " container " << i;
      // Neighbouring containers do not share a colour.
      EXPECT_NE(c, container_color(i + 1, background)) << theme_name(theme) << " " << i;
    }
    EXPECT_EQ(container_color(0, background), container_color(kContainerHueCount, background));
    for (LineLevel level : {LineLevel::Error, LineLevel::Fatal, LineLevel::Warn}) {
      const auto c = level_color(level, background, text);
      ASSERT_TRUE(c.has_value());
      EXPECT_GE(contrast_ratio(*c, background), 3.0) << theme_name(theme);
    }
    const Rgba info = *level_color(LineLevel::Info, background, text);
    // Alpha is replaced by 255 before comparing: Info may be fainter than the text but must share
    // its red, green and blue.
    EXPECT_EQ((Rgba{info.r, info.g, info.b, 255}), text);
    EXPECT_LT(level_color(LineLevel::Debug, background, text)->a, info.a);
    EXPECT_FALSE(level_color(LineLevel::None, background, text).has_value());
  }
}

TEST(LineColors, TerminalColoursAreMadeLegibleKeepingTheirHue) {
  const Rgba light{239, 241, 245, 255};
  const Rgba dark{30, 30, 46, 255};
  const Rgba yellow{205, 205, 0, 255};
  const Rgba on_light = legible_on(yellow, light);
  EXPECT_GE(contrast_ratio(on_light, light), 3.0);
  EXPECT_EQ(on_light.r, on_light.g);  // still yellow
  EXPECT_GT(on_light.r, on_light.b);
  const Rgba black{0, 0, 0, 255};
  EXPECT_GE(contrast_ratio(legible_on(black, dark), dark), 3.0);
  // A colour that reads already is left alone.
  EXPECT_EQ(legible_on(yellow, dark), yellow);
}

TEST(LineColors, ErrorsAreRedAndWarningsAmber) {
  const Rgba white{255, 255, 255, 255};
  const Rgba red = *level_color(LineLevel::Error, white, Rgba{});
  // The factor of two keeps orange out: 200, 120, 0 would fail, as 200 is not above 240.
  EXPECT_GT(red.r, 2 * red.g);
  EXPECT_GT(red.r, 2 * red.b);
  const Rgba amber = *level_color(LineLevel::Warn, white, Rgba{});
  EXPECT_GT(amber.r, amber.g);
  EXPECT_GT(amber.g, 2 * amber.b);
}

}  // namespace
}  // namespace tarnwick
