#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <set>
#include <string>
#include <vector>

#include "platform/gui/shell_input.h"

namespace tarnwick {
namespace {

// What the toolkit sees at the start of each frame: the keys held down and
// the text typed since the last frame.
struct Frame {
  std::set<int> down;
  std::string text;
  bool operator==(const Frame&) const = default;
};

std::vector<Frame> frames_until_drained(KeyInputQueue& queue) {
  std::vector<Frame> frames;
  std::set<int> down;
  bool more = true;
  while (more && frames.size() < 20) {
    std::string text;
    more = queue.deliver([&](const KeyInputQueue::Event& event) {
      if (event.kind == KeyInputQueue::Event::Kind::Char) {
        text += static_cast<char>(event.key);
      } else if (event.action == GLFW_PRESS) {
        down.insert(event.key);
      } else if (event.action == GLFW_RELEASE) {
        down.erase(event.key);
      }
    });
    frames.push_back(Frame{down, text});
  }
  return frames;
}

TEST(KeyInputQueue, APressAndReleaseBetweenTwoFramesIsSeenByOneFrame) {
  KeyInputQueue queue;
  queue.push_char('i');
  queue.push_char('n');
  queue.push_key(GLFW_KEY_ENTER, 36, GLFW_PRESS, 0);
  queue.push_key(GLFW_KEY_ENTER, 36, GLFW_RELEASE, 0);
  queue.push_char('x');
  EXPECT_EQ(frames_until_drained(queue), (std::vector<Frame>{{{GLFW_KEY_ENTER}, "in"}, {{}, "x"}}));
  EXPECT_TRUE(queue.empty());
}

TEST(KeyInputQueue, DifferentKeysAndRepeatsShareAFrame) {
  KeyInputQueue queue;
  queue.push_key(GLFW_KEY_LEFT_ALT, 64, GLFW_PRESS, 0);
  queue.push_key(GLFW_KEY_T, 28, GLFW_PRESS, GLFW_MOD_ALT);
  queue.push_key(GLFW_KEY_T, 28, GLFW_REPEAT, GLFW_MOD_ALT);
  queue.push_key(GLFW_KEY_T, 28, GLFW_RELEASE, GLFW_MOD_ALT);
  queue.push_key(GLFW_KEY_LEFT_ALT, 64, GLFW_RELEASE, 0);
  EXPECT_EQ(frames_until_drained(queue),
            (std::vector<Frame>{{{GLFW_KEY_LEFT_ALT, GLFW_KEY_T}, ""}, {{}, ""}}));
}

TEST(KeyInputQueue, ThreeQuickPressesOfOneKeyTakeSixFrames) {
  KeyInputQueue queue;
  for (int i = 0; i < 3; ++i) {
    queue.push_key(GLFW_KEY_PAGE_DOWN, 117, GLFW_PRESS, 0);
    queue.push_key(GLFW_KEY_PAGE_DOWN, 117, GLFW_RELEASE, 0);
  }
  const std::vector<Frame> frames = frames_until_drained(queue);
  ASSERT_EQ(frames.size(), 6u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].down.contains(GLFW_KEY_PAGE_DOWN), i % 2 == 0) << "frame " << i;
  }
}

TEST(KeyInputQueue, AnEmptyQueueAsksForNoFurtherFrame) {
  KeyInputQueue queue;
  bool called = false;
  EXPECT_FALSE(queue.deliver([&](const KeyInputQueue::Event&) { called = true; }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tarnwick
