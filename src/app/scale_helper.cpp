#include "app/scale_helper.h"

#include <algorithm>
#include <cmath>

#include "platform/diagnostic_log.h"
#include "platform/gui/keys.h"

namespace tarnwick {

float next_gui_scale(float current, float native, ScaleKeys keys) {
  // Ctrl+0 returns to the display's own factor: the one the program started with.
  float s = keys.reset ? native : current;
  // Plain float arithmetic throughout: 1.25f + 0.1f lands just above 1.35, so the
  // rounding below gives 1.4, and 1.25f * 10 is exactly 12.5, which gives 1.3.
  if (keys.plus) s += 0.1f;
  if (keys.minus) s -= 0.1f;
  s = std::clamp(s, kMinGuiScale, kMaxGuiScale);
  s = std::round(s * 10.0f) / 10.0f;  // std::round: halves away from zero
  if (s != current) LOG_DEBUG("tarnwick::scale_helper", "Changed GUI scale to {}", s);
  return s;
}

float scale_ui_with_keyboard_shortcuts(float current, float native) {
  const ImGuiIO& io = ImGui::GetIO();
  ScaleKeys keys;
  if (io.KeyCtrl && !io.KeyAlt) {
    // Each alternative is taken, not just the first that matches, so that none of
    // them reaches a widget. '=' with or without Shift is the '+' of most layouts.
    keys.plus = take_key_press(GLFW_KEY_EQUAL) | take_key_press(GLFW_KEY_KP_ADD);
    keys.minus = take_key_press(GLFW_KEY_MINUS) | take_key_press(GLFW_KEY_KP_SUBTRACT);
    keys.reset = take_key_press(GLFW_KEY_0) | take_key_press(GLFW_KEY_KP_0);
  }
  return next_gui_scale(current, native, keys);
}

}  // namespace tarnwick
