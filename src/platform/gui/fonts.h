#pragma once

struct ImFont;
struct ImFontAtlas;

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
// renderer must upload the atlas again afterwards. When the context's atlas is
// the one prebuild_fonts() made for this scale, that one is taken instead.
const FontSet& build_fonts(float pixels_per_point);

// Start-up: builds the fonts for `pixels_per_point` on a thread of their own
// while the window and its GL context are made, into prebuilt_atlas(), which
// the ImGui context is then created with.
void prebuild_fonts(float pixels_per_point);
// The atlas prebuild_fonts() fills; it lives until the program ends.
ImFontAtlas* prebuilt_atlas();

// The fonts of the last build.
const FontSet& fonts();

}  // namespace tarnwick
