#include "kube/log_stream.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kube/kube_api.h"
#include "logs/collector.h"
#include "platform/diagnostic_log.h"
#include "platform/process_limits.h"
#include "platform/runtime.h"

namespace tarnwick {

namespace {

constexpr const char* kTarget = "tarnwick::kube_svc";

// The answer's Status object, when the last line is one that ends the stream.
bool is_terminating_status(std::string_view line) {
  auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return false;
  auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string() || *kind != "Status") return false;
  auto code = json.find("code");
  return code == json.end() || !code->is_number_integer() || code->get<long>() != 200;
}

// What the user is told about a stream that ended on an error answer: the
// Status message when there is one.
std::string failure_reason(long http_status, std::string_view last_line) {
  auto json = nlohmann::json::parse(last_line, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    auto message = json.find("message");
    if (message != json.end() && message->is_string()) {
      return http_status >= 400
                 ? fmt::format("{} (HTTP {})", message->get<std::string>(), http_status)
                 : message->get<std::string>();
    }
  }
  return fmt::format("HTTP {}", http_status);
}

// What every container worker of one stream shares.
struct StreamContext {
  Runtime& runtime;
  std::shared_ptr<StreamTransport> transport;
  std::shared_ptr<KubeClient> client;
  std::shared_ptr<WorkerChannel> channel;
  std::shared_ptr<StopSignal> stop_signal;
  std::shared_ptr<RwLock<bool>> stopped;
  std::shared_ptr<StreamLoadStatus> load_status;
  std::int64_t since_seconds = 0;
  bool previous = false;
  std::chrono::steady_clock::duration queue_full_pause;
};

// One container's log connection, reconnected as long as the stream wants it.
// Lives on the HTTP thread: every member below is touched only there, except
// during construction and in connect()'s request building, which reads only
// immutable fields.
class ContainerWorker final : public HttpStreamHandler,
                              public std::enable_shared_from_this<ContainerWorker> {
 public:
  ContainerWorker(std::shared_ptr<const StreamContext> ctx, const PodData& pod,
                  std::string container)
      : ctx_(std::move(ctx)),
        pod_(pod),
        source_(intern_log_source(pod.name, container)),
        slot_(ctx_->load_status->add(pod.name, std::move(container))) {}

  void begin() {
    std::weak_ptr<ContainerWorker> weak = weak_from_this();
    std::shared_ptr<StreamTransport> transport = ctx_->transport;
    stop_listener_ = ctx_->stop_signal->subscribe([weak, transport] {
      transport->post([weak] {
        if (auto self = weak.lock()) self->on_stop();
      });
    });
    connect();
  }

  void on_response(long status, std::string_view /*content_type*/) override {
    if (state_ != State::Connecting) return;
    state_ = State::Streaming;
    http_status_ = status;
    // The answer counts as the first byte: a container with no history at all
    // has caught up once it stays quiet.
    ctx_->load_status->data(slot_, std::chrono::steady_clock::now());
    LOG_INFO(kTarget, "Starting stream for pod/container: {}/{}", source_->pod, source_->container);
    lines_.clear();
    last_line_.clear();
  }

  bool on_data(std::string_view chunk) override {
    if (state_ != State::Streaming) return true;
    if (waiting_) {
      paused_ = true;
      return false;  // the engine keeps the chunk until resume()
    }
    ctx_->load_status->data(slot_, std::chrono::steady_clock::now());
    lines_.append(chunk);
    pump();
    return true;
  }

  void on_complete(Result<long> status) override {
    have_transfer_ = false;
    if (state_ == State::Connecting) {
      // No answer at all: connection, TLS or client error. Reconnecting would
      // not help.
      LOG_ERROR(kTarget, "Failed to load stream {}",
                status ? "without an answer" : status.error().message);
      ctx_->load_status->failed(slot_, status ? "no answer" : status.error().message);
      end();
      return;
    }
    if (state_ != State::Streaming) return;
    if (!status) {
      LOG_ERROR(kTarget, "Could not get log data: {}", status.error().message);
      ctx_->load_status->failed(slot_, "Could not get log data: " + status.error().message);
      *ctx_->stopped->write() = true;
    }
    body_done_ = true;
    if (!waiting_) close_connection();
  }

 private:
  enum class State { Connecting, Streaming, Ended };

  void connect() {
    state_ = State::Connecting;
    const std::string path = log_request_path(
        pod_, source_->container, reconnecting_ ? kReconnectSinceSeconds : ctx_->since_seconds,
        ctx_->previous);
    // make_request may run an exec credential plugin that never answers: keep it
    // off the HTTP thread and off the workers, which exit joins.
    ctx_->runtime.spawn_blocking([self = shared_from_this(), path] {
      auto request = self->ctx_->client->make_request(path);
      self->ctx_->transport->post([self, request = std::move(request)]() mutable {
        self->start_transfer(std::move(request));
      });
    });
  }

  void start_transfer(Result<HttpRequest> request) {
    if (state_ != State::Connecting) return;
    if (ctx_->stop_signal->is_set()) {
      end();
      return;
    }
    if (!request) {
      LOG_ERROR(kTarget, "Failed to load stream {}", request.error().message);
      ctx_->load_status->failed(slot_, request.error().message);
      end();
      return;
    }
    // Each connection holds a descriptor for as long as the stream runs: keep
    // the last few for the diagnostic log and for saving the settings.
    if (!descriptors_to_spare()) {
      LOG_ERROR(kTarget,
                "Failed to load stream for pod/container {}/{}: too few file descriptors left "
                "(limit {}, {} kept in reserve)",
                source_->pod, source_->container, current_descriptor_limit(), kDescriptorReserve);
      ctx_->load_status->failed(slot_, "too few file descriptors left");
      end();
      return;
    }
    // A container may stay silent for hours; an idle timeout would end its
    // connection with an error and stop the whole stream from reconnecting.
    request->idle_timeout.reset();
    transfer_ = ctx_->transport->start(std::move(*request), shared_from_this());
    have_transfer_ = true;
  }

  // Sends the complete lines in the buffer until they run out or the worker
  // has to wait (channel full, or the pause while the queue runs full).
  void pump() {
    while (state_ == State::Streaming && !waiting_) {
      const auto next = lines_.front();
      if (!next) break;
      std::string line = utf8_lossy(next->bytes);
      if (next->cut_bytes > 0) line += line_cut_marker(next->cut_bytes);
      WorkerMsg msg{LineMsg{source_, line}};
      switch (ctx_->channel->try_send(msg, kWorkerSendLimit)) {
        case WorkerChannel::TrySend::Full:
          wait_for_room();
          return;
        case WorkerChannel::TrySend::Closed:
          LOG_ERROR(kTarget, "Could not send data: {}", "receiving side of the channel is closed");
          break;
        case WorkerChannel::TrySend::Sent:
          break;
      }
      if (next->cut_bytes > 0) {
        LOG_WARN(kTarget, "Cut a line of pod/container {}/{}: {} bytes over {} dropped",
                 source_->pod, source_->container, next->cut_bytes, kMaxLineBytes);
      }
      lines_.pop();
      if (!caught_up_) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        caught_up_ = ctx_->load_status->line(slot_, line, now.count());
      }
      last_line_ = std::move(line);
      if (ctx_->channel->size() > kQueueFullThreshold) {
        LOG_TRACE(kTarget, "Queue is running full, waiting..");
        pause_for(ctx_->queue_full_pause);
        return;
      }
    }
    if (state_ != State::Streaming || waiting_) return;
    if (body_done_) {
      close_connection();
    } else if (paused_ && have_transfer_) {
      paused_ = false;
      ctx_->transport->resume(transfer_);
    }
  }

  void wait_for_room() {
    waiting_ = true;
    ctx_->load_status->waiting(slot_, true);
    std::weak_ptr<ContainerWorker> weak = weak_from_this();
    std::shared_ptr<StreamTransport> transport = ctx_->transport;
    ctx_->channel->notify_when_room(kWorkerSendLimit, [weak, transport] {
      transport->post([weak] {
        if (auto self = weak.lock()) self->continue_after_wait();
      });
    });
  }

  void pause_for(std::chrono::steady_clock::duration delay) {
    waiting_ = true;
    ctx_->load_status->waiting(slot_, true);
    have_timer_ = true;
    timer_ = ctx_->transport->post_after(delay, [self = shared_from_this()] {
      self->have_timer_ = false;
      self->continue_after_wait();
    });
  }

  void continue_after_wait() {
    if (!waiting_ || state_ != State::Streaming) return;
    waiting_ = false;
    ctx_->load_status->waiting(slot_, false);
    ctx_->load_status->data(slot_, std::chrono::steady_clock::now());
    pump();
  }

  // End of the body, read error or stop: decide whether this container may
  // come back, then reconnect or end.
  void close_connection() {
    const bool status_line = is_terminating_status(last_line_);
    if (last_line_.empty() || ctx_->previous || status_line) {
      *ctx_->stopped->write() = true;
    }
    if (status_line || http_status_ >= 400) {
      ctx_->load_status->failed(slot_, failure_reason(http_status_, last_line_));
    }
    LOG_INFO(kTarget, "Closing stream for pod/container: {}/{}", source_->pod, source_->container);
    drop_connection();
    const bool stopped = *ctx_->stopped->read();
    if (stopped || ctx_->stop_signal->is_set()) {
      end();
      return;
    }
    reconnecting_ = true;
    connect();
  }

  void on_stop() {
    if (state_ == State::Streaming) {
      close_connection();
    } else if (state_ == State::Connecting) {
      end();
    }
  }

  void drop_connection() {
    if (have_transfer_) ctx_->transport->cancel(transfer_);
    have_transfer_ = false;
    if (have_timer_) ctx_->transport->cancel_timer(timer_);
    have_timer_ = false;
    lines_.clear();
    waiting_ = false;
    paused_ = false;
    body_done_ = false;
  }

  void end() {
    if (state_ == State::Ended) return;
    drop_connection();
    state_ = State::Ended;
    ctx_->stop_signal->unsubscribe(stop_listener_);
  }

  std::shared_ptr<const StreamContext> ctx_;
  const PodData pod_;
  const LogSource* const source_;
  const std::size_t slot_;  // in the stream's load status
  StopSignal::ListenerId stop_listener_ = 0;
  long http_status_ = 0;
  bool caught_up_ = false;

  State state_ = State::Connecting;
  bool reconnecting_ = false;
  TransferId transfer_ = 0;
  bool have_transfer_ = false;
  HttpTimerId timer_ = 0;
  bool have_timer_ = false;
  LineBuffer lines_;        // received lines not sent yet
  std::string last_line_;   // last complete line of this connection
  bool waiting_ = false;    // channel full or pausing: lines wait in lines_
  bool paused_ = false;     // on_data refused a chunk: the transfer needs resume()
  bool body_done_ = false;  // the body ended while lines were still waiting
};

}  // namespace

std::size_t StreamLoadStatus::add(std::string pod, std::string container) {
  std::lock_guard lock(mu_);
  Slot slot;
  slot.load.pod = std::move(pod);
  slot.load.container = std::move(container);
  slots_.push_back(std::move(slot));
  return slots_.size() - 1;
}

void StreamLoadStatus::data(std::size_t slot, SteadyTime now) {
  std::lock_guard lock(mu_);
  slots_[slot].last_data = now;
}

void StreamLoadStatus::waiting(std::size_t slot, bool waiting) {
  std::lock_guard lock(mu_);
  slots_[slot].waiting = waiting;
}

bool StreamLoadStatus::line(std::size_t slot, std::string_view raw, std::int64_t now_nanos) {
  const auto split = split_log_line(raw);
  const bool recent =
      split && split->time_nanos >= now_nanos - std::chrono::nanoseconds(kRecent).count();
  std::lock_guard lock(mu_);
  auto& load = slots_[slot].load;
  if (recent && load.state == ContainerLoad::State::Loading)
    load.state = ContainerLoad::State::CaughtUp;
  return load.state != ContainerLoad::State::Loading;
}

void StreamLoadStatus::failed(std::size_t slot, std::string reason) {
  std::lock_guard lock(mu_);
  auto& load = slots_[slot].load;
  load.state = ContainerLoad::State::Failed;
  load.reason = std::move(reason);
}

std::vector<ContainerLoad> StreamLoadStatus::snapshot(SteadyTime now) const {
  std::lock_guard lock(mu_);
  std::vector<ContainerLoad> out;
  out.reserve(slots_.size());
  for (auto& s : slots_) {
    if (s.load.state == ContainerLoad::State::Loading && s.last_data && !s.waiting &&
        now - *s.last_data >= quiet_)
      s.load.state = ContainerLoad::State::CaughtUp;
    out.push_back(s.load);
  }
  return out;
}

StopSignal::ListenerId StopSignal::subscribe(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!value_) {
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
    stop();
    stop_signal = std::move(other.stop_signal);
    stopped = std::move(other.stopped);
    channel = std::move(other.channel);
    load_status = std::move(other.load_status);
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
  if (auto r = stop_signal->set(); !r) {
    LOG_ERROR(kTarget, "Failed to stop log stream: {}", r.error().message);
  }
  *stopped->write() = true;
  {
    auto svc = search_svc->read();
    if (auto r = svc->stop(); !r) {
      LOG_ERROR(kTarget, "Failed to stop search svc: {}", r.error().message);
    }
  }
  stop_signal.reset();
  stopped.reset();
  log_data.reset();
  search_svc.reset();
  channel.reset();
  load_status.reset();
}

std::string log_request_path(const PodData& pod, std::string_view container,
                             std::int64_t since_seconds, bool previous) {
  std::string path = "/api/v1/namespaces/" + percent_encode(pod.namespace_) + "/pods/" +
                     percent_encode(pod.name) + "/log?container=" + percent_encode(container) +
                     "&follow=true&timestamps=true";
  if (previous) {
    path += "&previous=true&tailLines=" + std::to_string(kPreviousTailLines);
  } else {
    path += "&sinceSeconds=" + std::to_string(since_seconds);
  }
  return path;
}

LogStreamData start_log_stream(Runtime& runtime, std::shared_ptr<StreamTransport> transport,
                               LogStreamRequest request) {
  LOG_INFO(kTarget, "Starting log stream");
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  LogStreamData data;
  data.stop_signal = std::make_shared<StopSignal>();
  data.stopped = std::make_shared<RwLock<bool>>(false);
  data.log_data = std::make_shared<LogStore>();
  data.channel = channel;
  data.load_status = std::make_shared<StreamLoadStatus>(request.quiet_after);
  data.search_svc = std::make_shared<RwLock<SearchSvc>>(channel, std::move(request.searches));

  // The stream task listens to the stop signal until its workers do, so a stop
  // during start-up is not reported as a stop with nobody listening.
  auto task_listener = data.stop_signal->subscribe([] {});
  runtime.spawn_blocking([&runtime, transport, channel, task_listener,
                          stop_signal = data.stop_signal, stopped = data.stopped,
                          load_status = data.load_status, store = data.log_data,
                          svc = data.search_svc, request = std::move(request)]() mutable {
    auto client = request.make_client
                      ? request.make_client()
                      : Result<std::shared_ptr<KubeClient>>(make_error("no client factory"));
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
        runtime, transport, std::move(*client), channel, stop_signal, stopped, load_status,
        request.since_seconds, request.previous, request.queue_full_pause});
    // The rest runs on the HTTP thread: while it runs, the runtime is alive too
    // (this blocking job may outlive both).
    transport->post([&runtime, ctx, task_listener, store, svc, request = std::move(request)] {
      for (const auto& pod : request.pods) {
        for (const auto& container : pod.containers) {
          std::make_shared<ContainerWorker>(ctx, pod, container)->begin();
        }
      }
      spawn_collector(
          runtime, std::make_shared<Collector>(ctx->channel, store, svc, request.request_repaint),
          request.collector_tick);
      ctx->stop_signal->unsubscribe(task_listener);
    });
  });
  return data;
}

}  // namespace tarnwick
