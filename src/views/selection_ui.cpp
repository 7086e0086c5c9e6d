#include "views/selection_ui.h"

#include <algorithm>
#include <chrono>

#include "imgui.h"

#include "platform/gui/spinner.h"
#include "ui/app_view.h"
#include "ui/util.h"

namespace tarnwick {

namespace {
constexpr float kSpinnerRadius = 12.0f;
constexpr std::chrono::milliseconds kSpinnerFrame{50};

// Moves the cursor so an item of `size` sits in the middle of what is left.
void centre_next(ImVec2 size) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 cursor = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(cursor.x + std::max(0.0f, (avail.x - size.x) / 2.0f),
                             cursor.y + std::max(0.0f, (avail.y - size.y) / 2.0f)));
}
}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

void show_centred_spinner(AppCtx& ctx) {
  const float radius = pt(kSpinnerRadius);
  centre_next(ImVec2(2.0f * radius, 2.0f * radius));
  spinner(radius, ctx.clock->now());
  ctx.request_repaint_after(kSpinnerFrame);
}

void show_centred_text(const char* text) {
  centre_next(ImGui::CalcTextSize(text));
  ImGui::TextUnformatted(text);
}

void show_query_error(std::string_view heading, std::string_view message) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.86f, 0.2f, 0.2f, 1.0f));
  ImGui::TextUnformatted(heading.data(), heading.data() + heading.size());
  ImGui::PopStyleColor();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(message.data(), message.data() + message.size());
  ImGui::PopTextWrapPos();
}

}  // namespace tarnwick
