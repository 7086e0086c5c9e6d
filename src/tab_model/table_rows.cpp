/*
 * Translates between log lines, store positions and table rows. The free functions search the
 * ordered store; `TableRows` puts the filter's rows on top, and without a filter row and position
 * are the same number. A line becomes a row in two steps, `position_of` and then
 * `row_of_position`, and either can come up empty.
 */
#include "tab_model/table_rows.h"

#include <algorithm>

namespace tarnwick {

std::optional<std::size_t> position_of(const LogLines& lines, const LogData& line) {
  // The handles compared below do not tell arenas apart, so a line of another arena is turned away
  // first.
  if (lines.empty() || &line.arena() != lines.arena().get()) return std::nullopt;
  const auto first = std::lower_bound(
      lines.begin(), lines.end(), line,
      [](const LogData* a, const LogData& b) { return compare_log_data(*a, b) < 0; });
  // With keys 10, 20, 20, 20, 30 and a line of key 20, the run is positions 1 to 3, and only those
  // handles are compared.
  const auto last = std::upper_bound(
      first, lines.end(), line,
      [](const LogData& a, const LogData* b) { return compare_log_data(a, *b) < 0; });
  // Lines of one key can be many (a file without times): compare 4-byte
  // handles, not lines.
  const std::vector<LineRef>& refs = lines.refs();
  // `refs` runs parallel to `lines`, so an offset in one is valid in the other.
  const auto begin = refs.begin() + (first - lines.begin());
  const auto end = refs.begin() + (last - lines.begin());
  const auto found = std::find(begin, end, line.ref());
  if (found == end) return std::nullopt;
  return static_cast<std::size_t>(found - refs.begin());
}

std::size_t first_line_at_or_after(const LogLines& lines, UtcTime time) {
  const std::int64_t key = time.time_since_epoch().count();
  // For times none, none, 5, 8, 8, 12, a search for 8 gives position 3 and one for 13 gives 6, the
  // size.
  const auto it = std::partition_point(lines.begin(), lines.end(), [&](const auto& line) {
    const auto t = line->time_nanos();
    return !t || *t < key;
  });
  return static_cast<std::size_t>(it - lines.begin());
}

RowKind kind_of(const LogData& line) {
  return line.is_event() ? RowKind::Lifecycle : RowKind::Line;
}

RowKind TableRows::kind_at(std::size_t row) const {
  const LogData* line = line_at(row);
  // A row past the end also gives Separator, because `line_at` returns null for both.
  return line ? kind_of(*line) : RowKind::Separator;
}

const LogData* TableRows::line_at(std::size_t row) const {
  if (!shown_) return row < lines_->size() ? (*lines_)[row] : nullptr;
  if (row >= shown_->row_count()) return nullptr;
  const ShownRows::Row r = shown_->row(row);
  return r.separator() || r.line >= lines_->size() ? nullptr : (*lines_)[r.line];
}

std::size_t TableRows::position_at(std::size_t row) const {
  if (row >= count()) return lines_->size();
  return shown_ ? std::min(shown_->row(row).line, lines_->size()) : row;
}

std::optional<std::size_t> TableRows::row_of_position(std::size_t position) const {
  if (position >= lines_->size()) return std::nullopt;
  return shown_ ? shown_->row_of_line(position) : std::optional(position);
}

std::optional<std::size_t> TableRows::row_of(const LogData& line) const {
  const auto position = position_of(*lines_, line);
  return position ? row_of_position(*position) : std::nullopt;
}

std::size_t TableRows::row_at_or_after(std::size_t position) const {
  // Position 12 in a store of 10 lines gives row 9. The empty case is apart because `size() - 1`
  // would wrap around.
  if (!shown_) return std::min(position, lines_->empty() ? 0 : lines_->size() - 1);
  return shown_->row_at_or_after(position);
}

std::optional<std::size_t> TableRows::last_line_row() const {
  std::size_t rows = count();
  if (rows == 0) return std::nullopt;
  // Rows line, line, separator give row 1. Stopping at row 0 keeps the unsigned index from
  // wrapping.
  std::size_t row = rows - 1;
  while (row > 0 && !line_at(row)) --row;
  return row;
}

}  // namespace tarnwick
