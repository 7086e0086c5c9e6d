#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace tarnwick {

// A value behind a reader-writer lock. Access only through the guards, so the
// lock that guards a field is the one that holds it.
template <typename T>
class RwLock {
 public:
  template <typename... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  class ReadGuard {
   public:
    explicit ReadGuard(const RwLock& l) : lock_(l.mu_), value_(&l.value_) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(RwLock& l) : lock_(l.mu_), value_(&l.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  ReadGuard read() const { return ReadGuard(*this); }
  WriteGuard write() { return WriteGuard(*this); }

 private:
  mutable std::shared_mutex mu_;
  T value_;
};

// A 2-byte reader-writer spin lock for data that is locked often, briefly and
// almost never contended (one per log line: a std::shared_mutex there would
// cost 56 bytes per line). Holders never block while holding it.
class TinyRwLock {
 public:
  void lock() {
    std::uint16_t expected = 0;
    while (!state_.compare_exchange_weak(expected, kWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      expected = 0;
      std::this_thread::yield();
    }
  }
  void unlock() { state_.store(0, std::memory_order_release); }

  void lock_shared() {
    std::uint16_t cur = state_.load(std::memory_order_relaxed);
    for (;;) {
      if (cur == kWriter || cur == kWriter - 1) {
        std::this_thread::yield();
        cur = state_.load(std::memory_order_relaxed);
        continue;
      }
      if (state_.compare_exchange_weak(cur, static_cast<std::uint16_t>(cur + 1),
                                       std::memory_order_acquire, std::memory_order_relaxed))
        return;
    }
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr std::uint16_t kWriter = 0xffff;
  std::atomic<std::uint16_t> state_{0};
};

}  // namespace tarnwick
