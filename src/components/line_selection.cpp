/*
 * Keeps the selected log lines as a set of pointers, so the selection belongs to lines and not to
 * rows that move when the view is filtered. select_only and toggle set an anchor, extend_to
 * selects from that anchor to another row, and copy_text writes the chosen lines out. Rows are
 * translated through ShownRows when one is given; without it, a row is simply a position in the
 * store.
 */
#include "components/line_selection.h"

#include <algorithm>

#include "components/log_data_table.h"
#include "components/readable_line.h"

namespace tarnwick {

// A field that is switched off, or a missing timestamp, leaves out its tab as well.
void append_copied_line(std::string& out, const LogData& line, const CopyColumns& columns,
                        TimeZoneChoice zone) {
  if (columns.timestamp) {
    if (auto ts = line.timestamp()) {
      out += format_copied_time(*ts, zone);
      out += '\t';
    }
  }
  if (columns.pod) {
    out += line.pod();
    out += '\t';
  }
  if (columns.container) {
    out += line.container();
    out += "\t\t";
  }
  append_without_escapes(out, drawn_content(line.content()));
  out += '\n';
}

void LineSelection::clear() {
  lines_.clear();
  anchor_ = cursor_ = nullptr;
}

void LineSelection::select_only(const LogData* line) {
  lines_.clear();
  lines_.insert(line);
  anchor_ = cursor_ = line;
}

void LineSelection::toggle(const LogData* line) {
  // erase returns 0 for a line that was not in the set, which is then inserted. The anchor moves
  // here even if the line was just deselected.
  if (!lines_.erase(line)) lines_.insert(line);
  anchor_ = cursor_ = line;
}

namespace {

// Calls fn(line) for each line row in [first, last].
template <typename F>
void for_rows(std::size_t first, std::size_t last, const LogLines& lines, const ShownRows* shown,
              F&& fn) {
  if (!shown) {
    // Needs a non-empty list, as size() - 1 would wrap at zero; both callers return early in that
    // case.
    last = std::min(last, lines.size() - 1);
    for (std::size_t r = first; r <= last; ++r) fn(lines[r].get());
    return;
  }
  std::vector<ShownRows::Row> rows;
  shown->rows(first, last - first + 1, rows);
  for (const ShownRows::Row& row : rows)
    if (!row.separator() && row.line < lines.size()) fn(lines[row.line].get());
}

const LogData* line_at_row(std::size_t row, const LogLines& lines, const ShownRows* shown) {
  if (!shown) return row < lines.size() ? lines[row].get() : nullptr;
  if (row >= shown->row_count()) return nullptr;
  const ShownRows::Row r = shown->row(row);
  return r.separator() || r.line >= lines.size() ? nullptr : lines[r.line].get();
}

}  // namespace

// The anchor stays put, so repeated calls pivot on it: with the anchor on row 5, row 8 selects 5
// to 8, then row 3 selects 3 to 5 unless `add` keeps the rest.
void LineSelection::extend_to(std::size_t row, const LogLines& lines, const ShownRows* shown,
                              bool add) {
  if (lines.empty()) return;
  const LogData* target = line_at_row(row, lines, shown);
  std::optional<std::size_t> from = anchor_ ? row_of(anchor_, lines, shown) : std::nullopt;
  if (!from) {
    // The anchor is gone from the table (filtered out): start from here.
    if (!target) return;
    if (!add) lines_.clear();
    lines_.insert(target);
    anchor_ = cursor_ = target;
    return;
  }
  if (!add) lines_.clear();
  for_rows(std::min(*from, row), std::max(*from, row), lines, shown,
           [&](const LogData* line) { lines_.insert(line); });
  // A separator has no line, so the range is selected but the cursor stays.
  if (target) cursor_ = target;
}

void LineSelection::select_all(const LogLines& lines, const ShownRows* shown) {
  lines_.clear();
  const std::size_t rows = shown ? shown->row_count() : lines.size();
  if (rows == 0) return;
  lines_.reserve(shown ? shown->shown_lines() : lines.size());
  for_rows(0, rows - 1, lines, shown, [&](const LogData* line) { lines_.insert(line); });
}

// Relies on `lines` being sorted by compare_log_data. Lines that compare equal are told apart by
// address, and `line` is dereferenced, so it must still be alive.
std::optional<std::size_t> LineSelection::row_of(const LogData* line, const LogLines& lines,
                                                 const ShownRows* shown) {
  if (!line) return std::nullopt;
  auto it = std::lower_bound(lines.begin(), lines.end(), line, [](const auto& a, const LogData* b) {
    return compare_log_data(*a, *b) < 0;
  });
  for (; it != lines.end() && compare_log_data(**it, *line) == 0; ++it) {
    if (it->get() != line) continue;
    const auto position = static_cast<std::size_t>(it - lines.begin());
    return shown ? shown->row_of_line(position) : std::optional(position);
  }
  return std::nullopt;
}

std::string LineSelection::copy_text(const LogLines& lines, const ShownRows* shown,
                                     const CopyColumns& columns, TimeZoneChoice zone,
                                     std::size_t& count) const {
  std::string out;
  count = 0;
  if (lines_.empty()) return out;
  // In the table's order: the store's, keeping only selected lines it shows.
  for (std::size_t position = 0; position < lines.size(); ++position) {
    const LogData* line = lines[position].get();
    if (!lines_.contains(line)) continue;
    // Lines selected before a filter hid them stay selected but are neither copied nor counted.
    if (shown && !shown->row_of_line(position)) continue;
    append_copied_line(out, *line, columns, zone);
    ++count;
  }
  return out;
}

}  // namespace tarnwick
