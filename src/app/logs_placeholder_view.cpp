/*
 * Draws one line of text, centred across the free space and 30% down it.
 */
#include "app/logs_placeholder_view.h"

#include <algorithm>

#include "imgui.h"

namespace tarnwick {

void LogsPlaceholderView::show(AppCtx& /*ctx*/) {
  const char* heading = "No logs loaded.";
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size = ImGui::CalcTextSize(heading);
  // Text 100 wide in a pane of 60 would give -20; the clamp to 0 keeps its start visible.
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - size.x) * 0.5f),
                             ImGui::GetCursorPosY() + std::max(0.0f, avail.y * 0.3f)));
  ImGui::TextUnformatted(heading);
}

}  // namespace tarnwick
