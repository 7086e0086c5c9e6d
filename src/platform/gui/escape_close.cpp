#include "platform/gui/escape_close.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/gui/keys.h"

namespace tarnwick {

namespace {

// Kept per ImGui context, in a hook of the context (which frees it at its end).
struct EscapeState {
  int frame = -1;
  // The windows that took part in the last frame, in the order they opened.
  std::vector<ImGuiID> open;
  // Those that asked in this frame.
  std::vector<ImGuiID> asked;
  // The window the last frame's Escape closes in this one; 0: none.
  ImGuiID closing = 0;
  // An Escape for the windows, pressed in the last frame over `pending_over`:
  // decided in the next, once every window open at the press has asked (one
  // opened by a click in the frame before asks only after it).
  bool pending = false;
  ImGuiID pending_over = 0;
};

bool holds(const std::vector<ImGuiID>& ids, ImGuiID id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void decide(EscapeState& s) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (s.frame == g.FrameCount) return;
  s.frame = g.FrameCount;
  std::erase_if(s.open, [&](ImGuiID id) { return !holds(s.asked, id); });
  for (ImGuiID id : s.asked)
    if (!holds(s.open, id)) s.open.push_back(id);
  s.asked.clear();
  s.closing = 0;
  if (std::exchange(s.pending, false) && !s.open.empty())
    s.closing = holds(s.open, s.pending_over) ? s.pending_over : s.open.back();
  if (!key_pressed(GLFW_KEY_ESCAPE)) return;

  ImGuiWindow* hovered = g.HoveredWindow;
  if (g.OpenPopupStack.Size > 0) {
    // The popup under the pointer (a child window inside it counts), else the top one.
    int level = g.OpenPopupStack.Size - 1;
    bool found = false;
    for (ImGuiWindow* w = hovered; w && !found; w = w->ParentWindow)
      for (int i = 0; i < g.OpenPopupStack.Size && !found; ++i)
        if (g.OpenPopupStack[i].Window == w) {
          level = i;
          found = true;
        }
    ImGui::ClosePopupToLevel(level, true);
    take_key_press(GLFW_KEY_ESCAPE);
    return;
  }
  // Escape first leaves a field being edited elsewhere (the search box).
  if (g.IO.WantTextInput && g.ActiveIdWindow && !holds(s.open, g.ActiveIdWindow->RootWindow->ID))
    return;
  s.pending = true;
  s.pending_over = hovered ? hovered->RootWindow->ID : 0;
  // A field inside a window that closes does not see it either.
  if (!s.open.empty()) take_key_press(GLFW_KEY_ESCAPE);
}

void on_new_frame(ImGuiContext*, ImGuiContextHook* hook) {
  decide(*static_cast<EscapeState*>(hook->UserData));
}

void on_shutdown(ImGuiContext*, ImGuiContextHook* hook) {
  delete static_cast<EscapeState*>(hook->UserData);
  hook->UserData = nullptr;
}

EscapeState& escape_state() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiContextHook& hook : g.Hooks)
    if (hook.Callback == on_new_frame && hook.UserData)
      return *static_cast<EscapeState*>(hook.UserData);
  auto* state = new EscapeState;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_NewFramePost;
  hook.Callback = on_new_frame;
  hook.UserData = state;
  ImGui::AddContextHook(&g, &hook);
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = on_shutdown;
  ImGui::AddContextHook(&g, &hook);
  return *state;
}

}  // namespace

void install_escape_close() {
  (void)escape_state();
}

bool escape_closes(std::string_view window_name) {
  EscapeState& s = escape_state();
  // The hook of a context that took part only since this frame has not run yet.
  decide(s);
  const ImGuiID id = ImHashStr(window_name.data(), window_name.size());
  if (s.closing == id) {
    s.closing = 0;
    return true;
  }
  if (!holds(s.asked, id)) s.asked.push_back(id);
  return false;
}

}  // namespace tarnwick
