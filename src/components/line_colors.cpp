/*
 * Computes text colours for log lines from a background colour. Container and level hues, or a
 * given colour, are taken through HSL, where only the lightness is stepped away from the
 * background until contrast_ratio() reaches a minimum. The quieter levels skip that search and
 * reuse the normal text colour with a lower alpha. No state is kept, so equal arguments give equal
 * colours.
 */
#include "components/line_colors.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick {

namespace {

// Undoes the sRGB curve, which is linear near black: 10 / 255 = 0.0392 takes the linear branch, 11
// / 255 = 0.0431 the power.
double channel_luminance(std::uint8_t v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. Alpha is ignored.
double luminance(Rgba c) {
  return 0.2126 * channel_luminance(c.r) + 0.7152 * channel_luminance(c.g) +
         0.0722 * channel_luminance(c.b);
}

// Expects a hue that is not negative. Hue 120 with saturation 1 and lightness 0.5 gives c = 1, h =
// 2, x = 0 and m = 0, hence pure green.
Rgba from_hsl(double hue, double saturation, double lightness) {
  const double c = (1.0 - std::abs(2.0 * lightness - 1.0)) * saturation;
  const double h = std::fmod(hue, 360.0) / 60.0;
  const double x = c * (1.0 - std::abs(std::fmod(h, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  if (h < 1) {
    r = c, g = x;
  } else if (h < 2) {
    r = x, g = c;
  } else if (h < 3) {
    g = c, b = x;
  } else if (h < 4) {
    g = x, b = c;
  } else if (h < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  const double m = lightness - c / 2.0;
  auto byte = [&](double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround((v + m) * 255.0), 0L, 255L));
  };
  return Rgba{byte(r), byte(g), byte(b), 255};
}

// The hue made lighter (dark background) or darker (light background) until
// it reaches `min_contrast` on the background.
Rgba readable(double hue, double saturation, Rgba background, double min_contrast) {
  const bool dark = luminance(background) < 0.25;
  double lightness = dark ? 0.62 : 0.40;
  Rgba color = from_hsl(hue, saturation, lightness);
  // The step limit ends the search even if the target is out of reach: white on a luminance just
  // under 0.25 reaches only about 3.5.
  for (int step = 0; step < 30 && contrast_ratio(color, background) < min_contrast; ++step) {
    lightness = std::clamp(lightness + (dark ? 0.02 : -0.02), 0.0, 1.0);
    color = from_hsl(hue, saturation, lightness);
  }
  return color;
}

// Consecutive containers get hues far apart.
constexpr std::array<double, kContainerHueCount> kHues = {210, 30,  130, 300, 180, 0,
                                                          60,  260, 160, 330, 95,  240};

void to_hsl(Rgba c, double& hue, double& saturation, double& lightness) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  lightness = (max + min) / 2.0;
  const double d = max - min;
  // A grey has no hue, and the division below would be 0 / 0 for black or white.
  if (d == 0) {
    hue = saturation = 0;
    return;
  }
  saturation = d / (1.0 - std::abs(2.0 * lightness - 1.0));
  // Adding 6 before fmod keeps the hue from going negative, as from_hsl() requires: (g - b) / d =
  // -1 becomes 5, which is 300 degrees.
  if (max == r)
    hue = 60.0 * std::fmod((g - b) / d + 6.0, 6.0);
  else if (max == g)
    hue = 60.0 * ((b - r) / d + 2.0);
  else
    hue = 60.0 * ((r - g) / d + 4.0);
}

}  // namespace

Rgba legible_on(Rgba color, Rgba background) {
  constexpr double kMinContrast = 3.0;
  if (contrast_ratio(color, background) >= kMinContrast) return color;
  double hue, saturation, lightness;
  to_hsl(color, hue, saturation, lightness);
  const bool dark = luminance(background) < 0.25;
  Rgba out = color;
  // Fifty steps of 0.02 span the whole lightness range, so any start can get to white or black.
  for (int step = 0; step < 50 && contrast_ratio(out, background) < kMinContrast; ++step) {
    lightness = std::clamp(lightness + (dark ? 0.02 : -0.02), 0.0, 1.0);
    out = from_hsl(hue, saturation, lightness);
  }
  // from_hsl() returns an opaque colour, so the caller's alpha is put back.
  out.a = color.a;
  return out;
}

// Symmetric in its arguments; ranges from 1 for equal luminances to 21 for black and white.
double contrast_ratio(Rgba a, Rgba b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba container_color(std::size_t index, Rgba background) {
  // Hues repeat once the index passes the table: index 0 and index kHues.size() both get 210.
  return readable(kHues[index % kHues.size()], 0.70, background, 4.5);
}

std::optional<Rgba> level_color(LineLevel level, Rgba background, Rgba text) {
  switch (level) {
    case LineLevel::Fatal:
    case LineLevel::Error:
      return readable(0, 0.85, background, 3.0);
    case LineLevel::Warn:
      return readable(38, 0.95, background, 3.0);
    case LineLevel::Info: {
      Rgba neutral = text;
      // The alpha lets the background show through: 150 of 255 is about 59 percent, the 70 used
      // below about 27.
      neutral.a = 150;
      return neutral;
    }
    case LineLevel::Debug:
    case LineLevel::Trace: {
      Rgba dimmed = text;
      dimmed.a = 70;
      return dimmed;
    }
    case LineLevel::None:
      break;
  }
  // No colour of its own for this line; the choice is left to the caller.
  return std::nullopt;
}

}  // namespace tarnwick
