#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kube/backoff.h"
#include "kube/pod_info.h"
#include "kube/stream_context.h"
#include "logs/line_buffer.h"

namespace tarnwick {

// Where a container's log was read up to: the newest timestamp stored and how
// many lines of each content carry exactly that timestamp (a container can
// write the same text twice in one nanosecond). Contents are kept as hashes.
//
// A line stamped ahead of the server's clock (a node whose clock jumped) is no
// place to resume from: asking for its future would hide every line written
// until then. Such lines are kept apart, by hash, so that a resumed answer,
// which sends them again, stores them once.
struct ResumePoint {
  static constexpr std::size_t kMaxAhead = 1024;

  std::optional<std::int64_t> last_nanos;
  std::unordered_map<std::uint64_t, std::uint32_t> at_last;
  std::unordered_map<std::uint64_t, std::uint32_t> ahead;
  std::size_t ahead_lines = 0;

  // A line was stored; a stamp past `in_time_until` is ahead of the server.
  // Past kMaxAhead such lines the clock is the node's way (it runs ahead of
  // the server's for good) and the stamps count as they are.
  void note(std::int64_t nanos, std::uint64_t content_hash,
            std::int64_t in_time_until = std::numeric_limits<std::int64_t>::max());
};

// Decides, line by line, what of a resumed answer is new. The API starts up to
// a second early (sinceTime is taken to the whole second): older lines go, of
// the lines at the resume point's timestamp as many as were stored before, and
// the lines stored ahead of the server's clock once each.
class ResumeFilter {
 public:
  ResumeFilter() = default;
  explicit ResumeFilter(const ResumePoint& from);
  // `nanos` absent: a line without a timestamp, which goes with the line before it.
  bool is_new(std::optional<std::int64_t> nanos, std::uint64_t content_hash);

 private:
  bool active_ = false;
  std::optional<std::int64_t> since_;
  std::unordered_map<std::uint64_t, std::uint32_t> skip_;
  std::unordered_map<std::uint64_t, std::uint32_t> ahead_;
  bool last_new_ = false;
};

// The timestamp the kubelet put before a line, in any fraction width (older
// kubelets drop trailing zeros).
std::optional<std::int64_t> line_timestamp(std::string_view raw);
std::uint64_t line_hash(std::string_view raw);

// The container has an instance whose log can be read (running, or
// terminated with a container id).
bool container_started(const ContainerStatusInfo& status);

enum class ReadFrom : std::uint8_t {
  LookBack,   // the stream's look-back (a container loaded with the tab)
  FirstLine,  // everything the container wrote (a pod that joined)
  Previous,   // the previous, terminated instance, once
};

// One container's log, read across reconnections and restarts until the
// container ends, fails for good or the stream stops. Lives on the HTTP
// thread; nothing of it is touched elsewhere. Other containers never depend on
// it: its end is its own.
class ContainerWorker : public std::enable_shared_from_this<ContainerWorker> {
 public:
  ContainerWorker(std::shared_ptr<const StreamContext> ctx, std::string namespace_, std::string pod,
                  std::string container, ReadFrom from);
  ~ContainerWorker();

  void begin();
  // Starts waiting for the container to run instead of connecting now (a
  // joined pod's container that has not started).
  void begin_waiting(std::string_view reason);
  // The pod watch's latest word on the container.
  void on_status(const ContainerStatusInfo& status, bool will_restart);
  void on_pod_deleted();
  bool ended() const { return phase_ == Phase::Ended; }
  const LogSource* source() const { return source_; }

  enum class ConnKind : std::uint8_t { Follow, Tail };
  // From the connection's handler.
  void conn_response(ConnKind kind, std::uint64_t serial, long status);
  void conn_header(ConnKind kind, std::uint64_t serial, std::string_view name,
                   std::string_view value);
  bool conn_data(ConnKind kind, std::uint64_t serial, std::string_view chunk);
  void conn_complete(ConnKind kind, std::uint64_t serial, Result<long> outcome);

 private:
  enum class Phase : std::uint8_t { Idle, Queued, Connecting, Streaming, Backoff, Waiting, Ended };

  struct Conn {
    std::uint64_t serial = 0;
    bool active = false;
    bool have_transfer = false;
    TransferId transfer = 0;
    bool answered = false;
    long status = 0;
    std::string error_body;  // body of an error answer, bounded
    std::optional<std::string> retry_after;
    LineBuffer lines;
    ResumeFilter filter;
    bool paused = false;                  // on_data refused a chunk: the transfer needs resume()
    std::optional<Result<long>> outcome;  // the end, kept while lines still wait
    std::chrono::steady_clock::time_point started;
    bool new_lines = false;
    std::string instance;  // containerID the status named when it connected
  };
  Conn& conn(ConnKind kind) { return kind == ConnKind::Follow ? follow_ : tail_; }

  void connect_follow();
  void connect_tail();
  std::string follow_path();
  void start_transfer(ConnKind kind, std::uint64_t serial, Result<HttpRequest> request);
  void pump();
  bool pump_conn(Conn& c, ConnKind kind);
  void wait_for_room();
  void pause_for(std::chrono::steady_clock::duration delay);
  void continue_after_wait();
  void finish_follow();
  void finish_tail();
  void on_error_answer(long status, const std::string& body,
                       const std::optional<std::string>& retry_after);
  void retry(std::string reason, std::chrono::steady_clock::duration at_least = {});
  void wait_for_start(std::string reason);
  void set_timer(std::chrono::steady_clock::duration delay);
  void end_with(ContainerLoad::State state, std::string reason);
  void on_stop();
  void drop_conn(Conn& c);
  void drop_all();
  // A connection of `kind` holds one of the stream's slots; without one free
  // it waits in line (the follow connection as Queued) and comes back to
  // connect_follow / connect_tail once it has one.
  bool have_slot(ConnKind kind);
  bool slot_granted(ConnKind kind);
  // A follow slot is kept through reconnections and given back when the
  // container ends or waits to run.
  void release_slot(ConnKind kind);
  // The server's clock now, from the Date of its last answer; unknown without
  // one (ours may be far from the cluster's, and no better than no cap).
  std::optional<std::int64_t> server_now_nanos() const;
  // sinceTime of a resume from `point`: never past the server's clock at the cut.
  std::string resume_since(const ResumePoint& point) const;
  // Connection-level diagnostics at INFO, or DEBUG while reconnecting.
  bool quiet_logging() const { return backoff_.attempt() > 0; }

  std::shared_ptr<const StreamContext> ctx_;
  const std::string namespace_;
  const std::string pod_;
  const LogSource* const source_;
  const std::size_t slot_;
  const ReadFrom from_;
  StopSignal::ListenerId stop_listener_ = 0;
  bool subscribed_ = false;

  Phase phase_ = Phase::Idle;
  Conn follow_;
  Conn tail_;
  // Per ConnKind: a slot held, or the place in line for one.
  bool slot_held_[2] = {false, false};
  std::optional<ConnectionSlots::Ticket> slot_ticket_[2];
  std::uint64_t next_serial_ = 0;
  bool connected_once_ = false;
  ResumePoint resume_;
  // Set when a follow connection was cut: once reconnected, the previous
  // instance is read from here, in case the container restarted meanwhile.
  std::optional<ResumePoint> tail_from_;
  std::string last_instance_;  // containerID of the last follow connection
  struct ServerDate {
    std::int64_t nanos = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<ServerDate> server_date_;     // the Date header last seen
  std::optional<std::int64_t> clock_at_cut_;  // the server's clock when the follow ended
  Backoff backoff_;
  bool last_was_unauthorized_ = false;
  std::string episode_reason_;  // why the current run of failures started
  HttpTimerId timer_ = 0;       // reconnecting or waiting
  bool have_timer_ = false;
  HttpTimerId pause_timer_ = 0;  // the queue runs full
  bool have_pause_timer_ = false;
  bool waiting_room_ = false;  // channel full or pausing: lines wait in the buffers
  bool caught_up_ = false;
  std::optional<ContainerStatusInfo> status_;
  bool will_restart_ = true;
  bool pod_deleted_ = false;
  // Ended on a 404 before the watch told why: the deletion names it better.
  bool ended_not_found_ = false;
};

}  // namespace tarnwick
