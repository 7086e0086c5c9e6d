/*
 * Runs short tasks on a fixed set of worker threads, fires timers, and runs blocking work on a
 * separate pool of detached threads that grows on demand. One thread sleeps until the earliest
 * deadline, then puts the timer's task into the same queue that spawn fills, so timer tasks run on
 * the workers too. Queue, timers and deadlines share one mutex; the blocking pool has its own. The
 * destructor sets each stop flag under its mutex before waking the threads, joins the workers and
 * the timer thread, and leaves blocking threads to end by themselves.
 */
#include "platform/runtime.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// Threads of the blocking pool keep this alive, so the runtime can go away
// while a plugin still runs.
struct BlockingPool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;  // guarded by mu
  std::size_t threads = 0;                  // guarded by mu
  std::size_t idle = 0;                     // guarded by mu
  bool stopping = false;                    // guarded by mu
  std::size_t max_threads = 512;

  // The predicate is checked before sleeping, so a thread started for a queued task takes it
  // without a notification. Once stopping is set, the thread leaves without taking further tasks.
  // As a parameter, self outlives lock: the mutex is released before the last reference can free
  // the pool.
  static void run(std::shared_ptr<BlockingPool> self) {
    std::unique_lock lock(self->mu);
    for (;;) {
      ++self->idle;
      // An idle thread goes away after a while; a new one starts on demand.
      const bool woke = self->cv.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return self->stopping || !self->queue.empty(); });
      --self->idle;
      if (self->stopping || !woke) break;
      auto task = std::move(self->queue.front());
      self->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // drop captures outside the lock
      lock.lock();
    }
    --self->threads;
  }
};

struct Timer {
  Clock::time_point due;
  Clock::duration period{};  // zero: one-shot
  std::shared_ptr<std::function<void()>> task;
  bool running = false;
};

}  // namespace

// The workers and the timer thread reach this object through raw pointers, so they must be joined
// before it goes away.
struct Runtime::Impl {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable timer_cv;
  std::deque<std::function<void()>> queue;              // guarded by mu
  std::map<TimerId, Timer> timers;                      // guarded by mu
  std::set<std::pair<Clock::time_point, TimerId>> due;  // guarded by mu
  TimerId next_timer = 0;                               // guarded by mu
  bool stopping = false;                                // guarded by mu
  std::vector<std::thread> workers;
  std::thread timer_thread;
  std::shared_ptr<BlockingPool> blocking = std::make_shared<BlockingPool>();

  void worker_loop() {
    std::unique_lock lock(mu);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  // The caller holds mu.
  void enqueue_locked(std::function<void()> task) {
    queue.push_back(std::move(task));
    work_cv.notify_one();
  }

  // Called with mu held, after the timer's entry was taken out of due. The next deadline is the
  // old one plus the period, not the current time plus the period, so late wake-ups do not shift
  // the rhythm. With a period of 100 ms and a run lasting from 0 to 250 ms, the ticks at 100 and
  // 200 are skipped and the next run is queued at 300.
  void fire_locked(TimerId id, Timer& timer) {
    if (timer.running) {
      // The previous run is still going: skip this tick.
      if (timer.period != Clock::duration::zero()) {
        timer.due += timer.period;
        due.emplace(timer.due, id);
      }
      return;
    }
    timer.running = true;
    // The queued run shares ownership of the function, so a cancel during the run does not destroy
    // it while it executes.
    auto task = timer.task;
    const bool periodic = timer.period != Clock::duration::zero();
    if (periodic) {
      timer.due += timer.period;
      due.emplace(timer.due, id);
    }
    enqueue_locked([this, id, task, periodic] {
      (*task)();
      std::lock_guard lock(mu);
      // Looked up again by id, because cancel may have erased the timer while the lock was not
      // held.
      auto it = timers.find(id);
      if (it == timers.end()) return;
      if (periodic) {
        it->second.running = false;
      } else {
        timers.erase(it);
      }
    });
  }

  void timer_loop() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (due.empty()) {
        timer_cv.wait(lock);
        continue;
      }
      // Copied out of the set, since the entry is erased below while both values are still needed.
      const auto [when, id] = *due.begin();
      if (Clock::now() < when) {
        // A timer added meanwhile notifies timer_cv, and the loop then reads the earliest deadline
        // afresh.
        timer_cv.wait_until(lock, when);
        continue;
      }
      due.erase(due.begin());
      auto it = timers.find(id);
      // cancel erases only from timers, so its deadline stays in due until it is discarded here.
      if (it == timers.end() || it->second.due != when) continue;
      fire_locked(id, it->second);
    }
  }

  TimerId add_timer(Clock::duration delay, Clock::duration period, std::function<void()> task) {
    std::lock_guard lock(mu);
    if (stopping) return 0;
    // Ids start at 1, which leaves 0 to mean that no timer was added.
    const TimerId id = ++next_timer;
    Timer timer;
    timer.due = Clock::now() + delay;
    timer.period = period;
    timer.task = std::make_shared<std::function<void()>>(std::move(task));
    due.emplace(timer.due, id);
    timers.emplace(id, std::move(timer));
    timer_cv.notify_one();
    return id;
  }
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_shared<Impl>()) {
  std::size_t n = options.workers;
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  impl_->blocking->max_threads = std::max<std::size_t>(1, options.max_blocking);
  impl_->workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] { impl->worker_loop(); });
  }
  impl_->timer_thread = std::thread([impl = impl_.get()] { impl->timer_loop(); });
}

Runtime::~Runtime() {
  std::deque<std::function<void()>> dropped;
  std::map<TimerId, Timer> dropped_timers;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Swapped out instead of cleared, because a capture whose destructor calls spawn or cancel
    // would try to lock mu again.
    dropped.swap(impl_->queue);
    dropped_timers.swap(impl_->timers);
    impl_->due.clear();
  }
  impl_->work_cv.notify_all();
  impl_->timer_cv.notify_all();
  for (auto& t : impl_->workers) t.join();
  impl_->timer_thread.join();
  {
    std::lock_guard lock(impl_->blocking->mu);
    impl_->blocking->stopping = true;
    impl_->blocking->queue.clear();
  }
  impl_->blocking->cv.notify_all();
  // Captures of dropped tasks are released here, after every worker is gone.
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopping) return;
  impl_->enqueue_locked(std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  auto pool = impl_->blocking;
  std::lock_guard lock(pool->mu);
  if (pool->stopping) return;
  pool->queue.push_back(std::move(task));
  // idle still counts threads that were notified but have not woken yet, so it is compared with
  // the queue length, not with zero. With one idle thread and two queued tasks, a new thread
  // starts. At max_threads the task waits until a thread is free.
  if (pool->idle >= pool->queue.size() || pool->threads >= pool->max_threads) {
    pool->cv.notify_one();
    return;
  }
  ++pool->threads;
  std::thread(&BlockingPool::run, pool).detach();
}

TimerId Runtime::schedule(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  return impl_->add_timer(delay, Clock::duration::zero(), std::move(task));
}

TimerId Runtime::schedule_every(std::chrono::steady_clock::duration period,
                                std::function<void()> task, bool immediate) {
  // A zero period would mark the timer as one-shot.
  if (period <= Clock::duration::zero()) period = std::chrono::milliseconds(1);
  return impl_->add_timer(immediate ? Clock::duration::zero() : period, period, std::move(task));
}

void Runtime::cancel(TimerId id) {
  std::shared_ptr<std::function<void()>> task;  // released outside the lock
  std::lock_guard lock(impl_->mu);
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  task = std::move(it->second.task);
  impl_->timers.erase(it);
}

std::size_t Runtime::worker_count() const {
  return impl_->workers.size();
}

std::size_t Runtime::blocking_thread_count() const {
  std::lock_guard lock(impl_->blocking->mu);
  return impl_->blocking->threads;
}

}  // namespace tarnwick
