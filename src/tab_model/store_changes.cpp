#include "tab_model/store_changes.h"

#include <algorithm>

namespace tarnwick {

void StoreChanges::reset() {
  *this = StoreChanges();
}

void StoreChanges::remember_from(const LogLines& lines, std::size_t position) {
  // Checkpoints at or after `position` may name lines that moved.
  checkpoints_.resize(std::min(checkpoints_.size(), (position + kBlock - 1) / kBlock));
  for (std::size_t at = checkpoints_.size() * kBlock; at < lines.size(); at += kBlock)
    checkpoints_.push_back(lines.ref(at));
  const std::size_t keep_from = std::max(recent_begin_, position);
  recent_.resize(keep_from - recent_begin_);
  const std::vector<LineRef>& refs = lines.refs();
  recent_.insert(recent_.end(), refs.begin() + static_cast<std::ptrdiff_t>(keep_from), refs.end());
  size_ = lines.size();
  // Trimmed in steps, so a growing store does not move the window every time.
  if (recent_.size() > 2 * kRecentLines) {
    const std::size_t drop = recent_.size() - kRecentLines;
    recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(drop));
    recent_begin_ += drop;
  }
}

StoreChanges::Insertions StoreChanges::update(const LogLines& lines) {
  Insertions out;
  if (&lines != store_ || lines.size() < size_) {
    reset();
    store_ = &lines;
    recent_begin_ = lines.size() > kRecentLines ? lines.size() - kRecentLines : 0;
    remember_from(lines, 0);
    out.known = false;
    return out;
  }
  out.from = size_;
  if (lines.size() == size_) return out;
  // The last checkpoint whose line is still at its place: no line moved
  // before it.
  std::size_t low = 0, high = checkpoints_.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (lines.ref(mid * kBlock) == checkpoints_[mid])
      low = mid + 1;
    else
      high = mid;
  }
  const std::size_t from = low == 0 ? 0 : (low - 1) * kBlock;
  out.from = from;
  if (from < recent_begin_) {
    out.known = false;
  } else {
    // The old lines meet again in their order; every other line is new.
    std::size_t old = from;
    for (std::size_t at = from; at < lines.size(); ++at) {
      if (old < size_ && lines.ref(at) == recent_[old - recent_begin_])
        ++old;
      else
        out.positions.push_back(at);
    }
  }
  remember_from(lines, from);
  return out;
}

std::size_t StoreChanges::memory_bytes() const {
  return (checkpoints_.capacity() + recent_.capacity()) * sizeof(LineRef) + sizeof(*this);
}

}  // namespace tarnwick
