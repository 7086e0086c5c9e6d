/*
 * Lays out and draws a one-line label made of text pieces that differ in colour and size.
 * Measuring and painting walk the runs with the same font, gaps and sizes, so the space reserved
 * for an ImGui item fits what is painted in it. Both item functions save the cursor position,
 * submit an item of the measured size, then paint at the saved position.
 */
#include "views/text_runs.h"

#include <algorithm>
#include <cfloat>

#include "platform/gui/fonts.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

ImFont* proportional_font() {
  ImFont* f = fonts().regular;
  return f ? f : ImGui::GetFont();
}

ImVec2 run_size(ImFont* font, const TextRun& run) {
  const char* begin = run.text.data();
  return font->CalcTextSizeA(pt(run.size), FLT_MAX, 0.0f, begin, begin + run.text.size());
}

}  // namespace

Rgba style_text_color() {
  const ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  // The clamp comes first because converting an out-of-range float to a byte is undefined. The
  // cast truncates: 0.5 becomes 127.
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return Rgba{byte(c.x), byte(c.y), byte(c.z), byte(c.w)};
}

ImVec2 run_text_size(const RunText& runs) {
  ImFont* font = proportional_font();
  float width = 0.0f;
  float height = 0.0f;
  for (const TextRun& run : runs) {
    const ImVec2 s = run_size(font, run);
    width += pt(run.leading_space) + s.x;
    height = std::max(height, s.y);
  }
  // Negative gaps can pull the sum below zero: a gap of -20 before a run 12 wide gives -8,
  // returned as 0.
  return ImVec2(std::max(0.0f, width), height);
}

void draw_run_text(ImDrawList* draw, ImVec2 pos, const RunText& runs) {
  ImFont* font = proportional_font();
  const float height = run_text_size(runs).y;
  float x = pos.x;
  for (const TextRun& run : runs) {
    x += pt(run.leading_space);
    const ImVec2 s = run_size(font, run);
    // Runs of different sizes share one vertical centre.
    const float y = pos.y + (height - s.y) * 0.5f;
    const char* begin = run.text.data();
    draw->AddText(font, pt(run.size), ImVec2(x, y),
                  IM_COL32(run.color.r, run.color.g, run.color.b, run.color.a), begin,
                  begin + run.text.size());
    x += s.x;
  }
}

void run_text_label(const RunText& runs) {
  // Read before Dummy, which moves the cursor past the item.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(run_text_size(runs));
  draw_run_text(ImGui::GetWindowDrawList(), pos, runs);
}

bool run_text_selectable(const char* id, const RunText& runs, bool selected) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The runs are painted after the selectable so that its highlight lies under them. Selectable
  // also draws `id` as its own label, up to any "##".
  const bool clicked = ImGui::Selectable(id, selected, 0, run_text_size(runs));
  draw_run_text(ImGui::GetWindowDrawList(), pos, runs);
  return clicked;
}

}  // namespace tarnwick
