#pragma once

#include <functional>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"

namespace tarnwick::testing {

// What `draw` writes as text inside the current window, through ImGui's own
// text logging: lets a test read what a pane shows.
inline std::string logged_text(const std::function<void()>& draw) {
  ImGui::LogToBuffer();
  draw();
  std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
  ImGui::LogFinish();
  return text;
}

}  // namespace tarnwick::testing
