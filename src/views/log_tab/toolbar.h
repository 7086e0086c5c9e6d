#pragma once

#include "imgui.h"

namespace tarnwick {

// Puts the next toolbar item on the same line when `width` still fits, so the
// toolbar wraps instead of running out of the view.
inline void next_toolbar_item(float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line_end = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float after_last = ImGui::GetItemRectMax().x + style.ItemSpacing.x;
  if (after_last + width <= line_end) ImGui::SameLine();
}

inline float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

}  // namespace tarnwick
