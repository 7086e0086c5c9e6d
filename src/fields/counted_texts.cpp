/*
 * Counts how often texts occur while holding a bounded number of them, and estimates how many
 * different ones there were. Entries keep a count and a place in a shared byte pool, and a hash
 * table of slots finds them. When the entries reach the limit, prune() drops the rarer ones and
 * the remaining counts become lower bounds. Tallies made apart can be joined with merge().
 */
#include "fields/counted_texts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "fields/field_text.h"

namespace tarnwick {

void DistinctEstimate::add(std::uint64_t hash) {
  const std::size_t index = hash >> (64 - kBits);
  // The top kBits bits chose the register; the rest give the rank, so a rest starting with 001 has
  // rank 3. The bit set here caps the rank at 65 - kBits when the rest is all zeros.
  const std::uint64_t rest = (hash << kBits) | (std::uint64_t{1} << (kBits - 1));
  const auto rank = static_cast<std::uint8_t>(std::countl_zero(rest) + 1);
  registers_[index] = std::max(registers_[index], rank);
}

// Taking the larger rank gives the registers that one estimate fed with both inputs would have, so
// shared texts don't count twice.
void DistinctEstimate::merge(const DistinctEstimate& other) {
  for (std::size_t i = 0; i < registers_.size(); ++i)
    registers_[i] = std::max(registers_[i], other.registers_[i]);
}

std::uint64_t DistinctEstimate::estimate() const {
  const double m = static_cast<double>(registers_.size());
  double sum = 0;
  // With all registers empty, m / zeros is 1 and its logarithm 0, so the estimate is 0; with none
  // empty, the correction below is skipped.
  std::size_t zeros = 0;
  for (std::uint8_t r : registers_) {
    sum += std::ldexp(1.0, -static_cast<int>(r));
    zeros += r == 0;
  }
  const double alpha = 0.7213 / (1 + 1.079 / m);
  double e = alpha * m * m / sum;
  // Few texts: count the empty registers instead (linear counting).
  if (e <= 2.5 * m && zeros > 0) e = m * std::log(m / static_cast<double>(zeros));
  return static_cast<std::uint64_t>(std::llround(e));
}

// A limit of at least 2 makes prune() keep room for one entry or more, and guarantees that the
// count it cuts by exists.
CountedTexts::CountedTexts(std::size_t exact_limit)
    : exact_limit_(std::max<std::size_t>(exact_limit, 2)) {}

std::size_t CountedTexts::find(const char* bytes, std::uint64_t size, std::uint64_t hash) const {
  if (slots_.empty()) return SIZE_MAX;
  const std::size_t mask = slots_.size() - 1;
  // A slot holds an entry's index plus one, with 0 for free. The probe ends because at least half
  // the slots are free: a limit of 1000 gives 2048 slots.
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint32_t slot = slots_[s];
    if (slot == 0) return SIZE_MAX;
    const Entry& e = entries_[slot - 1];
    // Long texts are compared by hash, full size and their stored beginning. Equal sizes mean
    // equal stored lengths, which lets merge() pass just the stored bytes.
    if (e.hash == hash && e.size == size &&
        std::memcmp(pool_.data() + e.offset, bytes, e.stored) == 0)
      return slot - 1;
  }
}

void CountedTexts::insert_slot(std::uint64_t hash, std::uint32_t index) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = hash & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = index + 1;
}

void CountedTexts::add(std::string_view text, std::uint64_t hash, std::uint64_t line,
                       std::uint64_t tag, std::uint64_t weight) {
  if (const std::size_t i = find(text.data(), text.size(), hash); i != SIZE_MAX) {
    Entry& e = entries_[i];
    if (line != 0 && e.line == line) return;
    e.line = line;
    e.count += weight;
    return;
  }
  distinct_.add(hash);
  // Has to come before the offset and index are taken, since pruning moves both.
  if (entries_.size() >= exact_limit_) prune();
  if (slots_.empty()) slots_.assign(std::bit_ceil(exact_limit_ * 2), 0);
  const std::size_t stored = text.size() <= kStoredBytes ? text.size() : kStoredBytes;
  Entry e{hash,
          weight,
          tag,
          line,
          static_cast<std::uint32_t>(pool_.size()),
          static_cast<std::uint32_t>(stored),
          text.size()};
  pool_.append(text.substr(0, stored));
  entries_.push_back(e);
  insert_slot(hash, static_cast<std::uint32_t>(entries_.size() - 1));
}

void CountedTexts::prune() {
  // Keep the half with the most counts, less the count of the first one left
  // out: each count stays a lower bound, short by the sum of these cuts.
  const std::size_t keep = exact_limit_ / 2;
  std::vector<std::uint64_t> counts;
  counts.reserve(entries_.size());
  for (const Entry& e : entries_) counts.push_back(e.count);
  std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(keep), counts.end(),
                   std::greater<>());
  // With limit 4 and counts 9, 5, 2, 1, the cut is 2 and 7 and 3 remain. If all counts are equal,
  // no entry survives.
  const std::uint64_t cut = counts[keep];
  std::vector<Entry> kept;
  kept.reserve(exact_limit_);
  for (Entry e : entries_) {
    if (e.count <= cut) continue;
    e.count -= cut;
    kept.push_back(e);
  }
  undercount_ += cut;
  rebuild(std::move(kept));
}

void CountedTexts::rebuild(std::vector<Entry> kept) {
  std::string pool;
  pool.reserve(pool_.capacity());
  for (Entry& e : kept) {
    const auto offset = static_cast<std::uint32_t>(pool.size());
    pool.append(pool_, e.offset, e.stored);
    e.offset = offset;
  }
  pool_ = std::move(pool);
  entries_ = std::move(kept);
  // Indices have shifted, so the slots are refilled from scratch.
  std::fill(slots_.begin(), slots_.end(), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    insert_slot(entries_[i].hash, static_cast<std::uint32_t>(i));
}

void CountedTexts::merge(const CountedTexts& other) {
  for (const Entry& e : other.entries_) {
    const std::string_view stored = std::string_view(other.pool_).substr(e.offset, e.stored);
    if (const std::size_t i = find(stored.data(), e.size, e.hash); i != SIZE_MAX) {
      entries_[i].count += e.count;
      continue;
    }
    if (entries_.size() >= exact_limit_) prune();
    if (slots_.empty()) slots_.assign(std::bit_ceil(exact_limit_ * 2), 0);
    Entry copy = e;
    // Cleared so that a later add() isn't taken for a repeat within the other tally's line.
    copy.line = 0;
    copy.offset = static_cast<std::uint32_t>(pool_.size());
    pool_.append(stored);
    entries_.push_back(copy);
    insert_slot(copy.hash, static_cast<std::uint32_t>(entries_.size() - 1));
  }
  undercount_ += other.undercount_;
  distinct_.merge(other.distinct_);
}

std::uint64_t CountedTexts::distinct() const {
  return undercount_ == 0 ? entries_.size()
                          : std::max<std::uint64_t>(distinct_.estimate(), entries_.size());
}

std::vector<CountedTexts::Counted> CountedTexts::top(std::size_t n) const {
  std::vector<Counted> all;
  all.reserve(entries_.size());
  for (const Entry& e : entries_) all.push_back(view(e));
  const auto by_count = [](const Counted& a, const Counted& b) {
    // Ties go by text, so the order doesn't depend on which text came first.
    return a.count != b.count ? a.count > b.count : a.text < b.text;
  };
  n = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(), by_count);
  all.resize(n);
  return all;
}

}  // namespace tarnwick
