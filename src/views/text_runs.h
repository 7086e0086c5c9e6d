#pragma once

#include <string>
#include <vector>

#include "imgui.h"
#include "platform/rgba.h"

namespace tarnwick {

// One piece of a label drawn in the proportional font: its own colour and size
// (points), and the gap before it (points; negative overlaps).
struct TextRun {
  std::string text;
  Rgba color;
  float size = 14.0f;
  float leading_space = 0.0f;
};
using RunText = std::vector<TextRun>;

// The style's current text colour as bytes.
Rgba style_text_color();

// Size in ImGui pixels of the runs side by side.
ImVec2 run_text_size(const RunText& runs);
// Draws the runs with their top-left corner at `pos` (screen pixels).
void draw_run_text(ImDrawList* draw, ImVec2 pos, const RunText& runs);
// The runs as a plain item.
void run_text_label(const RunText& runs);
// The runs as a selectable item named `id`; true when clicked.
bool run_text_selectable(const char* id, const RunText& runs, bool selected);

}  // namespace tarnwick
