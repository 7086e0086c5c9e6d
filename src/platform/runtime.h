#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwick {

namespace detail {
template <typename T>
struct PromiseState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;  // guarded by mu
};
}  // namespace detail

// The receiving side of a one-shot value. The GUI polls it once per frame.
template <typename T>
class Promise {
 public:
  Promise() = default;
  explicit Promise(std::shared_ptr<detail::PromiseState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  // Non-blocking: the value once it has arrived; it stays in the promise.
  T* try_get() {
    if (!state_) return nullptr;
    std::lock_guard lock(state_->mu);
    return state_->value ? &*state_->value : nullptr;
  }
  bool ready() { return try_get() != nullptr; }

  // For tests and shutdown paths only: waits at most `timeout`.
  template <typename Rep, typename Period>
  T* wait_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return nullptr;
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, timeout, [&] { return state_->value.has_value(); });
    return state_->value ? &*state_->value : nullptr;
  }

 private:
  std::shared_ptr<detail::PromiseState<T>> state_;
};

// The sending side; delivers exactly one value. A value sent after the promise
// was dropped is discarded silently.
template <typename T>
class PromiseSender {
 public:
  explicit PromiseSender(std::shared_ptr<detail::PromiseState<T>> state)
      : state_(std::move(state)) {}

  void send(T value) {
    {
      std::lock_guard lock(state_->mu);
      if (state_->value) return;
      state_->value.emplace(std::move(value));
    }
    state_->cv.notify_all();
  }

 private:
  std::shared_ptr<detail::PromiseState<T>> state_;
};

template <typename T>
std::pair<Promise<T>, PromiseSender<T>> make_promise() {
  auto state = std::make_shared<detail::PromiseState<T>>();
  return {Promise<T>(state), PromiseSender<T>(state)};
}

using TimerId = std::uint64_t;

// Worker pool, timers and a pool for blocking work. Network I/O runs on the
// HTTP engine's own thread, so tasks here are short and never wait on sockets.
//
// Destruction drops queued tasks and timers, waits only for the tasks that are
// running at that moment (short by contract) and abandons blocking work: a
// blocking thread that is still busy finishes on its own and its result is
// discarded. Nothing waits for the network.
class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;         // 0: one per hardware thread, at least 1
    std::size_t max_blocking = 512;  // threads for blocking work, started on demand
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread. Ignored once the runtime is stopping.
  void spawn(std::function<void()> task);
  // Runs `task` on a thread of the blocking pool (exec plugins, file reads).
  void spawn_blocking(std::function<void()> task);

  // Runs `task` on a worker after `delay`.
  TimerId schedule(std::chrono::steady_clock::duration delay, std::function<void()> task);
  // Runs `task` every `period`, the first time at once when `immediate` is set.
  // A tick is skipped while the previous run of the same timer is still going.
  TimerId schedule_every(std::chrono::steady_clock::duration period, std::function<void()> task,
                         bool immediate);
  // After cancel returns, the timer starts no new run.
  void cancel(TimerId id);

  // Runs `job` on a worker and delivers its value through the returned promise.
  template <typename F>
  auto spawn_async(F job) -> Promise<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto [promise, sender] = make_promise<T>();
    spawn([job = std::move(job), sender = std::move(sender)]() mutable { sender.send(job()); });
    return promise;
  }

  std::size_t worker_count() const;
  // Threads currently alive in the blocking pool.
  std::size_t blocking_thread_count() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnwick
