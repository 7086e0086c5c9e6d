/*
 * Measures UTF-8 characters and turns raw field text into something that can be drawn on one line.
 * shown_field_text asks utf8_char_length at each position and then copies, escapes or replaces
 * what is there.
 */
#include "fields/field_text.h"

#include <cstdio>

namespace tarnwick {

std::size_t utf8_char_length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) {
    // Past the end this yields 0, which fails each continuation test, so a character cut short by
    // the end counts as malformed.
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c = at(0);
  if (i >= s.size()) return 0;
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // The second byte's range narrows for some lead bytes: E0 80 80 would be overlong, ED A0 80 a
  // surrogate, F4 90 80 80 above U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  return n;
}

std::string shown_field_text(std::string_view text, std::size_t max_bytes) {
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + kEllipsis.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = utf8_char_length(text, i);
    char escaped[8];
    std::string_view piece;
    if (c == '\n') {
      piece = "\\n";
    } else if (c == '\t') {
      piece = "\\t";
    } else if (c == '\r') {
      piece = "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      piece = escaped;
    } else if (length == 0) {
      piece = kReplacement;
      length = 1;
    } else {
      piece = text.substr(i, length);
    }
    // The limit counts drawn bytes without the ellipsis: ab and a newline at max_bytes 3 give ab
    // and the ellipsis, as the escape would make it 4.
    if (out.size() + piece.size() > max_bytes) {
      out.append(kEllipsis);
      return out;
    }
    out.append(piece);
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace tarnwick
