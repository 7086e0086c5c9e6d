#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "logs/log_data.h"
#include "logs/search_matcher.h"
#include "logs/search_svc.h"
#include "logs/worker_msg.h"
#include "platform/runtime.h"

namespace tarnwick {

// The single consumer of a stream's channel: matches, parses and stores lines,
// applies new searches. It is the only writer of the store, its arena and its
// lines' match bits and, apart from the GUI's removals, of the search tables.
class Collector {
 public:
  Collector(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<LogStore> store,
            SharedSearchSvc search_svc, std::function<void()> request_repaint);
  ~Collector();

  // One tick: takes at most kMaxBatch queued messages, processes them and asks
  // for one repaint. Returns false once the collector has ended.
  bool tick();
  // Ticks back to back while each takes a full batch (a backlog), asking for a
  // repaint at most every kDrainRepaintInterval and once at the end. Only one
  // drain runs at a time; a second caller returns at once. Returns false once
  // the collector has ended.
  bool drain();
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  // Processing steps, public for benchmarks and tests. process_line and
  // process_event store at once; a tick stores its lines together.
  void process_line(LineMsg& msg);
  void process_event(EventMsg& msg);
  void process_search_added(const std::shared_ptr<Search>& search);

  static constexpr auto kDrainRepaintInterval = std::chrono::milliseconds(50);
  // From this many stored lines on, a new search is tested on all cores.
  static constexpr std::size_t kParallelScanLines = 200'000;

 private:
  friend void spawn_collector(Runtime&, std::shared_ptr<Collector>,
                              std::chrono::steady_clock::duration, std::size_t);

  // Rebuilds the matcher when the active searches changed.
  void refresh_matcher();
  void take_line(LineMsg& msg);
  void take_event(EventMsg& msg);
  // Lines a source split itself (files): matched on their searched text.
  void take_lines(LinesMsg& msg);
  void keep(LineRef ref);
  // Enters the pending lines in the search tables, then in the store.
  void commit_pending();
  // Clears the bits of removed searches so their slots can be given out again.
  void release_slots();
  // Takes and processes one batch; returns the number of messages taken.
  std::size_t run_batch();

  std::shared_ptr<WorkerChannel> channel_;
  std::shared_ptr<LogStore> store_;
  SharedSearchSvc search_svc_;
  std::function<void()> request_repaint_;
  std::shared_ptr<LineArena> arena_;  // the store's
  std::optional<std::int64_t> last_key_;
  std::optional<std::int64_t> last_minute_;
  std::atomic<bool> ended_{false};
  std::vector<WorkerMsg> batch_;
  std::vector<LineRef> pending_;  // made, not yet in the store
  std::mutex drain_mu_;
  std::size_t untrimmed_ = 0;  // messages taken since the heap was last trimmed; under drain_mu_
  std::size_t unreleased_ =
      0;  // the same since the arena's unused pages went back; under drain_mu_
  bool refused_logged_ = false;
  // A drain goes on while at least this many messages are queued.
  std::size_t backlog_threshold_ = kMaxBatch;

  SearchesMatcher matcher_;
  std::optional<std::uint64_t> matcher_generation_;  // as of the last refresh_matcher
  std::string scratch_;  // a line's searched text, when it differs from its content
};

// Runs `collector` on `runtime` every `period`, the first tick at once, until
// it ends; a backlog of `backlog` queued messages starts a drain at once
// instead of waiting for the period. A source that sends few large messages
// (files) passes 1: each message is taken as soon as it is queued.
void spawn_collector(Runtime& runtime, std::shared_ptr<Collector> collector,
                     std::chrono::steady_clock::duration period = kCollectorTick,
                     std::size_t backlog = kMaxBatch);

}  // namespace tarnwick
