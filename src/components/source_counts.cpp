/*
 * Keeps a running tally of lines per container, so that a call costs about as much as what
 * changed. update() counts on from where it stopped if its last counted line is still in place,
 * and otherwise returns to a checkpoint first; count() reads the totals it left.
 */
#include "components/source_counts.h"

#include <algorithm>

namespace tarnwick {

std::size_t SourceCounts::index_of(const LogSource* source) {
  // Lines of one container tend to come in runs.
  if (last_index_ < sources_.size() && sources_[last_index_] == source) return last_index_;
  auto it = std::find(sources_.begin(), sources_.end(), source);
  if (it == sources_.end()) {
    sources_.push_back(source);
    counts_.push_back(0);
    it = sources_.end() - 1;
  }
  last_index_ = static_cast<std::size_t>(it - sources_.begin());
  return last_index_;
}

void SourceCounts::update(const LogLines& lines) {
  if (&lines != store_) {
    *this = SourceCounts();
    store_ = &lines;
  }
  if (scanned_ > 0 && (lines.size() < scanned_ || lines[scanned_ - 1].get() != last_scanned_)) {
    // The last checkpoint whose line is still in its place: nothing moved before it.
    std::size_t low = 0, high = checkpoints_.size();
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      const std::size_t at = mid * kBlock;
      if (at < lines.size() && lines[at].get() == checkpoints_[mid].line)
        low = mid + 1;
      else
        high = mid;
    }
    const std::size_t k = low == 0 ? 0 : low - 1;
    std::fill(counts_.begin(), counts_.end(), 0);
    // The copy may be shorter than counts_: containers met after it keep their index with a count
    // of 0.
    if (low > 0)
      std::copy(checkpoints_[k].counts.begin(), checkpoints_[k].counts.end(), counts_.begin());
    checkpoints_.resize(k);
    scanned_ = k * kBlock;
  }
  for (std::size_t i = scanned_; i < lines.size(); ++i) {
    if (i % kBlock == 0) checkpoints_.push_back(Checkpoint{lines[i].get(), counts_});
    ++counts_[index_of(&lines[i]->source())];
  }
  scanned_ = lines.size();
  last_scanned_ = scanned_ > 0 ? lines[scanned_ - 1].get() : nullptr;
}

std::size_t SourceCounts::count(const LogSource* source) const {
  auto it = std::find(sources_.begin(), sources_.end(), source);
  return it == sources_.end() ? 0 : counts_[static_cast<std::size_t>(it - sources_.begin())];
}

}  // namespace tarnwick
