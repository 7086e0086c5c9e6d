#include "platform/signal_waiter.h"

namespace tarnwick {
namespace {

// For started programs: the mask before the first SignalWaiter and the
// signals the waiters took. Written while only one thread runs.
sigset_t g_original_mask;
sigset_t g_waited;
std::atomic<bool> g_original_saved{false};

}  // namespace

SignalWaiter::SignalWaiter(std::vector<int> signals, Handler on_signal)
    : wake_signal_(signals.empty() ? SIGTERM : signals.front()), on_signal_(std::move(on_signal)) {
  sigemptyset(&set_);
  for (int signal : signals) sigaddset(&set_, signal);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set_, &previous);
  if (!g_original_saved.load(std::memory_order_acquire)) {
    g_original_mask = previous;
    sigemptyset(&g_waited);
  }
  for (int signal : signals) sigaddset(&g_waited, signal);
  g_original_saved.store(true, std::memory_order_release);
  thread_ = std::thread([this] { run(); });
}

SignalWaiter::~SignalWaiter() {
  stopping_ = true;
  // Directed at the waiting thread, which blocks it: it stays pending until
  // sigwait takes it, even if the thread has not reached sigwait yet.
  pthread_kill(thread_.native_handle(), wake_signal_);
  thread_.join();
}

void SignalWaiter::run() {
  int count = 0;
  for (;;) {
    int signal = 0;
    if (sigwait(&set_, &signal) != 0) continue;
    if (stopping_) return;
    on_signal_(signal, ++count);
  }
}

void child_signal_state(sigset_t& mask, sigset_t& defaults) {
  sigemptyset(&defaults);
  if (g_original_saved.load(std::memory_order_acquire)) {
    mask = g_original_mask;
    defaults = g_waited;
  } else {
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  }
  sigaddset(&defaults, SIGPIPE);
}

void reset_child_signals(posix_spawnattr_t& attr) {
  sigset_t mask;
  sigset_t defaults;
  child_signal_state(mask, defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = 0;
  posix_spawnattr_getflags(&attr, &flags);
  posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace tarnwick
