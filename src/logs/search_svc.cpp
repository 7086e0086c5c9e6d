/*
 * Keeps searches in a table of kSearchSlots numbered slots, where a slot's number is also its bit
 * in a MatchMask. A request compiles its pattern and goes to the worker channel as a message;
 * activate later puts the search into a reserved slot and into the maps keyed by id. Slots go from
 * Free through Reserved, Active and Releasing back to Free, so take_releases can hand out a
 * removed search's lines before free_slots lets the number be used again. Each change to the list
 * raises generation, which tells SearchesMatcher::refresh to rebuild its matcher.
 */
#include "logs/search_svc.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>

#include <re2/re2.h>

#include "platform/diagnostic_log.h"

namespace tarnwick {

namespace {

constexpr const char* kSearchSvcLog = "tarnwick::kube_svc";

// Allocated once and never deleted, so threads still running at exit can use it after static
// destructors have begun.
RwLock<std::unordered_map<std::string, Rgba>>& color_memory() {
  static auto* memory = new RwLock<std::unordered_map<std::string, Rgba>>();
  return *memory;
}

Rgba random_color() {
  // One generator per thread needs no lock. The distribution draws int because the standard does
  // not allow it 8-bit types.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> byte(0, 255);
  return Rgba{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
              static_cast<std::uint8_t>(byte(rng)), 255};
}

}  // namespace

const std::string& Search::pattern() const {
  return query->pattern();
}

Result<std::shared_ptr<const re2::RE2>> compile_search_pattern(std::string_view pattern) {
  re2::RE2::Options options;
  // The error goes back to the caller, so RE2 need not log it as well.
  options.set_log_errors(false);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return make_error("regex parse error: " + re->error());
  return re;
}

Result<std::shared_ptr<Search>> make_search(std::string_view pattern, std::string name, Rgba color,
                                            char32_t icon, Uuid id) {
  auto query = compile_search_pattern(pattern);
  if (!query) return std::unexpected(query.error());
  return std::make_shared<Search>(std::move(*query), id, SearchStyle{std::move(name), color, icon});
}

Rgba remembered_color(std::string_view pattern) {
  auto& memory = color_memory();
  {
    // The inner scope ends the read lock before write() is called: a std::shared_mutex cannot be
    // upgraded, and waiting for the write lock while holding the read lock would deadlock.
    auto map = memory.read();
    if (auto it = map->find(std::string(pattern)); it != map->end()) return it->second;
  }
  auto map = memory.write();
  // Another thread may have stored one meanwhile; the first colour wins.
  return map->try_emplace(std::string(pattern), random_color()).first->second;
}

// Generations must arrive in non-decreasing order, because since() runs a binary search on them.
// If entries of generations 5, 5, 6 exceed the limit, both 5s go and complete_after_ becomes 5:
// since(5) can still answer, since(4) cannot.
void CountChanges::record(std::uint64_t generation, std::int64_t minute) {
  entries_.emplace_back(generation, minute);
  if (entries_.size() > kMaxEntries) {
    // Drop the oldest generation whole, so what stays is complete after it.
    const std::uint64_t dropped = entries_.front().first;
    while (!entries_.empty() && entries_.front().first == dropped) entries_.pop_front();
    complete_after_ = std::max(complete_after_, dropped);
  }
}

// Appends to `out` without clearing it, and a minute recorded twice appears twice. False means
// entries after `generation` may be gone; `out` is then untouched.
bool CountChanges::since(std::uint64_t generation, std::vector<std::int64_t>& out) const {
  if (generation < complete_after_) return false;
  auto it = std::upper_bound(entries_.begin(), entries_.end(), generation,
                             [](std::uint64_t g, const auto& e) { return g < e.first; });
  for (; it != entries_.end(); ++it) out.push_back(it->second);
  return true;
}

void CountChanges::reset(std::uint64_t generation) {
  entries_.clear();
  complete_after_ = std::max(complete_after_, generation);
}

SearchSvc::SearchSvc(std::shared_ptr<WorkerChannel> sender,
                     std::vector<std::shared_ptr<Search>> initial)
    : sender_(std::move(sender)) {
  for (auto& s : initial) {
    const auto slot = reserve_slot();
    if (!slot) {
      LOG_ERROR(kSearchSvcLog, "Search '{}' left out: a tab holds at most {} searches",
                s->pattern(), kSearchSlots);
      continue;
    }
    activate(*slot, std::move(s), LogLines(nullptr), {});
  }
}

std::optional<unsigned> SearchSvc::slot_of(const Uuid& id) const {
  for (unsigned i = 0; i < kSearchSlots; ++i) {
    const SlotState& st = slots_state_[i];
    if (st.kind == SlotState::Kind::Active && st.search->id == id) return i;
  }
  return std::nullopt;
}

std::shared_ptr<Search> SearchSvc::search_in_slot(unsigned slot) const {
  if (slot >= kSearchSlots || slots_state_[slot].kind != SlotState::Kind::Active) return nullptr;
  return slots_state_[slot].search;
}

Result<void> SearchSvc::search(std::optional<Uuid> id, std::string name, std::string_view pattern,
                               std::optional<Rgba> color) {
  // Compiled first, so a bad pattern returns before a colour is remembered or anything is queued.
  auto query = compile_search_pattern(pattern);
  if (!query) return std::unexpected(query.error());
  const Rgba c = color ? *color : remembered_color(pattern);
  auto s = std::make_shared<Search>(std::move(*query), id ? *id : random_uuid_v4(),
                                    SearchStyle{std::move(name), c, kSearchIcon});
  return add_search(std::move(s));
}

Result<void> SearchSvc::add_search(std::shared_ptr<Search> search) const {
  // A search whose id is already active takes the old one's place, so the limit does not apply to
  // it.
  const bool replaces = slot_of(search->id).has_value();
  const auto taken = searches.size() + static_cast<std::size_t>(std::max(0, queued_.load()));
  if (!replaces && taken >= kSearchSlots)
    return make_error(
        fmt::format("a tab holds at most {} searches; remove one first", kSearchSlots));
  // Counted before sending, so the receiver cannot handle a search that is not yet counted; a
  // failed send takes it back.
  queued_.fetch_add(1, std::memory_order_relaxed);
  auto sent = sender_->send_blocking(WorkerMsg{SearchAdded{std::move(search)}});
  if (!sent) queued_.fetch_sub(1, std::memory_order_relaxed);
  return sent;
}

// The slot must be Active. Order matters: the lines are moved out through st.matches before the
// erase destroys what it points to, and st.search is reset only after its id has served both
// erases.
void SearchSvc::release(unsigned slot) {
  SlotState& st = slots_state_[slot];
  slots_->set(slot, nullptr);
  active_ &= ~(MatchMask{1} << slot);
  st.to_clear = std::move(*st.matches);
  matches.erase(st.search->id);
  histograms.erase(st.search->id);
  st.matches = nullptr;
  st.histogram = nullptr;
  st.search.reset();
  st.kind = SlotState::Kind::Releasing;
}

void SearchSvc::remove_search(const Search& search) {
  if (const auto slot = slot_of(search.id)) {
    release(*slot);
  } else {
    // No active slot has this id, but the maps may still hold entries under it.
    matches.erase(search.id);
    histograms.erase(search.id);
  }
  auto it = std::find_if(searches.begin(), searches.end(),
                         [&](const auto& s) { return s->id == search.id; });
  if (it != searches.end()) {
    // This may drop the last reference to `search` itself, so its id is not read after this point.
    searches.erase(it);
    ++generation;
  }
  ++counts_generation;
}

Result<void> SearchSvc::stop() const {
  return sender_->send_blocking(WorkerMsg{StopMsg{}});
}

std::optional<unsigned> SearchSvc::reserve_slot() {
  for (unsigned i = 0; i < kSearchSlots; ++i) {
    if (slots_state_[i].kind == SlotState::Kind::Free) {
      slots_state_[i].kind = SlotState::Kind::Reserved;
      return i;
    }
  }
  return std::nullopt;
}

void SearchSvc::activate(unsigned slot, std::shared_ptr<Search> search, LogLines found,
                         std::map<std::int64_t, std::uint32_t> counts) {
  // A search with the same id replaces the active one in every table.
  if (const auto old = slot_of(search->id)) {
    release(*old);
    std::erase_if(searches, [&](const auto& s) { return s->id == search->id; });
  }
  SlotState& st = slots_state_[slot];
  st.kind = SlotState::Kind::Active;
  st.search = search;
  // The slot points straight into the map, so this entry must stay in place until release() clears
  // the pointer.
  st.matches = &matches.insert_or_assign(search->id, std::move(found)).first->second;
  st.histogram = &histograms.insert_or_assign(search->id, std::move(counts)).first->second;
  active_ |= MatchMask{1} << slot;
  slots_->set(slot, search);
  searches.push_back(std::move(search));
  ++generation;
  ++counts_generation;
}

// Slots stay Releasing here, so a second call before free_slots lists them again, with
// LogLines(nullptr) in place of the lines already taken.
std::vector<std::pair<unsigned, LogLines>> SearchSvc::take_releases() {
  std::vector<std::pair<unsigned, LogLines>> out;
  for (unsigned i = 0; i < kSearchSlots; ++i) {
    SlotState& st = slots_state_[i];
    if (st.kind != SlotState::Kind::Releasing) continue;
    out.emplace_back(i, std::move(st.to_clear));
    st.to_clear = LogLines(nullptr);
  }
  return out;
}

std::uint64_t SearchesMatcher::refresh() {
  std::vector<SearchMatcher::Entry> entries;
  std::uint64_t generation = 0;
  {
    // The generation and the queries are read under one lock, so they belong together. The shared
    // pointers keep the regexes alive, which lets the costly matcher build run after the lock is
    // released.
    auto svc = svc_->read();
    generation = svc->generation;
    if (generation_ == generation) return generation;
    for (unsigned slot = 0; slot < kSearchSlots; ++slot)
      if (auto s = svc->search_in_slot(slot)) entries.push_back({slot, s->query});
  }
  generation_ = generation;
  matcher_ = entries.empty() ? nullptr : std::make_unique<SearchMatcher>(std::move(entries));
  return generation;
}

// Bits of slots that are not Releasing are ignored: mask 0b101 frees slots 0 and 2 only if both
// are in that state.
void SearchSvc::free_slots(MatchMask slots) {
  for (unsigned i = 0; i < kSearchSlots; ++i)
    if ((slots >> i) & 1u && slots_state_[i].kind == SlotState::Kind::Releasing)
      slots_state_[i].kind = SlotState::Kind::Free;
}

}  // namespace tarnwick
