#include "views/log_tab/load_status_view.h"

#include <algorithm>

#include "imgui.h"

namespace tarnwick {

namespace {

// Same line as the last item when `width` still fits, as the toolbar wraps.
void after_last_item(float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line_end = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float after_last = ImGui::GetItemRectMax().x + style.ItemSpacing.x;
  if (after_last + width <= line_end) ImGui::SameLine();
}

void centred_text(const std::string& text, const ImVec4* color) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = ImGui::CalcTextSize(text.c_str()).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) * 0.5f));
  if (color)
    ImGui::TextColored(*color, "%s", text.c_str());
  else
    ImGui::TextUnformatted(text.c_str());
}

}  // namespace

LoadStatusView::Summary LoadStatusView::summarize(const std::vector<ContainerLoad>& containers) {
  Summary s;
  s.total = containers.size();
  for (const ContainerLoad& c : containers) {
    if (c.state == ContainerLoad::State::Loading) s.loading = true;
    if (c.state != ContainerLoad::State::Failed) continue;
    ++s.failed;
    if (!s.failures.empty()) s.failures += '\n';
    s.failures += c.pod + "/" + c.container + ": " + c.reason;
  }
  return s;
}

std::string LoadStatusView::with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string LoadStatusView::loading_text(const Summary& summary, std::size_t lines) {
  if (!summary.loading) return {};
  return "Loading history\u2026 " + with_thousands(lines) + (lines == 1 ? " line" : " lines");
}

std::string LoadStatusView::failed_text(const Summary& summary) {
  if (summary.failed == 0) return {};
  return std::to_string(summary.failed) + " of " + std::to_string(summary.total) +
         (summary.total == 1 ? " container failed" : " containers failed");
}

bool LoadStatusView::show(Clock::SteadyTime now, const StreamLoadStatus* status, std::size_t lines,
                          bool in_toolbar) {
  shown_.clear();
  if (!status) return false;
  const Summary summary = summarize(status->snapshot(now));
  const std::string loading = loading_text(summary, lines);
  const std::string failed = failed_text(summary);
  const ImVec4 error_color(0.95f, 0.40f, 0.35f, 1.0f);
  if (!loading.empty()) {
    if (in_toolbar) {
      after_last_item(ImGui::CalcTextSize(loading.c_str()).x);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(loading.c_str());
    } else {
      centred_text(loading, nullptr);
    }
    shown_.push_back(loading);
  }
  if (!failed.empty()) {
    if (in_toolbar) {
      after_last_item(ImGui::CalcTextSize(failed.c_str()).x);
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(error_color, "%s", failed.c_str());
    } else {
      centred_text(failed, &error_color);
    }
    shown_.push_back(failed);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", summary.failures.c_str());
      shown_.push_back(summary.failures);
    }
  }
  return !loading.empty();
}

}  // namespace tarnwick
