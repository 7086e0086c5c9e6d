#pragma once

#include <cstddef>
#include <span>

namespace tarnwick::assets {

// Bytes linked in from cmake/embedded_assets.S.in.
std::span<const unsigned char> font_regular();  // Arimo Regular
std::span<const unsigned char> font_mono();     // Cousine Regular
std::span<const unsigned char> font_symbols();  // Symbola
std::span<const unsigned char> icon_png();      // 128 x 128 RGBA

}  // namespace tarnwick::assets
