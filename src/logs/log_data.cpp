/*
 * Stores log lines in 2 MiB aligned memory blocks and keeps lists of 4-byte refs to them in time
 * order. parse_log_line turns raw text into fields, LineArena::add writes record and content into
 * a block and returns a ref, and insert_log_data or merge_log_batch places that ref in the store's
 * list. Reading goes the other way: a ref gives block and offset, and a line masks its own address
 * to reach the block header and through it the arena's source and search tables. One writer makes
 * lines and changes the list; it works out positions under the read lock and takes the write lock
 * only for the change. Lines are not freed singly, their blocks go with the arena.
 */
#include "logs/log_data.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>

#include <re2/re2.h>

#include "base/date_time.h"

namespace tarnwick {

// The map owns each source through a unique_ptr, so the returned address stays the same as the
// table grows, and equal names always give the same pointer. source_index relies on this when it
// looks sources up by pointer.
const LogSource* intern_log_source(std::string_view pod, std::string_view container,
                                   std::string_view origin) {
  static std::mutex mu;
  using Key = std::tuple<std::string, std::string, std::string>;
  // Allocated and never deleted, so the pointers lines hold stay valid even while other statics
  // are destroyed at exit.
  static auto* table = new std::map<Key, std::unique_ptr<LogSource>, std::less<>>();
  std::lock_guard lock(mu);
  Key key{std::string(origin), std::string(pod), std::string(container)};
  auto it = table->find(key);
  if (it == table->end()) {
    // The key is ordered origin, pod, container but LogSource is pod, container, origin, hence the
    // indices 1, 2, 0. The strings are copied here, before the key is moved into the map below.
    auto source = std::make_unique<LogSource>(
        LogSource{std::get<1>(key), std::get<2>(key), std::get<0>(key)});
    it = table->emplace(std::move(key), std::move(source)).first;
  }
  return it->second.get();
}

const re2::RE2& log_line_pattern() {
  static const re2::RE2 pattern{re2::StringPiece(LOG_LINE_PATTERN.data(), LOG_LINE_PATTERN.size())};
  return pattern;
}

// A line costs its record and content, 4-aligned: the level and the match bits
// live in the record's words, the source in an index.
static_assert(sizeof(LogData) == 20 && alignof(LogData) == 4);
// ~LineArena unmaps blocks without running a destructor per line, so a member that owns something
// would leak.
static_assert(std::is_trivially_destructible_v<LogData>);
// 2 MiB in 4-byte units is 524288 = 2^19 positions. That leaves 13 of a ref's 32 bits for the
// block index: 8192 blocks, 16 GiB when each is 2 MiB.
static_assert(LineArena::kBlockBytes / 4 == std::size_t{1} << 19,
              "a ref's offset bits span a block");

namespace {

// Lines above this get a block of their own, so a block wastes little at its end.
constexpr std::size_t kOwnBlockAbove = LineArena::kBlockBytes / 8;
// A mapped offset has 40 bits of room: 8 in the top byte of source_ and 32 in the word after the
// record.
constexpr std::uint64_t kMaxMappedOffset = std::uint64_t{1} << 40;

// Rounds up to a multiple of 4: 25 becomes 28, 28 stays 28.
std::size_t round4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// Zeroed memory that becomes resident only where it is written.
template <typename T>
T* map_table(std::size_t count) {
  void* p = ::mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<T*>(p);
}

}  // namespace

LineArena::LineArena()
    : blocks_(map_table<char*>(kMaxBlocks)),
      source_chunks_(std::make_unique<SourceEntry*[]>(kMaxSourceChunks)) {}

// Prepared blocks are not in blocks_ yet, so they are unmapped on their own. Each block's size is
// read from its header before the call that unmaps it. Chunks exist only as far as sources were
// pushed: 4097 entries mean two chunks.
LineArena::~LineArena() {
  drop_prepared();
  for (std::size_t i = 0; i < block_count_; ++i)
    ::munmap(blocks_[i], reinterpret_cast<BlockHeader*>(blocks_[i])->bytes);
  for (std::size_t c = 0; c * kSourceChunk < source_count_; ++c) delete[] source_chunks_[c];
  ::munmap(blocks_, kMaxBlocks * sizeof(char*));
}

char* LineArena::map_aligned(std::size_t bytes) {
  // Aligned to the block size, so a line finds its header (and arena) from its
  // own address; the slack around the alignment goes back at once.
  const std::size_t span = bytes + kBlockBytes;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto raw = reinterpret_cast<std::uintptr_t>(p);
  // Rounds up to the next block boundary. With a 2 MiB block and raw at 3 MiB, the span ends at 7
  // MiB and start is 4 MiB; the 1 MiB before it and the 1 MiB after 6 MiB are unmapped.
  const std::uintptr_t start = (raw + kBlockBytes - 1) & ~(std::uintptr_t{kBlockBytes} - 1);
  if (start > raw) ::munmap(p, start - raw);
  if (const std::size_t tail = raw + span - (start + bytes); tail > 0)
    ::munmap(reinterpret_cast<void*>(start + bytes), tail);
  char* block = reinterpret_cast<char*>(start);
  if (bytes == kBlockBytes) ::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

// The lock is held only to look at the list and to append to it, not while pages are mapped and
// touched. Otherwise the writer would wait in map_block for the very page faults this spares it.
bool LineArena::prepare_block(std::size_t most) {
  {
    std::lock_guard lock(prepared_mu_);
    if (prepared_.size() >= most) return false;
  }
  char* block = map_aligned(kBlockBytes);
  if (!block) return false;
  bool resident = false;
#ifdef MADV_POPULATE_WRITE
  // The call can fail even where the constant is defined, since the running kernel may not know
  // it; the loop below then touches the pages.
  resident = ::madvise(block, kBlockBytes, MADV_POPULATE_WRITE) == 0;
#endif
  if (!resident) {
    // Kernels before 5.14: a write to each page does the same.
    for (std::size_t at = 0; at < kBlockBytes; at += 4096)
      static_cast<volatile char*>(block)[at] = 0;
  }
  std::lock_guard lock(prepared_mu_);
  prepared_.push_back(block);
  return true;
}

// The list is swapped out under the lock and unmapped after it, so the writer is not held up by
// the system calls. A block map_block has already taken is no longer in the list and is left
// alone.
void LineArena::drop_prepared() {
  std::vector<char*> blocks;
  {
    std::lock_guard lock(prepared_mu_);
    blocks.swap(prepared_);
  }
  for (char* block : blocks) ::munmap(block, kBlockBytes);
}

// Takes a prepared block when the size is exactly a standard block, else maps a new one. The limit
// on blocks comes from the ref, whose index part has 13 bits.
char* LineArena::map_block(std::size_t bytes) {
  if (block_count_ == kMaxBlocks) return nullptr;
  bytes = (bytes + 4095) & ~std::size_t{4095};
  char* block = nullptr;
  if (bytes == kBlockBytes) {
    std::lock_guard lock(prepared_mu_);
    if (!prepared_.empty()) {
      block = prepared_.back();
      prepared_.pop_back();
    }
  }
  if (!block) block = map_aligned(bytes);
  if (!block) return nullptr;
  // The header sits at the aligned start of the block, where header_of lands after masking a
  // line's address. Its index must equal the block's place in blocks_, because refs are built from
  // it.
  new (block) BlockHeader{this, static_cast<std::uint32_t>(block_count_),
                          static_cast<std::uint32_t>(bytes)};
  blocks_[block_count_++] = block;
  reserved_ += bytes;
  return block;
}

// Hands out room by moving fill_ forward; nothing is ever given back. The 16 header bytes put the
// first line of a block at unit 4, which is why no ref, not even in block 0, equals kNoLine.
char* LineArena::allocate(std::size_t bytes) {
  bytes = round4(bytes);
  // Such a block may be longer than 2 MiB, but its only line starts right after the header, so
  // masking the line's address still finds the header and the offset still fits in 19 bits.
  if (bytes > kOwnBlockAbove) {
    // The block being filled stays the one to fill.
    char* own = map_block(kHeaderBytes + bytes);
    if (!own) return nullptr;
    used_ += bytes;
    return own + kHeaderBytes;
  }
  // Also true on the first call, when both pointers are null and the room is 0. What is left of
  // the old block stays unused, always less than 256 KiB since larger requests went the other way.
  if (static_cast<std::size_t>(fill_end_ - fill_) < bytes) {
    char* block = map_block(kBlockBytes);
    if (!block) return nullptr;
    fill_ = block + kHeaderBytes;
    fill_end_ = block + kBlockBytes;
  }
  char* p = fill_;
  fill_ += bytes;
  used_ += bytes;
  return p;
}

void LineArena::release_unused() {
  if (!fill_) return;
  constexpr std::uintptr_t kPage = 4096;
  char* block = fill_end_ - kBlockBytes;
  // Rounded up, so the page holding the end of the last line is kept: with fill_ 5000 bytes into
  // the block, pages from 8192 on go back. fill_ does not move, and later lines simply fault those
  // pages in again.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(fill_) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(fill_end_);
  if (to <= from) return;
  ::madvise(block, kBlockBytes, MADV_NOHUGEPAGE);
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Entry 4097 lands in chunk 1, slot 1. Chunks are never reallocated, so a reader's reference to an
// entry stays good while the writer adds more.
std::uint32_t LineArena::push_source(SourceEntry entry) {
  const std::uint32_t index = source_count_;
  if (index % kSourceChunk == 0)
    source_chunks_[index / kSourceChunk] = new SourceEntry[kSourceChunk];
  source_chunks_[index / kSourceChunk][index % kSourceChunk] = entry;
  ++source_count_;
  return index;
}

std::uint32_t LineArena::source_index(const LogSource* source) {
  // Lines often come in runs from one source; remembering the last one spares a hash lookup per
  // line.
  if (source == last_source_ && source_count_ > 0) return last_source_index_;
  auto [it, inserted] = source_indices_.try_emplace(source, 0);
  if (inserted) it->second = push_source(SourceEntry{source, nullptr, 0});
  last_source_ = source;
  last_source_index_ = it->second;
  return it->second;
}

// Always pushes a new entry and leaves source_indices_ alone, so copied lines of the same source
// use a separate entry without a buffer. The owner is kept, and its bytes counted, only the first
// time it is seen.
std::uint32_t LineArena::add_mapped_source(const LogSource* source,
                                           std::shared_ptr<const void> owner,
                                           std::string_view buffer) {
  if (kept_owners_.insert(owner.get()).second) {
    kept_ += buffer.size();
    owners_.push_back(std::move(owner));
  }
  return push_source(SourceEntry{source, buffer.data(), buffer.size()});
}

void LineArena::set_search_slots(std::shared_ptr<const SearchSlots> slots) {
  slots_ = std::move(slots);
}

// Checks the input, takes room in a block, fills the record and builds the ref. Content too long
// is cut, not refused. Only a full arena raises refused_; a mapped line with a bad source or range
// returns kNoLine uncounted.
LineRef LineArena::add(const LogData::Fields& fields) {
  std::uint32_t source;
  std::uint32_t length;
  std::uint64_t offset = 0;
  std::string_view content = fields.content;
  if (fields.mapped) {
    const MappedContent& m = *fields.mapped;
    if (m.source >= source_count_) return kNoLine;
    const SourceEntry& entry = source_entry(m.source);
    // The offset is compared with the size before the subtraction, which would wrap otherwise. For
    // a buffer of 100 bytes, offset 90 with length 20 is refused because 20 > 10.
    if (!entry.base || m.offset >= kMaxMappedOffset || m.offset > entry.size ||
        m.length > entry.size - m.offset) {
      return kNoLine;
    }
    source = m.source;
    offset = m.offset;
    length = static_cast<std::uint32_t>(std::min<std::size_t>(m.length, LogData::kMaxContentBytes));
    content = std::string_view(entry.base + offset, length);
  } else {
    // Source indices have 24 bits in a line's record. Once all are used, lines of sources already
    // known are still taken.
    if (source_count_ == kMaxSourceChunks * kSourceChunk &&
        !source_indices_.contains(fields.source)) {
      ++refused_;
      return kNoLine;
    }
    source = source_index(fields.source);
    if (content.size() > LogData::kMaxContentBytes)
      content = content.substr(0, LogData::kMaxContentBytes);
    length = static_cast<std::uint32_t>(content.size());
  }
  // A mapped line stores only the low half of its offset after the record. Five bytes of copied
  // content ask for 25 bytes, which allocate rounds to 28.
  const std::size_t tail = fields.mapped ? sizeof(std::uint32_t) : content.size();
  char* mem = allocate(sizeof(LogData) + tail);
  if (!mem) {
    ++refused_;
    return kNoLine;
  }
  auto* line = new (mem) LogData();
  // An absent key is stored as 0; the kHasTime bit tells it from a real time of 0, the epoch.
  const std::int64_t time = fields.time_nanos.value_or(0);
  std::memcpy(line->time_, &time, sizeof time);
  line->mask_.store(fields.event ? 0 : fields.matches, std::memory_order_relaxed);
  std::uint32_t word = length;
  if (fields.time_nanos) word |= LogData::kHasTime;
  if (fields.has_timestamp && fields.time_nanos) word |= LogData::kHasTimestamp;
  if (fields.event) word |= LogData::kEvent;
  if (fields.mapped) word |= LogData::kMapped;
  // Detection runs on the content after cutting, and for mapped lines on the bytes in the buffer,
  // so both kinds are treated alike.
  const LineLevel level = fields.event   ? LineLevel::None
                          : fields.level ? *fields.level
                                         : detect_line_level(content);
  // The level takes bits 28 to 30, above the four flags and the 24-bit length. Five bytes of
  // content with its own timestamp and level value 0 give 0x03000005.
  word |= static_cast<std::uint32_t>(level) << LogData::kLevelShift;
  line->word_ = word;
  // Offset 0x0312345678 puts 0x03 in the top byte here and 0x12345678 after the record. For copied
  // lines the offset is 0, so the top byte is too.
  line->source_ = source | static_cast<std::uint32_t>(offset >> 32) << 24;
  char* tail_bytes = mem + sizeof(LogData);
  if (fields.mapped) {
    const auto low = static_cast<std::uint32_t>(offset);
    std::memcpy(tail_bytes, &low, sizeof low);
  } else if (!content.empty()) {
    std::memcpy(tail_bytes, content.data(), content.size());
  }
  const BlockHeader* header = header_of(mem);
  const auto within = static_cast<std::size_t>(mem - reinterpret_cast<const char*>(header));
  // Block index in the high bits, offset in 4-byte units in the low 19. The first line of block 3
  // is at byte 16, so its ref is 3 * 524288 + 4 = 1572868. LineArena::line undoes this.
  return (LineRef{header->index} << kOffsetBits) | static_cast<LineRef>(within >> 2);
}

const LineArena& LogData::arena() const {
  return *LineArena::header_of(this)->arena;
}

// Must build the same value as LineArena::add, since callers may compare it with stored refs.
LineRef LogData::ref() const {
  const auto* header = LineArena::header_of(this);
  const auto within = static_cast<std::size_t>(reinterpret_cast<const char*>(this) -
                                               reinterpret_cast<const char*>(header));
  return (LineRef{header->index} << LineArena::kOffsetBits) | static_cast<LineRef>(within >> 2);
}

const LogSource& LogData::source() const {
  return *arena().source_entry(source_ & kSourceMask).source;
}

// Puts the 40-bit offset together again from the top byte of source_ and the word after the
// record. add checked the range against the buffer, so it is not checked again.
std::string_view LogData::mapped_content() const {
  const auto& entry = arena().source_entry(source_ & kSourceMask);
  std::uint32_t low;
  std::memcpy(&low, reinterpret_cast<const char*>(this + 1), sizeof low);
  const std::uint64_t offset = (std::uint64_t{source_ >> 24} << 32) | low;
  return {entry.base + offset, word_ & kLengthMask};
}

const SearchSlots* LogData::search_slots() const {
  return arena().search_slots();
}

// A load followed by a store, not one atomic step: a second writer at the same time could lose
// bits. The single collector makes this enough.
void set_match_bits(const LogData& line, MatchMask bits) {
  line.mask_.store(line.match_mask() | bits, std::memory_order_relaxed);
}

void clear_match_bits(const LogData& line, MatchMask bits) {
  line.mask_.store(line.match_mask() & ~bits, std::memory_order_relaxed);
}

Uuid LogData::id() const {
  // Salted so ids do not show addresses; the version and variant bits come
  // from the salt half and the unused top bits of an address.
  static const auto salt = [] {
    const Uuid r = random_uuid_v4();
    std::uint64_t hi = 0, lo = 0;
    std::memcpy(&hi, r.bytes.data(), 8);
    std::memcpy(&lo, r.bytes.data() + 8, 8);
    return std::pair(hi, lo & 0xffff'0000'0000'0000ull);
  }();
  const std::uint64_t lo = salt.second ^ reinterpret_cast<std::uintptr_t>(this);
  Uuid id;
  std::memcpy(id.bytes.data(), &salt.first, 8);
  // Written most significant byte first: byte 8 takes bits 56 to 63, byte 15 bits 0 to 7.
  for (int i = 0; i < 8; ++i) id.bytes[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

// A line that borrowed its key from the one before has a time but not kHasTimestamp, so it counts
// in no minute. The key is rounded down, also before the epoch: 90 s gives 60, -1 ns gives -60.
std::optional<std::int64_t> LogData::minute_key() const {
  if (!(word_ & kHasTimestamp) || (word_ & kEvent)) return std::nullopt;
  return minute_key_of(raw_time());
}

std::vector<std::shared_ptr<Search>> LogData::matches() const {
  std::vector<std::shared_ptr<Search>> out;
  const MatchMask mask = match_mask();
  const SearchSlots* slots = search_slots();
  if (mask == 0 || !slots) return out;
  // m &= m - 1 clears the lowest set bit, so mask 0b1010 visits slots 1 and 3. Slots whose search
  // is gone give null and are skipped.
  for (MatchMask m = mask; m != 0; m &= m - 1)
    if (auto s = slots->get(static_cast<unsigned>(__builtin_ctz(m)))) out.push_back(std::move(s));
  return out;
}

bool LogData::has_matches() const {
  const MatchMask mask = match_mask();
  const SearchSlots* slots = search_slots();
  // live() takes the slots' lock, so it is asked only when the line has a bit at all.
  return mask != 0 && slots && (slots->live() & mask) != 0;
}

LogLines::LogLines() : arena_(std::make_shared<LineArena>()) {}

// Lines the arena refuses are left out, so the list can be shorter than the input.
LogLines::LogLines(std::initializer_list<LogData::Fields> lines) : LogLines() {
  for (const auto& fields : lines) push_back(fields);
}

LineRef LogLines::push_back(const LogData::Fields& fields) {
  if (!arena_) arena_ = std::make_shared<LineArena>();
  const LineRef ref = arena_->add(fields);
  if (ref != kNoLine) refs_.push_back(ref);
  return ref;
}

std::strong_ordering compare_log_data(const LogData& a, const LogData& b) {
  const auto ka = a.time_nanos();
  const auto kb = b.time_nanos();
  // false orders before true, so an absent key is less than a present one, and two absent keys are
  // equal. Equal here means the same key, not the same line.
  if (!ka || !kb) return ka.has_value() <=> kb.has_value();
  return *ka <=> *kb;
}

Result<LineSplit> split_log_line(std::string_view raw) {
  const auto split = parse_kubelet_prefix(raw);
  if (split) return *split;
  // Any failure other than a missing prefix is reported as a timestamp error.
  return make_error(split.error() == KubeletPrefixError::NoPrefix ? "Regex does not match"
                                                                  : "No timestamp");
}

Result<LineSplit> split_log_line_with_pattern(std::string_view raw) {
  re2::StringPiece stamp, data;
  if (!re2::RE2::PartialMatch(re2::StringPiece(raw.data(), raw.size()), log_line_pattern(), &stamp,
                              &data))
    return make_error("Regex does not match");
  if (stamp.data() == nullptr) return make_error("No timestamp");
  // The pattern only counts digits, so a month of 13 gets past it; whether the stamp is a real
  // time is decided here.
  const auto nanos = parse_rfc3339_nanos(std::string_view(stamp.data(), stamp.size()));
  if (!nanos) return make_error("No timestamp");
  if (data.data() == nullptr) return make_error("No log data");
  return LineSplit{*nanos, std::string_view(data.data(), data.size())};
}

// last_key changes only when a line parses. Lines before the first parsed one therefore have no
// key and sort to the front of the store. raw must live until the fields have been added, as
// content is only a view of it.
LogData::Fields parse_log_line(std::string_view raw, const LogSource* source,
                               std::optional<std::int64_t>& last_key, MatchMask matches) {
  LogData::Fields fields;
  fields.source = source;
  fields.matches = matches;
  if (const auto split = parse_kubelet_prefix(raw)) {
    fields.time_nanos = split->time_nanos;
    fields.has_timestamp = true;
    fields.content = split->content;
    last_key = split->time_nanos;
  } else {
    // The reason is not worth reporting: the line is kept whole, under the key
    // of the line before it so continuation lines stay with their head.
    fields.time_nanos = last_key;
    fields.content = raw;
  }
  return fields;
}

std::shared_ptr<const LogData> keep_line(std::shared_ptr<const LogStore> store,
                                         const LogData* line) {
  if (!line) return nullptr;
  // The aliasing constructor: the result points at the line but shares the store's reference
  // count, so it keeps the store, its arena and all its lines alive. It holds no lock.
  return std::shared_ptr<const LogData>(std::move(store), line);
}

// Finds the place under the read lock, then inserts under the write lock. The line pointer is used
// after the first lock ends, which works because lines never move in their arena.
std::size_t insert_log_data(LogStore& store, LineRef ref) {
  std::size_t pos;
  const LogData* line;
  {
    auto lines = store.read();
    line = lines->arena()->get(ref);
    const LogData& key = *line;
    const std::size_t n = lines->size();
    if (n == 0 || compare_log_data(key, *lines->front()) <= 0) {
      pos = 0;
    } else if (compare_log_data(key, *lines->back()) >= 0) {
      pos = n;
    } else {
      // front < key < back: find any position next to the key.
      std::size_t lo = 0, hi = n - 1;  // invariant: lines[lo] < key < lines[hi]
      pos = hi;
      // With keys 10, 20, 20, 30 and a new 20, mid is 1 and matches at once, so pos is 1; the skip
      // under the write lock then moves it to 3, after both equal lines. Without a match, pos ends
      // as hi, the first greater key.
      while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const auto c = compare_log_data(*(*lines)[mid], key);
        if (c == 0) {
          pos = mid;
          break;
        }
        if (c < 0) {
          lo = mid;
        } else {
          hi = mid;
        }
        pos = hi;
      }
    }
  }
  // The collector is the only writer, so the position found above still holds;
  // only the run of equal keys needs skipping.
  auto lines = store.write();
  while (pos < lines->size() && compare_log_data(*(*lines)[pos], *line) == 0) ++pos;
  auto& refs = lines->mutable_refs();
  refs.insert(refs.begin() + static_cast<std::ptrdiff_t>(pos), ref);
  return pos;
}

std::size_t insert_log_data(LogStore& store, const LogData::Fields& fields) {
  // Copied, not referenced: the read lock ends with this statement.
  std::shared_ptr<LineArena> arena = store.read()->arena();
  if (!arena) {
    auto lines = store.write();
    lines->attach(std::make_shared<LineArena>());
    arena = lines->arena();
  }
  // The store's one writer makes its lines; readers never see the arena's
  // writer state.
  const LineRef ref = arena->add(fields);
  // Nothing was inserted; the list's size is returned in place of a position.
  if (ref == kNoLine) return store.read()->size();
  return insert_log_data(store, ref);
}

std::vector<LineRef> copy_refs(const std::vector<LineRef>& refs, std::size_t capacity) {
  std::vector<LineRef> out;
  out.reserve(std::max(capacity, refs.size()));
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  // The start is rounded up and the end down. A 5 MiB buffer beginning 1 MiB past a boundary has 4
  // MiB advised; a small one has first >= last and is left alone. The advice comes before the copy
  // because it matters when pages are first touched.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + out.capacity() * sizeof(LineRef)) & ~(kHugePage - 1);
  // Only whole huge pages inside the buffer: the allocator's own pages stay as they are.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  out.assign(refs.begin(), refs.end());
  return out;
}

void LogLines::reserve(std::size_t n) {
  if (n > refs_.capacity()) refs_ = copy_refs(refs_, n);
}

void prefault_reserved(const LogStore& store) {
  std::uintptr_t from = 0, to = 0;
  {
    auto lines = store.read();
    const auto& refs = lines->refs();
    from = reinterpret_cast<std::uintptr_t>(refs.data() + refs.size());
    to = reinterpret_cast<std::uintptr_t>(refs.data() + refs.capacity());
  }
  constexpr std::uintptr_t kPage = 4096;
  // Rounded inwards, so only pages wholly in the unused room are touched. An empty or full buffer
  // leaves nothing and returns below.
  from = (from + kPage - 1) & ~(kPage - 1);
  to &= ~(kPage - 1);
  if (to <= from) return;
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

// Sorts the batch if needed, finds where the merge starts and prepares a larger buffer under the
// read lock, then merges under the write lock.
void merge_log_batch(LogStore& store, std::vector<LineRef>& batch) {
  if (batch.empty()) return;
  std::size_t n, first;
  std::shared_ptr<LineArena> arena_owner;
  {
    // The collector is the only writer: what is read here still holds below.
    auto lines = store.read();
    arena_owner = lines->arena();
  }
  const LineArena& arena = *arena_owner;
  const auto key_less = [&](LineRef a, LineRef b) {
    return compare_log_data(arena.line(a), arena.line(b)) < 0;
  };
  // Lines of one container arrive in order; containers interleave.
  if (!std::is_sorted(batch.begin(), batch.end(), key_less)) {
    // Sort on copied keys: a comparison through two refs costs two cache misses.
    struct Keyed {
      bool has;
      std::int64_t key;
      LineRef ref;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(batch.size());
    for (LineRef r : batch) {
      const auto t = arena.line(r).time_nanos();
      keyed.push_back(Keyed{t.has_value(), t.value_or(0), r});
    }
    // Must give the same order as compare_log_data, absent keys first. Being stable, it keeps
    // equal keys in arrival order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.has != b.has ? !a.has : a.key < b.key;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) batch[i] = keyed[i].ref;
  }
  const std::size_t b = batch.size();
  // Declared before the write lock, so a replaced buffer is freed after it.
  std::vector<LineRef> grown;
  {
    auto lines = store.read();
    n = lines->size();
    const auto& refs = lines->refs();
    // If the oldest batch line is not before the store's last line, the whole batch is appended.
    // Otherwise first is the index of the first store line with a greater key; no line before it
    // has to move.
    if (n == 0 || !key_less(batch.front(), refs.back())) {
      first = n;
    } else {
      first = static_cast<std::size_t>(
          std::upper_bound(refs.begin(), refs.end(), batch.front(), key_less) - refs.begin());
    }
    // Growing copies every ref: done here, where the window can still read,
    // not under the write lock (tens of milliseconds at ten million lines).
    // Grow by a quarter, not double: the slack is paid per line.
    if (refs.capacity() < n + b) grown = copy_refs(refs, std::max(n + b, n + n / 4));
  }
  auto lines = store.write();
  auto& v = lines->mutable_refs();
  // Capacity is zero only when no new buffer was made, as the batch is not empty. The resize that
  // follows then never reallocates under the lock.
  if (grown.capacity() != 0) v.swap(grown);
  v.resize(n + b);
  // Merge from the back; a batch line goes after store lines with an equal key.
  std::size_t i = n, j = b, k = n + b;
  // Store 10, 20, 30 and batch 20, 40: first is 2; 40 goes to slot 4, 30 moves to slot 3, the new
  // 20 goes to slot 2, giving 10, 20, 20, 30, 40. k is always i + j, so no store ref is
  // overwritten before it is moved, and once the batch is used up the rest is already in place.
  while (j > 0) {
    if (i > first && key_less(batch[j - 1], v[i - 1])) {
      v[--k] = v[--i];
    } else {
      v[--k] = batch[--j];
    }
  }
  batch.clear();
}

}  // namespace tarnwick
