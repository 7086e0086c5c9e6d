/*
 * Checks names against the two RFC 1123 shapes and shortens text for display. Both shapes rest on
 * one character check: a subdomain is a row of dot-separated pieces that each pass it. The check
 * functions return an empty success or an error that quotes the name through an escaping step,
 * which keeps control bytes out of the message.
 */
#include "kube/names.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tarnwick {

namespace {

bool lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool label_chars(std::string_view s) {
  if (s.empty() || !lower_alnum(s.front()) || !lower_alnum(s.back())) return false;
  for (const char c : s)
    if (!lower_alnum(c) && c != '-') return false;
  return true;
}

// Quoted, escaped and short: a name that is refused may be anything.
std::string shown_name(std::string_view name) {
  std::string out = "\"";
  std::size_t shown = 0;
  for (const char c : name) {
    // Counts characters of the name, not of the output: 64 bytes that all need escaping give 256
    // characters between the quotes.
    if (shown == 64) {
      out += "\u2026";
      break;
    }
    // Without the cast, a byte such as 0xc3 would be negative where char is signed and would not
    // print as \xc3.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f || c == '"' || c == '\\')
      out += fmt::format("\\x{:02x}", b);
    else
      out += c;
    ++shown;
  }
  return out + "\"";
}

Result<void> refuse(std::string_view kind, std::string_view name, std::string_view rule) {
  return make_error(fmt::format("invalid {} name {}: {}", kind, shown_name(name), rule));
}

constexpr std::string_view kLabelRule =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
    "must start and end with an alphanumeric character (at most 63)";
constexpr std::string_view kSubdomainRule =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character (at most 253)";

}  // namespace

bool is_dns1123_label(std::string_view name) {
  return name.size() <= 63 && label_chars(name);
}

bool is_dns1123_subdomain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    // A length of npos takes the rest of the name. Empty pieces fail, so "a..b", ".a" and "a." are
    // refused; for "a." the last piece starts at size(), which substr allows.
    if (!label_chars(name.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Result<void> check_namespace_name(std::string_view name) {
  if (is_dns1123_label(name)) return {};
  return refuse("namespace", name, kLabelRule);
}

Result<void> check_pod_name(std::string_view name) {
  return check_object_name("pod", name);
}

Result<void> check_container_name(std::string_view name) {
  if (is_dns1123_label(name)) return {};
  return refuse("container", name, kLabelRule);
}

Result<void> check_object_name(std::string_view kind, std::string_view name) {
  if (is_dns1123_subdomain(name)) return {};
  return refuse(kind, name, kSubdomainRule);
}

std::string bounded_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The mark comes on top of max_bytes.
  return std::string(utf8_prefix(text, max_bytes)) + "\u2026";
}

}  // namespace tarnwick
