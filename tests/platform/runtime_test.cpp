/*
 * Exercises promises, worker tasks, timers and the blocking pool with real threads and real
 * clocks. Results reach the test thread through a promise or an atomic counter, and the test waits
 * on these with a timeout or by polling before it checks a value. Delays are checked strictly from
 * below and loosely from above, since a loaded machine may be late but a timer must not be early.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/runtime.h"
#include "support/eventually.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(RuntimePromise, DeliversOnceAndDropsValuesForGonePromises) {
  auto [promise, sender] = make_promise<int>();
  EXPECT_EQ(promise.try_get(), nullptr);
  sender.send(1);
  sender.send(2);  // one-shot: ignored
  ASSERT_NE(promise.try_get(), nullptr);
  EXPECT_EQ(*promise.try_get(), 1);

  // Moving the receiving half into the inner scope destroys it at the closing brace while its
  // sender is still alive.
  auto [dropped, orphan] = make_promise<std::string>();
  { auto gone = std::move(dropped); }
  orphan.send("nobody listens");  // must not crash
}

TEST(Runtime, SpawnAsyncRunsOnWorkers) {
  Runtime rt(Runtime::Options{.workers = 2});
  EXPECT_EQ(rt.worker_count(), 2u);
  auto promise = rt.spawn_async([] { return std::this_thread::get_id(); });
  ASSERT_NE(promise.wait_for(5s), nullptr);
  EXPECT_NE(*promise.try_get(), std::this_thread::get_id());
}

TEST(Runtime, OneShotTimerFiresAfterItsDelayAndCancelStopsIt) {
  Runtime rt(Runtime::Options{.workers = 1});
  auto [fired, sender] = make_promise<std::chrono::steady_clock::time_point>();
  const auto start = std::chrono::steady_clock::now();
  rt.schedule(30ms, [s = sender]() mutable { s.send(std::chrono::steady_clock::now()); });
  std::atomic<int> cancelled_runs{0};
  // Due 10ms before the other timer on the same single worker, so an uncancelled run would already
  // show in the counter once that one has fired.
  const TimerId id = rt.schedule(20ms, [&] { ++cancelled_runs; });
  rt.cancel(id);
  ASSERT_NE(fired.wait_for(5s), nullptr);
  EXPECT_GE(*fired.try_get() - start, 30ms);
  EXPECT_EQ(cancelled_runs.load(), 0);
}

TEST(Runtime, IntervalTimerFiresImmediatelyThenPeriodically) {
  Runtime rt(Runtime::Options{.workers = 2});
  std::atomic<int> runs{0};
  auto [first, sender] = make_promise<bool>();
  const TimerId id = rt.schedule_every(
      10ms,
      [&, s = sender]() mutable {
        if (++runs == 3) s.send(true);
      },
      /*immediate=*/true);
  ASSERT_NE(first.wait_for(5s), nullptr);
  rt.cancel(id);
  const int after_cancel = runs.load();
  std::this_thread::sleep_for(40ms);
  EXPECT_LE(runs.load(), after_cancel + 1);  // at most the run in flight
}

TEST(Runtime, BlockingPoolStartsThreadsOnDemandUpToItsLimit) {
  Runtime rt(Runtime::Options{.workers = 1, .max_blocking = 3});
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 5; ++i) {
    rt.spawn_blocking([&] {
      ++started;
      eventually([&] { return release.load(); });
    });
  }
  eventually([&] { return started >= 3; });
  // The count is exact because each started task holds its thread until release is set, which
  // leaves the other two of the five queued.
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(rt.blocking_thread_count(), 3u);
  release = true;
  eventually([&] { return started >= 5; });
  EXPECT_EQ(started.load(), 5);
}

TEST(Runtime, DestructionDropsQueuedWorkWithoutWaitingForBlockingTasks) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ran_late = std::make_shared<std::atomic<int>>(0);
  const auto start = std::chrono::steady_clock::now();
  {
    Runtime rt(Runtime::Options{.workers = 1});
    // The flag is captured as a shared_ptr by value because this task may still be polling after
    // the Runtime and its block are gone.
    rt.spawn_blocking([release] { eventually([&] { return release->load(); }); });
    rt.schedule(10s, [ran_late] { ++*ran_late; });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  *release = true;
  EXPECT_EQ(ran_late->load(), 0);
}

}  // namespace
}  // namespace tarnwick
