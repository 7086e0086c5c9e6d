/*
 * Runs the loop of list, watch and retry for one path and feeds the answers to a Kind. A good list
 * gives the version that the watch starts from, and watch lines move that version forward. Each
 * way a transfer can fail ends in retry or relist_now, which pick between a new list and a new
 * watch and apply the back-off. Callbacks carry the serial of the transfer they belong to and do
 * nothing once it differs from serial_, so an answer from a dropped transfer cannot change the
 * state.
 */
#include "kube/resource_watch.h"

#include <fmt/format.h>

#include <random>

#include "kube/kube_api.h"
#include "kube/names.h"
#include "platform/diagnostic_log.h"

namespace tarnwick {

namespace {

constexpr const char* kResourceWatchLog = "tarnwick::kube_svc";

// Passes a watch transfer's callbacks on with its serial. The weak pointer lets the ResourceWatch
// go away while the transport still holds this handler.
class ResourceWatchConnection final : public HttpStreamHandler {
 public:
  ResourceWatchConnection(std::weak_ptr<ResourceWatch> watch, std::uint64_t serial)
      : watch_(std::move(watch)), serial_(serial) {}
  void on_response(long status, std::string_view) override {
    if (auto w = watch_.lock()) w->watch_response(serial_, status);
  }
  bool on_data(std::string_view chunk) override {
    auto w = watch_.lock();
    return w ? w->watch_data(serial_, chunk) : true;
  }
  void on_complete(Result<long> outcome) override {
    if (auto w = watch_.lock()) w->watch_complete(serial_, std::move(outcome));
  }

 private:
  std::weak_ptr<ResourceWatch> watch_;
  std::uint64_t serial_;
};

std::string watch_error_text(long status, const std::string& body) {
  const ApiError error = decode_api_error(HttpResponse{status, "application/json", body});
  return bounded_text(fmt::format("{} (HTTP {})", error.message, status), kMaxReasonBytes);
}

}  // namespace

ResourceWatch::ResourceWatch(std::shared_ptr<const StreamContext> ctx, std::string what,
                             std::string ns, std::string path, std::weak_ptr<Kind> kind)
    : ctx_(std::move(ctx)),
      what_(std::move(what)),
      ns_(std::move(ns)),
      path_(std::move(path)),
      kind_(std::move(kind)),
      backoff_(ctx_->timings.backoff_initial, ctx_->timings.backoff_max,
               ctx_->jitter_seed(std::hash<std::string>{}(path_))) {}

void ResourceWatch::begin() {
  list();
}

void ResourceWatch::stop() {
  stopped_ = true;
  drop_transfer();
  if (have_timer_) ctx_->transport->cancel_timer(timer_);
  have_timer_ = false;
}

// Clears what belongs to one transfer, so that half a line or an error body from the old one does
// not run into the next. resource_version_ stays, since the next watch goes on from it.
void ResourceWatch::drop_transfer() {
  ++serial_;  // whatever is still under way answers no more
  if (have_transfer_) ctx_->transport->cancel(transfer_);
  have_transfer_ = false;
  lines_.clear();
  error_body_.clear();
  status_ = 0;
  watching_since_.reset();
}

// Has to run before drop_transfer, which clears the start time. A watch that was not answered 200
// has no start time and ends no episode.
bool ResourceWatch::end_episode_if_healthy() {
  if (!watching_since_ || ctx_->steady_now() - *watching_since_ < ctx_->timings.short_connection)
    return false;
  backoff_.reset();
  return true;
}

void ResourceWatch::report(const std::string& reason, long status) {
  // The Kind hears of changes only: a reason that repeats on each attempt is told once, and the
  // empty reason is passed on only after a trouble.
  if (reason == trouble_) return;
  trouble_ = reason;
  if (auto k = kind_.lock()) k->trouble(reason, status);
}

void ResourceWatch::list() {
  if (stopped_) return;
  drop_transfer();
  // Taken after drop_transfer has raised it. If stop() or another transfer comes before the
  // request is ready, the numbers differ and nothing is started.
  const std::uint64_t serial = serial_;
  std::weak_ptr<ResourceWatch> weak = weak_from_this();
  make_request_then(ctx_, path_, [weak, serial](Result<HttpRequest> request) {
    auto self = weak.lock();
    if (!self || self->stopped_ || serial != self->serial_) return;
    if (!request) {
      self->retry(request.error().message, true);
      return;
    }
    request->idle_timeout.reset();
    std::weak_ptr<ResourceWatch> again = self;
    self->transfer_ = self->ctx_->transport->start(
        std::move(*request),
        std::make_shared<BodyCollector>(
            self->ctx_->max_list_bytes, [again, serial](long status, Result<std::string> body,
                                                        std::optional<std::string> retry_after) {
              if (auto w = again.lock())
                w->on_list(serial, status, std::move(body), std::move(retry_after));
            }));
    self->have_transfer_ = true;
  });
}

void ResourceWatch::on_list(std::uint64_t serial, long status, Result<std::string> body,
                            std::optional<std::string> retry_after) {
  if (stopped_ || serial != serial_) return;
  have_transfer_ = false;
  if (!body) {
    retry(body.error().message, true);
    return;
  }
  if (status != 200) {
    std::chrono::steady_clock::duration at_least{};
    if (retry_after)
      if (auto s = retry_after_seconds(*retry_after))
        at_least = std::min<std::chrono::steady_clock::duration>(*s, ctx_->timings.max_retry_after);
    retry(watch_error_text(status, *body), true, at_least, status);
    return;
  }
  auto kind = kind_.lock();
  if (!kind) return;
  auto version = kind->take_list(*body);
  // take_list hands items on to other code, which may have called stop() meanwhile.
  if (stopped_) return;
  if (!version) {
    retry(version.error().message, true);
    return;
  }
  resource_version_ = std::move(*version);
  // The trouble ends here but the back-off does not: if lists work and the watches after them keep
  // failing, the waits still grow.
  report("", 0);
  watch();
}

void ResourceWatch::watch() {
  if (stopped_) return;
  drop_transfer();
  // Servers end a watch after some minutes anyway; a random length keeps many
  // clients from coming back at once.
  static thread_local std::mt19937 random(std::random_device{}());
  const int timeout = std::uniform_int_distribution<int>(300, 600)(random);
  const std::uint64_t serial = serial_;
  std::weak_ptr<ResourceWatch> weak = weak_from_this();
  make_request_then(ctx_,
                    fmt::format("{}?watch=1&resourceVersion={}&allowWatchBookmarks=true&"
                                "timeoutSeconds={}",
                                path_, percent_encode(resource_version_), timeout),
                    [weak, serial](Result<HttpRequest> request) {
                      if (auto self = weak.lock()) self->start_watch(serial, std::move(request));
                    });
}

void ResourceWatch::start_watch(std::uint64_t serial, Result<HttpRequest> request) {
  if (stopped_ || serial != serial_) return;
  if (!request) {
    retry(request.error().message, false);
    return;
  }
  // Bookmarks may be minutes apart: no idle timeout (keep-alive finds dead peers).
  request->idle_timeout.reset();
  transfer_ = ctx_->transport->start(
      std::move(*request), std::make_shared<ResourceWatchConnection>(weak_from_this(), serial));
  have_transfer_ = true;
}

void ResourceWatch::watch_response(std::uint64_t serial, long status) {
  if (stopped_ || serial != serial_) return;
  status_ = status;
  if (status == 200) watching_since_ = ctx_->steady_now();
}

bool ResourceWatch::watch_data(std::uint64_t serial, std::string_view chunk) {
  if (stopped_ || serial != serial_) return true;
  if (status_ != 200) {
    // The size is tested before appending and a chunk adds at most 64 KiB, so the body stays below
    // 128 KiB.
    if (error_body_.size() < 64 * 1024) error_body_.append(chunk.substr(0, 64 * 1024));
    return true;
  }
  lines_.append(chunk);
  // take_line can stop this watch or replace the transfer. Either ends the loop, so no further
  // line is taken on behalf of the old transfer.
  while (!stopped_ && serial == serial_) {
    const auto line = lines_.front();
    if (!line) break;
    if (line->cut_bytes > 0) {
      // The event cannot be read whole, and skipping it would lose a change, so a new list is
      // needed.
      retry(fmt::format("a watch event longer than {} bytes", kMaxWatchEventBytes), true);
      break;
    }
    // Popping frees the line's bytes; a copy in a reused buffer keeps a
    // storm of events from allocating one each.
    line_.assign(line->bytes);
    lines_.pop();
    take_line(line_);
    // Gives back the memory after a line that grew the buffer beyond 1 MiB; smaller buffers are
    // kept for the next line.
    if (line_.capacity() > (std::size_t{1} << 20)) std::string().swap(line_);
  }
  if (!stopped_)
    if (auto kind = kind_.lock()) kind->watch_chunk_done();
  return true;
}

void ResourceWatch::take_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto kind = kind_.lock();
  if (!kind) return;
  auto head = kind->take_watch_line(line);
  if (stopped_) return;
  if (!head) {
    retry("unreadable watch event: " + head.error().message, true);
    return;
  }
  if (head->type == WatchEventType::Error) {
    if (head->error_code == 410) {
      // The version is gone: only a new list tells what changed meanwhile.
      LOG_DEBUG(kResourceWatchLog, "{} of {} expired: {}", what_, ns_, head->error_message);
      relist_now();
    } else {
      retry(bounded_text(fmt::format("watch error: {} ({})", head->error_message, head->error_code),
                         kMaxReasonBytes),
            true);
    }
    return;
  }
  // Bookmarks move the version forward too. An empty one must not replace it, because retry would
  // then have nothing to watch from.
  if (!head->resource_version.empty()) resource_version_ = std::move(head->resource_version);
}

// Reached by a 410 as the HTTP status or inside an error event. In a fresh episode the first
// expiry lists at once and counts as an attempt; a second one, before a watch has stayed up long
// enough, finds the count above zero and waits.
void ResourceWatch::relist_now() {
  end_episode_if_healthy();
  if (backoff_.attempt() > 0) {
    retry("the watched version expired", true);
    return;
  }
  // The first expiry of an episode is what a compaction does: list at once,
  // counted, so that another one soon after waits.
  backoff_.next();
  list();
}

void ResourceWatch::watch_complete(std::uint64_t serial, Result<long> outcome) {
  if (stopped_ || serial != serial_) return;
  have_transfer_ = false;
  if (!outcome) {
    // A broken connection says nothing against the version, so the next try watches from it
    // without a new list.
    retry(bounded_text(outcome.error().message, kMaxReasonBytes), false);
    return;
  }
  if (status_ == 410) {
    relist_now();
    return;
  }
  if (status_ != 200) {
    retry(watch_error_text(status_, error_body_), true, {}, status_);
    return;
  }
  // The server ended the watch: go on from the last version seen, at once
  // after a watch that stayed up.
  if (end_episode_if_healthy()) {
    watch();
  } else {
    retry("the watch ended soon after it began", false);
  }
}

void ResourceWatch::retry(std::string reason, bool relist,
                          std::chrono::steady_clock::duration at_least, long status) {
  if (stopped_) return;
  // The order matters: the health test needs the start time that drop_transfer clears, and the
  // attempt count must be read after a possible reset but before next() raises it. A failure after
  // a long healthy watch is thus a first one again, with a warning and the initial delay.
  end_episode_if_healthy();
  drop_transfer();
  const bool first = backoff_.attempt() == 0;
  const auto delay = std::max(backoff_.next(), at_least);
  if (first) {
    LOG_WARN(kResourceWatchLog, "{} of namespace {}: {}; trying again", what_, ns_, reason);
  } else {
    LOG_DEBUG(kResourceWatchLog, "{} of namespace {} (attempt {}): {}", what_, ns_,
              backoff_.attempt(), reason);
  }
  report(reason, status);
  if (have_timer_) ctx_->transport->cancel_timer(timer_);
  std::weak_ptr<ResourceWatch> weak = weak_from_this();
  // Without a version there is nothing to watch from, so it lists even if the caller asked for a
  // watch.
  const bool again_list = relist || resource_version_.empty();
  timer_ = ctx_->transport->post_after(delay, [weak, again_list] {
    if (auto self = weak.lock()) {
      // Cleared first, so that a later stop() or retry does not cancel a timer that has already
      // fired.
      self->have_timer_ = false;
      if (again_list)
        self->list();
      else
        self->watch();
    }
  });
  have_timer_ = true;
}

}  // namespace tarnwick
