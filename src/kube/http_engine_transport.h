/*
 * Forwards the StreamTransport calls unchanged to an HttpEngine, so that code written against the
 * interface can run on the engine without depending on it.
 */
#pragma once

#include "kube/log_stream.h"
#include "platform/http_engine.h"

namespace tarnwick {

class HttpEngineTransport final : public StreamTransport {
 public:
  explicit HttpEngineTransport(HttpEngine& engine) : engine_(engine) {}
  TransferId start(HttpRequest request, std::shared_ptr<HttpStreamHandler> handler) override {
    return engine_.start(std::move(request), std::move(handler));
  }
  void resume(TransferId id) override { engine_.resume(id); }
  void cancel(TransferId id) override { engine_.cancel(id); }
  void post(std::function<void()> fn) override { engine_.post(std::move(fn)); }
  HttpTimerId post_after(std::chrono::steady_clock::duration delay,
                         std::function<void()> fn) override {
    return engine_.post_after(delay, std::move(fn));
  }
  void cancel_timer(HttpTimerId id) override { engine_.cancel_timer(id); }

 private:
  // Held by reference and not owned: the engine must outlive this adapter and everyone calling
  // through it.
  HttpEngine& engine_;
};

}  // namespace tarnwick
