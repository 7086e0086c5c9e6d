#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// How long a test waits for what another thread, a timer or a server brings
// about before it calls the wait failed. Generous: CI may be a busy two-core
// machine under a sanitizer, and a wait that succeeds ends as soon as its
// condition holds.
inline constexpr std::chrono::seconds kEventuallyTimeout{30};

// Whether `pred` holds within `timeout`, asked every millisecond. The one way a
// test waits for a condition: never a sleep for a guessed time, never a loop
// without a bound. `pred` runs on the calling thread and may take locks.
template <typename Pred>
bool eventually(Pred pred, std::chrono::steady_clock::duration timeout = kEventuallyTimeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace tarnwick::testing
