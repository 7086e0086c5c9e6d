#pragma once

namespace tarnwick {

// The GUI scale shortcuts pressed in one frame.
struct ScaleKeys {
  bool plus = false;   // Ctrl + '=' / '+' / keypad '+'
  bool minus = false;  // Ctrl + '-' / keypad '-'
  bool reset = false;  // Ctrl + '0' / keypad '0'
};

inline constexpr float kMinGuiScale = 0.2f;
inline constexpr float kMaxGuiScale = 5.0f;

// The scale for the next frame: reset to `native` on Ctrl+0, then one step of 0.1
// up for plus and down for minus, clamped to [0.2, 5.0] and put on the 0.1 grid with
// halves away from zero. Runs every frame, so an off-grid native factor (1.25) is
// corrected at once. Logs "Changed GUI scale to <s>" at DEBUG when the result differs
// from `current`.
float next_gui_scale(float current, float native, ScaleKeys keys);

// Takes this frame's scale shortcuts from the current ImGui context, so widgets never
// see them, and returns next_gui_scale for them. The caller applies a changed
// factor (fonts, style sizes) before drawing the next frame.
float scale_ui_with_keyboard_shortcuts(float current, float native);

}  // namespace tarnwick
