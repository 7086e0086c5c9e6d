/*
 * Turns an event into one row of text and picks the container's name out of a field path. Each
 * text is trimmed and its control characters become spaces as it is appended, so the row cannot
 * break. The row grows left to right, and separators depend on what has been written so far.
 */
#include "kube/event_occurrence.h"

#include <fmt/format.h>

#include "base/ascii.h"

namespace tarnwick {

namespace {

// The cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and count as
// spaces.
bool is_space_or_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space_or_control(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space_or_control(text.back())) text.remove_suffix(1);
  return text;
}

// A row is one line: breaks and tabs of a text become spaces.
void append_one_line(std::string& out, std::string_view text) {
  // Runs are not collapsed: "a\r\nb" becomes "a", two spaces, "b".
  for (const char c : trimmed(text)) out += is_space_or_control(c) ? ' ' : c;
}

}  // namespace

std::string_view container_of_field_path(std::string_view path) {
  for (std::string_view list :
       {"spec.containers{", "spec.initContainers{", "spec.ephemeralContainers{"}) {
    if (!path.starts_with(list)) continue;
    path.remove_prefix(list.size());
    const auto close = path.find('}');
    // An unclosed brace or an empty name, as in "spec.containers{}", names no container.
    if (close == std::string_view::npos || close == 0) return {};
    return path.substr(0, close);
  }
  return {};
}

std::string event_text(const EventOccurrence& e) {
  std::string out;
  out.reserve(32 + e.object_kind.size() + e.object_name.size() + e.container.size() +
              e.reason.size() + e.message.size());
  out += e.type == EventType::Warning ? kWarningEventSymbol : kNormalEventSymbol;
  const std::size_t before_object = out.size();
  out += ' ';
  if (!e.object_kind.empty()) {
    append_one_line(out, ascii_lower(e.object_kind));
    if (!e.object_name.empty()) out += '/';
  }
  append_one_line(out, e.object_name);
  if (!e.container.empty()) {
    out += ' ';
    append_one_line(out, e.container);
  }
  const std::string_view reason = trimmed(e.reason);
  const std::string_view message = trimmed(e.message);
  if (!reason.empty() || !message.empty()) {
    // Without an object the symbol is enough of a lead.
    out += out.size() > before_object + 1 ? " \u00B7 " : "";
    append_one_line(out, reason);
    if (!reason.empty() && !message.empty()) out += ": ";
    append_one_line(out, message);
  }
  // The count brings its own space, so the one after the symbol must go first.
  if (out.size() == before_object + 1) out.pop_back();  // nothing after the symbol
  if (e.count > 1) out += fmt::format(" \u00D7{}", e.count);
  return out;
}

}  // namespace tarnwick
