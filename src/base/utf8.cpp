/*
 * Decodes, encodes, checks and repairs UTF-8. Reading forward rests on utf8_sequence_at, which
 * judges one sequence and says how far to step, so decoding, checking and repairing agree on what
 * is well formed.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace tarnwick {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const Utf8Sequence seq = utf8_sequence_at(text, pos);
  if (!seq.valid) return std::nullopt;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // The mask, picked by length, strips the lead byte's marker bits, and each further byte adds
  // six: C3 A9 gives 3, then 3 * 64 + 0x29 = U+00E9.
  char32_t c = static_cast<unsigned char>(text[pos]) & kLeadBits[seq.length];
  for (std::size_t k = 1; k < seq.length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  pos += seq.length;
  return c;
}

// `c` is not checked here. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A high bit set in any byte marks non-ASCII, whatever the machine's byte order.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i >= n) return true;
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII runs in one go.
    std::size_t j = i;
    while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    if (seq.valid) {
      out.append(s.data() + i, seq.length);
    } else {
      // One mark stands for the whole broken start: E2 82 41 becomes U+FFFD and then "A".
      out.append("\xEF\xBF\xBD");
    }
    // The length is at least 1 even when invalid, so the loop always advances.
    i += seq.length;
  }
  return out;
}

std::size_t utf8_unfinished_tail(std::string_view text) {
  const std::size_t end = text.size();
  std::size_t back = 0;
  while (back < 3 && back < end && is_utf8_continuation(text[end - back - 1])) ++back;
  // Empty text, or nothing but up to three continuation bytes: there is no lead byte to finish.
  if (back == end) return 0;
  const auto lead = static_cast<unsigned char>(text[end - back - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Text ending in E2 82 has a lead asking for 3 bytes and only 2 present, so 2 is returned; with
  // AC added it is 0.
  return length > back + 1 ? back + 1 : 0;
}

}  // namespace tarnwick
