#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logs/line_level.h"
#include "logs/rw_lock.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace re2 {
class RE2;
}

namespace tarnwick {

struct Search;

// The definition of a timestamped line. The collector recognises this shape by
// hand (split_log_line); log_line_pattern() is the reference it must agree with.
inline constexpr std::string_view LOG_LINE_PATTERN =
    R"((?P<timestamp>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.\d{9}Z)\s(?P<data>.*))";

// Compiled on first use, shared by the process.
const re2::RE2& log_line_pattern();

// Pod and container of a line, shared by all its lines.
struct LogSource {
  std::string pod;
  std::string container;
};

// The one LogSource of this pod and container for the whole run. Interned
// sources are never freed, so a line holds a plain pointer (8 bytes instead of
// a shared pointer's 16); the table grows only with the containers ever followed.
const LogSource* intern_log_source(std::string_view pod, std::string_view container);

class LogData;

// Where a stream's collector puts its lines: large blocks that hold each line
// together with its content, so a line costs neither an allocation of its own
// nor a reference count. Lines live as long as the arena, which every shared
// pointer to one of its lines keeps alive (aliasing). One writer at a time.
class LineArena {
 public:
  LineArena() = default;
  LineArena(const LineArena&) = delete;
  LineArena& operator=(const LineArena&) = delete;
  ~LineArena();
  // Bytes of the arena's blocks, for memory figures.
  std::size_t reserved_bytes() const { return reserved_; }

 private:
  friend class LogData;
  void* allocate(std::size_t bytes);

  struct Block {
    char* data;
    std::size_t used;
    std::size_t capacity;
  };
  std::vector<Block> blocks_;
  std::size_t reserved_ = 0;
};

// One parsed line. Immutable once created except for `matches`. Created in a
// single allocation together with its content (create()), or inside an arena.
class LogData {
 public:
  using MatchList = std::vector<std::weak_ptr<Search>>;

  struct Fields {
    std::optional<std::int64_t> time_nanos;
    bool has_timestamp = false;  // the line parsed; time_nanos is its own timestamp
    // Not a log line but something that happened to the source (a pod joined,
    // a container restarted): never matched, counted or saved.
    bool event = false;
    const LogSource* source = nullptr;
    std::string_view content;
    MatchList matches;  // empty: no match
  };
  // With an arena the line lives in it and shares its lifetime.
  static std::shared_ptr<LogData> create(Fields fields,
                                         const std::shared_ptr<LineArena>& arena = nullptr);

  // The ordering key: the line's own time, or for an unparsed line the key of
  // the parsed line before it in the same stream.
  std::optional<std::int64_t> time_nanos() const {
    return (flags_ & kHasTime) ? std::optional<std::int64_t>(time_nanos_) : std::nullopt;
  }
  // Absent when the line did not parse.
  std::optional<UtcTime> timestamp() const {
    if (!(flags_ & kHasTimestamp)) return std::nullopt;
    return UtcTime(std::chrono::nanoseconds(time_nanos_));
  }
  // Start of the minute of `timestamp` in whole seconds since the epoch.
  std::optional<std::int64_t> minute_key() const;
  const std::string& pod() const { return source_->pod; }
  const std::string& container() const { return source_->container; }
  const LogSource& source() const { return *source_; }
  // The content sits right behind the object, in the same allocation.
  std::string_view content() const {
    return {reinterpret_cast<const char*>(this + 1), content_len_};
  }
  // The level the line declares, recognised once when it was made.
  LineLevel level() const { return level_; }
  // A row about the source's lifecycle, not a line the source wrote.
  bool is_event() const { return (flags_ & kIsEvent) != 0; }
  // Identity of the line: derived from where the line lives, which never
  // changes and is unique among living lines, so it costs no bytes per line.
  Uuid id() const;

  // The searches that matched this line and are still alive, in the order they
  // were recorded.
  std::vector<std::shared_ptr<Search>> matches() const;
  bool has_matches() const;
  // Calls fn(const Search&) for every live matching search under the line's lock.
  template <typename F>
  void for_each_match(F&& fn) const {
    std::shared_lock lock(matches_lock_);
    if (!matches_) return;
    for (const auto& weak : matches_->view())
      if (auto s = weak.lock()) fn(*s);
  }
  // The collector records a search added later (it holds the store's write lock).
  void add_match(std::weak_ptr<Search> search);

  struct PrivateTag {};
  explicit LogData(PrivateTag) {}
  ~LogData();
  LogData(const LogData&) = delete;
  LogData& operator=(const LogData&) = delete;

 private:
  // A match list in one allocation: a header and its weak references.
  class MatchArray {
   public:
    static MatchArray* make(std::uint32_t capacity);
    static void destroy(MatchArray* a);
    std::span<std::weak_ptr<Search>> view() { return {items(), size_}; }
    std::span<const std::weak_ptr<Search>> view() const { return {items(), size_}; }
    // Returns the array to keep (a larger one when this one was full).
    MatchArray* push(std::weak_ptr<Search> s);

   private:
    std::weak_ptr<Search>* items() { return reinterpret_cast<std::weak_ptr<Search>*>(this + 1); }
    const std::weak_ptr<Search>* items() const {
      return reinterpret_cast<const std::weak_ptr<Search>*>(this + 1);
    }
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
  };

  friend class LineArena;
  static constexpr std::uint8_t kHasTime = 1;
  static constexpr std::uint8_t kHasTimestamp = 2;
  static constexpr std::uint8_t kIsEvent = 4;
  void fill(Fields& fields, char* tail);

  // 32 bytes: a million lines are a million times this plus their content.
  std::int64_t time_nanos_ = 0;
  const LogSource* source_ = nullptr;
  MatchArray* matches_ = nullptr;  // owned; guarded by matches_lock_; null: no match
  std::uint32_t content_len_ = 0;
  mutable TinyRwLock matches_lock_;
  std::uint8_t flags_ = 0;
  LineLevel level_ = LineLevel::None;
};

// Compare by time_nanos alone: absent is less than any key.
std::strong_ordering compare_log_data(const LogData& a, const LogData& b);

inline std::int64_t minute_key_of(std::int64_t time_nanos) {
  constexpr std::int64_t kMinute = 60'000'000'000;
  std::int64_t q = time_nanos / kMinute;
  if (time_nanos % kMinute < 0) --q;
  return q * 60;
}

// The timestamp and data of a raw line, exactly as LOG_LINE_PATTERN followed by
// an RFC 3339 parse would give them.
struct LineSplit {
  std::int64_t time_nanos;
  std::string_view content;
};
Result<LineSplit> split_log_line(std::string_view raw);
// The same through RE2 (reference for tests).
Result<LineSplit> split_log_line_with_pattern(std::string_view raw);
// RFC 3339 date-time with 'T' and 'Z' as the pattern fixes them, any fraction.
std::optional<std::int64_t> parse_rfc3339_utc_nanos(std::string_view text);

// Turns one raw line into a LogData; `last_key` is the stream's last key, read
// and updated.
std::shared_ptr<LogData> parse_log_line(std::string_view raw, const LogSource* source,
                                        std::optional<std::int64_t>& last_key,
                                        LogData::MatchList matches,
                                        const std::shared_ptr<LineArena>& arena = nullptr);

// The line store of a stream: ordered by time_nanos (absent first), equal keys
// in arrival order. Lines are only inserted. Lock order: the store before a
// line's matches and before the SearchSvc lock.
using LogLines = std::vector<std::shared_ptr<LogData>>;
using LogStore = RwLock<LogLines>;

// Inserts at the upper-bound position (after every line with a key <= the new
// one) and returns it. Only one thread may insert into a store.
std::size_t insert_log_data(LogStore& store, std::shared_ptr<LogData> line);

// Inserts a batch in one pass, each line where insert_log_data would have put
// it had the batch been inserted line by line (equal keys keep arrival order).
// The write lock is held for one merge of the store's tail from the batch's
// oldest position on. Empties `batch`.
void merge_log_batch(LogStore& store, std::vector<std::shared_ptr<LogData>>& batch);

}  // namespace tarnwick
