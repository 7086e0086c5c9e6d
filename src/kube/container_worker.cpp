/*
 * Streams one container's log from the Kubernetes API into the tab's channel and keeps it going
 * across cut connections, restarts and pod deletion. connect_follow takes a slot and asks for a
 * request, start_transfer opens it, and WorkerConnection hands the events to the conn_ methods.
 * These fill a line buffer that pump empties into the channel; once it is drained, finish_follow
 * chooses between reconnecting, back-off, waiting and the end. After a cut, a second "tail"
 * connection reads the previous instance. Both connections share the resume point, which filters
 * repeated lines, and the waiting_room_ flag, which holds them back.
 */
#include "kube/container_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/ascii.h"
#include "base/date_time.h"
#include "base/utf8.h"
#include "kube/kube_api.h"
#include "kube/names.h"
#include "logs/log_data.h"
#include "platform/diagnostic_log.h"
#include "platform/process_limits.h"

namespace tarnwick {

namespace {

constexpr const char* kContainerWorkerLog = "tarnwick::kube_svc";
// The body of an error answer is a Status object: a few hundred bytes.
constexpr std::size_t kMaxErrorBody = 64 * 1024;
// How far past the server's Date a line may be stamped and still count as in
// time (a resume may start from it).
constexpr auto kServerClockSlack = std::chrono::seconds(3);

using ConnKind = ContainerWorker::ConnKind;

// Hands one transfer's events to its worker, if the worker still exists.
class WorkerConnection final : public HttpStreamHandler {
 public:
  // Holds its worker: a worker lives while it has a transfer, a timer or a
  // request under way, whoever else let go of it.
  WorkerConnection(std::shared_ptr<ContainerWorker> worker, ConnKind kind, std::uint64_t serial)
      : worker_(std::move(worker)), kind_(kind), serial_(serial) {}
  void on_response(long status, std::string_view) override {
    worker_->conn_response(kind_, serial_, status);
  }
  void on_header(std::string_view name, std::string_view value) override {
    worker_->conn_header(kind_, serial_, name, value);
  }
  bool on_data(std::string_view chunk) override {
    return worker_->conn_data(kind_, serial_, chunk);
  }
  void on_complete(Result<long> outcome) override {
    worker_->conn_complete(kind_, serial_, std::move(outcome));
  }

 private:
  std::shared_ptr<ContainerWorker> worker_;
  ConnKind kind_;
  // The connection's number when it was started. The worker compares it with the current one, so
  // late events of a dropped transfer change nothing.
  std::uint64_t serial_;
};

// Gives, for example, "terminated: Error, exit code 1", or "terminated, exit code 0" when there is
// no reason.
std::string terminated_text(const ContainerStatusInfo& s) {
  std::string text = "terminated";
  if (!s.reason.empty()) text += ": " + s.reason;
  return text + fmt::format(", exit code {}", s.exit_code);
}

// A terminated container can be waiting too, for its restart; its exit says more than a general
// text.
std::string waiting_text(const ContainerStatusInfo& s) {
  if (s.state == ContainerStatusInfo::State::Terminated) return terminated_text(s);
  return s.reason.empty() ? std::string("waiting to start") : s.reason;
}

}  // namespace

// Terminated without a container id does not count as started, so the worker does not try to read
// a log for it.
bool container_started(const ContainerStatusInfo& s) {
  using State = ContainerStatusInfo::State;
  return s.state == State::Running || (s.state == State::Terminated && !s.container_id.empty());
}

// Records a stored line. Lines at the newest time are counted by hash, because several lines may
// share one timestamp: after times 10, 10, 11 the point is 11 with one line counted. Lines stamped
// beyond in_time_until are kept apart, since one of them would move the point too far and a resume
// would miss normal lines. Once kMaxAhead of them are held, further ones are treated as normal
// lines.
void ResumePoint::note(std::int64_t nanos, std::uint64_t content_hash, std::int64_t in_time_until) {
  if (nanos > in_time_until && ahead_lines < kMaxAhead) {
    ++ahead[content_hash];
    ++ahead_lines;
    return;
  }
  // A line older than the point does not move it back; the filter drops everything before the
  // point anyway.
  if (last_nanos && nanos < *last_nanos) return;
  if (!last_nanos || nanos > *last_nanos) {
    last_nanos = nanos;
    at_last.clear();
  }
  ++at_last[content_hash];
}

ResumeFilter::ResumeFilter(const ResumePoint& from)
    : active_(from.last_nanos.has_value() || !from.ahead.empty()),
      since_(from.last_nanos),
      skip_(from.at_last),
      ahead_(from.ahead) {}

// Tells whether a line of a resumed connection is still to be stored. Skipping a line uses up one
// count, but the answer "new" uses up none, so pump_conn may ask again about a line the channel
// had no room for and gets the same answer.
bool ResumeFilter::is_new(std::optional<std::int64_t> nanos, std::uint64_t content_hash) {
  if (!active_) return last_new_ = true;
  // Without a timestamp there is nothing to compare, so the line shares the fate of the one before
  // it.
  if (!nanos) return last_new_;
  // Stored ahead of the server's clock, in the log before anything new.
  if (auto it = ahead_.find(content_hash); it != ahead_.end() && it->second > 0) {
    --it->second;
    return last_new_ = false;
  }
  if (since_ && *nanos < *since_) return last_new_ = false;
  if (since_ && *nanos == *since_) {
    // If two equal lines were stored at this time, the first two met here are skipped and a third
    // one is new.
    auto it = skip_.find(content_hash);
    if (it != skip_.end() && it->second > 0) {
      --it->second;
      return last_new_ = false;
    }
    return last_new_ = true;
  }
  active_ = false;  // past the resume point: everything after is new
  return last_new_ = true;
}

std::optional<std::int64_t> line_timestamp(std::string_view raw) {
  const auto line = parse_kubelet_prefix(raw);
  if (!line) return std::nullopt;
  return line->time_nanos;
}

// Covers the whole raw line with its timestamp. std::hash promises equal results only within one
// run of the program, so these values must not be saved.
std::uint64_t line_hash(std::string_view raw) {
  return std::hash<std::string_view>{}(raw);
}

// Members are initialised in the order the class declares them: source_ reads `container` before
// slot_ moves it away, and both read pod_, not the moved-from `pod`. Keep that order when changing
// the class.
ContainerWorker::ContainerWorker(std::shared_ptr<const StreamContext> ctx, std::string namespace_,
                                 std::string pod, std::string container, ReadFrom from)
    : ctx_(std::move(ctx)),
      namespace_(std::move(namespace_)),
      pod_(std::move(pod)),
      source_(intern_log_source(pod_, container)),
      slot_(ctx_->load_status->add(pod_, std::move(container))),
      from_(from),
      backoff_(ctx_->timings.backoff_initial, ctx_->timings.backoff_max,
               ctx_->jitter_seed(reinterpret_cast<std::uintptr_t>(source_))) {}

// Needed for a worker that never went through end_with or on_stop, such as one that found the stop
// signal set in begin().
ContainerWorker::~ContainerWorker() {
  if (subscribed_) ctx_->stop_signal->unsubscribe(stop_listener_);
}

// The worker must already be owned by a shared_ptr. The listener holds it weakly, so the
// subscription does not keep it alive, and posts to the transport, so on_stop does not run inside
// the signal's own call.
void ContainerWorker::begin() {
  std::weak_ptr<ContainerWorker> weak = weak_from_this();
  std::shared_ptr<StreamTransport> transport = ctx_->transport;
  stop_listener_ = ctx_->stop_signal->subscribe([weak, transport] {
    transport->post([weak] {
      if (auto self = weak.lock()) self->on_stop();
    });
  });
  subscribed_ = true;
  // A name that is no name would address another path ("..", "a/b").
  for (auto valid : {check_namespace_name(namespace_), check_pod_name(pod_),
                     check_container_name(source_->container)}) {
    if (!valid) {
      end_with(ContainerLoad::State::Failed, valid.error().message);
      return;
    }
  }
  // Checked after subscribing: a stop set before the subscription is seen here, and a later one
  // reaches the listener.
  if (ctx_->stop_signal->is_set()) {
    phase_ = Phase::Ended;
    return;
  }
  // begin_waiting has already set Waiting, in which case nothing is opened yet.
  if (phase_ == Phase::Idle) connect_follow();
}

// The phase is set before begin(), which would otherwise connect at once. It is checked again
// afterwards because begin() may have ended the worker over a bad name or a stop, and an ended
// worker needs no timer.
void ContainerWorker::begin_waiting(std::string_view reason) {
  phase_ = Phase::Waiting;
  ctx_->load_status->waiting(slot_, reason);
  begin();
  if (phase_ == Phase::Waiting) set_timer(ctx_->timings.waiting_recheck);
}

// Builds the request path and chooses where reading starts. The first case that fits wins:
// previous instance, new instance, resume point, look-back window. If none fits, the log is read
// from its start.
std::string ContainerWorker::follow_path() {
  std::string path = "/api/v1/namespaces/" + percent_encode(namespace_) + "/pods/" +
                     percent_encode(pod_) + "/log?container=" + percent_encode(source_->container) +
                     "&follow=true&timestamps=true";
  if (from_ == ReadFrom::Previous) {
    // Lines already stored are dropped by the filter on a second try.
    return path + "&previous=true&tailLines=" + std::to_string(kPreviousTailLines);
  }
  // Both ids must be known: an empty one proves no restart, and the resume point is then used as
  // usual.
  const bool new_instance = status_ && status_->state == ContainerStatusInfo::State::Running &&
                            !status_->container_id.empty() && !last_instance_.empty() &&
                            status_->container_id != last_instance_;
  if (new_instance) {
    // A restarted container: its new instance from the first line.
  } else if (resume_.last_nanos) {
    path += "&sinceTime=" + resume_since(resume_);
  } else if (from_ == ReadFrom::LookBack) {
    // sinceSeconds counts back from the moment of the request. Repeating it on a reconnection that
    // has no stored line yet would slide the window forward and lose its oldest lines, so later
    // tries name the fixed start instead.
    if (!connected_once_ && ctx_->since_seconds > 0) {
      path += "&sinceSeconds=" + std::to_string(ctx_->since_seconds);
    } else if (connected_once_) {
      path += "&sinceTime=" + since_time_text(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  ctx_->window_start.time_since_epoch())
                                                  .count());
    }
  }
  connected_once_ = true;
  return path;
}

// Opens or reopens the main connection. It is reached from the timer, from a status change, from a
// granted slot and from finish_follow, so it first clears whatever an earlier try left behind.
void ContainerWorker::connect_follow() {
  if (phase_ == Phase::Ended) return;
  if (ctx_->stop_signal->is_set()) {
    on_stop();
    return;
  }
  // A status change can get here before the timer fires; left running, the timer would later drop
  // the new connection and open another.
  if (have_timer_) ctx_->transport->cancel_timer(timer_);
  have_timer_ = false;
  drop_conn(follow_);
  // Without a slot the phase is now Queued, and slot_granted calls this method again when the turn
  // comes.
  if (!have_slot(ConnKind::Follow)) return;
  follow_.active = true;
  // A new number for each connection makes answers meant for the one before it stale.
  follow_.serial = ++next_serial_;
  follow_.started = ctx_->steady_now();
  follow_.filter = ResumeFilter(resume_);
  // The instance expected to answer. finish_follow compares it with the latest status to see
  // whether the container restarted while the connection was open.
  follow_.instance = status_ ? status_->container_id : std::string();
  phase_ = Phase::Connecting;
  make_request_then(
      ctx_, follow_path(),
      [self = shared_from_this(), serial = follow_.serial](Result<HttpRequest> request) {
        self->start_transfer(ConnKind::Follow, serial, std::move(request));
      });
}

// Reads what the previous instance wrote after the cut. tail_from_ must be set, as it is
// dereferenced here. If it holds no time, the whole previous log is requested and the filter sorts
// out what was stored.
void ContainerWorker::connect_tail() {
  drop_conn(tail_);
  if (!have_slot(ConnKind::Tail)) return;
  tail_.active = true;
  tail_.serial = ++next_serial_;
  tail_.started = ctx_->steady_now();
  tail_.filter = ResumeFilter(*tail_from_);
  std::string path = "/api/v1/namespaces/" + percent_encode(namespace_) + "/pods/" +
                     percent_encode(pod_) + "/log?container=" + percent_encode(source_->container) +
                     "&timestamps=true&previous=true";
  if (tail_from_->last_nanos) path += "&sinceTime=" + resume_since(*tail_from_);
  make_request_then(
      ctx_, std::move(path),
      [self = shared_from_this(), serial = tail_.serial](Result<HttpRequest> request) {
        self->start_transfer(ConnKind::Tail, serial, std::move(request));
      });
}

// True when the connection may open now. The slot is kept through reconnections and back-off, so a
// worker does not lose its turn over a short fault; release_slot gives it up.
bool ContainerWorker::have_slot(ConnKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  if (slot_held_[k]) return true;
  if (slot_ticket_[k]) return false;  // in line already
  if (ctx_->slots->try_take()) {
    slot_held_[k] = true;
    return true;
  }
  // Asked before wait(), which makes anyone_waited() true, so the message appears for the first
  // one to wait and not again.
  if (!ctx_->slots->anyone_waited()) {
    LOG_INFO(kContainerWorkerLog,
             "At most {} containers of the tab stream at once; the others wait for a turn",
             ctx_->slots->limit());
  }
  std::weak_ptr<ContainerWorker> weak = weak_from_this();
  // Weak: the slots hold this callback while the worker waits.
  std::weak_ptr<ConnectionSlots> weak_slots = ctx_->slots;
  std::shared_ptr<StreamTransport> transport = ctx_->transport;
  slot_ticket_[k] = ctx_->slots->wait([weak, weak_slots, transport, kind] {
    transport->post([weak, weak_slots, kind] {
      auto self = weak.lock();
      // The slot counts as taken from the moment it is granted. If the worker is gone or no longer
      // wants it, it must be handed back here, or it would stay taken for the rest of the stream.
      if (self && self->slot_granted(kind)) return;
      if (auto slots = weak_slots.lock()) slots->give_back();
    });
  });
  // A tail connection in line leaves the phase alone, because the main connection goes on
  // streaming meanwhile.
  if (kind == ConnKind::Follow) {
    phase_ = Phase::Queued;
    ctx_->load_status->queued(slot_);
  }
  return false;
}

bool ContainerWorker::slot_granted(ConnKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  // The grant arrives by a posted call. Meanwhile the worker may have ended or left the line, and
  // false sends the slot on to the next one.
  if (!slot_ticket_[k] || phase_ == Phase::Ended) return false;
  if (kind == ConnKind::Tail && !tail_from_) return false;
  slot_ticket_[k].reset();
  slot_held_[k] = true;
  if (kind == ConnKind::Follow) {
    connect_follow();
  } else {
    connect_tail();
  }
  return true;
}

// Covers both states: in line, or holding a slot. If the grant is already on its way, leave()
// finds nothing, and the posted callback returns the slot since the ticket is gone. Calling it
// twice does no harm, as the exchange clears each mark first.
void ContainerWorker::release_slot(ConnKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  if (slot_ticket_[k]) ctx_->slots->leave(*std::exchange(slot_ticket_[k], std::nullopt));
  if (std::exchange(slot_held_[k], false)) ctx_->slots->give_back();
}

// Second half of connecting, run once the request is ready.
void ContainerWorker::start_transfer(ConnKind kind, std::uint64_t serial,
                                     Result<HttpRequest> request) {
  Conn& c = conn(kind);
  // The worker may have ended or begun another connection since it asked for this request.
  if (phase_ == Phase::Ended || !c.active || c.serial != serial) return;
  if (ctx_->stop_signal->is_set()) {
    on_stop();
    return;
  }
  if (!request) {
    // The tail has no retry of its own. tail_from_ stays set, so the next main connection answered
    // with 200 tries it again.
    if (kind == ConnKind::Tail) {
      drop_conn(tail_);
      release_slot(ConnKind::Tail);
      return;
    }
    // The main connection keeps its slot while it backs off.
    drop_conn(follow_);
    retry(bounded_text(request.error().message, kMaxReasonBytes));
    return;
  }
  // Each connection holds a descriptor for as long as the stream runs: keep
  // the last few for the diagnostic log and for saving the settings.
  if (!descriptors_to_spare()) {
    LOG_ERROR(kContainerWorkerLog,
              "Failed to load stream for pod/container {}/{}: too few file descriptors left "
              "(limit {}, {} kept in reserve)",
              source_->pod, source_->container, current_descriptor_limit(), kDescriptorReserve);
    if (kind == ConnKind::Tail) {
      drop_conn(tail_);
      release_slot(ConnKind::Tail);
      return;
    }
    end_with(ContainerLoad::State::Failed, "too few file descriptors left");
    return;
  }
  // A container may stay silent for hours; an idle timeout would end its
  // connection for nothing.
  request->idle_timeout.reset();
  c.transfer = ctx_->transport->start(
      std::move(*request), std::make_shared<WorkerConnection>(shared_from_this(), kind, serial));
  c.have_transfer = true;
}

void ContainerWorker::conn_response(ConnKind kind, std::uint64_t serial, long status) {
  Conn& c = conn(kind);
  if (!c.active || c.serial != serial || phase_ == Phase::Ended) return;
  // Set for every status. finish_follow uses it to tell a refusal by the server, which has a
  // status to judge, from a connection that got no answer.
  c.answered = true;
  c.status = status;
  if (kind != ConnKind::Follow || status != 200) return;
  phase_ = Phase::Streaming;
  // Changed on a 200 alone, so it names the instance whose log was really opened; follow_path and
  // on_status compare later ids with it.
  last_instance_ = c.instance;
  // A working connection earns the next 401 a retry again.
  last_was_unauthorized_ = false;
  ctx_->load_status->streaming(slot_);
  // The answer counts as the first byte: a container with no history at all
  // has caught up once it stays quiet.
  ctx_->load_status->data(slot_, std::chrono::steady_clock::now());
  if (quiet_logging()) {
    LOG_DEBUG(kContainerWorkerLog, "Starting stream for pod/container: {}/{}", source_->pod,
              source_->container);
  } else {
    LOG_INFO(kContainerWorkerLog, "Starting stream for pod/container: {}/{}", source_->pod,
             source_->container);
  }
  // After a cut the previous instance is read once the main connection is back. Setting tail_from_
  // alone opens nothing.
  if (tail_from_ && !tail_.active) connect_tail();
}

void ContainerWorker::conn_header(ConnKind kind, std::uint64_t serial, std::string_view name,
                                  std::string_view value) {
  Conn& c = conn(kind);
  if (!c.active || c.serial != serial) return;
  if (iequals_ascii(name, "Retry-After")) c.retry_after = bounded_text(value, 64);
  // The date is kept with the steady clock's reading at its arrival, so that server_now_nanos can
  // carry it forward.
  if (iequals_ascii(name, "Date"))
    if (auto nanos = parse_http_date_nanos(value))
      server_date_ = ServerDate{*nanos, ctx_->steady_now()};
}

// The server's time now, as far as known: a Date of 12:00:00 that arrived 30 steady seconds ago
// gives 12:00:30. Changes to this machine's wall clock have no influence.
std::optional<std::int64_t> ContainerWorker::server_now_nanos() const {
  if (!server_date_) return std::nullopt;
  return server_date_->nanos +
         std::chrono::duration_cast<std::chrono::nanoseconds>(ctx_->steady_now() - server_date_->at)
             .count();
}

// The point's last_nanos must be set. A line may be stamped ahead of the server: with a last line
// at 12:00:02 and a cut at 12:00:00, the request starts at 12:00:00 so that lines written in
// between are not missed. Those sent twice are dropped by ResumeFilter.
std::string ContainerWorker::resume_since(const ResumePoint& point) const {
  std::int64_t since = *point.last_nanos;
  if (clock_at_cut_) since = std::min(since, *clock_at_cut_);
  return since_time_text(since);
}

bool ContainerWorker::conn_data(ConnKind kind, std::uint64_t serial, std::string_view chunk) {
  Conn& c = conn(kind);
  // True accepts the chunk and lets it go; false would make the engine hold on to data for a
  // connection that no longer counts.
  if (!c.active || c.serial != serial || phase_ == Phase::Ended) return true;
  if (c.status != 200) {
    // An error body is kept for its message up to the limit; the rest is read and dropped.
    if (c.error_body.size() < kMaxErrorBody)
      c.error_body.append(chunk.substr(0, kMaxErrorBody - c.error_body.size()));
    return true;
  }
  if (waiting_room_) {
    // Tells pump which transfers to resume once there is room again.
    c.paused = true;
    return false;  // the engine keeps the chunk until resume()
  }
  if (kind == ConnKind::Follow) ctx_->load_status->data(slot_, std::chrono::steady_clock::now());
  c.lines.append(chunk);
  pump();
  return true;
}

// Stores the outcome without acting on it, since lines may still sit in the buffer. pump finishes
// the connection when they are sent; during a wait, continue_after_wait gets there later.
void ContainerWorker::conn_complete(ConnKind kind, std::uint64_t serial, Result<long> outcome) {
  Conn& c = conn(kind);
  if (!c.active || c.serial != serial || phase_ == Phase::Ended) return;
  c.have_transfer = false;
  c.outcome = std::move(outcome);
  if (!waiting_room_) pump();
}

// Sends the buffered lines of one connection. True means the buffer has no further line to give,
// false that the worker now waits and the caller must stop too. A line stays at the front until
// the channel has taken it, so a full channel loses nothing.
bool ContainerWorker::pump_conn(Conn& c, ConnKind kind) {
  while (!waiting_room_) {
    const auto next = c.lines.front();
    if (!next) break;
    const std::string_view raw = next->bytes;
    const std::optional<std::int64_t> nanos = line_timestamp(raw);
    const std::uint64_t hash = line_hash(raw);
    if (!c.filter.is_new(nanos, hash)) {
      c.lines.pop();  // stored before the connection was resumed
      continue;
    }
    std::string line = utf8_lossy(raw);
    if (next->cut_bytes > 0) line += line_cut_marker(next->cut_bytes);
    WorkerMsg msg{LineMsg{source_, std::move(line)}};
    switch (ctx_->channel->try_send(msg, kWorkerSendLimit)) {
      case WorkerChannel::TrySend::Full:
        wait_for_room();
        return false;
      case WorkerChannel::TrySend::Closed:
        LOG_ERROR(kContainerWorkerLog, "Could not send data: {}",
                  "receiving side of the channel is closed");
        break;
      case WorkerChannel::TrySend::Sent:
        break;
    }
    if (next->cut_bytes > 0) {
      LOG_WARN(kContainerWorkerLog, "Cut a line of pod/container {}/{}: {} bytes over {} dropped",
               source_->pod, source_->container, next->cut_bytes, kMaxLineBytes);
    }
    if (kind == ConnKind::Follow && !caught_up_)
      caught_up_ = ctx_->load_status->line(slot_, raw, ctx_->now_nanos());
    c.lines.pop();
    if (nanos) {
      // Date has whole seconds, and nodes' clocks stray a little from the server's.
      const auto server_now = server_now_nanos();
      // Lines stamped more than three seconds past the server's time count as ahead. Without a
      // known server time the limit is the largest value, so no line does.
      resume_.note(*nanos, hash,
                   server_now ? *server_now + std::chrono::nanoseconds(kServerClockSlack).count()
                              : std::numeric_limits<std::int64_t>::max());
    }
    c.new_lines = true;
    // A delivered line ends the run of failures, not the 200 itself: a server that accepts and
    // cuts at once would otherwise be asked again with the shortest delay.
    if (kind == ConnKind::Follow && backoff_.attempt() > 0) {
      LOG_INFO(kContainerWorkerLog, "Reconnected pod/container {}/{} after {} attempts",
               source_->pod, source_->container, backoff_.attempt());
      backoff_.reset();
    }
    // Checked after the line was popped and noted, so the pause can neither repeat nor lose it.
    if (ctx_->channel->size() > kQueueFullThreshold) {
      LOG_TRACE(kContainerWorkerLog, "Queue is running full, waiting..");
      pause_for(ctx_->queue_full_pause);
      return false;
    }
  }
  return true;
}

// Moves lines on and finishes connections that are done. It runs after new data, after a
// transfer's end and after a wait.
void ContainerWorker::pump() {
  if (waiting_room_ || phase_ == Phase::Ended) return;
  // The tail goes first: lines of the previous instance that are already buffered reach the tab
  // before those of the new one.
  if (tail_.active && !pump_conn(tail_, ConnKind::Tail)) return;
  if (follow_.active && !pump_conn(follow_, ConnKind::Follow)) return;
  // Everything waiting was sent: paused transfers go on, ended ones finish.
  for (Conn* c : {&tail_, &follow_}) {
    if (c->active && c->paused && c->have_transfer) {
      c->paused = false;
      ctx_->transport->resume(c->transfer);
    }
  }
  // An outcome counts once the buffer is empty. Finishing earlier would let drop_conn clear lines
  // not yet sent.
  if (tail_.active && tail_.outcome && tail_.lines.empty()) finish_tail();
  if (follow_.active && follow_.outcome && follow_.lines.empty()) finish_follow();
}

void ContainerWorker::wait_for_room() {
  waiting_room_ = true;
  ctx_->load_status->waiting_for_room(slot_, true);
  // Held strongly: lines may wait here after their transfer ended. The
  // channel lets go of it when there is room or when it closes.
  std::shared_ptr<StreamTransport> transport = ctx_->transport;
  // The callback just posts, so pump does not run inside the channel's own call.
  ctx_->channel->notify_when_room(kWorkerSendLimit, [self = shared_from_this(), transport] {
    transport->post([self] { self->continue_after_wait(); });
  });
}

// Sets the same flag as wait_for_room but ends by timer: the channel is above the threshold though
// it may still take lines, so there is no lack of room to be told about.
void ContainerWorker::pause_for(std::chrono::steady_clock::duration delay) {
  waiting_room_ = true;
  ctx_->load_status->waiting_for_room(slot_, true);
  pause_timer_ = ctx_->transport->post_after(
      delay, [self = shared_from_this()] { self->continue_after_wait(); });
  have_pause_timer_ = true;
}

void ContainerWorker::continue_after_wait() {
  have_pause_timer_ = false;
  // drop_all clears the flag, so a callback that comes after the end does nothing.
  if (!waiting_room_ || phase_ == Phase::Ended) return;
  waiting_room_ = false;
  ctx_->load_status->waiting_for_room(slot_, false);
  // The silence was on this side, not the container's, so the quiet time starts anew.
  ctx_->load_status->data(slot_, std::chrono::steady_clock::now());
  pump();
}

void ContainerWorker::finish_tail() {
  const bool answered = tail_.answered;
  const long status = tail_.status;
  const bool ok = tail_.outcome && *tail_.outcome;
  // Clears the fields copied above; the log line and the decision below depend on the copies.
  drop_conn(tail_);
  release_slot(ConnKind::Tail);
  // Unanswered: asked again after the next reconnection.
  if (answered) tail_from_.reset();
  LOG_DEBUG(kContainerWorkerLog, "Read the previous instance of pod/container {}/{}: {}",
            source_->pod, source_->container,
            ok ? fmt::format("HTTP {}", status) : std::string("failed"));
}

// Decides what follows the end of the main connection, from the answer, the way it ended and the
// latest status of the container. What is needed from follow_ is taken out first, because
// drop_conn clears it.
void ContainerWorker::finish_follow() {
  const Result<long> outcome = std::move(*follow_.outcome);
  const bool answered = follow_.answered;
  const long status = follow_.status;
  const std::string body = std::move(follow_.error_body);
  const auto retry_after = follow_.retry_after;
  // A connection that brought a line or lasted long enough may be reopened at once. Any other goes
  // through the back-off, which prevents a tight loop with a server that keeps closing.
  const bool productive =
      follow_.new_lines || ctx_->steady_now() - follow_.started >= ctx_->timings.short_connection;
  const std::string instance = follow_.instance;
  // Taken before reconnecting, as the next answer's Date replaces the one it is worked out from.
  clock_at_cut_ = server_now_nanos();
  drop_conn(follow_);
  if (ctx_->stop_signal->is_set()) {
    on_stop();
    return;
  }
  if (!answered) {
    // Refused, reset, TLS: the server or the way to it may come back.
    retry(bounded_text(outcome ? std::string("no answer") : outcome.error().message,
                       kMaxReasonBytes));
    return;
  }
  if (status == 200) {
    if (quiet_logging()) {
      LOG_DEBUG(kContainerWorkerLog, "Closing stream for pod/container: {}/{}", source_->pod,
                source_->container);
    } else {
      LOG_INFO(kContainerWorkerLog, "Closing stream for pod/container: {}/{}", source_->pod,
               source_->container);
    }
    if (!outcome) {
      // Cut before its end: if the container restarted meanwhile, the lines
      // it wrote after the cut are in its previous instance.
      if (from_ != ReadFrom::Previous) tail_from_ = resume_;
      retry(bounded_text("connection lost: " + outcome.error().message, kMaxReasonBytes));
      return;
    }
    if (from_ == ReadFrom::Previous) {
      end_with(ContainerLoad::State::Ended, "previous instance read");
      return;
    }
    // Comes before the status check: the last status known may still say Running for a pod that is
    // gone.
    if (pod_deleted_) {
      end_with(ContainerLoad::State::Ended, "pod deleted");
      return;
    }
    if (status_) {
      using State = ContainerStatusInfo::State;
      const ContainerStatusInfo& s = *status_;
      // An unknown id on either side does not count as a restart.
      const bool other_instance =
          !instance.empty() && !s.container_id.empty() && s.container_id != instance;
      // The container has already restarted, so its new log is opened without any delay.
      if (s.state == State::Running && other_instance) {
        backoff_.reset();
        connect_follow();
        return;
      }
      if (s.state == State::Terminated && !will_restart_) {
        // Another instance ran and ended while this one was read. The reconnection records the new
        // id, so when that log ends the ids match and the worker ends too.
        if (other_instance) {
          connect_follow();  // the last instance's log, then the end
          return;
        }
        end_with(ContainerLoad::State::Ended, terminated_text(s));
        return;
      }
      // Terminated gets this far only when a restart is expected.
      if (s.state == State::Waiting || s.state == State::Terminated) {
        wait_for_start(waiting_text(s));
        return;
      }
    }
    // Running as far as anyone knows: the server closed the connection.
    if (productive) {
      backoff_.reset();
      connect_follow();
    } else {
      retry("the log ended as soon as it was opened");
    }
    return;
  }
  if (status == 204) {
    wait_for_start("not scheduled yet");
    return;
  }
  on_error_answer(status, body, retry_after);
}

// Sorts error answers into those that may pass, those that mean waiting, and final ones. A status
// no case returns for ends the worker as failed.
void ContainerWorker::on_error_answer(long status, const std::string& body,
                                      const std::optional<std::string>& retry_after) {
  const ApiError error = decode_api_error(HttpResponse{status, "application/json", body});
  const std::string message = bounded_text(error.message, kMaxReasonBytes);
  const std::string reason = fmt::format("{} (HTTP {})", message, status);
  if (status == 429 || status == 408 || status >= 500) {
    // Retry-After sets a lower bound for the delay, itself capped by max_retry_after; a longer
    // back-off still wins.
    std::chrono::steady_clock::duration at_least{};
    if (retry_after)
      if (auto seconds = retry_after_seconds(*retry_after))
        at_least =
            std::min<std::chrono::steady_clock::duration>(*seconds, ctx_->timings.max_retry_after);
    retry(reason, at_least);
    return;
  }
  if (status == 401) {
    // A credential plugin may hand out a fresh token: once.
    ctx_->client->on_unauthorized();
    // The first 401 is retried; another one before any 200 falls through to the end and fails.
    if (!std::exchange(last_was_unauthorized_, true)) {
      retry(reason);
      return;
    }
  }
  if (status == 404) {
    // Remembers that a 404 ended the worker, so that on_pod_deleted can still replace the reason
    // if the deletion is reported later.
    ended_not_found_ = !pod_deleted_ && phase_ != Phase::Ended;
    end_with(ContainerLoad::State::Ended, pod_deleted_ ? std::string("pod deleted") : reason);
    return;
  }
  // The status is the same for a container that has not started and one that has ended, so the
  // message text decides. For the previous instance there is nothing to wait for, and a 400 fails.
  if (status == 400 && from_ != ReadFrom::Previous) {
    if (message.find(" is waiting to start") != std::string::npos ||
        message.find(" is not available") != std::string::npos) {
      wait_for_start(message);
      return;
    }
    if (message.find(" is terminated") != std::string::npos) {
      end_with(ContainerLoad::State::Ended, message);
      return;
    }
  }
  end_with(ContainerLoad::State::Failed, reason);
}

// Plans the next try. `first` is read before next(), which counts the attempt. With an initial
// delay of 1 s the first wait is between 0.5 and 1 s, and a Retry-After of 5 s makes it 5 s. Just
// the first failure of a run is a warning, which keeps a long outage from filling the log.
void ContainerWorker::retry(std::string reason, std::chrono::steady_clock::duration at_least) {
  const bool first = backoff_.attempt() == 0;
  const auto delay = std::max(backoff_.next(), at_least);
  if (first) {
    episode_reason_ = reason;
    LOG_WARN(kContainerWorkerLog, "Reconnecting pod/container {}/{}: {}", source_->pod,
             source_->container, reason);
  } else {
    LOG_DEBUG(kContainerWorkerLog, "Reconnecting pod/container {}/{} (attempt {}): {}",
              source_->pod, source_->container, backoff_.attempt(), reason);
  }
  phase_ = Phase::Backoff;
  ctx_->load_status->reconnecting(slot_, backoff_.attempt(), reason);
  set_timer(delay);
}

// Called again after every fruitless recheck, so the message is logged only on entering the phase.
// The timer finds a started container even when no status update comes.
void ContainerWorker::wait_for_start(std::string reason) {
  if (phase_ != Phase::Waiting) {
    LOG_INFO(kContainerWorkerLog, "Pod/container {}/{} waits: {}", source_->pod, source_->container,
             reason);
  }
  phase_ = Phase::Waiting;
  // Nothing to read until the container runs: another container may stream.
  release_slot(ConnKind::Follow);
  ctx_->load_status->waiting(slot_, reason);
  set_timer(ctx_->timings.waiting_recheck);
}

// There is one timer for back-off and waiting alike, so a new one replaces the old.
void ContainerWorker::set_timer(std::chrono::steady_clock::duration delay) {
  if (have_timer_) ctx_->transport->cancel_timer(timer_);
  timer_ = ctx_->transport->post_after(delay, [self = shared_from_this()] {
    // Cleared first, so connect_follow does not cancel a timer that has already fired.
    self->have_timer_ = false;
    self->connect_follow();
  });
  have_timer_ = true;
}

// Keeps the newest status in every phase, but acts on it just in Waiting and Backoff, where it can
// cut the delay short. While a connection is open the status is merely stored, and finish_follow
// reads it once the log has ended.
void ContainerWorker::on_status(const ContainerStatusInfo& status, bool will_restart) {
  status_ = status;
  will_restart_ = will_restart;
  using State = ContainerStatusInfo::State;
  if (phase_ == Phase::Waiting) {
    if (container_started(status)) {
      // Also for a container that has already ended: its log is still there to be read.
      connect_follow();
    } else if (status.state == State::Terminated && !will_restart) {
      end_with(ContainerLoad::State::Ended, terminated_text(status));
    } else {
      ctx_->load_status->waiting(slot_, waiting_text(status));
    }
  } else if (phase_ == Phase::Backoff) {
    // A new instance will not have the fault of the old one's connection.
    if (status.state == State::Running && !last_instance_.empty() && !status.container_id.empty() &&
        status.container_id != last_instance_)
      connect_follow();
  }
}

void ContainerWorker::on_pod_deleted() {
  pod_deleted_ = true;
  // The 404 came before the news of the deletion. The worker stays ended and only the shown reason
  // changes, once.
  if (std::exchange(ended_not_found_, false)) {
    ctx_->load_status->ended(slot_, "pod deleted");
    return;
  }
  // A connection still open reads to the end of the log first.
  if (phase_ == Phase::Idle || phase_ == Phase::Queued || phase_ == Phase::Waiting ||
      phase_ == Phase::Backoff)
    end_with(ContainerLoad::State::Ended, "pod deleted");
}

// Ends the worker for good and reports why. The first end counts; later calls return at once.
void ContainerWorker::end_with(ContainerLoad::State state, std::string reason) {
  if (phase_ == Phase::Ended) return;
  drop_all();
  phase_ = Phase::Ended;
  if (state == ContainerLoad::State::Failed) {
    LOG_ERROR(kContainerWorkerLog, "Stream of pod/container {}/{} failed: {}", source_->pod,
              source_->container, reason);
    ctx_->load_status->failed(slot_, reason);
  } else {
    LOG_INFO(kContainerWorkerLog, "Stream of pod/container {}/{} ended: {}", source_->pod,
             source_->container, reason);
    ctx_->load_status->ended(slot_, reason);
  }
  // Clearing the mark below keeps the destructor from unsubscribing a second time.
  if (subscribed_) ctx_->stop_signal->unsubscribe(stop_listener_);
  subscribed_ = false;
}

// Ends the worker without reporting a state, unlike end_with. The listener and the is_set() checks
// can both lead here for the same stop, so a second call must do nothing.
void ContainerWorker::on_stop() {
  if (phase_ == Phase::Ended) return;
  if (phase_ == Phase::Streaming)
    LOG_INFO(kContainerWorkerLog, "Closing stream for pod/container: {}/{}", source_->pod,
             source_->container);
  drop_all();
  phase_ = Phase::Ended;
  if (subscribed_) ctx_->stop_signal->unsubscribe(stop_listener_);
  subscribed_ = false;
}

// Cancels the transfer and empties the connection for its next use. The slot is kept, so a
// reconnection need not queue again; whoever is done with it calls release_slot. Serial, start
// time, filter and instance stay until the next connect sets them.
void ContainerWorker::drop_conn(Conn& c) {
  if (c.have_transfer) ctx_->transport->cancel(c.transfer);
  c.have_transfer = false;
  c.active = false;
  c.answered = false;
  c.status = 0;
  c.error_body.clear();
  c.retry_after.reset();
  c.lines.clear();
  c.paused = false;
  c.outcome.reset();
  c.new_lines = false;
}

// Lets go of everything the worker holds: transfers, slots, places in line and timers. The timers'
// callbacks own the worker, so cancelling them also lets it be destroyed sooner.
void ContainerWorker::drop_all() {
  drop_conn(follow_);
  drop_conn(tail_);
  release_slot(ConnKind::Follow);
  release_slot(ConnKind::Tail);
  if (have_timer_) ctx_->transport->cancel_timer(timer_);
  have_timer_ = false;
  if (have_pause_timer_) ctx_->transport->cancel_timer(pause_timer_);
  have_pause_timer_ = false;
  waiting_room_ = false;
}

}  // namespace tarnwick
