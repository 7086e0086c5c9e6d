#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logs/log_data.h"
#include "logs/rw_lock.h"
#include "logs/search_matcher.h"
#include "logs/worker_msg.h"
#include "platform/error.h"
#include "platform/rgba.h"
#include "platform/uuid.h"

namespace re2 {
class RE2;
}

namespace tarnwick {

// U+23FA, the icon of every search made by SearchSvc::search.
inline constexpr char32_t kSearchIcon = U'\u23FA';

struct SearchStyle {
  std::string name;
  Rgba color;
  char32_t icon = kSearchIcon;
};

// One active search. Identity is `id` alone.
struct Search {
  std::shared_ptr<const re2::RE2> query;  // immutable
  Uuid id;
  RwLock<SearchStyle> style;  // taken only on the GUI thread

  Search(std::shared_ptr<const re2::RE2> q, Uuid i, SearchStyle s)
      : query(std::move(q)), id(i), style(std::move(s)) {}
  const std::string& pattern() const;
};

// Compiles `pattern`; the error carries RE2's message.
Result<std::shared_ptr<const re2::RE2>> compile_search_pattern(std::string_view pattern);
Result<std::shared_ptr<Search>> make_search(std::string_view pattern, std::string name, Rgba color,
                                            char32_t icon, Uuid id);

// The colour a pattern gets in this process when the caller gives none: the
// same every time, random the first time.
Rgba remembered_color(std::string_view pattern);

// The minutes whose counts changed, each with the counts generation that
// changed it, so that a view can bring what it drew from the counts up to date
// without walking all of them. Bounded: a view that fell further behind
// rebuilds.
class CountChanges {
 public:
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 16;
  void record(std::uint64_t generation, std::int64_t minute);
  // Appends the minutes changed after `generation` (unordered, maybe repeated);
  // false, appending nothing, when the record does not reach back that far.
  bool since(std::uint64_t generation, std::vector<std::int64_t>& out) const;
  // Forgets every change up to `generation`: views older than it rebuild.
  void reset(std::uint64_t generation);

 private:
  std::deque<std::pair<std::uint64_t, std::int64_t>> entries_;
  std::uint64_t complete_after_ = 0;  // every change after this generation is kept
};

// The search state of one stream; lives behind SharedSearchSvc's lock.
// Lock order: the store before this lock; never the store while holding it.
//
// Each active search holds one of kSearchSlots slots; the lines it matched have
// that slot's bit set (LogData::match_mask) and `slots()` names the search of a
// bit. A removed search's slot empties at once (its marks fade) and is given to
// a new search only after the collector has cleared its bits.
class SearchSvc {
 public:
  SearchSvc(std::shared_ptr<WorkerChannel> sender, std::vector<std::shared_ptr<Search>> initial);

  // Active searches in the order they were added.
  std::vector<std::shared_ptr<Search>> searches;
  // Per search id: the matched lines (store order at add, then arrival order),
  // 4 bytes a match.
  std::unordered_map<Uuid, LogLines, UuidHash> matches;
  // Per search id: matching parsed lines per minute key.
  std::unordered_map<Uuid, std::map<std::int64_t, std::uint32_t>, UuidHash> histograms;
  // Every minute key with at least one parsed line of the stream.
  std::set<std::int64_t> minutes;
  // Bumped whenever `searches` changes, so the collector knows to rebuild its matcher.
  std::uint64_t generation = 0;
  // Bumped whenever `histograms` or `minutes` change, so views can cache what
  // they draw from them. Every writer of those two fields bumps it.
  std::uint64_t counts_generation = 0;
  // The minutes of those changes that kept the same searches.
  CountChanges count_changes;

  // The slot table the store's lines name their searches through.
  const std::shared_ptr<SearchSlots>& slots() const { return slots_; }
  // The slot of the active search with this id.
  std::optional<unsigned> slot_of(const Uuid& id) const;
  // The active search of `slot`.
  std::shared_ptr<Search> search_in_slot(unsigned slot) const;

  // Builds a search (colour from the colour memory unless given; fresh id unless
  // given, which makes it replace the search with that id) and adds it.
  // Caller holds the write lock.
  Result<void> search(std::optional<Uuid> id, std::string name, std::string_view pattern,
                      std::optional<Rgba> color);
  // Queues the search for the collector; active once processed. Refused when
  // kSearchSlots searches are active or queued (one that replaces an active
  // search by its id takes that one's place).
  Result<void> add_search(std::shared_ptr<Search> search) const;
  // Caller holds the write lock. The search's marks fade at once.
  void remove_search(const Search& search);
  // Tells the collector to end.
  Result<void> stop() const;

  // ---- The collector's side (it holds the write lock) ----

  // A free slot for a search about to be added, reserved; none when every slot
  // is taken or still being cleared.
  std::optional<unsigned> reserve_slot();
  // Makes `search` active in `slot` (reserved) with what adding it found.
  void activate(unsigned slot, std::shared_ptr<Search> search, LogLines found,
                std::map<std::int64_t, std::uint32_t> counts);
  // A SearchAdded message was taken off the channel.
  void add_processed() const { queued_.fetch_sub(1, std::memory_order_relaxed); }
  // The lines whose bits of removed searches' slots still need clearing, per
  // slot; the slots stay taken until free_slots.
  std::vector<std::pair<unsigned, LogLines>> take_releases();
  void free_slots(MatchMask slots);
  // Slots holding an active search. Only the collector gives slots out, so a
  // slot its matcher used is still that search's while its bit is here.
  MatchMask active_slots() const { return active_; }
  // The match list and histogram of an active slot.
  LogLines& slot_matches(unsigned slot) { return *slots_state_[slot].matches; }
  std::map<std::int64_t, std::uint32_t>& slot_histogram(unsigned slot) {
    return *slots_state_[slot].histogram;
  }

 private:
  struct SlotState {
    enum class Kind : std::uint8_t { Free, Reserved, Active, Releasing } kind = Kind::Free;
    std::shared_ptr<Search> search;
    LogLines* matches = nullptr;  // in `matches`; node addresses are stable
    std::map<std::int64_t, std::uint32_t>* histogram = nullptr;
    LogLines to_clear = LogLines(nullptr);
  };
  void release(unsigned slot);

  std::shared_ptr<WorkerChannel> sender_;
  std::shared_ptr<SearchSlots> slots_ = std::make_shared<SearchSlots>();
  std::array<SlotState, kSearchSlots> slots_state_;
  MatchMask active_ = 0;
  // Adds sent and not yet taken by the collector.
  mutable std::atomic<int> queued_{0};
};

using SharedSearchSvc = std::shared_ptr<RwLock<SearchSvc>>;

// A matcher of a stream's active searches, made again when they change (the
// service's `generation`). It holds their queries only, so a removed search is
// not kept alive here. One thread at a time; each thread that matches lines
// of the stream has its own.
class SearchesMatcher {
 public:
  explicit SearchesMatcher(SharedSearchSvc svc) : svc_(std::move(svc)) {}
  // Brings the matcher up to the service's searches; returns their generation.
  std::uint64_t refresh();
  // Null when there is no search.
  SearchMatcher* get() const { return matcher_.get(); }

 private:
  SharedSearchSvc svc_;
  std::unique_ptr<SearchMatcher> matcher_;
  std::optional<std::uint64_t> generation_;
};

}  // namespace tarnwick
