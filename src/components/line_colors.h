#pragma once

#include <cstddef>
#include <optional>

#include "kube/line_level.h"
#include "platform/rgba.h"

namespace tarnwick {

// Number of distinct container hues before they repeat.
inline constexpr std::size_t kContainerHueCount = 12;

// The colour of a tab's `index`-th container: a hue of its own (neighbours far
// apart on the colour wheel), made light or dark enough to read as text on
// `background` (contrast at least 4.5).
Rgba container_color(std::size_t index, Rgba background);

// The row marker of a level: error red and warning amber readable on
// `background`, info in the text colour, debug and trace the text dimmed;
// nothing for a line without a level.
std::optional<Rgba> level_color(LineLevel level, Rgba background, Rgba text);

// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrast_ratio(Rgba a, Rgba b);

}  // namespace tarnwick
