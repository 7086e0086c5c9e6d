#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/event_occurrence.h"
#include "kube/kube_client.h"
#include "kube/kube_types.h"
#include "logs/line_buffer.h"
#include "logs/log_data.h"
#include "logs/rw_lock.h"
#include "logs/search_svc.h"
#include "logs/worker_msg.h"
#include "platform/error.h"
#include "platform/http_engine.h"

namespace tarnwick {

class Runtime;

// How many containers a tab streams at once unless the settings say otherwise:
// each follow stream holds a connection (HTTP/1.1), and a workload of
// thousands of pods must not open thousands.
inline constexpr std::size_t kDefaultMaxLogStreams = 250;

// How a stream paces its retries; tests shorten them.
struct StreamTimings {
  // Back-off of a container's or a watch's reconnections.
  std::chrono::steady_clock::duration backoff_initial = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration backoff_max = std::chrono::seconds(30);
  // A connection that ends sooner than this without a new line counts as failed.
  std::chrono::steady_clock::duration short_connection = std::chrono::seconds(5);
  // A waiting container is asked for again this often, in case the pod watch
  // misses its start.
  std::chrono::steady_clock::duration waiting_recheck = std::chrono::seconds(30);
  // The longest Retry-After honoured.
  std::chrono::steady_clock::duration max_retry_after = std::chrono::minutes(5);
  std::uint64_t jitter_seed = 0;  // 0: random
};

// What a log stream needs from the HTTP thread. The program's transport runs
// on the HTTP engine; tests drive workers by hand.
class StreamTransport {
 public:
  virtual ~StreamTransport() = default;
  virtual TransferId start(HttpRequest request, std::shared_ptr<HttpStreamHandler> handler) = 0;
  virtual void resume(TransferId id) = 0;
  virtual void cancel(TransferId id) = 0;
  virtual void post(std::function<void()> fn) = 0;
  virtual HttpTimerId post_after(std::chrono::steady_clock::duration delay,
                                 std::function<void()> fn) = 0;
  virtual void cancel_timer(HttpTimerId id) = 0;
};

// A single-value broadcast: false until set, then true for good. Listeners run
// on the setting thread and must only post work elsewhere.
class StopSignal {
 public:
  using ListenerId = std::uint64_t;
  // Runs `fn` at once (returning 0) when already set.
  ListenerId subscribe(std::function<void()> fn);
  void unsubscribe(ListenerId id);
  // Fails when nobody listens any more.
  Result<void> set();
  bool is_set() const;

 private:
  mutable std::mutex mu_;
  bool value_ = false;                                                   // guarded by mu_
  ListenerId next_ = 0;                                                  // guarded by mu_
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;  // guarded by mu_
};

// How one container of a stream stands.
struct ContainerLoad {
  enum class State {
    Loading,       // reading its history
    CaughtUp,      // live: reading what it writes now
    Reconnecting,  // lost its connection for a reason that may pass; `attempt` counts
    Waiting,       // the container does not run (yet, or again): waits for it
    Queued,        // waits for one of the stream's connections (its limit)
    Ended,         // for good, and why (pod deleted, container terminated)
    Failed,        // for good, and why (forbidden, unknown container)
  };
  std::string pod;
  std::string container;
  State state = State::Loading;
  std::string reason;  // bounded where it is set
  int attempt = 0;     // Reconnecting
};

// Per container of a stream: where it stands and why. The API never marks the
// end of the history: a container has caught up once a line stamped at most
// kRecent before now arrives, or once it has been quiet for `quiet` after its
// first byte (never while it waits for room in the channel). Written by the
// workers, read by the GUI, which rebuilds what it shows only when
// generation() moves.
class StreamLoadStatus {
 public:
  static constexpr auto kRecent = std::chrono::seconds(2);
  static constexpr auto kQuiet = std::chrono::seconds(1);
  using SteadyTime = std::chrono::steady_clock::time_point;

  explicit StreamLoadStatus(std::chrono::steady_clock::duration quiet = kQuiet,
                            std::size_t connection_limit = 0)
      : quiet_(quiet), connection_limit_(connection_limit) {}

  // How many containers of the stream may stream at once; 0: no limit.
  std::size_t connection_limit() const { return connection_limit_; }

  std::size_t add(std::string pod, std::string container);
  // Bytes arrived (or the worker stopped waiting) at `now`.
  void data(std::size_t slot, SteadyTime now);
  void waiting_for_room(std::size_t slot, bool waiting);
  // A complete line arrived at `now_nanos` (system time since the epoch); true
  // once the container has caught up (the caller may stop reporting lines then).
  bool line(std::size_t slot, std::string_view raw, std::int64_t now_nanos);
  // A connection answered: live again if the container had caught up before.
  void streaming(std::size_t slot);
  void reconnecting(std::size_t slot, int attempt, std::string_view reason);
  void waiting(std::size_t slot, std::string_view reason);
  void queued(std::size_t slot);
  void ended(std::size_t slot, std::string_view reason);
  void failed(std::size_t slot, std::string_view reason);
  std::vector<ContainerLoad> snapshot(SteadyTime now) const;
  // Moves whenever a snapshot at `now` would differ from the last one.
  std::uint64_t generation(SteadyTime now) const;

 private:
  struct Slot {
    ContainerLoad load;
    std::optional<SteadyTime> last_data;
    bool waiting = false;
    bool caught_up_once = false;
  };
  void set(std::size_t slot, ContainerLoad::State state, std::string_view reason, int attempt);
  void latch(SteadyTime now) const;  // mu_ held

  const std::chrono::steady_clock::duration quiet_;
  const std::size_t connection_limit_;
  mutable std::mutex mu_;
  mutable std::vector<Slot> slots_;       // guarded by mu_; latch() marks catching up
  mutable std::uint64_t generation_ = 0;  // guarded by mu_
  mutable std::size_t loading_ = 0;       // guarded by mu_: slots in Loading
};

// The tab's side of following the workload: the toolbar toggle and what its
// tooltip says. The stream's follower (on the HTTP thread) reads the toggle
// and writes the summary.
class WorkloadFollow {
 public:
  explicit WorkloadFollow(bool available, bool following = true)
      : available_(available), following_(available && following) {}

  // False for streams that cannot follow (previous instances).
  bool available() const { return available_; }
  bool following() const;
  // GUI thread; the follower hears of it through the hook.
  void set_following(bool on);

  struct Summary {
    std::string text;  // "Following deployment/web, statefulset/db: 5 pods"
    std::size_t pods = 0;
    std::uint64_t generation = 0;
  };
  Summary summary() const;

  // Follower side.
  void set_summary(std::string text, std::size_t pods);
  void on_change(std::function<void()> hook);

 private:
  const bool available_;
  mutable std::mutex mu_;
  bool following_;                   // guarded by mu_
  Summary summary_;                  // guarded by mu_
  std::function<void()> on_change_;  // guarded by mu_
};

// The handle of a running stream; dropping it stops the stream. Views keep
// reading `log_data` and `search_svc` afterwards if they hold them.
class LogStreamData {
 public:
  LogStreamData() = default;
  LogStreamData(LogStreamData&&) noexcept = default;
  LogStreamData& operator=(LogStreamData&& other) noexcept;
  LogStreamData(const LogStreamData&) = delete;
  LogStreamData& operator=(const LogStreamData&) = delete;
  ~LogStreamData();

  std::shared_ptr<StopSignal> stop_signal;
  std::shared_ptr<RwLock<bool>> stopped;
  std::shared_ptr<LogStore> log_data;
  SharedSearchSvc search_svc;
  // The stream's channel, for tests and diagnostics (queued message count).
  std::shared_ptr<const WorkerChannel> channel;
  std::shared_ptr<StreamLoadStatus> load_status;
  std::shared_ptr<WorkloadFollow> workload;

 private:
  void stop();
};

struct LogStreamRequest {
  std::vector<PodData> pods;
  std::int64_t since_seconds = 0;
  bool previous = false;
  // The default saved searches, each already a Search with a fresh id.
  std::vector<std::shared_ptr<Search>> searches;
  // Thread-safe; called once per processed batch.
  std::function<void()> request_repaint;
  // Builds the client (blocking: kubeconfig reads); no connect timeout for streams.
  std::function<Result<std::shared_ptr<KubeClient>>()> make_client;
  // Follow the workload from the start (the toolbar toggle's first state).
  bool follow_workload = true;
  // Read the cluster's events of the tab's pods and their controllers (one
  // list-then-watch per namespace, beside the pod watch) and hand each
  // occurrence to `event_sink`; without a sink they are read and let go.
  bool watch_events = true;
  std::shared_ptr<EventSink> event_sink;
  // Log connections open at once; further containers wait for one (the
  // stored setting's default, AppConfig::max_log_streams).
  std::size_t max_log_streams = kDefaultMaxLogStreams;
  // Pacing; tests shorten them.
  std::chrono::steady_clock::duration collector_tick = kCollectorTick;
  std::chrono::steady_clock::duration queue_full_pause = kQueueFullPause;
  std::chrono::steady_clock::duration quiet_after = StreamLoadStatus::kQuiet;
  StreamTimings timings;
  // "Now" of lifecycle rows and of the look-back window; tests fix it.
  std::function<std::chrono::system_clock::time_point()> utc_now;
  // The clock that times connections for the back-off; tests move it.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

// Starts a stream and returns at once. `runtime` must outlive the HTTP thread
// behind `transport`; the handle may outlive both when `transport` turns into a
// no-op once its engine is gone (KubeSvc's does).
LogStreamData start_log_stream(Runtime& runtime, std::shared_ptr<StreamTransport> transport,
                               LogStreamRequest request);

inline constexpr int kPreviousTailLines = 50000;

}  // namespace tarnwick
