#pragma once

#include <cfloat>

#include <GLFW/glfw3.h>  // key codes only

#include "imgui.h"

// Key presses of the current ImGui frame. The GLFW backend of Dear ImGui 1.86 fills
// io.KeysDown[] by GLFW key code, so GLFW_KEY_* index it directly.
namespace tarnwick {

// True when `glfw_key` went down this frame (key repeat does not count).
inline bool key_pressed(int glfw_key) {
  return ImGui::IsKeyPressed(glfw_key, false);
}

// Like key_pressed, and removes the press so that no widget drawn later in the frame
// sees it. IsKeyPressed reports a press while the key's down-duration is exactly 0
// (or, with repeat, once it passes the repeat delay); a tiny positive duration is
// neither, and the next frame keeps counting from there as for any held key.
inline bool take_key_press(int glfw_key) {
  if (!key_pressed(glfw_key)) return false;
  ImGui::GetIO().KeysDownDuration[glfw_key] = FLT_MIN;
  return true;
}

}  // namespace tarnwick
