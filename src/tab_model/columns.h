#pragma once

#include <cstdint>
#include <unordered_set>

#include "files/saved_file.h"
#include "tab_model/line_selection.h"

namespace tarnwick {

// The optional columns of a log table. "Line" and "Content" are always shown.
enum class LogColumn : std::uint8_t {
  Pod = 0,
  Container = 1,
  Matches = 2,
  Timestamp = 3,
  Actions = 4,
  Level = 5,
};

// The columns that are NOT shown.
using HiddenColumns = std::unordered_set<LogColumn>;

// True without a set, with an empty set, or when the column is not in it.
bool is_column_visible(const HiddenColumns* hidden, LogColumn column);

// What a tab's table shows: the one record of its columns, which the table
// draws, copies take and saves write.
struct TabColumns {
  HiddenColumns hidden{LogColumn::Pod, LogColumn::Timestamp, LogColumn::Container,
                       LogColumn::Actions, LogColumn::Level};
  // JSON lines as they came instead of as message and fields; not stored.
  bool raw_json = false;

  bool shows(LogColumn column) const { return !hidden.contains(column); }
  void show(LogColumn column, bool shown);
  CopyColumns copied() const;
  SaveColumns saved() const;
};

}  // namespace tarnwick
