#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kube/log_stream.h"
#include "logs/log_data.h"
#include "platform/uuid.h"

namespace tarnwick::testing {

inline const LogSource* test_source(std::string_view pod = "web-7d4b9c-xk2p",
                                    std::string_view container = "app") {
  return intern_log_source(pod, container);
}

// A parsed line at `nanos` since the epoch.
inline std::shared_ptr<LogData> make_line(std::int64_t nanos, std::string_view content,
                                          const LogSource* source,
                                          LogData::MatchList matches = {}) {
  LogData::Fields fields;
  fields.time_nanos = nanos;
  fields.has_timestamp = true;
  fields.source = source;
  fields.content = content;
  fields.matches = std::move(matches);
  return LogData::create(std::move(fields));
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

// A stream handle over a store and search service filled by hand: nothing
// runs behind it.
inline LogStreamData stream_over(std::shared_ptr<LogStore> store, SharedSearchSvc search_svc) {
  LogStreamData data;
  data.log_data = std::move(store);
  data.search_svc = std::move(search_svc);
  return data;
}

}  // namespace tarnwick::testing
