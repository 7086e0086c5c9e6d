#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// Whether `pred` holds within `timeout`, asked every few milliseconds; for
// what another thread or a server brings about.
template <typename Pred>
bool eventually(Pred pred, std::chrono::steady_clock::duration timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace tarnwick::testing
