#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// An estimate of how many distinct texts were seen (HyperLogLog, 4 KiB, about
// 1.6 % standard error), from their field_text_hash.
class DistinctEstimate {
 public:
  void add(std::uint64_t hash);
  void merge(const DistinctEstimate& other);
  std::uint64_t estimate() const;

 private:
  static constexpr unsigned kBits = 12;
  std::array<std::uint8_t, 1u << kBits> registers_{};
};

// Counts of texts (a field's names, or one field's values) in bounded memory.
// Up to `exact_limit` distinct texts every count is exact. Beyond, the table is
// cut to its half with the most lines (Misra-Gries): each count then is at
// most `undercount()` short of the truth, which is at most lines / (half + 1),
// and every text seen on more lines than that is in the table.
// A text is stored up to kStoredBytes; a longer one is told apart by its
// length, its first bytes and its hash.
class CountedTexts {
 public:
  static constexpr std::size_t kStoredBytes = 256;

  struct Counted {
    std::string_view text;  // whole, or its first kStoredBytes when `cut`
    bool cut = false;
    std::uint64_t count = 0;
    std::uint64_t tag = 0;   // the tag it was first counted with
    std::uint64_t hash = 0;  // of the whole text
  };

  explicit CountedTexts(std::size_t exact_limit);

  // Counts `text` (its field_text_hash is `hash`) once per `line`: a second
  // call with the same nonzero line adds nothing.
  void add(std::string_view text, std::uint64_t hash, std::uint64_t line, std::uint64_t tag,
           std::uint64_t weight = 1);
  void merge(const CountedTexts& other);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t undercount() const { return undercount_; }
  // Distinct texts seen: exact while nothing was cut.
  std::uint64_t distinct() const;
  bool distinct_exact() const { return undercount_ == 0; }

  template <typename Fn>
  void for_each(Fn&& fn) const {
    for (const Entry& e : entries_) fn(view(e));
  }
  // The `n` with most counts, most first; equal counts by text.
  std::vector<Counted> top(std::size_t n) const;

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint64_t count;
    std::uint64_t tag;
    std::uint64_t line;
    std::uint32_t offset;  // of the stored bytes in pool_
    std::uint32_t stored;
    std::uint64_t size;  // of the whole text
  };
  Counted view(const Entry& e) const {
    return Counted{std::string_view(pool_).substr(e.offset, e.stored), e.stored < e.size, e.count,
                   e.tag, e.hash};
  }
  // The entry of the text of `size` bytes that starts with `bytes` (at least
  // its stored part); SIZE_MAX when none.
  std::size_t find(const char* bytes, std::uint64_t size, std::uint64_t hash) const;
  void insert_slot(std::uint64_t hash, std::uint32_t index);
  void prune();
  void rebuild(std::vector<Entry> kept);

  std::size_t exact_limit_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // index + 1 into entries_, 0 free
  std::string pool_;
  std::uint64_t undercount_ = 0;
  DistinctEstimate distinct_;
};

}  // namespace tarnwick
