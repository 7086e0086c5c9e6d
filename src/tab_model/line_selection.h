#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/time_text.h"
#include "logs/log_data.h"
#include "tab_model/shown_rows.h"

namespace tarnwick {

// The columns copied with a line: those the table shows.
struct CopyColumns {
  bool timestamp = false;
  bool pod = false;
  bool container = false;
};

// One line as it is copied: the shown fields with the save format's
// separators (timestamp and tab, pod and tab, container and two tabs), the
// timestamp in `zone` stating its zone, then the content as it was logged
// with escape sequences and control characters removed, bounded as the
// table's cell bounds it, and a line feed.
void append_copied_line(std::string& out, const LogData& line, const CopyColumns& columns,
                        TimeZoneChoice zone);

// The same for many lines: the date, time of day and zone are worked out once
// per second of log time, not once per line.
class CopiedLineWriter {
 public:
  CopiedLineWriter(CopyColumns columns, TimeZoneChoice zone) : columns_(columns), zone_(zone) {}
  void append(std::string& out, const LogData& line);

 private:
  CopyColumns columns_;
  TimeZoneChoice zone_;
  std::optional<std::chrono::sys_seconds> cached_second_;
  std::string cached_time_;  // "2024-01-31 09:15:02"
  std::string cached_zone_;  // "Z", "+01:00"
};

// The selected lines of a log table, by identity: a line stays selected while
// others merge in before it. Lines are never removed from a store, so their
// addresses stay valid for the store's life.
class LineSelection {
 public:
  bool contains(const LogData* line) const { return lines_.contains(line); }
  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }
  void clear();

  // A plain click: this line alone; it becomes the anchor of Shift.
  void select_only(const LogData* line);
  // Ctrl+click: in or out; it becomes the anchor.
  void toggle(const LogData* line);
  // Shift+click, Shift+Up/Down: the rows from the anchor's row to `row` (with
  // `add`, Ctrl held too, in addition to what is selected). Separator rows
  // select nothing. Without an anchor, `row` becomes the anchor.
  void extend_to(std::size_t row, const LogLines& lines, const ShownRows* shown, bool add = false);
  // Ctrl+A: every row of the table.
  void select_all(const LogLines& lines, const ShownRows* shown);

  // Where Shift extends from, and the line it last extended to.
  const LogData* anchor() const { return anchor_; }
  const LogData* cursor() const { return cursor_; }

  // The selected lines the table shows, in its order, as append_copied_line
  // writes them; `count` gets their number.
  std::string copy_text(const LogLines& lines, const ShownRows* shown, const CopyColumns& columns,
                        TimeZoneChoice zone, std::size_t& count) const;
  // The same while it stays within `max_bytes`; none once it would pass
  // them, and no more than that is built.
  std::optional<std::string> copy_text_up_to(std::size_t max_bytes, const LogLines& lines,
                                             const ShownRows* shown, const CopyColumns& columns,
                                             TimeZoneChoice zone, std::size_t& count) const;

 private:
  std::unordered_set<const LogData*> lines_;
  const LogData* anchor_ = nullptr;
  const LogData* cursor_ = nullptr;
};

}  // namespace tarnwick
