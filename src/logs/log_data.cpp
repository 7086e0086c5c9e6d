#include "logs/log_data.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <re2/re2.h>

namespace tarnwick {

namespace {

// Lets allocate_shared place the line's content behind the object, so a line
// costs one allocation. The request is handed over through a thread-local
// because the allocator must stay stateless (no extra bytes per control block).
struct TailRequest {
  std::size_t extra = 0;
  char* tail = nullptr;
};
thread_local TailRequest* g_tail_request = nullptr;

template <typename T>
struct TailAllocator {
  using value_type = T;
  TailAllocator() = default;
  template <typename U>
  TailAllocator(const TailAllocator<U>&) {}

  T* allocate(std::size_t n) {
    TailRequest* req = g_tail_request;
    g_tail_request = nullptr;
    const std::size_t extra = req ? req->extra : 0;
    char* p = static_cast<char*>(::operator new(n * sizeof(T) + extra));
    if (req) req->tail = p + n * sizeof(T);
    return reinterpret_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { ::operator delete(static_cast<void*>(p)); }

  template <typename U>
  bool operator==(const TailAllocator<U>&) const {
    return true;
  }
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// RE2's \s.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Length of the character RE2's "." would take at `p`, 0 if none: never a line
// feed, never a byte of an invalid UTF-8 sequence.
std::size_t dot_length(std::string_view s, std::size_t p) {
  const auto c = static_cast<unsigned char>(s[p]);
  if (c == '\n') return 0;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
  }
  if (len == 0 || p + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[p + i]) & 0xc0) != 0x80) return 0;
  }
  // Like RE2's compiled byte ranges, overlong forms, surrogates and values above
  // U+10FFFF pass.
  return len;
}

bool digits(std::string_view s, std::size_t p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!is_digit(s[p + i])) return false;
  return true;
}

int num(std::string_view s, std::size_t p, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[p + i] - '0');
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(int y, int m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

const LogSource* intern_log_source(std::string_view pod, std::string_view container) {
  static std::mutex mu;
  static auto* table =
      new std::map<std::pair<std::string, std::string>, std::unique_ptr<LogSource>, std::less<>>();
  std::lock_guard lock(mu);
  auto key = std::make_pair(std::string(pod), std::string(container));
  auto it = table->find(key);
  if (it == table->end()) {
    auto source = std::make_unique<LogSource>(LogSource{key.first, key.second});
    it = table->emplace(std::move(key), std::move(source)).first;
  }
  return it->second.get();
}

const re2::RE2& log_line_pattern() {
  static const re2::RE2 pattern{re2::StringPiece(LOG_LINE_PATTERN.data(), LOG_LINE_PATTERN.size())};
  return pattern;
}

namespace {

constexpr std::size_t kArenaBlock = 256 * 1024;
// Lines above this get a block of their own, so a block wastes little at its end.
constexpr std::size_t kArenaOwnBlock = kArenaBlock / 8;

std::size_t arena_line_size(std::size_t content_len) {
  return (sizeof(LogData) + content_len + alignof(LogData) - 1) & ~(alignof(LogData) - 1);
}

}  // namespace

LineArena::~LineArena() {
  for (const Block& b : blocks_) {
    for (std::size_t off = 0; off < b.used;) {
      auto* line = reinterpret_cast<LogData*>(b.data + off);
      off += arena_line_size(line->content_len_);
      line->~LogData();
    }
    ::operator delete(b.data);
  }
}

void* LineArena::allocate(std::size_t bytes) {
  bytes = (bytes + alignof(LogData) - 1) & ~(alignof(LogData) - 1);
  if (bytes > kArenaOwnBlock) {
    // Keep the current block the last one, so later small lines still fill it.
    Block own{static_cast<char*>(::operator new(bytes)), bytes, bytes};
    reserved_ += bytes;
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, own);
    return own.data;
  }
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < bytes) {
    blocks_.push_back(Block{static_cast<char*>(::operator new(kArenaBlock)), 0, kArenaBlock});
    reserved_ += kArenaBlock;
  }
  Block& b = blocks_.back();
  void* p = b.data + b.used;
  b.used += bytes;
  return p;
}

// The level took the record's one spare byte; a larger record costs every line.
static_assert(sizeof(LogData) == 32);

void LogData::fill(Fields& fields, char* tail) {
  if (!fields.content.empty()) std::memcpy(tail, fields.content.data(), fields.content.size());
  content_len_ = static_cast<std::uint32_t>(fields.content.size());
  time_nanos_ = fields.time_nanos.value_or(0);
  flags_ = 0;
  if (fields.time_nanos) flags_ |= kHasTime;
  if (fields.has_timestamp && fields.time_nanos) flags_ |= kHasTimestamp;
  if (fields.event) flags_ |= kIsEvent;
  source_ = fields.source;
  level_ = fields.event ? LineLevel::None : detect_line_level(fields.content);
  if (!fields.matches.empty()) {
    matches_ = MatchArray::make(static_cast<std::uint32_t>(fields.matches.size()));
    for (auto& m : fields.matches) matches_ = matches_->push(std::move(m));
  }
}

std::shared_ptr<LogData> LogData::create(Fields fields, const std::shared_ptr<LineArena>& arena) {
  if (arena) {
    void* mem = arena->allocate(sizeof(LogData) + fields.content.size());
    auto* line = new (mem) LogData(PrivateTag{});
    line->fill(fields, reinterpret_cast<char*>(line + 1));
    return std::shared_ptr<LogData>(arena, line);
  }
  TailRequest req;
  req.extra = fields.content.size();
  g_tail_request = &req;
  auto line = std::allocate_shared<LogData>(TailAllocator<LogData>(), PrivateTag{});
  g_tail_request = nullptr;
  // content() relies on the standard library placing the object last in its
  // control block; fail loudly on one that does not.
  if (req.tail != reinterpret_cast<char*>(line.get() + 1)) std::abort();
  line->fill(fields, req.tail);
  return line;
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
  for (int i = 0; i < 8; ++i) id.bytes[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

LogData::~LogData() {
  MatchArray::destroy(matches_);
}

LogData::MatchArray* LogData::MatchArray::make(std::uint32_t capacity) {
  void* p = ::operator new(sizeof(MatchArray) + capacity * sizeof(std::weak_ptr<Search>));
  auto* a = new (p) MatchArray();
  a->capacity_ = capacity;
  return a;
}

void LogData::MatchArray::destroy(MatchArray* a) {
  if (!a) return;
  for (auto& w : a->view()) w.~weak_ptr();
  a->~MatchArray();
  ::operator delete(static_cast<void*>(a));
}

LogData::MatchArray* LogData::MatchArray::push(std::weak_ptr<Search> s) {
  MatchArray* target = this;
  if (size_ == capacity_) {
    target = make(capacity_ * 2 + 1);
    for (std::uint32_t i = 0; i < size_; ++i) {
      new (target->items() + i) std::weak_ptr<Search>(std::move(items()[i]));
    }
    target->size_ = size_;
    destroy(this);
  }
  new (target->items() + target->size_) std::weak_ptr<Search>(std::move(s));
  ++target->size_;
  return target;
}

std::optional<std::int64_t> LogData::minute_key() const {
  if (!(flags_ & kHasTimestamp)) return std::nullopt;
  return minute_key_of(time_nanos_);
}

std::vector<std::shared_ptr<Search>> LogData::matches() const {
  std::vector<std::shared_ptr<Search>> out;
  std::shared_lock lock(matches_lock_);
  if (!matches_) return out;
  out.reserve(matches_->view().size());
  for (const auto& weak : matches_->view())
    if (auto s = weak.lock()) out.push_back(std::move(s));
  return out;
}

bool LogData::has_matches() const {
  std::shared_lock lock(matches_lock_);
  if (!matches_) return false;
  for (const auto& weak : matches_->view())
    if (!weak.expired()) return true;
  return false;
}

void LogData::add_match(std::weak_ptr<Search> search) {
  std::unique_lock lock(matches_lock_);
  if (!matches_) matches_ = MatchArray::make(1);
  matches_ = matches_->push(std::move(search));
}

std::strong_ordering compare_log_data(const LogData& a, const LogData& b) {
  const auto ka = a.time_nanos();
  const auto kb = b.time_nanos();
  if (!ka || !kb) return ka.has_value() <=> kb.has_value();
  return *ka <=> *kb;
}

std::optional<std::int64_t> parse_rfc3339_utc_nanos(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.f+]Z
  if (t.size() < 20 || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' ||
      !digits(t, 8, 2) || t[10] != 'T' || !digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) ||
      t[16] != ':' || !digits(t, 17, 2))
    return std::nullopt;
  std::size_t p = 19;
  std::int64_t frac = 0;
  if (t[p] == '.') {
    ++p;
    std::size_t n = 0;
    while (p < t.size() && is_digit(t[p])) {
      if (n < 9) frac = frac * 10 + (t[p] - '0');
      ++n;
      ++p;
    }
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n) frac *= 10;
  }
  if (p + 1 != t.size() || t[p] != 'Z') return std::nullopt;
  const int year = num(t, 0, 4), month = num(t, 5, 2), day = num(t, 8, 2);
  const int hour = num(t, 11, 2), minute = num(t, 14, 2), second = num(t, 17, 2);
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month))
    return std::nullopt;
  // 60 is a leap second, which RFC 3339 allows.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t secs =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second;
  std::int64_t nanos;
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(nanos, frac, &nanos))
    return std::nullopt;
  return nanos;
}

Result<LineSplit> split_log_line(std::string_view s) {
  // Shortest match: 19 + one separator byte + 9 digits + 'Z' + one space.
  constexpr std::size_t kMin = 31;
  for (std::size_t p = 0; p + kMin <= s.size(); ++p) {
    if (!is_digit(s[p])) continue;
    if (!digits(s, p, 4) || s[p + 4] != '-' || !digits(s, p + 5, 2) || s[p + 7] != '-' ||
        !digits(s, p + 8, 2) || s[p + 10] != 'T' || !digits(s, p + 11, 2) || s[p + 13] != ':' ||
        !digits(s, p + 14, 2) || s[p + 16] != ':' || !digits(s, p + 17, 2))
      continue;
    const std::size_t sep = dot_length(s, p + 19);
    if (sep == 0) continue;
    const std::size_t f = p + 19 + sep;
    if (f + 11 > s.size() || !digits(s, f, 9) || s[f + 9] != 'Z' || !is_space(s[f + 10])) continue;
    const std::string_view stamp = s.substr(p, f + 10 - p);
    std::string_view data = s.substr(f + 11);
    if (const auto nl = data.find('\n'); nl != std::string_view::npos) data = data.substr(0, nl);
    const auto nanos = parse_rfc3339_utc_nanos(stamp);
    if (!nanos) return make_error("No timestamp");
    return LineSplit{*nanos, data};
  }
  return make_error("Regex does not match");
}

Result<LineSplit> split_log_line_with_pattern(std::string_view raw) {
  re2::StringPiece stamp, data;
  if (!re2::RE2::PartialMatch(re2::StringPiece(raw.data(), raw.size()), log_line_pattern(), &stamp,
                              &data))
    return make_error("Regex does not match");
  if (stamp.data() == nullptr) return make_error("No timestamp");
  const auto nanos = parse_rfc3339_utc_nanos(std::string_view(stamp.data(), stamp.size()));
  if (!nanos) return make_error("No timestamp");
  if (data.data() == nullptr) return make_error("No log data");
  return LineSplit{*nanos, std::string_view(data.data(), data.size())};
}

std::shared_ptr<LogData> parse_log_line(std::string_view raw, const LogSource* source,
                                        std::optional<std::int64_t>& last_key,
                                        LogData::MatchList matches,
                                        const std::shared_ptr<LineArena>& arena) {
  LogData::Fields fields;
  fields.source = source;
  fields.matches = std::move(matches);
  if (auto split = split_log_line(raw)) {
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
  return LogData::create(std::move(fields), arena);
}

std::size_t insert_log_data(LogStore& store, std::shared_ptr<LogData> line) {
  const LogData& key = *line;
  std::size_t pos;
  {
    auto lines = store.read();
    const std::size_t n = lines->size();
    if (n == 0 || compare_log_data(key, *lines->front()) <= 0) {
      pos = 0;
    } else if (compare_log_data(key, *lines->back()) >= 0) {
      pos = n;
    } else {
      // front < key < back: find any position next to the key.
      std::size_t lo = 0, hi = n - 1;  // invariant: lines[lo] < key < lines[hi]
      pos = hi;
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
  while (pos < lines->size() && compare_log_data(*(*lines)[pos], key) == 0) ++pos;
  lines->insert(lines->begin() + static_cast<std::ptrdiff_t>(pos), std::move(line));
  return pos;
}

void merge_log_batch(LogStore& store, std::vector<std::shared_ptr<LogData>>& batch) {
  if (batch.empty()) return;
  const auto less = [](const std::shared_ptr<LogData>& a, const std::shared_ptr<LogData>& b) {
    return compare_log_data(*a, *b) < 0;
  };
  // Lines of one container arrive in order; containers interleave.
  if (!std::is_sorted(batch.begin(), batch.end(), less))
    std::stable_sort(batch.begin(), batch.end(), less);
  std::size_t n, first;
  {
    // The collector is the only writer: what is read here still holds below.
    auto lines = store.read();
    n = lines->size();
    if (n == 0 || compare_log_data(*batch.front(), *lines->back()) >= 0) {
      first = n;
    } else {
      first = static_cast<std::size_t>(
          std::upper_bound(lines->begin(), lines->end(), batch.front(), less) - lines->begin());
    }
  }
  const std::size_t b = batch.size();
  auto lines = store.write();
  // Grow by a quarter, not double: the slack is paid per line.
  if (lines->capacity() < n + b) lines->reserve(std::max(n + b, n + n / 4));
  lines->resize(n + b);
  auto& v = *lines;
  // Merge from the back; a batch line goes after store lines with an equal key.
  std::size_t i = n, j = b, k = n + b;
  while (j > 0) {
    if (i > first && compare_log_data(*v[i - 1], *batch[j - 1]) > 0) {
      v[--k] = std::move(v[--i]);
    } else {
      v[--k] = std::move(batch[--j]);
    }
  }
  batch.clear();
}

}  // namespace tarnwick
