#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logs/log_data.h"
#include "logs/rw_lock.h"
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

// The search state of one stream; lives behind SharedSearchSvc's lock.
// Lock order: the store before this lock; never the store while holding it.
class SearchSvc {
 public:
  SearchSvc(std::shared_ptr<WorkerChannel> sender, std::vector<std::shared_ptr<Search>> initial);

  // Active searches in the order they were added.
  std::vector<std::shared_ptr<Search>> searches;
  // Per search id: the matched lines (store order at add, then arrival order).
  std::unordered_map<Uuid, std::vector<std::shared_ptr<LogData>>, UuidHash> matches;
  // Per search id: matching parsed lines per minute key.
  std::unordered_map<Uuid, std::map<std::int64_t, std::uint32_t>, UuidHash> histograms;
  // Every minute key with at least one parsed line of the stream.
  std::set<std::int64_t> minutes;
  // Bumped whenever `searches` changes, so the collector knows to rebuild its matcher.
  std::uint64_t generation = 0;
  // Bumped whenever `histograms` or `minutes` change, so views can cache what
  // they draw from them. Every writer of those two fields bumps it.
  std::uint64_t counts_generation = 0;

  // Builds a search (colour from the colour memory unless given; fresh id unless
  // given, which makes it replace the search with that id) and adds it.
  // Caller holds the write lock.
  Result<void> search(std::optional<Uuid> id, std::string name, std::string_view pattern,
                      std::optional<Rgba> color);
  // Queues the search for the collector; active once processed.
  Result<void> add_search(std::shared_ptr<Search> search) const;
  // Caller holds the write lock. Lines keep their weak references.
  void remove_search(const Search& search);
  // Tells the collector to end.
  Result<void> stop() const;

 private:
  std::shared_ptr<WorkerChannel> sender_;
};

using SharedSearchSvc = std::shared_ptr<RwLock<SearchSvc>>;

}  // namespace tarnwick
