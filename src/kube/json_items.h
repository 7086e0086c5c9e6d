#pragma once

// Reading API answers item by item: a list's outer object is scanned without
// decoding it, and each item is parsed with simdjson On-Demand from one
// reused, padded copy, so memory stays near the size of one item.

#include <simdjson.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

namespace od = simdjson::ondemand;

// A small scanner over the outer list object: finds the "items" array and the
// extent of each element without decoding it.
class ListScanner {
 public:
  explicit ListScanner(std::string_view text) : s_(text) {}

  // Calls `fn(item_text)` for every element of the top-level "items" array.
  template <typename Fn>
  Result<void> for_each_item(Fn&& fn) {
    return for_each_item(fn, [](std::string_view, std::string_view) {});
  }
  // The same, and `other(key, value_text)` for every other top-level field.
  template <typename Fn, typename Other>
  Result<void> for_each_item(Fn&& fn, Other&& other) {
    skip_ws();
    if (!eat('{')) return fail();
    skip_ws();
    if (eat('}')) return {};
    for (;;) {
      skip_ws();
      const size_t key_start = pos_;
      if (!skip_string()) return fail();
      const std::string_view key = s_.substr(key_start + 1, pos_ - key_start - 2);
      skip_ws();
      if (!eat(':')) return fail();
      skip_ws();
      if (key == "items" && peek() == '[') {
        ++pos_;
        skip_ws();
        if (!eat(']')) {
          for (;;) {
            skip_ws();
            const size_t start = pos_;
            if (!skip_value()) return fail();
            if (auto r = fn(s_.substr(start, pos_ - start)); !r) return r;
            skip_ws();
            if (eat(']')) break;
            if (!eat(',')) return fail();
          }
        }
      } else {
        const size_t value_start = pos_;
        if (!skip_value()) return fail();
        other(key, s_.substr(value_start, pos_ - value_start));
      }
      skip_ws();
      if (eat('}')) return {};
      if (!eat(',')) return fail();
    }
  }

 private:
  Result<void> fail() const {
    return make_error("unable to decode the list answer: malformed JSON near byte " +
                      std::to_string(pos_));
  }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool skip_string() {
    if (!eat('"')) return false;
    for (;;) {
      const char* base = s_.data() + pos_;
      const void* quote = std::memchr(base, '"', s_.size() - pos_);
      if (!quote) return false;
      const size_t q = static_cast<size_t>(static_cast<const char*>(quote) - s_.data());
      // The quote ends the string unless an odd run of backslashes precedes it.
      size_t bs = 0;
      while (q - bs > pos_ && s_[q - bs - 1] == '\\') ++bs;
      pos_ = q + 1;
      if (bs % 2 == 0) return true;
    }
  }
  bool skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (pos_ < s_.size()) {
        const char d = s_[pos_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++pos_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '}' && s_[pos_] != ']' &&
           s_[pos_] != ' ' && s_[pos_] != '\n' && s_[pos_] != '\r' && s_[pos_] != '\t') {
      ++pos_;
    }
    return pos_ > start;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Parses one item with simdjson On-Demand from a reused, padded copy.
class ItemParser {
 public:
  template <typename Fn>
  Result<void> parse(std::string_view item, Fn&& fn) {
    if (buffer_.size() < item.size() + simdjson::SIMDJSON_PADDING) {
      buffer_.resize(item.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(buffer_.data(), item.data(), item.size());
    try {
      od::document doc = parser_.iterate(
          simdjson::padded_string_view(buffer_.data(), item.size(), buffer_.size()));
      fn(doc.get_object().value());
    } catch (const simdjson::simdjson_error& e) {
      return make_error(std::string("unable to decode a list item: ") + e.what());
    }
    return {};
  }

 private:
  std::vector<char> buffer_;
  od::parser parser_;
};

}  // namespace tarnwick
