#pragma once

#include <pthread.h>
#include <signal.h>
#include <spawn.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace tarnwick {

// Receives signals on a thread of its own with sigwait, so no work runs in a
// signal handler. The constructor blocks the signals in the calling thread and
// threads inherit the mask of the thread that starts them: create it in main()
// before any other thread, or a thread that does not block them may receive
// one and take its default action.
class SignalWaiter {
 public:
  // `on_signal` runs on the waiting thread with the signal and how many of
  // the signals have arrived so far (1 for the first).
  using Handler = std::function<void(int signal, int count)>;
  SignalWaiter(std::vector<int> signals, Handler on_signal);
  // Stops the waiting thread. The signals stay blocked, so one that arrives
  // during the rest of the shutdown stays pending instead of ending it.
  ~SignalWaiter();
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  // The waiting thread (tests direct signals at it with pthread_kill).
  pthread_t native_handle() { return thread_.native_handle(); }

 private:
  void run();

  sigset_t set_;
  int wake_signal_;
  Handler on_signal_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// For programs we start (credential plugins, helpers): the signal mask the
// process had before any SignalWaiter blocked signals, and the default action
// for the signals the waiters take and for SIGPIPE (which we ignore), so
// Ctrl+C and kill reach them as they would without us.
void reset_child_signals(posix_spawnattr_t& attr);
// The same for a child started with fork: the mask to set and the signals to
// give their default action, computed before the fork.
void child_signal_state(sigset_t& mask, sigset_t& defaults);

}  // namespace tarnwick
