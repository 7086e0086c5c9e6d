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

// How far one container of a stream has got.
struct ContainerLoad {
  enum class State { Loading, CaughtUp, Failed };
  std::string pod;
  std::string container;
  State state = State::Loading;
  std::string reason;  // why it failed
};

// Per container of a stream: still reading its history, caught up, or failed
// and why. The API never marks the end of the history: a container has caught
// up once a line stamped at most kRecent before now arrives, or once it has
// been quiet for `quiet` after its first byte (never while it waits for room
// in the channel). Written by the workers, read by the GUI.
class StreamLoadStatus {
 public:
  static constexpr auto kRecent = std::chrono::seconds(2);
  static constexpr auto kQuiet = std::chrono::seconds(1);
  using SteadyTime = std::chrono::steady_clock::time_point;

  explicit StreamLoadStatus(std::chrono::steady_clock::duration quiet = kQuiet) : quiet_(quiet) {}

  std::size_t add(std::string pod, std::string container);
  // Bytes arrived (or the worker stopped waiting) at `now`.
  void data(std::size_t slot, SteadyTime now);
  void waiting(std::size_t slot, bool waiting);
  // A complete line arrived at `now_nanos` (system time since the epoch); true
  // once the container has caught up (the caller may stop reporting lines then).
  bool line(std::size_t slot, std::string_view raw, std::int64_t now_nanos);
  void failed(std::size_t slot, std::string reason);
  std::vector<ContainerLoad> snapshot(SteadyTime now) const;

 private:
  struct Slot {
    ContainerLoad load;
    std::optional<SteadyTime> last_data;
    bool waiting = false;
  };
  const std::chrono::steady_clock::duration quiet_;
  mutable std::mutex mu_;
  mutable std::vector<Slot> slots_;  // guarded by mu_; snapshot() latches catching up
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
  // Pacing; tests shorten them.
  std::chrono::steady_clock::duration collector_tick = kCollectorTick;
  std::chrono::steady_clock::duration queue_full_pause = kQueueFullPause;
  std::chrono::steady_clock::duration quiet_after = StreamLoadStatus::kQuiet;
};

// Starts a stream and returns at once. `runtime` must outlive the HTTP thread
// behind `transport`; the handle may outlive both when `transport` turns into a
// no-op once its engine is gone (KubeSvc's does).
LogStreamData start_log_stream(Runtime& runtime, std::shared_ptr<StreamTransport> transport,
                               LogStreamRequest request);

// The path and query of a container's log request.
std::string log_request_path(const PodData& pod, std::string_view container,
                             std::int64_t since_seconds, bool previous);

inline constexpr std::int64_t kReconnectSinceSeconds = 5;
inline constexpr int kPreviousTailLines = 50000;

}  // namespace tarnwick
