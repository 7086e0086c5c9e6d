#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "kube/log_stream.h"
#include "platform/http_engine.h"

namespace tarnwick::testing {

// The HTTP engine with a clock of its own: a timer runs as soon as it is set,
// and the clock moves on by its delay, so minutes of back-off pass in
// milliseconds. Sound while at most one timer waits at a time (a pod watch's
// back-off while its containers stream): max_pending() tells. The same clock
// serves the stream (utc_now, steady_now) and the test API server. Destroy
// the stream before it and the stream's runtime after it.
class VirtualTimeTransport final : public StreamTransport {
 public:
  using Duration = std::chrono::steady_clock::duration;

  VirtualTimeTransport() : http_(std::make_unique<HttpEngine>()) {}
  // The engine goes first; what is still called afterwards (a blocking job
  // of the stream posting its request) does nothing.
  ~VirtualTimeTransport() override {
    {
      std::unique_lock lock(gate_);
      alive_ = false;
    }
    http_.reset();
  }

  TransferId start(HttpRequest request, std::shared_ptr<HttpStreamHandler> handler) override {
    std::shared_lock lock(gate_);
    return alive_ ? http_->start(std::move(request), std::move(handler)) : 0;
  }
  void resume(TransferId id) override {
    std::shared_lock lock(gate_);
    if (alive_) http_->resume(id);
  }
  void cancel(TransferId id) override {
    std::shared_lock lock(gate_);
    if (alive_) http_->cancel(id);
  }
  void post(std::function<void()> fn) override {
    std::shared_lock lock(gate_);
    if (alive_) http_->post(std::move(fn));
  }
  HttpTimerId post_after(Duration delay, std::function<void()> fn) override {
    std::shared_lock gate(gate_);
    if (!alive_) return 0;
    std::lock_guard lock(mu_);
    delays_.push_back(delay);
    auto id = std::make_shared<HttpTimerId>(0);
    *id = http_->post_after(Duration::zero(), [this, id, delay, fn = std::move(fn)] {
      {
        std::lock_guard lock(mu_);
        if (pending_.erase(*id) == 0) return;  // cancelled meanwhile
        elapsed_ += delay;
      }
      fn();
    });
    pending_.insert(*id);
    max_pending_ = std::max(max_pending_, pending_.size());
    return *id;
  }
  void cancel_timer(HttpTimerId id) override {
    std::shared_lock gate(gate_);
    if (!alive_) return;
    {
      std::lock_guard lock(mu_);
      pending_.erase(id);
    }
    http_->cancel_timer(id);
  }

  // Time passing with nothing due (a watch that stays up).
  void advance(Duration by) {
    std::lock_guard lock(mu_);
    elapsed_ += by;
  }
  Duration elapsed() const {
    std::lock_guard lock(mu_);
    return elapsed_;
  }
  std::chrono::system_clock::time_point utc_now() const { return utc_base_ + elapsed(); }
  std::chrono::steady_clock::time_point steady_now() const { return steady_base_ + elapsed(); }
  std::vector<Duration> delays() const {
    std::lock_guard lock(mu_);
    return delays_;
  }
  std::size_t max_pending() const {
    std::lock_guard lock(mu_);
    return max_pending_;
  }

 private:
  std::shared_mutex gate_;
  bool alive_ = true;  // guarded by gate_
  std::unique_ptr<HttpEngine> http_;
  const std::chrono::system_clock::time_point utc_base_ = std::chrono::system_clock::now();
  const std::chrono::steady_clock::time_point steady_base_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;
  Duration elapsed_{};             // guarded by mu_
  std::vector<Duration> delays_;   // guarded by mu_
  std::set<HttpTimerId> pending_;  // guarded by mu_
  std::size_t max_pending_ = 0;    // guarded by mu_
};

}  // namespace tarnwick::testing
