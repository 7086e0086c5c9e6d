#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ascii.h"

// The byte classes and the hash the tokenizer works with, in one place until
// a shared text layer below this one offers them.
namespace tarnwick::pattern_chars {

enum : std::uint8_t {
  kSpace = 1,       // separates words
  kDigit = 2,       // 0-9
  kLetter = 4,      // A-Z, a-z and every byte of a multi-byte sequence
  kUpper = 8,       // A-Z
  kHex = 16,        // 0-9, a-f, A-F
  kConnector = 32,  // may join the parts of one value: 10.0.0.1:80, 2024-01-15, a_1
  kNameMark = 64    // marks a name rather than a word: chrome.exe, db-1, (root), a/b
};

inline constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> table{};
  for (const unsigned char c : std::string_view(" \t\r\n\v\f")) table[c] = kSpace;
  for (int c = '0'; c <= '9'; ++c) table[c] = kDigit | kHex;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kLetter | kUpper;
  for (int c = 'a'; c <= 'f'; ++c) table[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) table[c] |= kHex;
  for (int c = 0x80; c <= 0xff; ++c) table[c] = kLetter;
  for (const unsigned char c : std::string_view(".:-_/,+#")) table[c] = kConnector;
  for (const unsigned char c : std::string_view(".:-_/()[]{}<>@\\")) table[c] |= kNameMark;
  return table;
}();

inline std::uint8_t char_class(char c) {
  return kClasses[static_cast<unsigned char>(c)];
}
inline bool is_space(char c) {
  return char_class(c) & kSpace;
}
inline bool is_alnum(char c) {
  return char_class(c) & (kDigit | kLetter);
}

// A 64-bit mix (the finaliser of splitmix64): spreads the bits of a key.
constexpr std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

inline std::uint64_t load_bytes(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// A hash of a short string, eight bytes at a time.
inline std::uint64_t hash_bytes(const char* p, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (n * 0xff51afd7ed558ccdULL);
  while (n >= 8) {
    h = (h ^ load_bytes(p, 8)) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) h = (h ^ load_bytes(p, n)) * 0xc4ceb9fe1a85ec53ULL;
  return mix(h);
}

// Length of the valid UTF-8 sequence at text[i], 0 when the bytes there are
// not one (a stray continuation byte, a cut or overlong sequence).
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  return n;
}

// Appends `text` as valid UTF-8 without control bytes: what is neither
// becomes U+FFFD, so a template can be drawn and printed as it is.
inline void append_clean_utf8(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += text[i++];
      continue;
    }
    const std::size_t n = c < 0x80 ? 0 : utf8_sequence_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

}  // namespace tarnwick::pattern_chars
