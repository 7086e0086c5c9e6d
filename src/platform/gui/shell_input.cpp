/*
 * Queues key and character events in arrival order and releases them frame by frame, so that a
 * press and its release never land in the same frame.
 */
#include "platform/gui/shell_input.h"

#include <algorithm>
#include <vector>

namespace tarnwick {

namespace {
constexpr int kRepeat = 2;  // GLFW_REPEAT; a repeat changes nothing the frame sees
}

void KeyInputQueue::push_key(int key, int scancode, int action, int mods) {
  events_.push_back(Event{Event::Kind::Key, key, scancode, action, mods});
}

void KeyInputQueue::push_char(unsigned int code_point) {
  events_.push_back(Event{Event::Kind::Char, static_cast<int>(code_point), 0, 0, 0});
}

bool KeyInputQueue::deliver(const Apply& apply) {
  std::vector<int> changed;
  while (!events_.empty()) {
    const Event& event = events_.front();
    if (event.kind == Event::Kind::Key && event.action != kRepeat) {
      // With Enter pressed and released in the queue, the press is applied and the release stays
      // at the front for the next call.
      if (std::find(changed.begin(), changed.end(), event.key) != changed.end()) break;
      changed.push_back(event.key);
    }
    apply(event);
    events_.pop_front();
  }
  return !events_.empty();
}

}  // namespace tarnwick
