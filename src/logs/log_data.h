#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/date_time.h"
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

// A timestamped line as the kubelet writes it, as a pattern: the reference
// (for tests) that parse_kubelet_prefix, which reads it by hand, must agree with.
inline constexpr std::string_view LOG_LINE_PATTERN =
    R"(^(?P<timestamp>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?(?:Z|[+-]\d{2}:\d{2})) )"
    R"((?P<data>(?s:.*)))";

// Compiled on first use, shared by the process.
const re2::RE2& log_line_pattern();

// Where lines come from: pod and container for a Kubernetes stream; `origin`
// tells apart sources that are no container (a file's path, say) and is empty
// for containers.
struct LogSource {
  std::string pod;
  std::string container;
  std::string origin;
};

// The one LogSource of this origin, pod and container for the whole run.
// Interned sources are never freed; the table grows only with the sources ever
// read.
const LogSource* intern_log_source(std::string_view pod, std::string_view container,
                                   std::string_view origin = {});

// The searches a line matched: bit i stands for search slot i of its stream
// (SearchSlots). A stream has kSearchSlots slots.
using MatchMask = std::uint32_t;
inline constexpr unsigned kSearchSlots = 32;

// A line's handle within its arena: 4 bytes, stable for the arena's life.
// 0 is never a line.
using LineRef = std::uint32_t;
inline constexpr LineRef kNoLine = 0;

class LineArena;

// The search of each slot of a stream, so that a line can name its matches.
// A slot holds its search from the moment the collector activates it until it
// is removed; a line's bit of an empty slot means nothing (the collector clears
// such bits before it gives the slot to another search). Leaf lock: nothing is
// taken while it is held, except by `fn` of for_each (a search's style lock, on
// the GUI thread).
class SearchSlots {
 public:
  std::shared_ptr<Search> get(unsigned slot) const {
    std::shared_lock lock(mu_);
    return slot < kSearchSlots ? searches_[slot] : nullptr;
  }
  // Calls fn(const Search&) for each live search of `mask`, in slot order.
  template <typename F>
  void for_each(MatchMask mask, F&& fn) const {
    std::shared_lock lock(mu_);
    for (; mask != 0; mask &= mask - 1) {
      const auto& s = searches_[static_cast<unsigned>(__builtin_ctz(mask))];
      if (s) fn(*s);
    }
  }
  // Slots that hold a search.
  MatchMask live() const {
    std::shared_lock lock(mu_);
    MatchMask out = 0;
    for (unsigned i = 0; i < kSearchSlots; ++i)
      if (searches_[i]) out |= MatchMask{1} << i;
    return out;
  }
  void set(unsigned slot, std::shared_ptr<Search> search) {
    std::unique_lock lock(mu_);
    searches_[slot] = std::move(search);
  }

 private:
  mutable TinyRwLock mu_;
  std::array<std::shared_ptr<Search>, kSearchSlots> searches_;
};

// Content kept outside the arena: `length` bytes at `offset` of a buffer the
// arena keeps (LineArena::add_mapped_source).
struct MappedContent {
  std::uint32_t source = 0;  // what add_mapped_source returned
  std::uint64_t offset = 0;  // below 2^40
  std::uint32_t length = 0;
};

// One stored line or lifecycle row: 20 bytes plus its content, in an arena.
// Immutable once made except for its match bits, which only the stream's
// collector writes (relaxed atomics, so readers need no lock for them).
class LogData {
 public:
  struct Fields {
    std::optional<std::int64_t> time_nanos;
    bool has_timestamp = false;  // the line parsed; time_nanos is its own timestamp
    const LogSource* source = nullptr;
    std::string_view content;  // copied into the arena
    // A lifecycle row (a pod joined, a container restarted): no log line, so
    // searches never match it, it is not saved and it counts in no minute.
    bool event = false;
    // Slots of the searches that matched it.
    MatchMask matches = 0;
    // Content in a mapped source's buffer instead of `content`; the line's
    // source is the mapped source's.
    std::optional<MappedContent> mapped;
    // The level of the content when the writer knows it already (a reading
    // thread recognised it); otherwise it is recognised here.
    std::optional<LineLevel> level;
  };

  // Content beyond this is cut when a line is made.
  static constexpr std::size_t kMaxContentBytes = (std::size_t{1} << 24) - 1;

  // The ordering key: the line's own time, or for an unparsed line the key of
  // the parsed line before it in the same stream.
  std::optional<std::int64_t> time_nanos() const {
    return (word_ & kHasTime) ? std::optional<std::int64_t>(raw_time()) : std::nullopt;
  }
  // Absent when the line did not parse.
  std::optional<UtcTime> timestamp() const {
    if (!(word_ & kHasTimestamp)) return std::nullopt;
    return UtcTime(std::chrono::nanoseconds(raw_time()));
  }
  // Start of the minute of `timestamp` in whole seconds since the epoch; none
  // for lifecycle rows.
  std::optional<std::int64_t> minute_key() const;
  const LogSource& source() const;
  const std::string& pod() const { return source().pod; }
  const std::string& container() const { return source().container; }
  std::string_view content() const {
    if (!(word_ & kMapped)) [[likely]]
      return {reinterpret_cast<const char*>(this + 1), word_ & kLengthMask};
    return mapped_content();
  }
  // The level the line declares, recognised once when it was made.
  LineLevel level() const { return static_cast<LineLevel>((word_ >> kLevelShift) & 7u); }
  bool is_event() const { return (word_ & kEvent) != 0; }
  // Identity of the line: derived from where the line lives, which never
  // changes and is unique among living lines, so it costs no bytes per line.
  Uuid id() const;

  // The slots of the searches that matched the line, live or not: a cheap read
  // for indexes; SearchSlots (or for_each_match) says which are live.
  MatchMask match_mask() const { return mask_.load(std::memory_order_relaxed); }
  // The searches that matched this line and are still active, in slot order.
  std::vector<std::shared_ptr<Search>> matches() const;
  bool has_matches() const;
  // Calls fn(const Search&) for every active search that matched the line.
  template <typename F>
  void for_each_match(F&& fn) const {
    const MatchMask mask = match_mask();
    if (mask == 0) return;
    if (const SearchSlots* slots = search_slots()) slots->for_each(mask, fn);
  }
  // The arena the line lives in, and its handle there.
  const LineArena& arena() const;
  LineRef ref() const;

  LogData(const LogData&) = delete;
  LogData& operator=(const LogData&) = delete;

 private:
  friend class LineArena;
  LogData() = default;
  static constexpr std::uint32_t kLengthMask = (1u << 24) - 1;
  static constexpr std::uint32_t kHasTime = 1u << 24;
  static constexpr std::uint32_t kHasTimestamp = 1u << 25;
  static constexpr std::uint32_t kEvent = 1u << 26;
  static constexpr std::uint32_t kMapped = 1u << 27;
  static constexpr unsigned kLevelShift = 28;
  static constexpr std::uint32_t kSourceMask = (1u << 24) - 1;

  std::int64_t raw_time() const {
    std::int64_t t;
    __builtin_memcpy(&t, time_, sizeof t);
    return t;
  }
  std::string_view mapped_content() const;
  const SearchSlots* search_slots() const;
  friend void set_match_bits(const LogData& line, MatchMask bits);
  friend void clear_match_bits(const LogData& line, MatchMask bits);

  // 20 bytes, 4-aligned, so a line costs this plus its content rounded to 4.
  alignas(4) unsigned char time_[8];
  mutable std::atomic<MatchMask> mask_{0};
  std::uint32_t word_ = 0;    // content length | flags | level
  std::uint32_t source_ = 0;  // source entry | bits 32-39 of a mapped offset
  // A mapped line is followed by the low 32 bits of its offset.
};

// The match bits are written by the stream's collector only (and by tests that
// play it).
void set_match_bits(const LogData& line, MatchMask bits);
void clear_match_bits(const LogData& line, MatchMask bits);

// Where a store's lines live: 2 MiB blocks that hold each line together with
// its content, so a line costs neither an allocation of its own nor a reference
// count, and a 4-byte LineRef finds it. Lines live as long as the arena, which
// the store owns (and every list of lines over it shares).
//
// One writer at a time (the store's writer) calls add and the add_* methods.
// Readers may resolve any ref they obtained under a lock that the writer took
// after making the line (the store's or the search service's): the tables
// behind refs never move, and entries are written once before they are handed
// out.
class LineArena {
 public:
  LineArena();
  LineArena(const LineArena&) = delete;
  LineArena& operator=(const LineArena&) = delete;
  ~LineArena();

  // Makes a line; kNoLine when the arena is full (16 GiB of lines) or a mapped
  // line's bytes lie outside its buffer.
  LineRef add(const LogData::Fields& fields);
  // Registers a buffer that lines may refer to instead of copying their content
  // (the text a source read, which nothing changes): `owner` keeps it alive,
  // and the arena keeps `owner` until the arena goes. Lines of it belong to
  // `source`. A buffer may be registered again, for another source; lines
  // made before keep the entry they were made with. Returns the entry for
  // MappedContent.
  std::uint32_t add_mapped_source(const LogSource* source, std::shared_ptr<const void> owner,
                                  std::string_view buffer);
  // The stream's slot table, so lines can name their searches; set by the
  // collector before the first line.
  void set_search_slots(std::shared_ptr<const SearchSlots> slots);
  const SearchSlots* search_slots() const { return slots_.get(); }

  const LogData& line(LineRef ref) const {
    return *reinterpret_cast<const LogData*>(blocks_[ref >> kOffsetBits] +
                                             (std::size_t{ref & kOffsetMask} << 2));
  }
  const LogData* get(LineRef ref) const { return &line(ref); }

  // Hands back the pages of the block being filled that lie past its last
  // line; that block is no huge page from then on (the kernel would fill it
  // up again). For when a backlog is stored: a tab that stops growing keeps
  // only what its lines use.
  void release_unused();

  // Maps a block ahead of need and makes it resident, unless `most` are
  // ready already; true when it did. Any thread: a source whose collector is
  // behind uses the wait to do the first touch of the blocks the lines will
  // need, which on a virtual machine costs more than storing them.
  bool prepare_block(std::size_t most);
  // Unmaps the blocks prepared and not used. Any thread.
  void drop_prepared();

  // Bytes of blocks mapped, and of them used by lines.
  std::size_t reserved_bytes() const { return reserved_; }
  std::size_t used_bytes() const { return used_; }
  // Bytes of the buffers kept for lines whose content stays there, each
  // buffer counted once.
  std::size_t kept_bytes() const { return kept_; }
  // Lines refused because the arena was full.
  std::size_t refused() const { return refused_; }

  // A huge page: a block costs one page fault, not 512 (on a virtual
  // machine a fault can cost 10 us, a tenth of reading the line).
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;

 private:
  friend class LogData;
  struct SourceEntry {
    const LogSource* source = nullptr;
    const char* base = nullptr;  // mapped sources only
    std::uint64_t size = 0;
  };
  struct BlockHeader {
    const LineArena* arena;
    std::uint32_t index;
    std::uint32_t bytes;  // mapped with the block
  };
  static const BlockHeader* header_of(const void* line) {
    return reinterpret_cast<const BlockHeader*>(reinterpret_cast<std::uintptr_t>(line) &
                                                ~(std::uintptr_t{kBlockBytes} - 1));
  }
  static constexpr unsigned kOffsetBits = 19;  // 4-byte units of a block
  static constexpr LineRef kOffsetMask = (LineRef{1} << kOffsetBits) - 1;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kOffsetBits);
  static constexpr std::size_t kHeaderBytes = 16;
  static constexpr std::size_t kSourceChunk = 4096;
  static constexpr std::size_t kMaxSourceChunks = (std::size_t{1} << 24) / kSourceChunk;

  // Room for `bytes`, 4-aligned; null when full.
  char* allocate(std::size_t bytes);
  char* map_block(std::size_t bytes);
  // `bytes` (a multiple of the page) at an address aligned to a block.
  static char* map_aligned(std::size_t bytes);
  std::uint32_t source_index(const LogSource* source);
  std::uint32_t push_source(SourceEntry entry);
  const SourceEntry& source_entry(std::uint32_t index) const {
    return source_chunks_[index / kSourceChunk][index % kSourceChunk];
  }

  // Fixed tables made once and filled lazily, so a ref resolves with one
  // lookup and readers never see them move. The source chunks' table is on the
  // heap: a leak checker does not look into mappings, and would take chunks
  // of an arena still alive at exit (a reading thread winding down) for lost.
  char** blocks_ = nullptr;
  std::size_t block_count_ = 0;
  std::unique_ptr<SourceEntry*[]> source_chunks_;
  std::uint32_t source_count_ = 0;
  // The block being filled: next free byte and its end.
  char* fill_ = nullptr;
  char* fill_end_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t used_ = 0;
  std::size_t refused_ = 0;
  // Writer's state.
  std::unordered_map<const LogSource*, std::uint32_t> source_indices_;
  const LogSource* last_source_ = nullptr;
  std::uint32_t last_source_index_ = 0;
  std::vector<std::shared_ptr<const void>> owners_;
  std::unordered_set<const void*> kept_owners_;  // those of owners_
  std::size_t kept_ = 0;
  std::shared_ptr<const SearchSlots> slots_;
  std::mutex prepared_mu_;
  std::vector<char*> prepared_;  // guarded by prepared_mu_: resident, unused blocks
};

// A list of lines of one arena: the store itself, a search's matches, a
// snapshot to save. 4 bytes per line; copies share the arena and keep its lines
// alive. Indexing yields `const LogData*`.
class LogLines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = const LogData*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = const LogData*;
    const_iterator() = default;
    const_iterator(const LineArena* arena, const LineRef* at) : arena_(arena), at_(at) {}
    const LogData* operator*() const { return arena_->get(*at_); }
    const LogData* operator[](difference_type n) const { return arena_->get(at_[n]); }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return {arena_, at_++}; }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return {arena_, at_--}; }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }
    auto operator<=>(const const_iterator& o) const { return at_ <=> o.at_; }

   private:
    const LineArena* arena_ = nullptr;
    const LineRef* at_ = nullptr;
  };

  // An empty list with an arena of its own (a new store).
  LogLines();
  // An empty list over `arena`; a null arena suits a list that is filled later
  // through attach().
  explicit LogLines(std::shared_ptr<LineArena> arena) : arena_(std::move(arena)) {}
  // A new arena with these lines, in order (tests).
  LogLines(std::initializer_list<LogData::Fields> lines);

  std::size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  const LogData* operator[](std::size_t i) const { return arena_->get(refs_[i]); }
  const LogData* front() const { return (*this)[0]; }
  const LogData* back() const { return (*this)[refs_.size() - 1]; }
  const_iterator begin() const { return {arena_.get(), refs_.data()}; }
  const_iterator end() const { return {arena_.get(), refs_.data() + refs_.size()}; }
  LineRef ref(std::size_t i) const { return refs_[i]; }
  const std::vector<LineRef>& refs() const { return refs_; }
  const std::shared_ptr<LineArena>& arena() const { return arena_; }

  // ---- Writing (the owner's writer) ----
  // Gives a list made without an arena its arena; no-op when it has it.
  void attach(const std::shared_ptr<LineArena>& arena) {
    if (!arena_) arena_ = arena;
  }
  std::vector<LineRef>& mutable_refs() { return refs_; }
  // On huge pages, as a grown list is: ten million refs on small pages cost
  // ten thousand page faults as they are filled.
  void reserve(std::size_t n);
  void push_back(LineRef ref) { refs_.push_back(ref); }
  // Makes the line in the arena and appends it (tests, benchmarks, simple
  // writers); returns its ref, kNoLine (nothing appended) when refused.
  LineRef push_back(const LogData::Fields& fields);

 private:
  std::shared_ptr<LineArena> arena_;
  std::vector<LineRef> refs_;
};

// Compare by time_nanos alone: absent is less than any key.
std::strong_ordering compare_log_data(const LogData& a, const LogData& b);

inline std::int64_t minute_key_of(std::int64_t time_nanos) {
  constexpr std::int64_t kMinute = 60'000'000'000;
  std::int64_t q = time_nanos / kMinute;
  if (time_nanos % kMinute < 0) --q;
  return q * 60;
}

// The timestamp and data of a raw line (parse_kubelet_prefix), with the
// reason it has none as an error.
using LineSplit = KubeletLine;
Result<LineSplit> split_log_line(std::string_view raw);
// The same through LOG_LINE_PATTERN and an RFC 3339 parse (reference for tests).
Result<LineSplit> split_log_line_with_pattern(std::string_view raw);

// Turns one raw line into fields; `last_key` is the stream's last key, read and
// updated. The fields' content points into `raw`.
LogData::Fields parse_log_line(std::string_view raw, const LogSource* source,
                               std::optional<std::int64_t>& last_key, MatchMask matches = 0);

// The line store of a stream: ordered by time_nanos (absent first), equal keys
// in arrival order. Lines are only inserted. Lock order: the store before the
// SearchSvc lock; SearchSlots is a leaf.
using LogStore = RwLock<LogLines>;

// Keeps `line` (a line of `store`) alive beyond the store's lock: a pointer
// that shares the store's ownership.
std::shared_ptr<const LogData> keep_line(std::shared_ptr<const LogStore> store,
                                         const LogData* line);

// Inserts at the upper-bound position (after every line with a key <= the new
// one) and returns it. Only one thread may insert into a store; `ref` is a line
// of the store's arena.
std::size_t insert_log_data(LogStore& store, LineRef ref);
// Makes the line in the store's arena first.
std::size_t insert_log_data(LogStore& store, const LogData::Fields& fields);

// A copy of `refs` whose large buffer takes huge pages where it is written: a
// list of ten million lines is 40 MB, ten thousand page faults otherwise.
std::vector<LineRef> copy_refs(const std::vector<LineRef>& refs, std::size_t capacity);

// Makes resident the room the store has reserved for lines to come, from any
// thread: the writer then finds its pages there instead of faulting them in
// under the write lock (on a virtual machine a page's first touch costs more
// than what is written to it). Should the writer have moved to a bigger list
// meanwhile, the pages made resident are the old list's, and nothing else.
void prefault_reserved(const LogStore& store);

// Inserts a batch of lines of the store's arena in one pass, each where
// insert_log_data would have put it had the batch been inserted line by line
// (equal keys keep arrival order). The write lock is held for one merge of the
// store's tail from the batch's oldest position on. Empties `batch`.
void merge_log_batch(LogStore& store, std::vector<LineRef>& batch);

}  // namespace tarnwick
