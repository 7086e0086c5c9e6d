/*
 * Keeps the selected lines as sorted, separate ranges of positions in the line store rather than
 * table rows, so a filter does not disturb them. Selecting, testing a line and copying first call
 * sync, which moves the ranges to account for lines inserted since the last call. After a change,
 * note_ends records the lines at the ends of the ranges, which sync needs when it cannot tell
 * where lines were inserted. The anchor and cursor are kept as lines and looked up again when
 * needed.
 */
#include "tab_model/line_selection.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "tab_model/readable_line.h"
#include "tab_model/table_rows.h"

namespace tarnwick {

void append_copied_line(std::string& out, const LogData& line, const CopyColumns& columns,
                        TimeZoneChoice zone) {
  // This writer lasts for one line, so its cached time text is not reused; copy_text_up_to keeps
  // one writer for a whole copy.
  CopiedLineWriter(columns, zone).append(out, line);
}

void CopiedLineWriter::append(std::string& out, const LogData& line) {
  if (columns_.timestamp) {
    if (auto ts = line.timestamp()) {
      // Rounding down keeps the fraction positive before 1970 too: -0.25 s becomes second -1 and a
      // fraction of 0.75.
      const auto second = std::chrono::floor<std::chrono::seconds>(*ts);
      // Lines of the same second reuse the formatted date, time and zone, and only the fraction is
      // written anew.
      if (second != cached_second_) {
        cached_time_ = format_zone_time(UtcTime(second), zone_);
        cached_zone_ = zone_suffix(UtcTime(second), zone_);
        cached_second_ = second;
      }
      out += cached_time_;
      append_second_fraction(out, static_cast<std::uint32_t>((*ts - second).count()));
      out += cached_zone_;
      out += '\t';
    }
  }
  if (columns_.pod) {
    out += line.pod();
    out += '\t';
  }
  if (columns_.container) {
    out += line.container();
    out += "\t\t";
  }
  append_without_escapes(out, drawn_content(line.content()));
  out += '\n';
}

// Both ends belong to a range, hence the + 1. This is for ranges replaced as a whole; add_range
// and remove_position adjust the count themselves.
void LineSelection::recount() {
  count_ = 0;
  for (const Range& r : ranges_) count_ += r.last - r.first + 1;
}

// Leaves the anchor and cursor alone, because extend_to drops the ranges and still selects from
// the anchor.
void LineSelection::drop_ranges() {
  ranges_.clear();
  count_ = 0;
}

// Must follow changes to the ranges: add_range and remove_position do not record the lines at the
// new ends. Ranges that end before `position` keep what they have.
void LineSelection::note_ends(const LogLines& lines, std::size_t position) {
  if (ranges_.empty()) {
    changes_.reset();
    return;
  }
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), position,
                             [](const Range& r, std::size_t p) { return r.last < p; });
  for (; it != ranges_.end(); ++it) {
    it->first_line = lines.ref(it->first);
    it->last_line = lines.ref(it->last);
  }
  // While nothing is selected, sync resets the tracking, so the first new range starts it here.
  if (!changes_.tracking(lines)) changes_.update(lines);
}

void LineSelection::sync(const LogLines& lines) {
  if (ranges_.empty()) {
    changes_.reset();
    return;
  }
  StoreChanges::Insertions inserted = changes_.update(lines);
  if (!inserted.known) {
    // The new lines cannot be told apart from the old ones: a range that may
    // have moved is found again by the lines at its ends, and takes what now
    // lies between them.
    std::vector<Range> kept;
    kept.reserve(ranges_.size());
    for (const Range& r : ranges_) {
      // A range that ends before the first possible change cannot have moved.
      if (r.last < inserted.from) {
        kept.push_back(r);
        continue;
      }
      const LineArena& arena = *lines.arena();
      const auto first = r.first_line == kNoLine || lines.empty()
                             ? std::nullopt
                             : position_of(lines, arena.line(r.first_line));
      const auto last = first ? position_of(lines, arena.line(r.last_line)) : std::nullopt;
      // A range is dropped when the line at either end is no longer found.
      if (first && last) kept.push_back(Range{*first, *last});
    }
    ranges_ = std::move(kept);
    // The ranges found again may hold more or fewer lines than before.
    recount();
    note_ends(lines, inserted.from);
    return;
  }
  if (inserted.positions.empty()) return;
  // A line inserted at new position p had p - k old lines before it (k:
  // insertions before it): it stands before old position p - k. Ranges
  // before the first insertion stay as they are.
  const std::vector<std::size_t>& at = inserted.positions;
  const auto start = std::lower_bound(ranges_.begin(), ranges_.end(), at.front(),
                                      [](const Range& r, std::size_t p) { return r.last < p; });
  std::vector<Range> moved;
  std::size_t k = 0;
  // Ranges and insertions are both in order, so k carries on from range to range. Example: range
  // 2..5 with insertions at new positions 1 and 5. The first gives 1 - 0 = 1, before the range, so
  // k is 1. The second gives 5 - 1 = 4, inside it, so the result is 3..4 and 6..7.
  for (auto r = start; r != ranges_.end(); ++r) {
    // Insertions before the range shift it; the lines at its ends stay.
    while (k < at.size() && at[k] - k <= r->first) ++k;
    if (k == at.size() || at[k] - k > r->last) {
      moved.push_back(Range{r->first + k, r->last + k, r->first_line, r->last_line});
      continue;
    }
    // Insertions within it split it.
    std::size_t first = r->first + k;
    while (k < at.size() && at[k] - k <= r->last) {
      // Lines inserted side by side share one gap and make one split: after one earlier insertion,
      // new positions 5 and 6 both give 4.
      const std::size_t gap = at[k] - k;  // old position after the new lines
      moved.push_back(Range{first, gap - 1 + k, lines.ref(first), lines.ref(gap - 1 + k)});
      while (k < at.size() && at[k] - k == gap) ++k;
      first = gap + k;
    }
    moved.push_back(Range{first, r->last + k, lines.ref(first), r->last_line});
  }
  // The count stays as it is, because inserted lines are not selected and the old ones only moved.
  ranges_.erase(start, ranges_.end());
  ranges_.insert(ranges_.end(), moved.begin(), moved.end());
}

bool LineSelection::contains(const LogLines& lines, const LogData& line) {
  sync(lines);
  const auto position = position_of(lines, line);
  return position && contains_position(*position);
}

// Does not sync, so callers must do it first. Only the last range that starts at or before the
// position can hold it.
bool LineSelection::contains_position(std::size_t position) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), position,
                             [](std::size_t p, const Range& r) { return p < r.first; });
  return it != ranges_.begin() && std::prev(it)->last >= position;
}

void LineSelection::clear() {
  drop_ranges();
  changes_.reset();
  anchor_ = cursor_ = nullptr;
}

// Takes inclusive positions. With 2..4 and 8..9 selected, adding 5..7 leaves the single range
// 2..9, and the count goes from 5 to 8: the merged ranges are subtracted before the whole is
// added. `last` + 1 must not overflow; add_rows keeps `last` within the store.
void LineSelection::add_range(std::size_t first, std::size_t last) {
  // Ranges that overlap or touch [first, last] merge into it.
  auto begin = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                                [](const Range& r, std::size_t p) { return r.last + 1 < p; });
  auto end = begin;
  while (end != ranges_.end() && end->first <= last + 1) {
    first = std::min(first, end->first);
    last = std::max(last, end->last);
    count_ -= end->last - end->first + 1;
    ++end;
  }
  begin = ranges_.erase(begin, end);
  ranges_.insert(begin, Range{first, last});
  count_ += last - first + 1;
}

void LineSelection::remove_position(std::size_t position) {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), position,
                             [](std::size_t p, const Range& r) { return p < r.first; });
  if (it == ranges_.begin() || std::prev(it)->last < position) return;
  --it;
  --count_;
  if (it->first == it->last) {
    ranges_.erase(it);
  } else if (it->first == position) {
    ++it->first;
  } else if (it->last == position) {
    --it->last;
  } else {
    // Built before the left part is shortened, as it needs the old end: removing 5 from 3..9
    // leaves 3..4 and 6..9.
    const Range after{position + 1, it->last};
    it->last = position - 1;
    ranges_.insert(it + 1, after);
  }
}

// A null line clears the selection together with the anchor and cursor.
void LineSelection::select_only(const LogLines& lines, const LogData* line) {
  sync(lines);
  drop_ranges();
  anchor_ = cursor_ = line;
  if (!line) return;
  if (auto position = position_of(lines, *line)) add_range(*position, *position);
  note_ends(lines);
}

void LineSelection::toggle(const LogLines& lines, const LogData* line) {
  // The anchor moves even when the line ends up deselected, so a following extend_to starts from
  // it.
  anchor_ = cursor_ = line;
  if (!line) return;
  sync(lines);
  const auto position = position_of(lines, *line);
  if (!position) return;
  if (contains_position(*position))
    remove_position(*position);
  else
    add_range(*position, *position);
  note_ends(lines);
}

// Turns inclusive table rows into store positions; without `shown` the two are the same. The
// caller syncs before and calls note_ends after.
void LineSelection::add_rows(std::size_t first, std::size_t last, const LogLines& lines,
                             const ShownRows* shown) {
  if (lines.empty()) return;
  if (!shown) {
    if (first < lines.size()) add_range(first, std::min(last, lines.size() - 1));
    return;
  }
  // A run of shown lines at consecutive positions is one range; rows are
  // read a chunk at a time.
  constexpr std::size_t kChunk = 4096;
  std::vector<ShownRows::Row> rows;
  std::optional<Range> run;
  for (std::size_t at = first; at <= last; at += kChunk) {
    shown->rows(at, std::min(kChunk, last - at + 1), rows);
    // No rows means the table ended before `last`.
    if (rows.empty()) break;
    for (const ShownRows::Row& row : rows) {
      if (row.separator() || row.line >= lines.size()) continue;
      if (run && run->last + 1 == row.line) {
        run->last = row.line;
        continue;
      }
      if (run) add_range(run->first, run->last);
      run = Range{row.line, row.line};
    }
  }
  if (run) add_range(run->first, run->last);
}

// Selects from the anchor to `row` in either direction. The anchor stays put, so repeated calls
// grow or shrink the selection around the same line, and only the cursor follows.
void LineSelection::extend_to(std::size_t row, const LogLines& lines, const ShownRows* shown,
                              bool add) {
  if (lines.empty()) return;
  sync(lines);
  const TableRows table(lines, shown);
  const LogData* target = table.line_at(row);
  std::optional<std::size_t> from = anchor_ ? table.row_of(*anchor_) : std::nullopt;
  if (!from) {
    // The anchor is gone from the table (filtered out): start from here.
    if (!target) return;
    if (!add) drop_ranges();
    add_rows(row, row, lines, shown);
    anchor_ = cursor_ = target;
    note_ends(lines);
    return;
  }
  if (!add) drop_ranges();
  add_rows(std::min(*from, row), std::max(*from, row), lines, shown);
  if (target) cursor_ = target;
  note_ends(lines);
}

void LineSelection::select_all(const LogLines& lines, const ShownRows* shown) {
  sync(lines);
  drop_ranges();
  const std::size_t rows = shown ? shown->row_count() : lines.size();
  // With no rows, rows - 1 would wrap around to the largest number.
  if (rows > 0) add_rows(0, rows - 1, lines, shown);
  note_ends(lines);
}

std::string LineSelection::copy_text(const LogLines& lines, const ShownRows* shown,
                                     const CopyColumns& columns, TimeZoneChoice zone,
                                     std::size_t& count) {
  // No text can be longer than this limit, so the result always holds a value.
  return *copy_text_up_to(std::numeric_limits<std::size_t>::max(), lines, shown, columns, zone,
                          count);
}

std::optional<std::string> LineSelection::copy_text_up_to(std::size_t max_bytes,
                                                          const LogLines& lines,
                                                          const ShownRows* shown,
                                                          const CopyColumns& columns,
                                                          TimeZoneChoice zone, std::size_t& count) {
  std::string out;
  count = 0;
  sync(lines);
  // Nothing selected gives an empty text, which differs from the missing value that means too
  // long.
  if (ranges_.empty()) return out;
  CopiedLineWriter writer(columns, zone);
  // In the table's order: the store's, keeping only selected lines it shows.
  for (const Range& r : ranges_) {
    for (std::size_t position = r.first; position <= r.last && position < lines.size();
         ++position) {
      if (shown && !shown->row_of_line(position)) continue;
      writer.append(out, *lines[position]);
      ++count;
      // Checked after each line, so a text of exactly max_bytes passes and a refused copy stops at
      // the first line beyond it.
      if (out.size() > max_bytes) return std::nullopt;
    }
  }
  return out;
}

std::size_t LineSelection::memory_bytes() const {
  // sizeof(*this) already covers the StoreChanges member itself, so its size is taken off once.
  return ranges_.capacity() * sizeof(Range) + changes_.memory_bytes() - sizeof(StoreChanges) +
         sizeof(*this);
}

}  // namespace tarnwick
