/*
 * Adapts the clipboard of the current ImGui context and that of a GLFW window to one interface,
 * and can point ImGui's own copy and paste at such an object. Copies go out through set_text and
 * pastes come back through text, with a null from either library read as empty.
 */
#include "platform/gui/clipboard.h"

#include <GLFW/glfw3.h>

#include <fmt/format.h>

#include "imgui.h"
#include "platform/diagnostic_log.h"

namespace tarnwick {

namespace {

class ImGuiClipboard final : public Clipboard {
 public:
  std::size_t max_bytes() const override { return kMaxClipboardBytes; }
  Result<void> set_text(std::string text) override {
    ImGui::SetClipboardText(text.c_str());
    return {};
  }
  std::string text() override {
    const char* text = ImGui::GetClipboardText();
    return text ? text : "";
  }
};

class GlfwClipboard final : public Clipboard {
 public:
  explicit GlfwClipboard(GLFWwindow* window) : window_(window) {}
  std::size_t max_bytes() const override { return kMaxSingleRequestClipboardBytes; }
  Result<void> set_text(std::string text) override {
    // Checked before GLFW sees the text: exactly 4 << 20 bytes still passes, one more fails with
    // "at most 4 MB" and leaves the clipboard untouched.
    if (text.size() > max_bytes())
      return make_error(fmt::format("the clipboard here takes at most {} MB", max_bytes() >> 20));
    glfwSetClipboardString(window_, text.c_str());
    return {};
  }
  std::string text() override {
    const char* text = glfwGetClipboardString(window_);
    return text ? text : "";
  }

 private:
  GLFWwindow* window_;
};

}  // namespace

std::unique_ptr<Clipboard> make_imgui_clipboard() {
  return std::make_unique<ImGuiClipboard>();
}

std::unique_ptr<Clipboard> make_glfw_clipboard(GLFWwindow* window) {
  return std::make_unique<GlfwClipboard>(window);
}

// Don't pass the ImGui-backed clipboard: its set_text calls ImGui::SetClipboardText, which would
// re-enter this callback endlessly.
void route_imgui_clipboard(Clipboard& clipboard) {
  ImGuiIO& io = ImGui::GetIO();
  io.ClipboardUserData = &clipboard;
  io.SetClipboardTextFn = [](void* user_data, const char* text) {
    auto* to = static_cast<Clipboard*>(user_data);
    if (auto set = to->set_text(text); !set)
      LOG_ERROR("tarnwick::shell", "Failed to copy to the clipboard: {}", set.error().message);
  };
  io.GetClipboardTextFn = [](void* user_data) -> const char* {
    auto* from = static_cast<Clipboard*>(user_data);
    // text() returns a temporary, so the member keeps the returned pointer valid until the next
    // paste.
    from->pasted_ = from->text();
    return from->pasted_.c_str();
  };
}

}  // namespace tarnwick
