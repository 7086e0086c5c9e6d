#pragma once

#include <atomic>

namespace tarnwick {

// How far a piece of background work got, read by the window while the work
// writes it.
struct WorkProgress {
  std::atomic<float> fraction{0.0f};  // 0..1
  std::atomic<bool> done{false};
};

}  // namespace tarnwick
