#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "logs/log_data.h"
#include "tab_model/shown_rows.h"

namespace tarnwick {

// Store position of `line` in `lines` (ordered by key, equal keys in arrival
// order): a binary search of its key, then a search of its handle among the
// lines with that key. None when `lines` does not hold it (a line of another
// store, or one not merged in yet). The one answer to "where is this line"
// for the table, the detail window, the findings and the selection.
std::optional<std::size_t> position_of(const LogLines& lines, const LogData& line);

// The first store position whose line's time is at or after `time` (the
// store's size when none is): a binary search, lines without a time first.
std::size_t first_line_at_or_after(const LogLines& lines, UtcTime time);

// What a table row shows. A new kind of row (a Kubernetes event, say) is
// told apart here and drawn by a function of its own in the table.
enum class RowKind : std::uint8_t {
  Line,       // a line a source wrote
  Lifecycle,  // a pod joined, a container restarted: no log line
  Separator,  // lines a filter hides, shown on a click
};
RowKind kind_of(const LogData& line);

// The rows of a log table over a store read-locked by the caller: one row per
// line, or with a filter the rows of its ShownRows (lines and separators).
// Cheap to make; every place that turns a row into a line or back goes
// through it, so a new kind of row is told apart here.
class TableRows {
 public:
  TableRows(const LogLines& lines, const ShownRows* shown) : lines_(&lines), shown_(shown) {}

  const LogLines& lines() const { return *lines_; }
  const ShownRows* shown() const { return shown_; }
  std::size_t count() const { return shown_ ? shown_->row_count() : lines_->size(); }
  bool empty() const { return count() == 0; }

  RowKind kind_at(std::size_t row) const;
  // The line a row shows; null for a separator and past the end.
  const LogData* line_at(std::size_t row) const;
  // Store position of the row's line, or for a separator of the line after
  // it; past the end, the store's size.
  std::size_t position_at(std::size_t row) const;
  // The row of the line at `position`, when it is shown.
  std::optional<std::size_t> row_of_position(std::size_t position) const;
  // The row of `line`, when the store holds it and the rows show it.
  std::optional<std::size_t> row_of(const LogData& line) const;
  // The first row that is, or stands before, a line at `position` or later
  // (the last row when none is).
  std::size_t row_at_or_after(std::size_t position) const;
  // The last row that shows a line (separators at the end skipped); none
  // without rows.
  std::optional<std::size_t> last_line_row() const;

 private:
  const LogLines* lines_;
  const ShownRows* shown_;
};

}  // namespace tarnwick
