#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

// A map from 64-bit keys (already well mixed) to 32-bit values with open
// addressing: the parse tree's lookups are two of these a line. Key 0 is
// taken for empty slots, so a zero key is stored as 1.
class FlatMap64 {
 public:
  FlatMap64() : slots_(16) {}

  const std::uint32_t* find(std::uint64_t key) const {
    key = key ? key : 1;
    for (std::size_t i = key & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.key == key) return &s.value;
      if (s.key == 0) return nullptr;
    }
  }
  std::uint32_t* find(std::uint64_t key) {
    return const_cast<std::uint32_t*>(static_cast<const FlatMap64&>(*this).find(key));
  }
  // The value of `key`, inserted as `value` when absent.
  std::uint32_t& insert(std::uint64_t key, std::uint32_t value) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    key = key ? key : 1;
    for (std::size_t i = key & mask();; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.key == key) return s.value;
      if (s.key == 0) {
        s.key = key;
        s.value = value;
        ++size_;
        return s.value;
      }
    }
  }
  std::size_t size() const { return size_; }
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = 0;
  };
  std::size_t mask() const { return slots_.size() - 1; }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_ = 0;
    for (const Slot& s : old)
      if (s.key != 0) insert(s.key, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace tarnwick
