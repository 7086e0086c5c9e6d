/*
 * Carries a log stream from start to stop and keeps the state its handle shares with the running
 * work. start_log_stream fills the handle and returns, a blocking job then builds the client, and
 * a closure posted to the transport starts the workload and the collector. StreamLoadStatus,
 * WorkloadFollow and StopSignal are held by shared pointers and each guard their state with their
 * own mutex, so the handle can go while work still runs. A stop travels the other way: the handle
 * sets the signal, and the listener registered here posts the workload's stop to the transport.
 */
#include "kube/log_stream.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/date_time.h"
#include "kube/kube_api.h"
#include "kube/names.h"
#include "kube/stream_context.h"
#include "kube/workload.h"
#include "logs/collector.h"
#include "platform/diagnostic_log.h"
#include "platform/process_limits.h"
#include "platform/runtime.h"

namespace tarnwick {

namespace {

constexpr const char* kLogStreamLog = "tarnwick::kube_svc";

// Until a tab stores its events, they are read and let go.
class NoEventSink final : public EventSink {
 public:
  void on_events(std::vector<EventOccurrence>) override {}
  void on_events_note(const std::string&, const std::string&) override {}
};

}  // namespace

// The returned index names the container in the other calls. Slots are only appended, so it stays
// valid for the life of the object. A new slot starts in Loading, which is why loading_ goes up
// with it.
std::size_t StreamLoadStatus::add(std::string pod, std::string container) {
  std::lock_guard lock(mu_);
  Slot slot;
  slot.load.pod = std::move(pod);
  slot.load.container = std::move(container);
  slots_.push_back(std::move(slot));
  ++loading_;
  ++generation_;
  return slots_.size() - 1;
}

void StreamLoadStatus::data(std::size_t slot, SteadyTime now) {
  std::lock_guard lock(mu_);
  slots_[slot].last_data = now;
}

// Clearing the flag leaves last_data alone, so report data() as well. With a last byte at 5 s, a
// wait until 9 s and 1 s of quiet, data(9 s) moves catching up to 10 s; without it the next poll
// would already count the container as caught up.
void StreamLoadStatus::waiting_for_room(std::size_t slot, bool waiting) {
  std::lock_guard lock(mu_);
  slots_[slot].waiting = waiting;
}

bool StreamLoadStatus::line(std::size_t slot, std::string_view raw, std::int64_t now_nanos) {
  // Parsed before the lock is taken, so readers don't wait for it. A line without a readable stamp
  // is never recent. With kRecent at 2 s and now at 10 s, a stamp of 8 s counts and 7.9 s does
  // not; a stamp ahead of now counts too.
  const auto split = parse_kubelet_prefix(raw);
  const bool recent =
      split && split->time_nanos >= now_nanos - std::chrono::nanoseconds(kRecent).count();
  std::lock_guard lock(mu_);
  Slot& s = slots_[slot];
  if (recent && s.load.state == ContainerLoad::State::Loading) {
    s.load.state = ContainerLoad::State::CaughtUp;
    s.caught_up_once = true;
    --loading_;
    ++generation_;
  }
  return s.load.state != ContainerLoad::State::Loading;
}

void StreamLoadStatus::set(std::size_t slot, ContainerLoad::State state, std::string_view reason,
                           int attempt) {
  std::lock_guard lock(mu_);
  ContainerLoad& load = slots_[slot].load;
  // Texts from a server are bounded here, where they enter: a frame never
  // copies or measures more of them than this.
  std::string bounded = bounded_text(reason, kMaxReasonBytes);
  // An unchanged state must not move the generation, or the GUI would rebuild for nothing. The
  // comparison uses the bounded text because that is what is stored.
  if (load.state == state && load.reason == bounded && load.attempt == attempt) return;
  // loading_ must match the number of slots in Loading, since latch() skips its scan at zero.
  // Going from Loading to Loading with a new reason takes one off and adds one back.
  if (load.state == ContainerLoad::State::Loading) --loading_;
  if (state == ContainerLoad::State::Loading) ++loading_;
  load.state = state;
  load.reason = std::move(bounded);
  load.attempt = attempt;
  ++generation_;
}

void StreamLoadStatus::streaming(std::size_t slot) {
  bool caught_up;
  {
    // The lock ends with this block because set() takes the same non-recursive mutex.
    std::lock_guard lock(mu_);
    caught_up = slots_[slot].caught_up_once;
  }
  set(slot, caught_up ? ContainerLoad::State::CaughtUp : ContainerLoad::State::Loading, {}, 0);
}

void StreamLoadStatus::reconnecting(std::size_t slot, int attempt, std::string_view reason) {
  set(slot, ContainerLoad::State::Reconnecting, reason, attempt);
}

void StreamLoadStatus::waiting(std::size_t slot, std::string_view reason) {
  set(slot, ContainerLoad::State::Waiting, reason, 0);
}

void StreamLoadStatus::queued(std::size_t slot) {
  set(slot, ContainerLoad::State::Queued, {}, 0);
}

void StreamLoadStatus::ended(std::size_t slot, std::string_view reason) {
  set(slot, ContainerLoad::State::Ended, reason, 0);
}

void StreamLoadStatus::failed(std::size_t slot, std::string_view reason) {
  set(slot, ContainerLoad::State::Failed, reason, 0);
}

// Quiet containers are noticed only when somebody asks: no timer runs, so snapshot() and
// generation() call this first. It changes mutable members from a const method and needs mu_ held.
void StreamLoadStatus::latch(SteadyTime now) const {
  if (loading_ == 0) return;
  for (auto& s : slots_) {
    // A container that has sent no byte has no last_data and stays in Loading however long it is
    // silent. With quiet_ at 1 s and the last byte at 5 s, a poll at 6 s marks it caught up.
    if (s.load.state == ContainerLoad::State::Loading && s.last_data && !s.waiting &&
        now - *s.last_data >= quiet_) {
      s.load.state = ContainerLoad::State::CaughtUp;
      s.caught_up_once = true;
      --loading_;
      ++generation_;
    }
  }
}

std::vector<ContainerLoad> StreamLoadStatus::snapshot(SteadyTime now) const {
  std::lock_guard lock(mu_);
  latch(now);
  std::vector<ContainerLoad> out;
  out.reserve(slots_.size());
  for (const auto& s : slots_) out.push_back(s.load);
  return out;
}

std::uint64_t StreamLoadStatus::generation(SteadyTime now) const {
  std::lock_guard lock(mu_);
  latch(now);
  return generation_;
}

bool WorkloadFollow::following() const {
  std::lock_guard lock(mu_);
  return following_;
}

void WorkloadFollow::set_following(bool on) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    if (!available_ || following_ == on) return;
    following_ = on;
    ++summary_.generation;
    // Copied under the lock but called after it, so the hook may call following() or summary()
    // without deadlock.
    hook = on_change_;
  }
  if (hook) hook();
}

WorkloadFollow::Summary WorkloadFollow::summary() const {
  std::lock_guard lock(mu_);
  return summary_;
}

void WorkloadFollow::set_summary(std::string text, std::size_t pods) {
  std::lock_guard lock(mu_);
  summary_.text = std::move(text);
  summary_.pods = pods;
  ++summary_.generation;
}

// Locals are destroyed in reverse order, so declaring the old hook before the lock lets whatever
// it captured be destroyed after the mutex is released.
void WorkloadFollow::on_change(std::function<void()> hook) {
  std::function<void()> old;  // released outside the lock
  std::lock_guard lock(mu_);
  old = std::exchange(on_change_, std::move(hook));
}

StopSignal::ListenerId StopSignal::subscribe(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!value_) {
      // Ids start at 1, which leaves 0 free to mean that the signal was already set; unsubscribing
      // 0 matches nothing.
      listeners_.emplace_back(++next_, std::move(fn));
      return next_;
    }
  }
  fn();
  return 0;
}

void StopSignal::unsubscribe(ListenerId id) {
  std::function<void()> gone;  // released outside the lock
  std::lock_guard lock(mu_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->first == id) {
      gone = std::move(it->second);
      listeners_.erase(it);
      return;
    }
  }
}

Result<void> StopSignal::set() {
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners;
  {
    std::lock_guard lock(mu_);
    value_ = true;
    // Taking the list out lets listeners run without the lock and drops what they captured once
    // set() returns. No listener is stored after value_ is true, so a second set() finds none and
    // returns the error.
    listeners.swap(listeners_);
  }
  if (listeners.empty()) return make_error("no worker is listening");
  for (auto& [id, fn] : listeners) fn();
  return {};
}

bool StopSignal::is_set() const {
  std::lock_guard lock(mu_);
  return value_;
}

LogStreamData& LogStreamData::operator=(LogStreamData&& other) noexcept {
  if (this != &other) {
    // The stream held so far must be stopped before its pointers are overwritten. The source is
    // left with a null stop_signal, so its own destructor does nothing.
    stop();
    stop_signal = std::move(other.stop_signal);
    stopped = std::move(other.stopped);
    channel = std::move(other.channel);
    load_status = std::move(other.load_status);
    workload = std::move(other.workload);
    log_data = std::move(other.log_data);
    search_svc = std::move(other.search_svc);
  }
  return *this;
}

LogStreamData::~LogStreamData() {
  stop();
}

void LogStreamData::stop() {
  if (!stop_signal) return;  // moved from
  // A failure is only logged, since the destructor has nobody to return it to, and the remaining
  // teardown still runs.
  if (auto r = stop_signal->set(); !r) {
    LOG_ERROR(kLogStreamLog, "Failed to stop log stream: {}", r.error().message);
  }
  *stopped->write() = true;
  {
    // The block releases the read lock before search_svc is reset below, which may destroy the
    // lock itself.
    auto svc = search_svc->read();
    if (auto r = svc->stop(); !r) {
      LOG_ERROR(kLogStreamLog, "Failed to stop search svc: {}", r.error().message);
    }
  }
  stop_signal.reset();
  stopped.reset();
  log_data.reset();
  search_svc.reset();
  channel.reset();
  load_status.reset();
  // Others may still share the workload object; without its hook, a later toggle no longer calls
  // into the stream.
  if (workload) workload->on_change({});
  workload.reset();
}

LogStreamData start_log_stream(Runtime& runtime, std::shared_ptr<StreamTransport> transport,
                               LogStreamRequest request) {
  LOG_INFO(kLogStreamLog, "Starting log stream");
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  LogStreamData data;
  data.stop_signal = std::make_shared<StopSignal>();
  data.stopped = std::make_shared<RwLock<bool>>(false);
  data.log_data = std::make_shared<LogStore>();
  data.channel = channel;
  data.load_status =
      std::make_shared<StreamLoadStatus>(request.quiet_after, request.max_log_streams);
  data.search_svc = std::make_shared<RwLock<SearchSvc>>(channel, std::move(request.searches));
  data.workload = std::make_shared<WorkloadFollow>(!request.previous, request.follow_workload);
  // Both clocks need a default before the next use, because calling an empty std::function throws.
  // With 300 s of look-back at 12:00:00, the window starts at 11:55:00.
  if (!request.utc_now) request.utc_now = [] { return std::chrono::system_clock::now(); };
  if (!request.steady_now) request.steady_now = [] { return std::chrono::steady_clock::now(); };
  const auto window_start = request.utc_now() - std::chrono::seconds(request.since_seconds);

  // The stream task listens to the stop signal until its workers do, so a stop
  // during start-up is not reported as a stop with nobody listening.
  auto task_listener = data.stop_signal->subscribe([] {});
  // The request is moved in here and its remainder moved again into the posted closure, so the
  // lambda is mutable and nothing after this call may read the request.
  runtime.spawn_blocking([&runtime, transport, channel, task_listener, window_start,
                          stop_signal = data.stop_signal, load_status = data.load_status,
                          store = data.log_data, svc = data.search_svc, follow = data.workload,
                          request = std::move(request)]() mutable {
    auto client = request.make_client
                      ? request.make_client()
                      : Result<std::shared_ptr<KubeClient>>(make_error("no client factory"));
    // Covers a factory that failed as well as one that succeeded with a null client.
    if (!client || !*client) {
      // Every container failed: the tab says why instead of spinning.
      const std::string reason = client ? "no client" : client.error().message;
      for (const auto& pod : request.pods)
        for (const auto& container : pod.containers)
          load_status->failed(load_status->add(pod.name, container), reason);
      // Nobody reads this result: the tab stays empty.
      stop_signal->unsubscribe(task_listener);
      return;
    }
    auto ctx = std::make_shared<StreamContext>(StreamContext{
        runtime, transport, std::move(*client), channel, stop_signal, load_status,
        request.since_seconds, request.previous, window_start, request.queue_full_pause,
        request.timings, request.utc_now, request.steady_now,
        std::make_shared<ConnectionSlots>(request.max_log_streams)});
    if (request.watch_events)
      ctx->event_sink =
          request.event_sink ? std::move(request.event_sink) : std::make_shared<NoEventSink>();
    // The rest runs on the HTTP thread: while it runs, the runtime is alive too
    // (this blocking job may outlive both).
    transport->post([&runtime, ctx, task_listener, store, svc, follow,
                     request = std::move(request)]() mutable {
      auto workload = std::make_shared<Workload>(ctx, std::move(request.pods), follow);
      if (!ctx->previous) {
        // Holds the follower (and its watches) until the stream stops.
        std::shared_ptr<StreamTransport> transport = ctx->transport;
        // Listeners run on the stopping thread, so this one only posts. If the stop came during
        // start-up, subscribe() runs it at once; otherwise set() releases this reference to the
        // workload after the call.
        ctx->stop_signal->subscribe(
            [workload, transport] { transport->post([workload] { workload->stop(); }); });
      }
      workload->begin();
      spawn_collector(
          runtime, std::make_shared<Collector>(ctx->channel, store, svc, request.request_repaint),
          request.collector_tick);
      // Dropped last, so the signal has a listener throughout start-up. After an earlier stop the
      // id is already gone and this does nothing.
      ctx->stop_signal->unsubscribe(task_listener);
    });
  });
  // Usually reached before the client exists, so load_status may still have no slots when the
  // caller first reads it.
  return data;
}

}  // namespace tarnwick
