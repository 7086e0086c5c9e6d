#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"

struct GLFWwindow;

namespace tarnwick {

// The clipboard the views copy to and the text fields paste from.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The longest text set_text takes, in bytes.
  virtual std::size_t max_bytes() const = 0;
  // Makes `text` the clipboard's. The error says why not, in words for the
  // user; the clipboard then holds what it held before.
  virtual Result<void> set_text(std::string text) = 0;
  // The clipboard's text, whichever program holds it; empty when none.
  virtual std::string text() = 0;

 private:
  friend void route_imgui_clipboard(Clipboard& clipboard);
  // What ImGui was last handed to paste: it keeps the pointer until the next paste.
  std::string pasted_;
};

// What the X clipboard takes: 3,000,000 lines of 170 bytes. The text is held
// here and handed out in pieces, so the X server never holds it whole.
inline constexpr std::size_t kMaxClipboardBytes = std::size_t{512} << 20;
// What GLFW's clipboard takes: it answers a paste with one request, and the X
// server refuses one above its request size (16 MB at most) by ending the
// program that made it.
inline constexpr std::size_t kMaxSingleRequestClipboardBytes = std::size_t{4} << 20;

// The clipboard of the current ImGui context as it is: a run without a
// window keeps the text in the context.
std::unique_ptr<Clipboard> make_imgui_clipboard();

// GLFW's clipboard of `window`, for texts up to kMaxSingleRequestClipboardBytes.
std::unique_ptr<Clipboard> make_glfw_clipboard(GLFWwindow* window);

// The X11 CLIPBOARD selection, owned through a connection and a thread of its
// own: a paste of any size is answered in pieces (the INCR protocol of the
// ICCCM), while the GUI thread draws on. `read_other` reads the text another
// program holds. Null when no X display can be reached.
std::unique_ptr<Clipboard> open_x11_clipboard(std::function<std::string()> read_other);

// ImGui's copy and paste (text fields, ImGui::SetClipboardText) of the current
// context go through `clipboard`, which must outlive the context's use of it.
void route_imgui_clipboard(Clipboard& clipboard);

}  // namespace tarnwick
