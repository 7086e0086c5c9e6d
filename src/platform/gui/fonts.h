#pragma once

struct ImFont;

namespace tarnwick {

struct FontSet {
  ImFont* regular = nullptr;  // "RegularFont": Arimo with the symbols merged in
  ImFont* mono = nullptr;     // "MonoFont": Cousine with the symbols merged in
  ImFont* heading = nullptr;  // Arimo at heading size
};

inline constexpr float kBodyFontPoints = 14.0f;
inline constexpr float kHeadingFontPoints = 20.0f;

// Rebuilds the current ImGui context's font atlas for `pixels_per_point`: the
// regular font first (the default), then the monospace and heading fonts. The
// renderer must upload the atlas again afterwards.
const FontSet& build_fonts(float pixels_per_point);

// The fonts of the last build.
const FontSet& fonts();

}  // namespace tarnwick
