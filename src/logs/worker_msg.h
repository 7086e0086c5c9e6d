#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "logs/channel.h"
#include "logs/log_data.h"

namespace tarnwick {

struct Search;

// Message of a stream's channel, from its container workers and its search
// service to its collector.
struct SearchAdded {
  std::shared_ptr<Search> search;
};
struct LineMsg {
  const LogSource* source;  // pod and container
  std::string line;         // raw, timestamp included, no line feed
};
struct StopMsg {};
// A lifecycle row (a pod joined, a container restarted): stored in time order
// like a line but no log line (LogData::is_event).
struct EventMsg {
  const LogSource* source;
  std::int64_t time_nanos;
  std::string text;
};
// Lines a source has split itself (a file knows its format): time and content
// are known, and the contents point into buffers that `keep` holds until the
// lines are stored.
struct PreparedLine {
  static constexpr std::uint32_t kNoBuffer = ~std::uint32_t{0};
  std::int64_t time_nanos = 0;  // the ordering key, when has_time
  const LogSource* source = nullptr;
  std::string_view content;
  // Bytes of the line right before `content` that its source read with it
  // (kubectl's time and its space, a saved line's tab).
  std::uint32_t prefix_bytes = 0;
  // The entry of LinesMsg::buffers that holds `content`, which the store may
  // then keep in place instead of copying it; kNoBuffer: copy it.
  std::uint32_t buffer = kNoBuffer;
  bool has_time = false;
  bool has_timestamp = false;         // the time is the line's own, not borrowed
  LineLevel level = LineLevel::None;  // of `content`, recognised by the source
  // The searches the line matched, when its message says at which generation.
  MatchMask matches = 0;
};
// Memory that lines may stay in once stored: `owner` keeps `bytes` alive and
// unchanged for as long as the store holds it.
struct ContentBuffer {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};
struct LinesMsg {
  std::vector<PreparedLine> lines;
  std::vector<std::shared_ptr<const void>> keep;
  std::vector<ContentBuffer> buffers;
  // When set, the lines' `matches` are those of the stream's searches as of
  // this generation of the search service (SearchesMatcher); the collector
  // takes them when its searches are the same, and matches the lines itself
  // otherwise.
  std::optional<std::uint64_t> matched_generation;
  // When set, takes `lines` back as they are once the collector is done with
  // them: the source writes over them instead of fresh pages for every message.
  std::function<void(std::vector<PreparedLine>&&)> give_back;
};
using WorkerMsg = std::variant<SearchAdded, LineMsg, StopMsg, EventMsg, LinesMsg>;

using WorkerChannel = BoundedChannel<WorkerMsg>;

// Capacity of a stream's channel; workers pause above the threshold.
inline constexpr std::size_t kChannelCapacity = 22000;
inline constexpr std::size_t kQueueFullThreshold = 20000;
// Places that workers never take, so the GUI thread's blocking sends (new
// search, stop) cannot wait on a channel filled by workers while it holds the
// search service's lock, which the collector needs to drain it.
inline constexpr std::size_t kGuiReserve = 1000;
inline constexpr std::size_t kWorkerSendLimit = kChannelCapacity - kGuiReserve;
// How often the collector takes what the workers queued.
inline constexpr auto kCollectorTick = std::chrono::milliseconds(350);
// How long a worker waits before sending again above the threshold.
inline constexpr auto kQueueFullPause = std::chrono::milliseconds(200);
inline constexpr std::size_t kMaxBatch = 5000;

}  // namespace tarnwick
