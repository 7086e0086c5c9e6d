#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// The few places where field text is read as UTF-8. Keys and values are bytes
// for matching; only what is drawn and what is written into a filter's text
// looks at characters.

// Keys and values longer than this are cut where they are drawn.
inline constexpr std::size_t kMaxShownKeyBytes = 256;
inline constexpr std::size_t kMaxShownValueBytes = 1024;

// Bytes of the well-formed UTF-8 character at s[i] (no overlong forms,
// surrogates or values above U+10FFFF); 0 when none starts there.
std::size_t utf8_char_length(std::string_view s, std::size_t i);

// `text` as it may be drawn on one line: each byte that is not UTF-8 as
// U+FFFD, control characters as escapes (\n, \t, \u001b), cut on a character
// boundary once it would pass `max_bytes`, with "…" after it.
std::string shown_field_text(std::string_view text, std::size_t max_bytes);

}  // namespace tarnwick
