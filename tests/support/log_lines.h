#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kube/log_stream.h"
#include "logs/log_data.h"
#include "logs/search_svc.h"
#include "platform/uuid.h"

namespace tarnwick::testing {

inline const LogSource* test_source(std::string_view pod = "web-7d4b9c-xk2p",
                                    std::string_view container = "app") {
  return intern_log_source(pod, container);
}

// A parsed line at `nanos` since the epoch: `lines.push_back(make_line(...))`
// makes it in the list's arena (the content is copied there).
inline LogData::Fields make_line(std::int64_t nanos, std::string_view content,
                                 const LogSource* source) {
  LogData::Fields fields;
  fields.time_nanos = nanos;
  fields.has_timestamp = true;
  fields.source = source;
  fields.content = content;
  return fields;
}

// The same line marked as matched by the searches of `matches` (slots named
// with name_slots).
inline LogData::Fields make_line(std::int64_t nanos, std::string_view content,
                                 const LogSource* source, MatchMask matches) {
  LogData::Fields fields = make_line(nanos, content, source);
  fields.matches = matches;
  return fields;
}

// Names the slots of `lines`' arena: bit i of a line's matches is searches[i].
inline void name_slots(const LogLines& lines,
                       const std::vector<std::shared_ptr<Search>>& searches) {
  auto slots = std::make_shared<SearchSlots>();
  for (unsigned i = 0; i < searches.size(); ++i) slots->set(i, searches[i]);
  lines.arena()->set_search_slots(std::move(slots));
}

// Makes the line in the list's arena and inserts it at `at`.
inline void insert_line(LogLines& lines, LogLines::const_iterator at,
                        const LogData::Fields& fields) {
  const auto index = at - lines.begin();
  const LineRef ref = lines.arena()->add(fields);
  lines.mutable_refs().insert(lines.mutable_refs().begin() + index, ref);
}

// `count` lines one millisecond apart, in order.
inline void append_lines(LogLines& lines, std::size_t count, const LogSource* source) {
  const std::int64_t start =
      1'700'000'000'000'000'000 + static_cast<std::int64_t>(lines.size()) * 1'000'000;
  lines.reserve(lines.size() + count);
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back(make_line(start + static_cast<std::int64_t>(i) * 1'000'000,
                              "GET /api/v1/items 200 in 12ms request-id=4f1c2a", source));
}

inline std::shared_ptr<LogStore> make_store(std::size_t count) {
  auto store = std::make_shared<LogStore>();
  append_lines(*store->write(), count, test_source());
  return store;
}

// Activates `search` in `svc` as the collector would after matching rows
// `rows` of `lines` (a store), in that order: their match bits, its findings
// list and its counts. The store's lines name their searches through `svc`.
inline void activate(SearchSvc& svc, const LogLines& lines, std::shared_ptr<Search> search,
                     const std::vector<std::size_t>& rows) {
  lines.arena()->set_search_slots(svc.slots());
  const auto slot = svc.reserve_slot();
  if (!slot) return;
  LogLines found(lines.arena());
  std::map<std::int64_t, std::uint32_t> counts;
  for (std::size_t r : rows) {
    set_match_bits(*lines[r], MatchMask{1} << *slot);
    found.push_back(lines.ref(r));
    if (const auto minute = lines[r]->minute_key()) ++counts[*minute];
  }
  svc.activate(*slot, std::move(search), std::move(found), std::move(counts));
}

// A stream handle over a store and search service filled by hand: nothing
// runs behind it.
inline LogStreamData stream_over(std::shared_ptr<LogStore> store, SharedSearchSvc search_svc) {
  if (search_svc) store->read()->arena()->set_search_slots(search_svc->read()->slots());
  LogStreamData data;
  data.log_data = std::move(store);
  data.search_svc = std::move(search_svc);
  return data;
}

}  // namespace tarnwick::testing
