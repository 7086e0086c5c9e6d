/*
 * Checks that SignalWaiter hands chosen signals to a handler on its own thread, and that programs
 * started meanwhile do not inherit the changed signal state. Received collects the handler's calls
 * under a mutex and lets a test wait for a given number of them. Signals are sent to the waiter's
 * thread, then to a whole forked process, and finally the mask of a spawned program is read from
 * procfs.
 */
#include "platform/signal_waiter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// The handler captures this, so a Received must outlive the waiter that calls it; the tests
// declare it first for that reason.
struct Received {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> calls;  // (signal, count)

  SignalWaiter::Handler handler() {
    return [this](int signal, int count) {
      std::lock_guard lock(mu);
      calls.emplace_back(signal, count);
      changed.notify_all();
    };
  }
  // The predicate looks at the stored calls, so one that arrived before the wait still counts.
  // Returns false after 10s.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return calls.size() >= n; });
  }
};

TEST(SignalWaiter, CountsSignalsOnItsThreadAndStopsWithoutReportingItsWakeUp) {
  Received received;
  {
    SignalWaiter waiter({SIGUSR2}, received.handler());
    pthread_kill(waiter.native_handle(), SIGUSR2);
    // Waits before sending again because a standard signal that is already pending is not queued a
    // second time; two quick sends could arrive as one.
    ASSERT_TRUE(received.wait_for(1));
    pthread_kill(waiter.native_handle(), SIGUSR2);
    ASSERT_TRUE(received.wait_for(2));
  }
  std::lock_guard lock(received.mu);
  // Read after the waiter's destructor has run, so a wake-up reported as a signal would appear
  // here as a third entry.
  EXPECT_EQ(received.calls, (std::vector<std::pair<int, int>>{{SIGUSR2, 1}, {SIGUSR2, 2}}));
}

// In a child process, where no other thread runs: a SIGTERM sent to the
// process (as `kill` and logout do) reaches the waiter, not a default action.
TEST(SignalWaiter, ProcessDirectedTerminationReachesTheWaiter) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    Received received;
    SignalWaiter waiter({SIGTERM, SIGINT}, received.handler());
    ::write(pipe_fds[1], "r", 1);  // ready: the signals are blocked
    // Both may be pending at once; sigwait then takes the lower number first.
    const bool got = received.wait_for(2);
    std::lock_guard lock(received.mu);
    const auto& calls = received.calls;
    // Accepts either order of the two signals, but the counts must be 1 then 2: the count runs on
    // across different signals.
    const char answer = got && calls.size() == 2 && calls[0].second == 1 && calls[1].second == 2 &&
                                calls[0].first != calls[1].first &&
                                (calls[0].first == SIGTERM || calls[0].first == SIGINT) &&
                                (calls[1].first == SIGTERM || calls[1].first == SIGINT)
                            ? 'y'
                            : 'n';
    ::write(pipe_fds[1], &answer, 1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char ready = 0;
  // Blocks until the child has built its waiter. Signals sent earlier could meet the default
  // action and end the child.
  ASSERT_EQ(::read(pipe_fds[0], &ready, 1), 1);
  ::kill(child, SIGTERM);
  ::kill(child, SIGINT);
  char answer = 0;
  EXPECT_EQ(::read(pipe_fds[0], &answer, 1), 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(answer, 'y');
}

// "SigBlk:\t0000000000000000" and the like, for one process.
std::string status_line(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ":");
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

TEST(SignalWaiter, StartedProgramsGetTheOriginalMaskAndDefaultActions) {
  Received received;
  SignalWaiter waiter({SIGTERM, SIGINT}, received.handler());
  // An ignored signal stays ignored across exec, so without a reset the child would show SIGPIPE
  // in its SigIgn line.
  auto* previous_pipe = std::signal(SIGPIPE, SIG_IGN);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_child_signals(attr);
  char cat[] = "/bin/cat";
  // Opened by cat itself, so self means the spawned process and not the test.
  char status[] = "/proc/self/status";
  char* argv[] = {cat, status, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, cat, &actions, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  std::signal(SIGPIPE, previous_pipe);

  // Bits are signal number - 1: SIGINT 2, SIGPIPE 13, SIGTERM 15.
  const unsigned long ours =
      (1ul << (SIGINT - 1)) | (1ul << (SIGPIPE - 1)) | (1ul << (SIGTERM - 1));
  // The three bits together are 0x2 + 0x1000 + 0x4000 = 0x5002. Other bits may be set, since the
  // test's own environment can pass them on.
  for (const char* key : {"SigBlk", "SigIgn"}) {
    const std::string line = status_line(text, key);
    ASSERT_FALSE(line.empty()) << text;
    const unsigned long bits = std::stoul(line.substr(line.find('\t') + 1), nullptr, 16);
    EXPECT_EQ(bits & ours, 0u) << line;
  }
}

}  // namespace
}  // namespace tarnwick
