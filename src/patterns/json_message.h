#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The top level of a JSON object line, as far as mining needs it.
struct JsonObjectScan {
  static constexpr std::size_t kMaxKeys = 64;
  // The raw text between the quotes of the message member's string value:
  // the first of msg, message (any case), log, short_message, @m, @message.
  std::optional<std::string_view> message;
  std::array<std::string_view, kMaxKeys> keys;  // raw, in order; the first kMaxKeys
  std::size_t key_count = 0;
};

// True when `line` (white space around it allowed) is one JSON object, its
// members read into `out`. Nested values are skipped, not checked in full.
bool scan_json_object(std::string_view line, JsonObjectScan& out);

// The text of a JSON string's raw body: the body itself when it has no
// escapes, else decoded into `buffer` (\n and \t become spaces, \u escapes
// UTF-8, a lone surrogate U+FFFD). None when it is empty or only white space.
std::optional<std::string_view> decode_json_string(std::string_view raw, std::string& buffer);

}  // namespace tarnwick
