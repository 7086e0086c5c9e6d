#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Terminal escape sequences in log text. The table draws a line's content
// without them (colour codes become coloured runs), and searches see the same
// text: both go through scan_terminal.

// Walks `content`, handing printable runs to `text` and SGR parameters to
// `sgr`; every other escape sequence and control character is dropped.
template <typename Text, typename Sgr>
void scan_terminal(std::string_view s, Text&& text, Sgr&& sgr) {
  std::size_t i = 0;
  std::size_t run = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) text(s.substr(run, end - run));
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      flush(i);
      std::size_t j = i + 1;
      if (j < s.size() && s[j] == '[') {
        // CSI: parameters and intermediates, then one final byte.
        ++j;
        const std::size_t params = j;
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
               static_cast<unsigned char>(s[j]) <= 0x3f)
          ++j;
        if (j < s.size() && s[j] == 'm') sgr(s.substr(params, j - params));
        if (j < s.size()) ++j;
      } else if (j < s.size() && s[j] == ']') {
        // OSC: up to BEL or ESC backslash.
        ++j;
        while (j < s.size() && s[j] != '\a' &&
               !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\'))
          ++j;
        if (j < s.size()) j += s[j] == '\a' ? 1 : 2;
      } else {
        // Other escapes: intermediate bytes, then one final byte.
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
               static_cast<unsigned char>(s[j]) <= 0x2f)
          ++j;
        if (j < s.size()) ++j;
      }
      i = std::min(j, s.size());
      run = i;
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      flush(i);
      ++i;
      run = i;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // C1 controls, as UTF-8.
      flush(i);
      i += 2;
      run = i;
    } else {
      ++i;
    }
  }
  flush(s.size());
}

// The text of the line with every escape sequence and control character
// removed (tabs kept), as the Content column draws it in one colour.
std::string strip_escapes(std::string_view content);
// The same, appended to `out`.
void append_without_escapes(std::string& out, std::string_view content);

// What searches match of a line: its content as the Content column shows it,
// terminal escape sequences removed. A content without ESC is that content
// itself, at no cost; otherwise the text is written to `scratch`.
std::string_view searched_text(std::string_view content, std::string& scratch);

}  // namespace tarnwick
