#pragma once

#include <cstddef>
#include <optional>

#include "logs/line_level.h"
#include "platform/rgba.h"

namespace tarnwick {

// Number of distinct container hues before they repeat.
inline constexpr std::size_t kContainerHueCount = 12;

// The colour of a tab's `index`-th container: a hue of its own (neighbours far
// apart on the colour wheel), made light or dark enough to read as text on
// `background` (contrast at least 4.5).
Rgba container_color(std::size_t index, Rgba background);

// The row marker of a level: error red and warning amber readable on
// `background`, info the text colour half faded, debug and trace fainter;
// nothing for a line without a level.
std::optional<Rgba> level_color(LineLevel level, Rgba background, Rgba text);

// `color` with its hue kept, made lighter or darker until it reads on
// `background` (contrast at least 3); colours that already read are kept.
Rgba legible_on(Rgba color, Rgba background);

// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrast_ratio(Rgba a, Rgba b);

}  // namespace tarnwick
