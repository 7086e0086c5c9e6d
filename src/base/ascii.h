#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Protocol words, names and timestamps are ASCII; <cctype> would follow the
// locale and take an int that must not be a negative char.
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// What <cctype>'s isspace takes in the "C" locale.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char to_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline void lower_ascii_in_place(std::string& text) {
  for (char& c : text) c = to_ascii_lower(c);
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  lower_ascii_in_place(out);
  return out;
}

// Equal but for the case of ASCII letters (HTTP header names, hosts).
constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

}  // namespace tarnwick
