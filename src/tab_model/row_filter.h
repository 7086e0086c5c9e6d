#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "logs/line_level.h"
#include "logs/log_data.h"

namespace tarnwick {

struct Search;

// A filter that judges each line alone: the lines it does not keep are
// hidden, as a container switched off is (before any search is asked, and
// never as the context of a show-only match). A new kind of filter (a
// field's value, a line's pattern) is one of these, added to RowFilter by the
// tab's compile step; ShownRows needs no change for it.
class LineFilter {
 public:
  virtual ~LineFilter() = default;
  virtual bool keeps(const LogData& line) const = 0;
  // Keeps the same lines as `other`: the rows are not made anew when a
  // frame's filter holds an equal one. Filters of other kinds are unequal.
  virtual bool equals(const LineFilter& other) const = 0;
};

// What a log tab's filters ask of its lines.
struct RowFilter {
  // Lines matching any of these are shown (with context); none: no such filter.
  std::vector<std::shared_ptr<const Search>> show_only;
  // Lines matching any of these are hidden, even when a show-only search matches too.
  std::vector<std::shared_ptr<const Search>> hide;
  // Lines with a level below this are hidden; None: every level.
  LineLevel min_level = LineLevel::None;
  bool hide_without_level = false;
  // Containers switched off.
  std::vector<const LogSource*> hidden_sources;
  // Lines shown before and after each show-only match.
  std::uint32_t context = 0;
  // Filters of single lines; a line is hidden unless every one keeps it.
  std::vector<std::shared_ptr<const LineFilter>> line_filters;

  bool active() const {
    return !show_only.empty() || !hide.empty() || min_level != LineLevel::None ||
           hide_without_level || !hidden_sources.empty() || !line_filters.empty();
  }
  bool operator==(const RowFilter& other) const;
};

inline constexpr std::uint32_t kMaxContextLines = 50;

}  // namespace tarnwick
