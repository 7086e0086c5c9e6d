#pragma once

#include <functional>

#include "imgui.h"

namespace tarnwick::testing {

// A Dear ImGui context with no window and no renderer, driven frame by frame.
// Key indices are GLFW key codes (GLFW_KEY_*), as the GLFW backend fills io.KeysDown.
class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 display_size = ImVec2(1600.0f, 800.0f));
  ~HeadlessUi();
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  void new_frame(float delta_seconds = 1.0f / 60.0f);
  void end_frame();
  // new_frame, body, end_frame.
  void frame(const std::function<void()>& body, float delta_seconds = 1.0f / 60.0f);

  // Input takes effect at the next new_frame.
  void move_mouse(ImVec2 pos);
  void mouse_button(int button, bool down);
  void key(int glfw_key, bool down);
  void mods(bool ctrl, bool alt, bool shift = false);
  void type_text(const char* utf8);
  void wheel(float vertical);

  // Moves there, then presses and releases over two frames, running `body` in each
  // of the frames (three in all, the first only moves).
  void click(ImVec2 pos, const std::function<void()>& body, int button = 0);
  // Presses and releases a key over two frames, running `body` in each.
  void press_key(int glfw_key, const std::function<void()>& body);

  ImGuiContext* context() const { return ctx_; }

 private:
  ImGuiContext* ctx_;
  ImGuiContext* previous_;
};

}  // namespace tarnwick::testing
