/*
 * Keeps a list of notifications and draws them as small ImGui windows stacked down the right edge
 * of the main viewport. Each call to show() first drops what has ended, then starts the clock of
 * newcomers and draws the rest in the order they were added.
 */
#include "platform/gui/toasts.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"

namespace tarnwick {

namespace {
constexpr float kMargin = 8.0f;
constexpr float kSpacing = 8.0f;
constexpr float kWidth = 320.0f;
}  // namespace

void Toasts::add(ToastLevel level, std::string text, ToastOptions options) {
  items_.push_back(Toast{level, std::move(text), options, std::nullopt});
}

bool Toasts::show(std::chrono::steady_clock::time_point now) {
  // A toast tied to background work ignores its duration and leaves only once done is set; one not
  // drawn yet has no start time and stays.
  std::erase_if(items_, [&](const Toast& t) {
    if (t.options.progress) return t.options.progress->done.load();
    return t.shown_at && now - *t.shown_at >= t.options.duration;
  });
  if (items_.empty()) return false;

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  float y = vp->WorkPos.y + kMargin;
  int index = 0;
  for (Toast& toast : items_) {
    if (!toast.shown_at) toast.shown_at = now;
    const float elapsed = std::chrono::duration<float>(now - *toast.shown_at).count() /
                          std::chrono::duration<float>(toast.options.duration).count();

    // The pivot (1, 0) places the window by its top right corner, so toasts of different widths
    // line up at the right margin.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x - kMargin, y), ImGuiCond_Always,
                            ImVec2(1.0f, 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(120.0f, 0.0f), ImVec2(kWidth, 400.0f));
    ImGui::SetNextWindowBgAlpha(0.95f);
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
    char id[32];
    std::snprintf(id, sizeof id, "##toast%d", index++);
    ImGui::Begin(id, nullptr, flags);
    const ImVec4 accent = toast.level == ToastLevel::Error ? ImVec4(0.9f, 0.25f, 0.25f, 1.0f)
                                                           : ImVec4(0.3f, 0.6f, 0.9f, 1.0f);
    ImGui::TextColored(accent, "%s", toast.level == ToastLevel::Error ? "ERROR" : "INFO");
    ImGui::SameLine();
    ImGui::PushTextWrapPos(kWidth - 16.0f);
    ImGui::TextUnformatted(toast.text.c_str());
    ImGui::PopTextWrapPos();
    if (toast.options.show_progress) {
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, accent);
      // When counting down, 700 ms of a 3500 ms duration gives elapsed 0.2 and a bar at 0.8.
      const float fraction =
          toast.options.progress ? toast.options.progress->fraction.load() : 1.0f - elapsed;
      ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(-1.0f, 3.0f), "");
      ImGui::PopStyleColor();
    }
    // The height belongs to the current window, so it has to be read before End().
    y += ImGui::GetWindowHeight() + kSpacing;
    ImGui::End();
  }
  return true;
}

}  // namespace tarnwick
