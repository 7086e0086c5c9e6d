/*
 * Gives callers a monotonic time and a UTC time through one interface, backed either by the
 * system's clocks or by two stored counters that tests move.
 */
#pragma once

#include <atomic>
#include <chrono>

#include "base/civil_time.h"

namespace tarnwick {

// Time source for everything that depends on "now", so tests can move time.
class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using UtcTime = tarnwick::UtcTime;

  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual UtcTime utc_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  UtcTime utc_now() const override {
    // system_clock may tick more coarsely than a nanosecond, so the cast brings its value to
    // nanoseconds.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  static const SystemClock& instance() {
    static const SystemClock clock;
    return clock;
  }
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  ManualClock() : steady_(std::chrono::steady_clock::now().time_since_epoch().count()) {}
  explicit ManualClock(UtcTime utc) : ManualClock() { utc_ = utc.time_since_epoch().count(); }

  SteadyTime now() const override { return SteadyTime(SteadyTime::duration(steady_.load())); }
  UtcTime utc_now() const override { return UtcTime(std::chrono::nanoseconds(utc_.load())); }

  template <typename Rep, typename Period>
  void advance(std::chrono::duration<Rep, Period> d) {
    // Both counters move by the same span, each in its own unit: 1500 ms adds 1'500'000'000 to
    // utc_. They are two separate atomic updates, so another thread can read between them.
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(d).count();
    utc_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  // Leaves steady_ alone, so wall time can jump, even backwards, with no elapsed time.
  void set_utc(UtcTime t) { utc_ = t.time_since_epoch().count(); }

 private:
  std::atomic<SteadyTime::duration::rep> steady_;
  std::atomic<std::int64_t> utc_{1'700'000'000'000'000'000};
};

}  // namespace tarnwick
