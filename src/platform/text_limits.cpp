/*
 * Shortens text for drawing and folds it for comparing without case. The label form works on the
 * copy that is already shortened, so its joiners come on top of the byte limit. Folding takes one
 * of three ways: byte by byte for pure ASCII, one utf8proc call for other text, and a walk through
 * single characters when that call fails.
 */
#include "platform/text_limits.h"

#include <utf8proc.h>

#include <array>
#include <cstdlib>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tarnwick {

std::string capped_name(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The ellipsis takes three bytes and is added after the cut, so the result can be longer than
  // max_bytes.
  std::string out(utf8_prefix(text, max_bytes));
  out += "\u2026";
  return out;
}

std::string label_text(std::string_view text, std::size_t max_bytes) {
  const std::string capped = capped_name(text, max_bytes);
  std::string out;
  out.reserve(capped.size());
  for (std::size_t i = 0; i < capped.size(); ++i) {
    out += capped[i];
    // Testing each neighbouring pair also breaks up longer runs: "###" gets two joiners.
    if (capped[i] == '#' && i + 1 < capped.size() && capped[i + 1] == '#') out += "\u2060";
  }
  return out;
}

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Character by character, for text that is not all valid UTF-8: what is
// valid is folded, every other byte kept.
std::string fold_each(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  std::array<utf8proc_int32_t, 8> folded{};
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stepping over a single byte lets decoding pick up again at the next valid character.
    if (n <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    int boundclass = UTF8PROC_BOUNDCLASS_START;
    const utf8proc_ssize_t m =
        utf8proc_decompose_char(cp, folded.data(), static_cast<utf8proc_ssize_t>(folded.size()),
                                static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD), &boundclass);
    // A count above the buffer's size means the folding did not fit in it, so the character's own
    // bytes are kept.
    if (m <= 0 || m > static_cast<utf8proc_ssize_t>(folded.size())) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    } else {
      for (utf8proc_ssize_t k = 0; k < m; ++k)
        append_utf8(out, static_cast<char32_t>(folded[static_cast<std::size_t>(k)]));
    }
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

std::string fold_case(std::string_view text) {
  if (is_ascii(text)) {
    return ascii_lower(text);
  }
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  // utf8proc_map hands over no buffer when it fails, so there is nothing to free here.
  if (n < 0) return fold_each(text);
  std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
  std::free(mapped);
  return out;
}

}  // namespace tarnwick
