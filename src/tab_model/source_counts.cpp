/*
 * Keeps a running count of lines per source for one store without walking the whole store at each
 * update. `update` compares the last line it scanned with the store: if that line is in place,
 * only the tail goes to `record`; otherwise `align` or `recount` first repairs the state. All of
 * them share `counts_`, indexed like `sources_`, the checkpoints, and the recent lines, which must
 * end at `scanned_`.
 */
#include "tab_model/source_counts.h"

#include <algorithm>

namespace tarnwick {

namespace {

std::size_t recent_window(std::size_t lines) {
  // The window is a sixteenth of the store within fixed bounds: 160,000 lines keep 10,000, while
  // anything below 16,384 keeps 1,024.
  return std::max<std::size_t>(1024, std::min(SourceCounts::kRecentLines, lines / 16));
}

}  // namespace

std::size_t SourceCounts::index_of(const LogSource* source) {
  // Lines of one container tend to come in runs.
  if (last_index_ < sources_.size() && sources_[last_index_] == source) return last_index_;
  auto it = std::find(sources_.begin(), sources_.end(), source);
  if (it == sources_.end()) {
    // Both vectors grow together, since an index must be valid in each. A growing `counts_` may
    // reallocate, so hold no reference into it across this call.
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
  // An insertion anywhere earlier would have pushed the last scanned line back, so this single
  // comparison covers the whole scanned part.
  const bool moved = scanned_ > 0 && (lines.size() < scanned_ || recent_.empty() ||
                                      lines[scanned_ - 1] != recent_.back());
  if (moved) {
    // With the first recent line in place, every insertion lies behind it and the window is enough
    // to tell old lines from new.
    if (!recent_.empty() && recent_begin_ < lines.size() && lines[recent_begin_] == recent_.front())
      align(lines);
    else
      recount(lines);
  }
  // After `align` nothing is left to count and this only trims the window; after `recount` it
  // counts from the checkpoint on.
  record(lines, scanned_);
}

void SourceCounts::record(const LogLines& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    const LogData* line = lines[i];
    // Taken before the line is counted, so the counts cover only the lines before it. The first
    // checkpoint is at position 0.
    if (checkpoints_.empty() || i >= checkpoints_.back().position + kBlock)
      checkpoints_.push_back(Checkpoint{i, line, counts_});
    ++counts_[index_of(&line->source())];
    recent_.push_back(line);
  }
  scanned_ = std::max(scanned_, lines.size());
  const std::size_t keep = recent_window(scanned_);
  if (recent_.size() > keep) {
    const std::size_t drop = recent_.size() - keep;
    recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(drop));
    // Moves with the erased front, so that `recent_begin_ + recent_.size()` stays equal to
    // `scanned_`.
    recent_begin_ += drop;
  }
}

void SourceCounts::recount(const LogLines& lines) {
  // The last checkpoint whose line is still in its place: nothing moved before it.
  std::size_t low = 0, high = checkpoints_.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const Checkpoint& c = checkpoints_[mid];
    if (c.position < lines.size() && lines[c.position] == c.line)
      low = mid + 1;
    else
      high = mid;
  }
  std::fill(counts_.begin(), counts_.end(), 0);
  std::size_t from = 0;
  if (low > 0) {
    const Checkpoint& c = checkpoints_[low - 1];
    // The checkpoint may be older than some sources and hold fewer counts; the zero fill covers
    // the rest.
    std::copy(c.counts.begin(), c.counts.end(), counts_.begin());
    from = c.position;
  }
  // The chosen checkpoint goes too: `record` starts at its position and makes it again.
  checkpoints_.resize(low == 0 ? 0 : low - 1);
  recent_.clear();
  recent_begin_ = from;
  scanned_ = from;
}

void SourceCounts::align(const LogLines& lines) {
  // The first line that is not the one seen at its place.
  std::size_t low = 0, high = recent_.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const std::size_t at = recent_begin_ + mid;
    if (at < lines.size() && lines[at] == recent_[mid])
      low = mid + 1;
    else
      high = mid;
  }
  const std::size_t from = recent_begin_ + low;
  std::vector<const LogData*> seen(recent_.begin() + static_cast<std::ptrdiff_t>(low),
                                   recent_.end());
  recent_.resize(low);
  // Checkpoints from there on sit on lines seen before; they move by the new
  // lines merged in ahead of them.
  auto first_moved = std::partition_point(checkpoints_.begin(), checkpoints_.end(),
                                          [&](const Checkpoint& c) { return c.position < from; });
  std::vector<Checkpoint> moving(std::make_move_iterator(first_moved),
                                 std::make_move_iterator(checkpoints_.end()));
  checkpoints_.erase(first_moved, checkpoints_.end());
  // New lines per source met so far in this walk. `counts_` still includes all old lines, so only
  // new ones are added to it.
  std::vector<std::uint32_t> added(counts_.size(), 0);
  std::size_t next_seen = 0, next_checkpoint = 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const LogData* line = lines[i];
    if (next_seen < seen.size() && seen[next_seen] == line) {
      if (next_checkpoint < moving.size() && moving[next_checkpoint].line == line) {
        Checkpoint& c = moving[next_checkpoint++];
        c.position = i;
        c.counts.resize(added.size(), 0);
        // A checkpoint at 8192 with counts 5000 and 3192, and three new lines of the second source
        // ahead of it, moves to 8195 with 5000 and 3195.
        for (std::size_t k = 0; k < added.size(); ++k) c.counts[k] += added[k];
        checkpoints_.push_back(std::move(c));
      }
      ++next_seen;
    } else {
      // Past the last line seen before, the counts are those of the lines
      // before this one: a checkpoint can be made.
      if (next_seen == seen.size() && i >= checkpoints_.back().position + kBlock)
        checkpoints_.push_back(Checkpoint{i, line, counts_});
      const std::size_t k = index_of(&line->source());
      ++counts_[k];
      // `index_of` may just have added a source, so `added` must grow before it is indexed.
      added.resize(counts_.size(), 0);
      ++added[k];
    }
    recent_.push_back(line);
  }
  scanned_ = lines.size();
}

std::size_t SourceCounts::count(const LogSource* source) const {
  auto it = std::find(sources_.begin(), sources_.end(), source);
  return it == sources_.end() ? 0 : counts_[static_cast<std::size_t>(it - sources_.begin())];
}

std::size_t SourceCounts::memory_bytes() const {
  std::size_t bytes = sizeof(*this) + recent_.capacity() * sizeof(const LogData*) +
                      checkpoints_.capacity() * sizeof(Checkpoint);
  for (const Checkpoint& c : checkpoints_) bytes += c.counts.capacity() * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace tarnwick
