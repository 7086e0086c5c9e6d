#pragma once

namespace tarnwick {

// Parsers of timestamps and levels read ASCII only; <cctype> would follow the
// locale.
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace tarnwick
