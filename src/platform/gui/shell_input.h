#pragma once

#include <cstdint>
#include <deque>
#include <functional>

namespace tarnwick {

// Keyboard input between two frames. The toolkit only sees whether a key is
// down when a frame starts, so a key pressed and released while one frame was
// being drawn would never be seen (Enter in a search box on a busy frame).
// Events are handed over in order, at most one change of each key per frame;
// the rest wait for the next frame.
class KeyInputQueue {
 public:
  struct Event {
    enum class Kind : std::uint8_t { Key, Char } kind = Kind::Key;
    int key = 0;  // Key: the GLFW key; Char: the code point
    int scancode = 0;
    int action = 0;  // GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT
    int mods = 0;
  };
  using Apply = std::function<void(const Event&)>;

  void push_key(int key, int scancode, int action, int mods);
  void push_char(unsigned int code_point);

  // Applies the events one frame may see. Returns true when some wait for a
  // later frame.
  bool deliver(const Apply& apply);

  bool empty() const { return events_.empty(); }

 private:
  std::deque<Event> events_;
};

}  // namespace tarnwick
