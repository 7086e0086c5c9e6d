#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kube/backoff.h"
#include "kube/stream_context.h"
#include "kube/watch_head.h"
#include "logs/line_buffer.h"
#include "platform/error.h"

namespace tarnwick {

// A pod object is at most about 1.5 MB (the store's limit); a longer watch
// line is no object of ours.
inline constexpr std::size_t kMaxWatchEventBytes = std::size_t{8} << 20;

// The objects of one kind in one namespace, kept up to date with the API's
// list-then-watch: list, watch from the list's resourceVersion with
// bookmarks, watch again from the last version seen when the server ends the
// watch, list again when the version has expired (410 Gone), and back off on
// failures. Runs on the HTTP thread like any transfer. What a kind of object
// reads from the answers is its Kind's.
//
// Failures come in episodes: each failure of a list or a watch waits longer
// than the one before, and the back-off starts again only once a watch has
// stayed up for the timings' short_connection. Events prove nothing: a broken
// server may send one before each failure.
class ResourceWatch : public std::enable_shared_from_this<ResourceWatch> {
 public:
  class Kind {
   public:
    virtual ~Kind() = default;
    // A list answer (200): hands its items on and tells the list's
    // resourceVersion, or why the answer cannot be read (then it lists again).
    virtual Result<std::string> take_list(std::string_view body) = 0;
    // One line of a watch: hands an Added, Modified or Deleted object on and
    // tells what the line was.
    virtual Result<WatchHead> take_watch_line(std::string_view line) = 0;
    // After the lines of one chunk of a watch answer.
    virtual void watch_chunk_done() {}
    // Why the kind cannot be followed now, and the HTTP status when an answer
    // said so (0 otherwise); an empty reason once it can again.
    virtual void trouble(const std::string& reason, long status) = 0;
  };

  // `path`: the namespace's list ("/api/v1/namespaces/NS/pods"); `what`
  // names the watch in the diagnostic log ("Pod watch").
  ResourceWatch(std::shared_ptr<const StreamContext> ctx, std::string what, std::string ns,
                std::string path, std::weak_ptr<Kind> kind);
  void begin();
  void stop();

  const std::string& ns() const { return ns_; }

  // From the watch transfer's handler.
  void watch_response(std::uint64_t serial, long status);
  bool watch_data(std::uint64_t serial, std::string_view chunk);
  void watch_complete(std::uint64_t serial, Result<long> outcome);

 private:
  void list();
  void on_list(std::uint64_t serial, long status, Result<std::string> body,
               std::optional<std::string> retry_after);
  void watch();
  void start_watch(std::uint64_t serial, Result<HttpRequest> request);
  void take_line(std::string_view line);
  // Ends the current transfer and tries again after the back-off: a list, or
  // a watch from the last version seen.
  void retry(std::string reason, bool relist, std::chrono::steady_clock::duration at_least = {},
             long status = 0);
  void relist_now();
  // A watch that stayed up long enough ends the failure episode before it;
  // true when it did.
  bool end_episode_if_healthy();
  void drop_transfer();
  void report(const std::string& reason, long status);

  std::shared_ptr<const StreamContext> ctx_;
  const std::string what_;
  const std::string ns_;
  const std::string path_;
  std::weak_ptr<Kind> kind_;
  Backoff backoff_;
  bool stopped_ = false;
  std::uint64_t serial_ = 0;
  TransferId transfer_ = 0;
  bool have_transfer_ = false;
  HttpTimerId timer_ = 0;
  bool have_timer_ = false;
  std::string resource_version_;
  // The watch in progress.
  long status_ = 0;
  std::string error_body_;
  LineBuffer lines_{kMaxWatchEventBytes};
  std::string line_;  // the line being taken
  // Since when the watch in progress has been answered 200.
  std::optional<std::chrono::steady_clock::time_point> watching_since_;
  std::string trouble_;  // as last reported
};

}  // namespace tarnwick
