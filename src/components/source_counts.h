#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "logs/log_data.h"

namespace tarnwick {

// Lines per container of a store, kept up to date as lines are merged in:
// each update counts only the lines from the first one that moved (a
// checkpoint every kBlock lines tells where that is).
class SourceCounts {
 public:
  // `lines` is read-locked by the caller.
  void update(const LogLines& lines);
  std::size_t count(const LogSource* source) const;
  // Containers in the order their first line was met.
  const std::vector<const LogSource*>& sources() const { return sources_; }

  static constexpr std::size_t kBlock = 4096;

 private:
  std::size_t index_of(const LogSource* source);

  const LogLines* store_ = nullptr;
  std::vector<const LogSource*> sources_;
  std::vector<std::uint32_t> counts_;  // by index into sources_
  std::size_t last_index_ = 0;
  // The line at each block's first position and the counts before it.
  struct Checkpoint {
    const LogData* line;
    std::vector<std::uint32_t> counts;
  };
  std::vector<Checkpoint> checkpoints_;
  std::size_t scanned_ = 0;
  const LogData* last_scanned_ = nullptr;
};

}  // namespace tarnwick
