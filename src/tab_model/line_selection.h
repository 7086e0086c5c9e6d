#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "logs/log_data.h"
#include "tab_model/shown_rows.h"
#include "tab_model/store_changes.h"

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

// The selected lines of a log table, as ranges of store positions: Ctrl+A over
// ten million lines is one range. Lines merged in later are not selected: the
// ranges follow the store's insertions (StoreChanges) and leave the new lines
// out, so a line stays selected while others merge in before and among the
// selected ones. Should a merge land further back than StoreChanges can
// tell apart, a range keeps its first and last lines and takes what lies
// between them.
//
// Every call that takes the store's lines brings the ranges up to date with
// them first (the caller holds the store's read lock); the const queries
// answer as of the last such call (sync() once a frame).
class LineSelection {
 public:
  // Brings the ranges up to date with the store's insertions.
  void sync(const LogLines& lines);

  bool contains(const LogLines& lines, const LogData& line);
  // The line at `position` of the store as of the last sync.
  bool contains_position(std::size_t position) const;
  bool empty() const { return count_ == 0; }
  // Selected lines as of the last sync.
  std::size_t size() const { return count_; }
  void clear();

  // A plain click: this line alone; it becomes the anchor of Shift.
  void select_only(const LogLines& lines, const LogData* line);
  // Ctrl+click: in or out; it becomes the anchor.
  void toggle(const LogLines& lines, const LogData* line);
  // Shift+click, Shift+Up/Down: the rows from the anchor's row to `row` (with
  // `add`, Ctrl held too, in addition to what is selected). Separator rows
  // select nothing. Without an anchor, `row` becomes the anchor.
  void extend_to(std::size_t row, const LogLines& lines, const ShownRows* shown, bool add = false);
  // Ctrl+A: every row of the table.
  void select_all(const LogLines& lines, const ShownRows* shown);

  // Where Shift extends from, and the line it last extended to.
  const LogData* anchor() const { return anchor_; }
  const LogData* cursor() const { return cursor_; }

  // Calls fn(position) for each selected store position, ascending.
  template <typename F>
  void for_each_position(const LogLines& lines, F&& fn) {
    sync(lines);
    for (const Range& r : ranges_)
      for (std::size_t p = r.first; p <= r.last; ++p) fn(p);
  }

  // The selected lines the table shows, in its order, as append_copied_line
  // writes them; `count` gets their number.
  std::string copy_text(const LogLines& lines, const ShownRows* shown, const CopyColumns& columns,
                        TimeZoneChoice zone, std::size_t& count);
  // The same while it stays within `max_bytes`; none once it would pass
  // them, and no more than that is built.
  std::optional<std::string> copy_text_up_to(std::size_t max_bytes, const LogLines& lines,
                                             const ShownRows* shown, const CopyColumns& columns,
                                             TimeZoneChoice zone, std::size_t& count);

  // Ranges held (for tests and the memory figure).
  std::size_t range_count() const { return ranges_.size(); }
  std::size_t memory_bytes() const;

 private:
  // Store positions, inclusive; sorted and disjoint. The handles of the
  // lines at its ends find it again should StoreChanges lose track.
  struct Range {
    std::size_t first;
    std::size_t last;
    LineRef first_line = kNoLine;
    LineRef last_line = kNoLine;
  };
  void add_range(std::size_t first, std::size_t last);
  void remove_position(std::size_t position);
  // The runs of positions of rows `first` to `last` that show lines.
  void add_rows(std::size_t first, std::size_t last, const LogLines& lines, const ShownRows* shown);
  void recount();
  // Notes the ends' lines of the ranges that end at `position` or later, and
  // has StoreChanges look at the store from now on.
  void note_ends(const LogLines& lines, std::size_t position = 0);
  void drop_ranges();

  std::vector<Range> ranges_;
  std::size_t count_ = 0;
  StoreChanges changes_;
  const LogData* anchor_ = nullptr;
  const LogData* cursor_ = nullptr;
};

}  // namespace tarnwick
