#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"

// The byte classes and the hash the tokenizer works with.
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

// Appends `text` as valid UTF-8 without control bytes: what is neither
// becomes U+FFFD, so a template can be drawn and printed as it is.
inline void append_clean_utf8(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += text[i++];
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (c < 0x80 || !sequence.valid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, sequence.length));
    }
    i += c < 0x80 ? 1 : sequence.length;
  }
}

}  // namespace tarnwick::pattern_chars
