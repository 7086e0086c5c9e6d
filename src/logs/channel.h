#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// A bounded multi-producer, single-consumer queue. Producers that must not
// block (the HTTP thread) use try_send and ask to be told when there is room;
// the GUI thread's rare messages use the blocking send. The consumer closes it
// when it ends, which fails every later send.
template <typename T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  enum class TrySend { Sent, Full, Closed };

  // Sends unless `limit` (at most the capacity) messages are queued; moves from
  // `msg` only when sent.
  TrySend try_send(T& msg, std::size_t limit) {
    std::function<void()> backlog;
    {
      std::lock_guard lock(mu_);
      if (closed_) return TrySend::Closed;
      if (queue_.size() >= std::min(limit, capacity_)) return TrySend::Full;
      queue_.push_back(std::move(msg));
      if (queue_.size() == backlog_threshold_) backlog = backlog_fn_;
    }
    if (backlog) backlog();
    return TrySend::Sent;
  }
  TrySend try_send(T& msg) { return try_send(msg, capacity_); }

  // Waits while the channel is full.
  Result<void> send_blocking(T msg) {
    std::unique_lock lock(mu_);
    room_cv_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return make_error("receiving side of the channel is closed");
    queue_.push_back(std::move(msg));
    return {};
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  std::size_t capacity() const { return capacity_; }

  // Moves up to `max` queued messages into `out` (appended); returns how many.
  std::size_t receive_batch(std::vector<T>& out, std::size_t max) {
    std::vector<std::function<void()>> wake;
    std::size_t n;
    {
      std::lock_guard lock(mu_);
      n = std::min(max, queue_.size());
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (n > 0) take_waiters_locked(wake);
    }
    if (n > 0) room_cv_.notify_all();
    for (auto& fn : wake) fn();
    return n;
  }

  // `fn` runs once, on the receiving thread or at once on this one, when fewer
  // than `limit` messages are queued or the channel is closed.
  void notify_when_room(std::size_t limit, std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (!closed_ && queue_.size() >= limit) {
        waiters_.emplace_back(limit, std::move(fn));
        return;
      }
    }
    fn();
  }

  // `fn` runs on the sending thread, outside the lock, whenever a try_send
  // makes `threshold` messages queued, so the receiver need not wait for its
  // next turn to take a backlog. Dropped when the channel closes.
  void on_backlog(std::size_t threshold, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    backlog_threshold_ = threshold;
    backlog_fn_ = std::move(fn);
  }

  void close() {
    std::vector<std::function<void()>> wake;
    std::function<void()> backlog;  // released outside the lock
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      backlog = std::move(backlog_fn_);
      backlog_fn_ = nullptr;
      backlog_threshold_ = 0;
      queue_.clear();
      for (auto& w : waiters_) wake.push_back(std::move(w.second));
      waiters_.clear();
    }
    room_cv_.notify_all();
    for (auto& fn : wake) fn();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  void take_waiters_locked(std::vector<std::function<void()>>& wake) {
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (queue_.size() < it->first) {
        wake.push_back(std::move(it->second));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable room_cv_;
  std::deque<T> queue_;                                                 // guarded by mu_
  std::vector<std::pair<std::size_t, std::function<void()>>> waiters_;  // guarded by mu_
  bool closed_ = false;                                                 // guarded by mu_
  std::size_t backlog_threshold_ = 0;                                   // guarded by mu_
  std::function<void()> backlog_fn_;                                    // guarded by mu_
};

}  // namespace tarnwick
