/*
 * Turns a store of lines and a filter into table rows, kept as bitmaps of shown lines and
 * separators with row counts per block. An update normalises the filter, rewinds to a checkpoint
 * if lines were inserted among those judged, then scans forward within the budget. The scan gives
 * each line a verdict and emits it, counts it as hidden or lets it wait until its context is
 * known; the frontier marks where final rows end, and a provisional tail covers the rest. Queries
 * read both parts. Opening a separator or revealing a line just rewinds, so the rows come back
 * with the next update.
 */
#include "tab_model/shown_rows.h"

#include <algorithm>
#include <bit>

#include "logs/search_svc.h"

namespace tarnwick {

namespace {

constexpr std::size_t kWordBits = 64;

// Lines without a key sort first in a store.
std::int64_t key_of(const LogData& line) {
  return line.time_nanos().value_or(std::numeric_limits<std::int64_t>::min());
}

// The word must exist already: emit grows both bitmaps before it sets a bit, whereas bit_at
// answers false beyond the end.
void set_bit(std::vector<std::uint64_t>& bits, std::size_t position) {
  bits[position / kWordBits] |= std::uint64_t{1} << (position % kWordBits);
}

bool bit_at(const std::vector<std::uint64_t>& bits, std::size_t position) {
  const std::size_t word = position / kWordBits;
  return word < bits.size() && (bits[word] >> (position % kWordBits)) & 1;
}

// Keeps the bits below `position`.
void truncate_bits(std::vector<std::uint64_t>& bits, std::size_t position) {
  // Rounds up to whole words, then clears the excess in the last one. For position 70 two words
  // stay and the second keeps its low 6 bits, positions 64 to 69. A multiple of 64 needs no mask.
  const std::size_t words = (position + kWordBits - 1) / kWordBits;
  if (bits.size() > words) bits.resize(words);
  if (position % kWordBits != 0 && words > 0 && words <= bits.size())
    bits[words - 1] &= (std::uint64_t{1} << (position % kWordBits)) - 1;
}

// Bits of `word` below bit `n`.
std::uint64_t below(std::uint64_t word, std::size_t n) {
  // n runs from 0 to 64. Zero is handled apart because shifting a 64-bit value by 64 is undefined;
  // n = 64 shifts by 0 and keeps the whole word.
  return n == 0 ? 0 : word & (~std::uint64_t{0} >> (kWordBits - n));
}

// First set bit at `from` or later and below `limit`.
std::optional<std::size_t> next_bit(const std::vector<std::uint64_t>& bits, std::size_t from,
                                    std::size_t limit) {
  // Must come before the first read: with `from` at the limit, its word may not exist.
  if (from >= limit) return std::nullopt;
  std::size_t word = from / kWordBits;
  std::uint64_t current = bits[word] & (~std::uint64_t{0} << (from % kWordBits));
  for (;;) {
    if (current != 0) {
      const std::size_t found =
          word * kWordBits + static_cast<std::size_t>(std::countr_zero(current));
      // A word can reach past the limit, so a bit found in it still has to be checked.
      return found < limit ? std::optional(found) : std::nullopt;
    }
    if (++word * kWordBits >= limit) return std::nullopt;
    current = bits[word];
  }
}

// Last set bit below `before`.
std::optional<std::size_t> previous_bit(const std::vector<std::uint64_t>& bits,
                                        std::size_t before) {
  if (before == 0) return std::nullopt;
  std::size_t word = (before - 1) / kWordBits;
  // Counting from before - 1 keeps the bit count within 1 to 64. For before = 128 this takes all
  // of word 1 and does not touch word 2, which may not exist.
  std::uint64_t current = below(bits[word], (before - 1) % kWordBits + 1);
  for (;;) {
    if (current != 0)
      return word * kWordBits +
             (kWordBits - 1 - static_cast<std::size_t>(std::countl_zero(current)));
    if (word == 0) return std::nullopt;
    current = bits[--word];
  }
}

}  // namespace

bool ShownRows::update(const LogLines& lines, const RowFilter& filter, std::size_t budget) {
  RowFilter wanted = filter;
  // Clamped before the comparison below, so a context over the maximum does not look like a new
  // filter at every call. It also bounds how many members wait in the ring.
  wanted.context = std::min(wanted.context, kMaxContextLines);
  // judge looks sources up by binary search, and sorting makes the comparison ignore the order
  // they were given in.
  std::sort(wanted.hidden_sources.begin(), wanted.hidden_sources.end());
  if (&lines != store_ || !(wanted == filter_)) {
    // Separators opened by hand stay open while their lines stay hidden: as
    // long as some searches' lines are shown alone in the same store.
    if (&lines != store_ || wanted.show_only.empty()) expanded_.clear();
    filter_ = std::move(wanted);
    store_ = &lines;
    anchors_.clear();
    // Has to follow the new filter and the cleared anchors: every verdict kept so far, and the
    // source cache, came from the old ones.
    start_over();
    ++generation_;
  }
  // Since lines are only inserted, one landing anywhere before the last judged line moves that
  // line. Finding it still in place therefore proves that the whole judged part is unchanged.
  if (scanned_ > 0 && (lines.size() < scanned_ || lines[scanned_ - 1] != last_scanned_)) {
    // Lines were merged in before the end of what was judged. Unchanged lines
    // keep their place: the last checkpoint whose line is still there marks
    // the end of the unchanged part.
    std::size_t low = 0, high = checkpoints_.size();
    // An insertion shifts every later line, so the checkpoints that still fit form a prefix. After
    // one at position 1300, those at 0, 512 and 1024 fit and the one at 1536 does not: low ends at
    // 3 and the scan restarts at 1024.
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      const std::size_t at = mid * kBlock;
      if (at < lines.size() && lines[at] == checkpoints_[mid].line)
        low = mid + 1;
      else
        high = mid;
    }
    if (low == 0)
      start_over();
    else
      rescan_from((low - 1) * kBlock, lines, /*reuse=*/true);
  }
  store_size_ = lines.size();
  // Compares with what is left instead of adding first, because scanned_ plus the default budget,
  // the largest size_t, would wrap.
  const std::size_t end = budget >= store_size_ - scanned_ ? store_size_ : scanned_ + budget;
  // Lines whose old verdict is reused count here too, since the scan still has to pass over them.
  last_judged_ = end - scanned_;
  scan(lines, end);
  return complete();
}

void ShownRows::reset() {
  // The generation survives the wipe and moves on, so a caller that remembers the old number sees
  // that the rows changed. The store pointer becomes null, which makes the next update start over.
  const std::uint64_t generation = generation_;
  *this = ShownRows();
  generation_ = generation + 1;
}

// Clears what a scan produced but keeps filter_, store_, expanded_, anchors_ and generation_,
// which the callers manage themselves.
void ShownRows::start_over() {
  shown_.clear();
  sep_.clear();
  gap_sizes_.clear();
  blocks_.clear();
  checkpoints_.clear();
  scanned_ = frontier_ = rows_ = 0;
  last_scanned_ = nullptr;
  hidden_ = after_ = 0;
  pending_head_ = pending_size_ = 0;
  tail_.clear();
  recent_begin_ = 0;
  recent_lines_.clear();
  recent_codes_.clear();
  old_lines_.clear();
  old_codes_.clear();
  old_next_ = 0;
  source_cache_ = {};
}

double ShownRows::progress() const {
  return store_size_ == 0 ? 1.0 : static_cast<double>(scanned_) / static_cast<double>(store_size_);
}

// The order of the tests sets the priority: a revealed line passes whatever follows, and a hide
// search beats a show-only search on the same line. Member means the line passed the filters but
// no show-only search matched it, so it appears just as context or through an opened separator.
ShownRows::Verdict ShownRows::judge(const LogData& line) {
  if (!anchors_.empty()) {
    const std::int64_t key = key_of(line);
    auto it = std::lower_bound(anchors_.begin(), anchors_.end(), key,
                               [](const Anchor& a, std::int64_t k) { return a.key < k; });
    for (; it != anchors_.end() && it->key == key; ++it)
      if (it->line == &line) return Verdict::Match;
  }
  if (!filter_.hidden_sources.empty()) {
    const LogSource* source = &line.source();
    // Slots are picked from the address, and two sources sharing one simply overwrite each other,
    // which costs a new search but gives no wrong answer. An empty slot holds null, which no
    // line's source equals.
    SourceSlot& slot =
        source_cache_[(reinterpret_cast<std::uintptr_t>(source) >> 4) % source_cache_.size()];
    if (slot.source != source) {
      slot.source = source;
      slot.hidden =
          std::binary_search(filter_.hidden_sources.begin(), filter_.hidden_sources.end(), source);
    }
    if (slot.hidden) return Verdict::Out;
  }
  // A line without a level is not compared with the minimum; its own switch decides.
  const LineLevel level = line.level();
  if (level == LineLevel::None ? filter_.hide_without_level : level < filter_.min_level)
    return Verdict::Out;
  for (const auto& keep : filter_.line_filters)
    if (!keep->keeps(line)) return Verdict::Out;
  if (filter_.show_only.empty() && filter_.hide.empty()) return Verdict::Match;
  bool shows = false, hides = false;
  line.for_each_match([&](const Search& search) {
    for (const auto& s : filter_.hide) hides |= s.get() == &search;
    for (const auto& s : filter_.show_only) shows |= s.get() == &search;
  });
  if (hides) return Verdict::Out;
  if (filter_.show_only.empty() || shows) return Verdict::Match;
  return Verdict::Member;
}

// Call it before rows_ counts anything at or after `position`, as the blocks opened here record
// the rows so far. Reaching 1024 ensures blocks for 0, 512 and 1024; blocks skipped in one step
// share the same counts because no row lies between them.
void ShownRows::advance_frontier(std::size_t position) {
  if (position < frontier_) return;
  frontier_ = position;
  const std::size_t words = (position + kWordBits - 1) / kWordBits;
  if (shown_.size() < words) {
    shown_.resize(words, 0);
    sep_.resize(words, 0);
  }
  while (blocks_.size() * kBlock <= position)
    blocks_.push_back(
        Block{static_cast<std::uint32_t>(rows_), static_cast<std::uint32_t>(gap_sizes_.size())});
}

// Positions must come in ascending order: the n-th set bit of sep_ owns the n-th entry of
// gap_sizes_. A line with hidden lines before it adds two rows, its separator and itself.
void ShownRows::emit(std::size_t position, std::uint32_t hidden_before) {
  // Blocks that start at or before the line count the rows before it.
  advance_frontier(position);
  // advance_frontier made room for the bits below the line, not for its own. At position 64 that
  // is one word, while the line's bit is in the second.
  const std::size_t words = position / kWordBits + 1;
  if (shown_.size() < words) {
    shown_.resize(words, 0);
    sep_.resize(words, 0);
  }
  set_bit(shown_, position);
  if (hidden_before > 0) {
    set_bit(sep_, position);
    gap_sizes_.push_back(hidden_before);
    ++rows_;
  }
  ++rows_;
  advance_frontier(position + 1);
}

// Packs the verdict into the low two bits and the forced mark into bit 2. Out lines stay out even
// inside an opened range, since just members are looked up there.
std::uint8_t ShownRows::code_of(const LogData& line) {
  const Verdict verdict = judge(line);
  const bool forced = verdict == Verdict::Member && expanded(line);
  return static_cast<std::uint8_t>(verdict) | (forced ? kForcedCode : 0);
}

void ShownRows::trim_recent(std::size_t keep) {
  if (recent_lines_.size() <= keep) return;
  const std::size_t drop = recent_lines_.size() - keep;
  recent_lines_.erase(recent_lines_.begin(),
                      recent_lines_.begin() + static_cast<std::ptrdiff_t>(drop));
  recent_codes_.erase(recent_codes_.begin(),
                      recent_codes_.begin() + static_cast<std::ptrdiff_t>(drop));
  // Keeps entry k of both vectors standing for position recent_begin_ + k, which rescan_from
  // relies on.
  recent_begin_ += drop;
}

// With sorted, disjoint ranges, the last one starting at or before the key is the sole candidate.
// Given 10-20 and 40-50, key 45 finds 40-50 and is inside; key 30 finds 10-20 and is not. Lines
// merged in later with a key in the range are opened as well.
bool ShownRows::expanded(const LogData& line) const {
  if (expanded_.empty()) return false;
  const std::int64_t key = key_of(line);
  auto it = std::upper_bound(expanded_.begin(), expanded_.end(), key,
                             [](std::int64_t k, const KeyRange& r) { return k < r.first; });
  return it != expanded_.begin() && std::prev(it)->last >= key;
}

// Does not check for a full ring; scan settles members after each push so that at most `context`
// stay waiting. The top bit carries the forced mark, so positions must stay below 2^31.
void ShownRows::push_pending(std::uint32_t entry) {
  pending_[(pending_head_ + pending_size_) % pending_.size()] = entry;
  ++pending_size_;
}

void ShownRows::pop_pending() {
  pending_head_ = (pending_head_ + 1) % static_cast<std::uint32_t>(pending_.size());
  --pending_size_;
}

void ShownRows::scan(const LogLines& lines, std::size_t end) {
  const bool separated = !filter_.show_only.empty();
  const std::uint32_t context = filter_.context;
  for (std::size_t i = scanned_; i < end; ++i) {
    // Taken before the line is judged, so a restart here goes over it again. rescan_from removes
    // the checkpoint it restarts from, and this puts it back.
    if (i % kBlock == 0)
      checkpoints_.push_back(Checkpoint{
          lines[i], static_cast<std::uint32_t>(frontier_), static_cast<std::uint32_t>(rows_),
          static_cast<std::uint32_t>(gap_sizes_.size()), hidden_, after_});
    // A line seen before keeps its verdict; only new lines are judged.
    const LogData* identity = lines[i];
    std::uint8_t code;
    // Old and current lines are in the same order, so one cursor is enough. With A B C before and
    // A X B C now, A is reused, X is judged without moving the cursor, then B and C are reused.
    if (old_next_ < old_lines_.size() && old_lines_[old_next_] == identity) {
      code = old_codes_[old_next_++];
    } else {
      code = code_of(*identity);
    }
    recent_lines_.push_back(identity);
    recent_codes_.push_back(code);
    // Erasing from the front moves all that remains, so the window may overshoot by a quarter
    // first. At position 16384 it is 1024 lines and is cut once it exceeds 1280.
    if (recent_lines_.size() > recent_window(i) + recent_window(i) / 4)
      trim_recent(recent_window(i));
    const auto verdict = static_cast<Verdict>(code & 3);
    if (verdict == Verdict::Out) {
      // While members wait, the frontier has to stay at the oldest of them. Lines that are out are
      // not counted in any separator.
      if (pending_size_ == 0) advance_frontier(i + 1);
      continue;
    }
    if (!separated) {
      emit(i, 0);
      continue;
    }
    if (verdict == Verdict::Match) {
      // The members waiting before it are its leading context.
      std::uint32_t hidden = hidden_;
      for (std::uint32_t k = 0; k < pending_size_; ++k) {
        // The first row emitted takes the whole hidden count, and the rest of the run gets 0, so
        // one separator stands before it.
        emit(pending_at(k) & ~kForced, hidden);
        hidden = 0;
      }
      emit(i, hidden);
      pending_head_ = pending_size_ = 0;
      hidden_ = 0;
      after_ = context;
      continue;
    }
    // No member waits at this point: the match emptied the ring, and nothing enters it until
    // after_ is used up. Emitting at once therefore keeps the order.
    if (after_ > 0) {
      --after_;
      emit(i, 0);
      continue;
    }
    const bool forced = code & kForcedCode;
    // Without context no later match can bring this member back, so it is decided on the spot.
    if (context == 0) {
      if (forced) {
        emit(i, hidden_);
        hidden_ = 0;
      } else {
        ++hidden_;
        advance_frontier(i + 1);
      }
      continue;
    }
    // With context 2, a plain member at 10 and a forced one at 11 both wait, as a match at 12
    // would show 10. If 12 is a plain member instead, 10 is hidden, 11 is emitted behind a
    // separator that counts it, and 12 waits.
    push_pending(static_cast<std::uint32_t>(i) | (forced ? kForced : 0));
    // Settle the oldest: a forced one is shown once all before it are decided,
    // one with `context` members after it and no match is hidden.
    while (pending_size_ > 0) {
      const std::uint32_t front = pending_at(0);
      if (front & kForced) {
        emit(front & ~kForced, hidden_);
        hidden_ = 0;
      } else if (pending_size_ > context) {
        ++hidden_;
      } else {
        break;
      }
      pop_pending();
    }
    advance_frontier(pending_size_ > 0 ? pending_at(0) : i + 1);
  }
  scanned_ = std::max(scanned_, end);
  last_scanned_ = scanned_ > 0 ? lines[scanned_ - 1] : nullptr;
  // A scan stopped by its budget keeps the unused old verdicts for the next one. Once they are
  // used up, swapping with an empty vector gives the memory back, which clear() would not.
  if (old_next_ >= old_lines_.size()) {
    std::vector<const LogData*>().swap(old_lines_);
    std::vector<std::uint8_t>().swap(old_codes_);
    old_next_ = 0;
  }
  trim_recent(recent_window(scanned_));
  build_tail();
}

void ShownRows::build_tail() {
  tail_.clear();
  if (filter_.show_only.empty() || !complete()) return;
  std::size_t hidden = hidden_;
  for (std::uint32_t k = 0; k < pending_size_; ++k) {
    const std::uint32_t entry = pending_at(k);
    if (!(entry & kForced)) {
      ++hidden;
      continue;
    }
    if (hidden > 0) tail_.push_back(Row{entry & ~kForced, hidden});
    tail_.push_back(Row{entry & ~kForced, 0});
    hidden = 0;
  }
  if (hidden > 0) tail_.push_back(Row{store_size_, hidden});
}

void ShownRows::rescan_from(std::size_t position, const LogLines& lines, bool reuse) {
  if (position >= scanned_) return;  // nothing judged there yet
  // Every judged block has its checkpoint.
  const std::size_t k = position / kBlock;
  // A copy, because the next line destroys the stored checkpoint.
  const Checkpoint c = checkpoints_[k];
  checkpoints_.resize(k);
  frontier_ = c.frontier;
  rows_ = c.rows;
  gap_sizes_.resize(c.seps);
  hidden_ = c.hidden;
  after_ = c.after;
  truncate_bits(shown_, frontier_);
  truncate_bits(sep_, frontier_);
  blocks_.resize(std::min(blocks_.size(), frontier_ / kBlock + 1));
  // Every member between the frontier and the checkpoint was waiting then.
  // Those lines did not move, and nothing that changes verdicts touches them.
  pending_head_ = pending_size_ = 0;
  scanned_ = k * kBlock;
  // Checkpoints do not store the ring, so it is refilled from the lines between the frontier and
  // the restart, using kept codes where the window still has them and judging the others again.
  for (std::size_t i = frontier_; i < scanned_; ++i) {
    const std::size_t kept = i - std::min(i, recent_begin_);
    const std::uint8_t code = i >= recent_begin_ && kept < recent_lines_.size()
                                  ? recent_codes_[kept]
                                  : code_of(*lines[i]);
    if (static_cast<Verdict>(code & 3) == Verdict::Out) continue;
    push_pending(static_cast<std::uint32_t>(i) | ((code & kForcedCode) ? kForced : 0));
  }
  last_scanned_ = scanned_ > 0 ? lines[scanned_ - 1] : nullptr;
  tail_.clear();
  // The lines seen from the restart on, to recognise as the scan meets them.
  old_lines_.clear();
  old_codes_.clear();
  old_next_ = 0;
  // The window is cut at the restart: what lies before stays recent, what lies after becomes the
  // old lines to meet again. expand and reveal pass no reuse because they change verdicts from
  // there on.
  if (scanned_ >= recent_begin_) {
    const auto from = static_cast<std::ptrdiff_t>(scanned_ - recent_begin_);
    if (reuse) {
      old_lines_.assign(recent_lines_.begin() + from, recent_lines_.end());
      old_codes_.assign(recent_codes_.begin() + from, recent_codes_.end());
    }
    recent_lines_.resize(static_cast<std::size_t>(from));
    recent_codes_.resize(static_cast<std::size_t>(from));
  } else {
    // The window began after the restart, so its positions no longer fit. It starts again empty,
    // and the scan judges those lines anew.
    recent_lines_.clear();
    recent_codes_.clear();
    recent_begin_ = scanned_;
  }
}

std::size_t ShownRows::row_count() const {
  return rows_ + tail_.size();
}

bool ShownRows::shown_at(std::size_t position) const {
  return position < frontier_ && bit_at(shown_, position);
}

bool ShownRows::sep_at(std::size_t position) const {
  return position < frontier_ && bit_at(sep_, position);
}

// A separator counts with the line it stands before, so neither is included for `position` itself.
// For 1100 below the frontier, the count is that of block 2, plus word 16, plus the low 12 bits of
// word 17.
std::size_t ShownRows::rank(std::size_t position) const {
  if (position >= frontier_) {
    std::size_t rows = rows_;
    for (const Row& r : tail_) rows += r.line < position;
    return rows;
  }
  const Block& block = blocks_[position / kBlock];
  std::size_t rows = block.rows_before;
  const std::size_t last_word = position / kWordBits;
  for (std::size_t w = position / kBlock * kBlock / kWordBits; w < last_word; ++w)
    rows += static_cast<std::size_t>(std::popcount(shown_[w]) + std::popcount(sep_[w]));
  const std::size_t n = position % kWordBits;
  return rows + static_cast<std::size_t>(std::popcount(below(shown_[last_word], n)) +
                                         std::popcount(below(sep_[last_word], n)));
}

ShownRows::Row ShownRows::row(std::size_t index) const {
  std::vector<Row> one;
  rows(index, 1, one);
  return one.empty() ? Row{} : one.front();
}

void ShownRows::rows(std::size_t first, std::size_t count, std::vector<Row>& out) const {
  out.clear();
  const std::size_t total = row_count();
  if (first >= total || count == 0) return;
  // Where row `first` is: the line it shows or stands before, whether it is
  // that line's separator, and the index of the next separator's size.
  std::size_t line = store_size_;
  bool at_separator = false;
  std::size_t sep_index = gap_sizes_.size();
  if (first < rows_) {
    // The last block that starts at or before the row, then word by word.
    auto block = std::upper_bound(blocks_.begin(), blocks_.end(), first,
                                  [](std::size_t r, const Block& b) { return r < b.rows_before; });
    // Cannot step before the beginning, as the first block has 0 rows before it. Among blocks with
    // equal counts the search lands on the last, which skips those without rows.
    --block;
    std::size_t remaining = first - block->rows_before;
    sep_index = block->seps_before;
    bool found = false;
    for (std::size_t w = static_cast<std::size_t>(block - blocks_.begin()) * kBlock / kWordBits;
         !found; ++w) {
      const std::uint64_t seps = sep_[w];
      const auto here = static_cast<std::size_t>(std::popcount(shown_[w]) + std::popcount(seps));
      if (remaining >= here) {
        remaining -= here;
        sep_index += static_cast<std::size_t>(std::popcount(seps));
        continue;
      }
      for (std::uint64_t bits = shown_[w];; bits &= bits - 1) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
        line = w * kWordBits + bit;
        if ((seps >> bit) & 1) {
          if (remaining == 0) {
            at_separator = true;
            break;
          }
          --remaining;
          ++sep_index;
        }
        if (remaining == 0) break;
        --remaining;
      }
      found = true;
    }
  }
  for (std::size_t index = first; index < total && out.size() < count; ++index) {
    if (index >= rows_) {
      out.push_back(tail_[index - rows_]);
      continue;
    }
    // The line stays the same here, so the next turn of the loop outputs the line behind its
    // separator.
    if (at_separator) {
      out.push_back(Row{line, gap_sizes_[sep_index]});
      ++sep_index;
      at_separator = false;
      continue;
    }
    out.push_back(Row{line, 0});
    // Finding none means the final rows are used up, and any further index is served from the
    // tail.
    if (auto next = next_bit(shown_, line + 1, frontier_)) {
      line = *next;
      at_separator = bit_at(sep_, line);
    }
  }
}

std::optional<std::size_t> ShownRows::row_of_line(std::size_t line) const {
  if (line >= frontier_) {
    for (std::size_t k = 0; k < tail_.size(); ++k)
      if (tail_[k].line == line && !tail_[k].separator()) return rows_ + k;
    return std::nullopt;
  }
  if (!shown_at(line)) return std::nullopt;
  // rank stops before the line's own separator, so one more row is skipped to reach the line.
  return rank(line) + (sep_at(line) ? 1 : 0);
}

std::size_t ShownRows::row_at_or_after(std::size_t line) const {
  const std::size_t total = row_count();
  // When no row follows the line, the last row is returned; an empty table gives 0.
  return total == 0 ? 0 : std::min(rank(line), total - 1);
}

std::optional<std::size_t> ShownRows::next_shown(std::size_t line) const {
  // Bitmap lines lie below the frontier and tail lines at or above it, so looking here first finds
  // the nearest. previous_shown goes the other way round for the same reason.
  if (auto found = next_bit(shown_, line, frontier_)) return found;
  for (const Row& r : tail_)
    if (!r.separator() && r.line >= line) return r.line;
  return std::nullopt;
}

std::optional<std::size_t> ShownRows::previous_shown(std::size_t line) const {
  for (auto r = tail_.rbegin(); r != tail_.rend(); ++r)
    if (!r->separator() && r->line < line) return r->line;
  return previous_bit(shown_, std::min(line, frontier_));
}

void ShownRows::expand(std::size_t row_index, const LogLines& lines) {
  if (row_index >= row_count() || store_ != &lines) return;
  const Row r = row(row_index);
  if (!r.separator()) return;
  // The hidden run ends before the separator's line and begins after the last shown line ahead of
  // it. It is stored as keys, since positions shift when lines merge in.
  const std::size_t end = std::min(r.line, lines.size());
  const auto before = previous_shown(end);
  const std::size_t begin = before ? *before + 1 : 0;
  if (begin >= end) return;
  KeyRange range{key_of(*lines[begin]), key_of(*lines[end - 1])};
  // Kept sorted and disjoint, so one binary search answers for a key.
  auto it = std::lower_bound(expanded_.begin(), expanded_.end(), range.first,
                             [](const KeyRange& a, std::int64_t k) { return a.last < k; });
  // Swallows each range that overlaps or touches the new one: adding 15-35 to 10-20 and 30-40
  // leaves a single 10-40.
  auto last = it;
  while (last != expanded_.end() && last->first <= range.last) {
    range.first = std::min(range.first, last->first);
    range.last = std::max(range.last, last->last);
    ++last;
  }
  it = expanded_.erase(it, last);
  expanded_.insert(it, range);
  ++generation_;
  // Every line with a key in the range is at this position or later.
  const auto from = std::partition_point(
      lines.begin(), lines.end(), [&](const auto& line) { return key_of(*line) < range.first; });
  rescan_from(static_cast<std::size_t>(from - lines.begin()), lines);
}

void ShownRows::reveal(std::size_t line, const LogLines& lines) {
  if (line >= lines.size() || store_ != &lines) return;
  const LogData* target = lines[line];
  const Anchor anchor{key_of(*target), target};
  auto it = std::lower_bound(anchors_.begin(), anchors_.end(), anchor.key,
                             [](const Anchor& a, std::int64_t k) { return a.key < k; });
  // Different lines can share a key, so the pointer decides. Revealing a line twice changes
  // nothing and leaves the generation as it was.
  for (auto same = it; same != anchors_.end() && same->key == anchor.key; ++same)
    if (same->line == target) return;
  anchors_.insert(it, anchor);
  ++generation_;
  // Members just before the line can still become its context: they either come after the restart
  // or are put back in the ring by it.
  rescan_from(line, lines);
}

std::size_t ShownRows::memory_bytes() const {
  // The deque's chunks of 512 bytes and its map of them.
  const std::size_t gap_chunks = gap_sizes_.size() * sizeof(std::uint32_t) / 512 + 1;
  // Counts capacity, not size, since reserved room is held as well. A deque reports no capacity,
  // so its share is estimated from its size.
  return (shown_.capacity() + sep_.capacity()) * sizeof(std::uint64_t) +
         gap_chunks * (512 + sizeof(void*)) + blocks_.capacity() * sizeof(Block) +
         checkpoints_.capacity() * sizeof(Checkpoint) + expanded_.capacity() * sizeof(KeyRange) +
         anchors_.capacity() * sizeof(Anchor) + tail_.capacity() * sizeof(Row) +
         (recent_lines_.capacity() + old_lines_.capacity()) * sizeof(const LogData*) +
         recent_codes_.capacity() + old_codes_.capacity() + sizeof(*this);
}

}  // namespace tarnwick
