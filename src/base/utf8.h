#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above
// U+10FFFF.

constexpr bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

constexpr bool is_unicode_scalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The sequence that starts at `i` (i < text.size()): its length when it is
// well formed (1 for ASCII); else the length of its longest start that could
// still have been one (at least 1), which one U+FFFD stands for.
struct Utf8Sequence {
  std::size_t length = 1;
  bool valid = true;
};
inline Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {1, true};
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return {k, false};
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k, false};
  }
  return {length, true};
}

// The code point at `pos`, which then moves past it; nothing (and `pos` kept)
// at the end or at an ill-formed sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Appends `c`, a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8 (utf8_lossy would change nothing).
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` that does not split a
// sequence.
constexpr std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

// Bytes at the end of `text` that begin a sequence its last byte leaves
// unfinished (the rest was cut off); 0 when it ends on a boundary.
std::size_t utf8_unfinished_tail(std::string_view text);

}  // namespace tarnwick
