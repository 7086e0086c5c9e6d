#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "logs/log_data.h"

namespace tarnwick {

// Lines per container of a store, kept up to date as lines are merged in.
// Lines are only ever inserted, so the lines seen before keep their order:
// an update walks the store from the first line that moved, recognising the
// lines it saw among the last kRecentLines, and counts only the new ones. A
// change further back is counted again from a checkpoint (the counts before a
// line, about every kBlock lines).
class SourceCounts {
 public:
  // `lines` is read-locked by the caller.
  void update(const LogLines& lines);
  std::size_t count(const LogSource* source) const;
  // Containers in the order their first line was met.
  const std::vector<const LogSource*>& sources() const { return sources_; }
  std::size_t memory_bytes() const;

  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kRecentLines = 65536;

 private:
  struct Checkpoint {
    std::size_t position;
    const LogData* line;                // the line at `position` then
    std::vector<std::uint32_t> counts;  // of the lines before it, by source index
  };
  std::size_t index_of(const LogSource* source);
  // Counts again from the last checkpoint whose line did not move.
  void recount(const LogLines& lines);
  // Walks the store from the first line that differs from the recent ones.
  void align(const LogLines& lines);
  void record(const LogLines& lines, std::size_t from);

  const LogLines* store_ = nullptr;
  std::vector<const LogSource*> sources_;
  std::vector<std::uint32_t> counts_;  // by index into sources_
  std::size_t last_index_ = 0;
  std::vector<Checkpoint> checkpoints_;
  std::size_t scanned_ = 0;
  // The lines at positions recent_begin_ to scanned_.
  std::size_t recent_begin_ = 0;
  std::vector<const LogData*> recent_;
};

}  // namespace tarnwick
