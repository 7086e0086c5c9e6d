#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kube/connection_slots.h"
#include "kube/kube_client.h"
#include "kube/log_stream.h"
#include "logs/worker_msg.h"

namespace tarnwick {

class Runtime;

// What every part of one stream shares: its workers, its pod watches and its
// follower. Immutable once built; the parts run on the HTTP thread.
struct StreamContext {
  Runtime& runtime;
  std::shared_ptr<StreamTransport> transport;
  std::shared_ptr<KubeClient> client;
  std::shared_ptr<WorkerChannel> channel;
  std::shared_ptr<StopSignal> stop_signal;
  std::shared_ptr<StreamLoadStatus> load_status;
  std::int64_t since_seconds = 0;
  bool previous = false;
  // Start of the look-back window: where a container that has sent nothing
  // yet resumes from.
  std::chrono::system_clock::time_point window_start;
  std::chrono::steady_clock::duration queue_full_pause;
  StreamTimings timings;
  std::function<std::chrono::system_clock::time_point()> utc_now;
  // How long connections lasted, for the back-off; tests move it by hand.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  // The log connections the stream may hold at once (changes; HTTP thread).
  std::shared_ptr<ConnectionSlots> slots;
  // Largest list answer and watch event read.
  std::size_t max_list_bytes = std::size_t{512} << 20;
  // Where the events of the tab's objects go; none: events are not watched.
  std::shared_ptr<EventSink> event_sink;

  std::int64_t now_nanos() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(utc_now().time_since_epoch())
        .count();
  }
  // A seed for one back-off: streams and their parts jitter independently.
  std::uint64_t jitter_seed(std::uint64_t salt) const;
};

// Builds the request on the blocking pool (a credential plugin may hang), then
// runs `then` with it on the HTTP thread.
void make_request_then(const std::shared_ptr<const StreamContext>& ctx, std::string path,
                       std::function<void(Result<HttpRequest>)> then);

// Collects a whole answer of a streamed transfer up to a bound (larger
// answers fail), for the few small GETs a stream makes besides its logs.
class BodyCollector final : public HttpStreamHandler {
 public:
  using Done = std::function<void(long status, Result<std::string> body,
                                  std::optional<std::string> retry_after)>;
  BodyCollector(std::size_t max_bytes, Done done) : max_(max_bytes), done_(std::move(done)) {}
  void on_response(long status, std::string_view) override { status_ = status; }
  void on_header(std::string_view name, std::string_view value) override;
  bool on_data(std::string_view chunk) override;
  void on_complete(Result<long> status) override;

 private:
  std::size_t max_;
  Done done_;
  long status_ = 0;
  std::string body_;
  bool too_large_ = false;
  std::optional<std::string> retry_after_;
};

// Seconds of a Retry-After header ("120"); HTTP dates are not honoured.
std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value);

// "2024-03-01T10:00:01Z": the whole second at or before `nanos`, as sinceTime takes it.
std::string since_time_text(std::int64_t nanos);

}  // namespace tarnwick
