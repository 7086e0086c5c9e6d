/*
 * Reduces log content to its visible text by keeping only the printable runs scan_terminal
 * reports.
 */
#include "logs/terminal_text.h"

#include <cstring>

namespace tarnwick {

std::string strip_escapes(std::string_view content) {
  std::string out;
  append_without_escapes(out, content);
  return out;
}

void append_without_escapes(std::string& out, std::string_view content) {
  // Colour parameters go to an empty handler: ESC[31mred appends just "red".
  scan_terminal(
      content, [&](std::string_view text) { out.append(text); }, [](std::string_view) {});
}

std::string_view searched_text(std::string_view content, std::string& scratch) {
  if (content.empty() || std::memchr(content.data(), 0x1b, content.size()) == nullptr)
    return content;
  scratch.clear();
  append_without_escapes(scratch, content);
  // This view dies once `scratch` is changed or reused.
  return scratch;
}

}  // namespace tarnwick
