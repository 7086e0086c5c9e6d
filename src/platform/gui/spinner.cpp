/*
 * Draws one frame of a turning three-quarter arc whose angle follows from the clock value passed
 * in, so no state is kept between calls. The space is reserved as an ImGui item first, and only a
 * visible item is drawn.
 */
#include "platform/gui/spinner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imgui.h"

namespace tarnwick {

void spinner(float radius_points, std::chrono::steady_clock::time_point now) {
  const float size = 2.0f * radius_points;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  if (!ImGui::IsItemVisible()) return;

  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  // Only the fraction of a turn matters; keep it small so float keeps its precision.
  const float start = static_cast<float>(std::fmod(seconds, 1.0)) * kTwoPi;
  const float thickness = std::max(1.5f, radius_points / 5.0f);
  const ImVec2 centre(pos.x + radius_points, pos.y + radius_points);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathClear();
  constexpr int kSegments = 24;
  for (int i = 0; i <= kSegments; ++i) {
    const float a = start + kTwoPi * 0.75f * static_cast<float>(i) / kSegments;
    // The stroke is centred on its path: radius 10 gives thickness 2 and r = 9, so the outer edge
    // stays at 10, inside the square.
    const float r = radius_points - thickness / 2.0f;
    draw->PathLineTo(ImVec2(centre.x + std::cos(a) * r, centre.y + std::sin(a) * r));
  }
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, thickness);
}

}  // namespace tarnwick
