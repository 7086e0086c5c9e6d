/*
 * Small shared steps for the requests a stream makes besides its logs. A request is built on the
 * blocking pool and passed to the HTTP thread, a bounded collector gathers the answer there, and
 * its Retry-After text becomes a capped wait. The collector reports through one callback, which
 * gets the status, the header text and either the whole body or an error.
 */
#include "kube/stream_context.h"

#include <fmt/format.h>

#include <charconv>
#include <random>

#include "base/ascii.h"
#include "base/date_time.h"
#include "platform/runtime.h"

namespace tarnwick {

std::uint64_t StreamContext::jitter_seed(std::uint64_t salt) const {
  // A configured seed makes the result depend on the salt alone. Multiplying by an odd constant
  // keeps different salts different.
  if (timings.jitter_seed != 0) return timings.jitter_seed ^ (salt * 0x9e3779b97f4a7c15ull);
  static thread_local std::random_device random;
  return (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ salt;
}

void make_request_then(const std::shared_ptr<const StreamContext>& ctx, std::string path,
                       std::function<void(Result<HttpRequest>)> then) {
  // make_request may run an exec credential plugin that never answers: keep it
  // off the HTTP thread and off the workers, which exit joins.
  ctx->runtime.spawn_blocking([ctx, path = std::move(path), then = std::move(then)]() mutable {
    auto request = ctx->client->make_request(path);
    ctx->transport->post([then = std::move(then), request = std::move(request)]() mutable {
      then(std::move(request));
    });
  });
}

void BodyCollector::on_header(std::string_view name, std::string_view value) {
  if (!iequals_ascii(name, "retry-after")) return;
  retry_after_ = std::string(value.substr(0, 64));
}

bool BodyCollector::on_data(std::string_view chunk) {
  if (too_large_) return true;
  if (body_.size() + chunk.size() > max_) {
    // The flag stays set, so later chunks are dropped and on_complete reports an error instead of
    // a truncated body.
    too_large_ = true;
    body_.clear();
    body_.shrink_to_fit();
    return true;
  }
  body_.append(chunk);
  return true;
}

void BodyCollector::on_complete(Result<long> status) {
  if (!done_) return;
  auto done = std::move(done_);
  if (!status) {
    // status_ is still 0 if the transfer failed before any response arrived.
    done(status_, std::unexpected(status.error()), retry_after_);
  } else if (too_large_) {
    done(status_, make_error(fmt::format("the answer is larger than {} bytes", max_)),
         retry_after_);
  } else {
    done(status_, std::move(body_), retry_after_);
  }
}

std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value) {
  long long seconds = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The whole text must be a number: "120" gives 120, while "120s", "-5" and an empty value give
  // nothing.
  if (ec != std::errc() || ptr != value.data() + value.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(std::min<long long>(seconds, 24 * 3600));
}

std::string since_time_text(std::int64_t nanos) {
  return format_rfc3339_seconds(UtcTime(std::chrono::nanoseconds(nanos)));
}

}  // namespace tarnwick
