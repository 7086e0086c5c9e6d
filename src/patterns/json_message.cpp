/*
 * Reads a one-line JSON object in a single forward pass and turns a string's raw body into plain
 * text. The scan only slices: the message and keys it hands out are views into the line, escapes
 * still in them, so the line must outlive them. Decoding is a separate step that a caller runs on
 * the message it wants, and it writes to a buffer only when there is a backslash to resolve.
 */
#include "patterns/json_message.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"
#include "patterns/chars.h"

namespace tarnwick {

namespace {

using pattern_chars::is_space;

// Recursive descent over one cursor, i_, which only moves forward. The first false ends the whole
// scan, so no method puts the cursor back on failure.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : t_(text) {}

  bool object(JsonObjectScan& out) {
    skip_space();
    if (!take('{')) return false;
    skip_space();
    if (take('}')) return at_end();
    for (;;) {
      skip_space();
      std::string_view key;
      if (!string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (peek() == '"') {
        std::string_view value;
        if (!string(value)) return false;
        // Only string values get here, so {"msg":5,"message":"up"} yields up: the number is
        // skipped and the later key still counts.
        if (!out.message && is_message_key(key)) out.message = value;
      } else if (!skip_value(0)) {
        return false;
      }
      // Keys past the limit are dropped, but the scan goes on: a later member may hold the
      // message, and the closing brace must still be found.
      if (out.key_count < JsonObjectScan::kMaxKeys) out.keys[out.key_count++] = key;
      skip_space();
      if (take('}')) return at_end();
      if (!take(',')) return false;
    }
  }

 private:
  static bool is_message_key(std::string_view key) {
    if (key == "log" || key == "short_message" || key == "@m" || key == "@message") return true;
    return iequals_ascii(key, "msg") || iequals_ascii(key, "message");
  }

  // The NUL at the end of the text matches none of the characters passed to take(), so callers
  // need no bounds check.
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void skip_space() {
    while (i_ < t_.size() && is_space(t_[i_])) ++i_;
  }
  bool at_end() {
    skip_space();
    return i_ == t_.size();
  }
  // A string at the cursor; `body` is what lies between its quotes.
  bool string(std::string_view& body) {
    if (!take('"')) return false;
    const std::size_t start = i_;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\\') {
        // Steps over the escaped byte too, so \" does not close the string. After a trailing
        // backslash the cursor passes the end, the loop stops and the string counts as unclosed.
        i_ += 2;
      } else if (c == '"') {
        body = t_.substr(start, i_ - start);
        ++i_;
        return true;
      } else {
        ++i_;
      }
    }
    return false;
  }
  bool skip_value(int depth) {
    // Bounds the recursion on deeply nested input; going over it fails the whole object.
    if (depth > 64) return false;
    const char c = peek();
    if (c == '"') {
      std::string_view unused;
      return string(unused);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      skip_space();
      if (take(close)) return true;
      for (;;) {
        skip_space();
        if (c == '{') {
          std::string_view unused;
          if (!string(unused)) return false;
          skip_space();
          if (!take(':')) return false;
          skip_space();
        }
        if (!skip_value(depth + 1)) return false;
        skip_space();
        if (take(close)) return true;
        if (!take(',')) return false;
      }
    }
    // A number, true, false or null.
    const std::size_t start = i_;
    while (i_ < t_.size()) {
      const char d = t_[i_];
      if (d == ',' || d == '}' || d == ']' || is_space(d)) break;
      ++i_;
    }
    // An empty run means the value is missing, as in {"a":,}.
    return i_ > start;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at raw[i], or -1.
long hex4(std::string_view raw, std::size_t i) {
  if (i + 4 > raw.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = hex_value(raw[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool blank(std::string_view text) {
  for (const char c : text)
    if (!is_space(c)) return false;
  return true;
}

}  // namespace

bool scan_json_object(std::string_view line, JsonObjectScan& out) {
  out.message.reset();
  out.key_count = 0;
  std::size_t first = 0;
  while (first < line.size() && is_space(line[first])) ++first;
  if (first == line.size() || line[first] != '{') return false;
  return JsonScanner(line).object(out);
}

std::optional<std::string_view> decode_json_string(std::string_view raw, std::string& buffer) {
  if (raw.find('\\') == std::string_view::npos) {
    if (blank(raw)) return std::nullopt;
    return raw;
  }
  buffer.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A backslash that ends the body has nothing to escape and is kept.
    if (c != '\\' || i + 1 == raw.size()) {
      buffer += c;
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'n':
      case 't':
      case 'r':
      case 'b':
      case 'f':
        buffer += ' ';
        break;
      case 'u': {
        long cp = hex4(raw, i + 1);
        if (cp < 0) {
          buffer += e;
          break;
        }
        i += 4;
        if (cp >= 0xd800 && cp <= 0xdbff && i + 2 < raw.size() && raw[i + 1] == '\\' &&
            raw[i + 2] == 'u') {
          const long low = hex4(raw, i + 3);
          if (low >= 0xdc00 && low <= 0xdfff) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            i += 6;
          }
        }
        if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
        append_utf8(buffer, static_cast<char32_t>(cp));
        break;
      }
      default:
        buffer += e;  // \" \\ \/ and anything else: the character itself
    }
  }
  if (blank(buffer)) return std::nullopt;
  return std::string_view(buffer);
}

}  // namespace tarnwick
