#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kube/backoff.h"
#include "kube/pod_info.h"
#include "kube/stream_context.h"
#include "logs/line_buffer.h"

namespace tarnwick {

// A pod object is at most about 1.5 MB (the store's limit); a longer watch
// line is no pod.
inline constexpr std::size_t kMaxWatchEventBytes = std::size_t{8} << 20;

// The pods of one namespace, kept up to date with the API's list-then-watch:
// list, watch from the list's resourceVersion with bookmarks, watch again from
// the last version seen when the server ends the watch, list again when the
// version has expired (410 Gone), and back off on failures. Runs on the HTTP
// thread like any transfer.
//
// Failures come in episodes: each failure of a list or a watch waits longer
// than the one before, and the back-off starts again only once a watch has
// stayed up for the timings' short_connection. Events prove nothing: a broken
// server may send one before each failure.
class PodWatch : public std::enable_shared_from_this<PodWatch> {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // Every pod of the namespace, after the first list and after each relist.
    virtual void on_pods_listed(const std::string& ns, std::vector<PodInfo> pods) = 0;
    virtual void on_pod_event(const std::string& ns, WatchEvent event) = 0;
    // Why the watch cannot follow the namespace now; empty once it can again.
    virtual void on_watch_trouble(const std::string& ns, const std::string& reason) = 0;
  };

  PodWatch(std::shared_ptr<const StreamContext> ctx, std::string ns,
           std::weak_ptr<Listener> listener);
  void begin();
  void stop();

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
  void retry(std::string reason, bool relist, std::chrono::steady_clock::duration at_least = {});
  void relist_now();
  // A watch that stayed up long enough ends the failure episode before it;
  // true when it did.
  bool end_episode_if_healthy();
  void drop_transfer();
  void report(const std::string& reason);

  std::shared_ptr<const StreamContext> ctx_;
  const std::string ns_;
  std::weak_ptr<Listener> listener_;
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
  // Since when the watch in progress has been answered 200.
  std::optional<std::chrono::steady_clock::time_point> watching_since_;
  bool expired_ = false;  // a 410 came: the next step is a list
  std::string trouble_;   // as last reported
};

}  // namespace tarnwick
