#include "tab_model/line_selection.h"

#include <algorithm>
#include <limits>

#include "tab_model/readable_line.h"
#include "tab_model/table_rows.h"

namespace tarnwick {

void append_copied_line(std::string& out, const LogData& line, const CopyColumns& columns,
                        TimeZoneChoice zone) {
  CopiedLineWriter(columns, zone).append(out, line);
}

void CopiedLineWriter::append(std::string& out, const LogData& line) {
  if (columns_.timestamp) {
    if (auto ts = line.timestamp()) {
      const auto second = std::chrono::floor<std::chrono::seconds>(*ts);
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
  if (!lines_.erase(line)) lines_.insert(line);
  anchor_ = cursor_ = line;
}

namespace {

// Calls fn(line) for each line row in [first, last].
template <typename F>
void for_rows(std::size_t first, std::size_t last, const LogLines& lines, const ShownRows* shown,
              F&& fn) {
  if (!shown) {
    last = std::min(last, lines.size() - 1);
    for (std::size_t r = first; r <= last; ++r) fn(lines[r]);
    return;
  }
  std::vector<ShownRows::Row> rows;
  shown->rows(first, last - first + 1, rows);
  for (const ShownRows::Row& row : rows)
    if (!row.separator() && row.line < lines.size()) fn(lines[row.line]);
}

const LogData* line_at_row(std::size_t row, const LogLines& lines, const ShownRows* shown) {
  if (!shown) return row < lines.size() ? lines[row] : nullptr;
  if (row >= shown->row_count()) return nullptr;
  const ShownRows::Row r = shown->row(row);
  return r.separator() || r.line >= lines.size() ? nullptr : lines[r.line];
}

}  // namespace

void LineSelection::extend_to(std::size_t row, const LogLines& lines, const ShownRows* shown,
                              bool add) {
  if (lines.empty()) return;
  const LogData* target = line_at_row(row, lines, shown);
  std::optional<std::size_t> from =
      anchor_ ? TableRows(lines, shown).row_of(*anchor_) : std::nullopt;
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
  if (target) cursor_ = target;
}

void LineSelection::select_all(const LogLines& lines, const ShownRows* shown) {
  lines_.clear();
  const std::size_t rows = shown ? shown->row_count() : lines.size();
  if (rows == 0) return;
  lines_.reserve(shown ? shown->shown_lines() : lines.size());
  for_rows(0, rows - 1, lines, shown, [&](const LogData* line) { lines_.insert(line); });
}

std::string LineSelection::copy_text(const LogLines& lines, const ShownRows* shown,
                                     const CopyColumns& columns, TimeZoneChoice zone,
                                     std::size_t& count) const {
  return *copy_text_up_to(std::numeric_limits<std::size_t>::max(), lines, shown, columns, zone,
                          count);
}

std::optional<std::string> LineSelection::copy_text_up_to(
    std::size_t max_bytes, const LogLines& lines, const ShownRows* shown,
    const CopyColumns& columns, TimeZoneChoice zone, std::size_t& count) const {
  std::string out;
  count = 0;
  if (lines_.empty()) return out;
  CopiedLineWriter writer(columns, zone);
  // In the table's order: the store's, keeping only selected lines it shows.
  for (std::size_t position = 0; position < lines.size(); ++position) {
    const LogData* line = lines[position];
    if (!lines_.contains(line)) continue;
    if (shown && !shown->row_of_line(position)) continue;
    writer.append(out, *line);
    ++count;
    if (out.size() > max_bytes) return std::nullopt;
  }
  return out;
}

}  // namespace tarnwick
