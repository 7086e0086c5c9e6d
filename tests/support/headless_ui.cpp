/*
 * Owns one Dear ImGui context and feeds it input by writing straight to the IO fields. A frame is
 * new_frame, the widget code, then end_frame, and input set between frames is picked up by the
 * next new_frame. The input setters act on whichever context is current, which new_frame makes
 * this one.
 */
#include "headless_ui.h"

namespace tarnwick::testing {

HeadlessUi::HeadlessUi(ImVec2 display_size) : previous_(ImGui::GetCurrentContext()) {
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  // Null file names keep ImGui from reading or writing its settings and log files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Fetching the pixels builds the font atlas, which NewFrame requires; a renderer backend would
  // normally do this.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
}

HeadlessUi::~HeadlessUi() {
  ImGui::DestroyContext(ctx_);
  ImGui::SetCurrentContext(previous_ == ctx_ ? nullptr : previous_);
}

void HeadlessUi::new_frame(float delta_seconds) {
  ImGui::SetCurrentContext(ctx_);
  ImGui::GetIO().DeltaTime = delta_seconds;
  ImGui::NewFrame();
}

void HeadlessUi::end_frame() {
  ImGui::Render();
  ImGuiIO& io = ImGui::GetIO();
  // wheel() adds to this value, so clearing it stops one scroll from counting again in the next
  // frame.
  io.MouseWheel = 0.0f;
  io.MouseWheelH = 0.0f;
}

void HeadlessUi::frame(const std::function<void()>& body, float delta_seconds) {
  new_frame(delta_seconds);
  if (body) body();
  end_frame();
}

void HeadlessUi::move_mouse(ImVec2 pos) {
  ImGui::GetIO().MousePos = pos;
}

void HeadlessUi::mouse_button(int button, bool down) {
  ImGui::GetIO().MouseDown[button] = down;
}

void HeadlessUi::key(int glfw_key, bool down) {
  ImGui::GetIO().KeysDown[glfw_key] = down;
}

void HeadlessUi::mods(bool ctrl, bool alt, bool shift) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  io.KeyAlt = alt;
  io.KeyShift = shift;
}

void HeadlessUi::type_text(const char* utf8) {
  ImGui::GetIO().AddInputCharactersUTF8(utf8);
}

void HeadlessUi::wheel(float vertical) {
  ImGui::GetIO().MouseWheel += vertical;
}

// ImGui detects clicks by comparing button state between frames, so press and release each need a
// frame of their own.
void HeadlessUi::click(ImVec2 pos, const std::function<void()>& body, int button) {
  move_mouse(pos);
  frame(body);
  mouse_button(button, true);
  frame(body);
  mouse_button(button, false);
  frame(body);
}

void HeadlessUi::press_key(int glfw_key, const std::function<void()>& body) {
  key(glfw_key, true);
  frame(body);
  key(glfw_key, false);
  frame(body);
}

}  // namespace tarnwick::testing
