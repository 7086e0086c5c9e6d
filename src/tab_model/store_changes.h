#pragma once

#include <cstddef>
#include <vector>

#include "logs/log_data.h"

namespace tarnwick {

// Where lines were merged into a store since the last look. Lines are only
// ever inserted, so the lines seen before keep their order: the first line
// that moved is found through a checkpoint every kBlock positions, and from
// there the lines are told apart from the new ones by the handles of the last
// lines seen (at least kRecentLines of them). A merge further back than that
// cannot be told line by line: the answer says so.
//
// Memory: 4 bytes per kBlock lines and per recent line, under 600 KB at ten
// million lines.
class StoreChanges {
 public:
  struct Insertions {
    // The new lines could be told apart (always, but for a merge further back
    // than the recent lines or another store).
    bool known = true;
    // No line moved before this position.
    std::size_t from = 0;
    // Their positions in the store now, ascending (when known).
    std::vector<std::size_t> positions;
  };

  // Compares `lines` (read-locked by the caller) with what the last call saw,
  // and remembers them. The first call, and a call with another store, sees
  // every line as new and answers `known = false`.
  Insertions update(const LogLines& lines);
  // Forgets the store: the next update starts over.
  void reset();
  // The last update saw this store.
  bool tracking(const LogLines& lines) const { return store_ == &lines; }

  std::size_t memory_bytes() const;

  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kRecentLines = 65536;

 private:
  void remember_from(const LogLines& lines, std::size_t position);

  const LogLines* store_ = nullptr;
  std::size_t size_ = 0;
  std::vector<LineRef> checkpoints_;  // the line at k * kBlock
  // The lines at positions recent_begin_ to size_.
  std::size_t recent_begin_ = 0;
  std::vector<LineRef> recent_;
};

}  // namespace tarnwick
