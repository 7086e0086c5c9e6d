#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

namespace tarnwick {

// Whether `s` holds `n` ASCII digits from `p` on (false past its end).
constexpr bool digits_at(std::string_view s, std::size_t p, std::size_t n) {
  if (p > s.size() || n > s.size() - p) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!is_ascii_digit(s[p + i])) return false;
  return true;
}

// The number the `n` digits at `p` spell; digits_at() must hold.
constexpr int number_at(std::string_view s, std::size_t p, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[p + i] - '0');
  return v;
}

inline int two_digits(const char* p) {
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// Eight bytes in memory order: the first character is the lowest byte.
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether each of the eight bytes is an ASCII digit: 0x30-0x39 has 3 for its
// high nibble, and adding 6 leaves it 3.
constexpr bool eight_ascii_digits(std::uint64_t v) {
  return ((v & 0xF0F0F0F0F0F0F0F0ull) |
          (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) == 0x3333333333333333ull;
}

// Eight ASCII digits as their number at once (most fractions have nine);
// -1 when one of them is not a digit.
inline std::int64_t eight_digits(const char* p) {
  std::uint64_t v = load8(p);
  if (!eight_ascii_digits(v)) return -1;
  v -= 0x3030303030303030ull;
  v = v * 10 + (v >> 8);  // pairs of digits
  v = ((v & 0x000000FF000000FFull) * 0x000F424000000064ull +
       ((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull) >>
      32;
  return static_cast<std::int64_t>(v & 0xFFFFFFFFull);
}

// Eight bytes as a pattern: 'd' for any ASCII digit, any other character for
// itself.
struct ByteShape {
  std::uint64_t digits = 0;
  std::uint64_t fixed = 0;
};
constexpr ByteShape byte_shape(const char (&pattern)[9]) {
  ByteShape out;
  for (int i = 0; i < 8; ++i) {
    if (pattern[i] == 'd') {
      out.digits |= std::uint64_t{0xFF} << (8 * i);
    } else {
      out.fixed |= std::uint64_t{static_cast<unsigned char>(pattern[i])} << (8 * i);
    }
  }
  return out;
}

constexpr bool fits_shape(std::uint64_t v, ByteShape s) {
  // Fixed bytes become '0' for the digit test.
  return eight_ascii_digits((v & s.digits) | (0x3030303030303030ull & ~s.digits)) &&
         (v & ~s.digits) == s.fixed;
}

}  // namespace tarnwick
