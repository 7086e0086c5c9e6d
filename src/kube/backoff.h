#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace tarnwick {

// Capped exponential back-off with jitter: attempt n waits a random time
// between half and all of min(max, initial * 2^(n-1)), so many clients that
// failed together do not come back together.
class Backoff {
 public:
  using Duration = std::chrono::steady_clock::duration;

  Backoff(Duration initial, Duration max, std::uint64_t seed)
      : initial_(initial), max_(max), rng_(seed) {}

  // The wait before the next attempt; counts the attempt.
  Duration next() {
    ++attempt_;
    Duration base = initial_;
    for (int i = 1; i < attempt_ && base < max_; ++i) base *= 2;
    if (base > max_) base = max_;
    const auto half = base.count() / 2;
    std::uniform_int_distribution<Duration::rep> jitter(0, half);
    return Duration(base.count() - half + jitter(rng_));
  }
  void reset() { attempt_ = 0; }
  // Attempts since the last success; 0 when none failed.
  int attempt() const { return attempt_; }

 private:
  Duration initial_;
  Duration max_;
  std::mt19937_64 rng_;
  int attempt_ = 0;
};

}  // namespace tarnwick
