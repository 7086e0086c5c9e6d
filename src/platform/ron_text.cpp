#include "platform/ron_text.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tarnwick::ron {
namespace {

// Deeper values than this in an ignored field are refused rather than risking
// the stack on a hostile text.
constexpr int kMaxSkipDepth = 64;

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
  return is_ident_start(c) || (c >= '0' && c <= '9');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops the value but keeps the error, for skipping values whose content does not matter.
template <typename T>
Result<void> discard(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

void write_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
  } else if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto c = decode_utf8(text, pos)) {
      write_escaped(out, *c, '"');
    } else {
      append_utf8(out, 0xFFFD);
      ++pos;
    }
  }
  out.push_back('"');
}

void write_char(std::string& out, char32_t c) {
  out.push_back('\'');
  write_escaped(out, is_unicode_scalar(c) ? c : 0xFFFD, '\'');
  out.push_back('\'');
}

// Derives the position by scanning from the start, a cost paid only on failure. Columns count
// bytes, so a two-byte character takes two. Callers that want the start of a token reported put
// pos_ back before calling.
std::unexpected<Error> Reader::error(std::string_view what) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return make_error(fmt::format("{} at line {}, column {}", what, line, column));
}

void Reader::skip_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else if (text_.substr(pos_, 2) == "//") {
      const auto end = text_.find('\n', pos_);
      pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    } else if (text_.substr(pos_, 2) == "/*") {
      // Block comments nest.
      std::size_t depth = 0;
      std::size_t i = pos_;
      while (i < text_.size()) {
        if (text_.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (text_.substr(i, 2) == "*/") {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      if (depth != 0) return;  // unterminated: left for the caller to reject
      pos_ = i;
    } else {
      return;
    }
  }
}

bool Reader::at_end() {
  skip_space();
  return pos_ >= text_.size();
}

bool Reader::next_is(char c) {
  skip_space();
  return pos_ < text_.size() && text_[pos_] == c;
}

bool Reader::consume(char c) {
  if (!next_is(c)) return false;
  ++pos_;
  return true;
}

Result<void> Reader::expect(char c) {
  if (consume(c)) return {};
  return error(fmt::format("expected '{}'", c));
}

// Returns a view into the text without the "r#" of a raw identifier: r#type yields "type". With no
// identifier here, only blanks and comments have been passed.
std::optional<std::string_view> Reader::identifier() {
  skip_space();
  std::size_t start = pos_;
  if (text_.substr(pos_, 2) == "r#" && pos_ + 2 < text_.size() && is_ident_start(text_[pos_ + 2]))
    start += 2;
  else if (pos_ >= text_.size() || !is_ident_start(text_[pos_]))
    return std::nullopt;
  std::size_t end = start;
  while (end < text_.size() && is_ident_char(text_[end])) ++end;
  pos_ = end;
  return text_.substr(start, end - start);
}

Result<char32_t> Reader::escape() {
  // pos_ is just past the backslash.
  if (pos_ >= text_.size()) return error("unterminated escape");
  const char c = text_[pos_++];
  switch (c) {
    case '"':
      return U'"';
    case '\'':
      return U'\'';
    case '\\':
      return U'\\';
    case '/':
      return U'/';
    case 'b':
      return U'\b';
    case 'f':
      return U'\f';
    case 'n':
      return U'\n';
    case 'r':
      return U'\r';
    case 't':
      return U'\t';
    case '0':
      return U'\0';
    case 'x': {
      if (pos_ + 2 > text_.size()) return error("short \\x escape");
      const int hi = hex_value(text_[pos_]);
      const int lo = hex_value(text_[pos_ + 1]);
      if (hi < 0 || lo < 0 || hi > 7) return error("bad \\x escape");
      pos_ += 2;
      return static_cast<char32_t>(hi * 16 + lo);
    }
    case 'u': {
      char32_t value = 0;
      if (pos_ < text_.size() && text_[pos_] == '{') {
        ++pos_;
        int digits = 0;
        while (pos_ < text_.size() && text_[pos_] != '}') {
          const int h = hex_value(text_[pos_]);
          if (h < 0 || ++digits > 6) return error("bad \\u escape");
          value = value * 16 + static_cast<char32_t>(h);
          ++pos_;
        }
        if (pos_ >= text_.size() || digits == 0) return error("bad \\u escape");
        ++pos_;
      } else {
        const auto four = [&]() -> std::optional<char32_t> {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(text_[pos_ + i]);
            if (h < 0) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(h);
          }
          pos_ += 4;
          return v;
        };
        auto first = four();
        if (!first) return error("bad \\u escape");
        value = *first;
        if (value >= 0xD800 && value <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
          pos_ += 2;
          auto second = four();
          if (!second || *second < 0xDC00 || *second > 0xDFFF) return error("bad surrogate pair");
          value = 0x10000 + ((value - 0xD800) << 10) + (*second - 0xDC00);
        }
      }
      if (!is_unicode_scalar(value)) return error("escape is no Unicode scalar value");
      return value;
    }
    default:
      return error(fmt::format("unknown escape '\\{}'", c));
  }
}

Result<std::string> Reader::quoted(char quote) {
  // pos_ is on the opening quote.
  ++pos_;
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return error("unterminated text");
    const char c = text_[pos_];
    if (c == quote) {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      ++pos_;
      auto escaped = escape();
      if (!escaped) return std::unexpected(escaped.error());
      append_utf8(out, *escaped);
      continue;
    }
    const auto start = pos_;
    if (!decode_utf8(text_, pos_)) return error("invalid UTF-8");
    out.append(text_.substr(start, pos_ - start));
  }
}

Result<std::string> Reader::raw_string() {
  // pos_ is on the 'r'.
  std::size_t i = pos_ + 1;
  std::size_t hashes = 0;
  while (i < text_.size() && text_[i] == '#') ++hashes, ++i;
  if (i >= text_.size() || text_[i] != '"') return error("expected a string");
  const std::string terminator = "\"" + std::string(hashes, '#');
  const auto end = text_.find(terminator, i + 1);
  if (end == std::string_view::npos) return error("unterminated raw string");
  std::string out(text_.substr(i + 1, end - i - 1));
  std::size_t check = 0;
  while (check < out.size()) {
    if (!decode_utf8(out, check)) return error("invalid UTF-8");
  }
  pos_ = end + terminator.size();
  return out;
}

Result<std::string> Reader::string() {
  skip_space();
  if (next_is('"')) return quoted('"');
  if (pos_ < text_.size() && text_[pos_] == 'r') return raw_string();
  return error("expected a string");
}

Result<char32_t> Reader::character() {
  if (!next_is('\'')) return error("expected a character");
  const auto start = pos_;
  auto text = quoted('\'');
  if (!text) return std::unexpected(text.error());
  std::size_t i = 0;
  auto c = decode_utf8(*text, i);
  if (!c || i != text->size()) {
    pos_ = start;
    return error("expected exactly one character");
  }
  return *c;
}

Result<bool> Reader::boolean() {
  skip_space();
  const auto start = pos_;
  const auto word = identifier();
  // A missing identifier compares unequal to both words and ends in the error below.
  if (word == "true") return true;
  if (word == "false") return false;
  pos_ = start;
  return error("expected true or false");
}

Result<std::uint64_t> Reader::unsigned_integer(std::uint64_t max) {
  skip_space();
  const auto start = pos_;
  std::uint64_t value = 0;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
    // Tests before multiplying, so the value cannot wrap. With a max of 255, 25 followed by 5
    // passes (250 / 10 = 25), while 25 followed by 6 fails (249 / 10 = 24).
    if (value > (max - digit) / 10) {
      pos_ = start;
      return error(fmt::format("number above {}", max));
    }
    value = value * 10 + digit;
    ++pos_;
  }
  // Refuses an empty match and a number that runs on, such as 12ab, 1.5 or 1_000, instead of
  // returning its first digits.
  if (pos_ == start ||
      (pos_ < text_.size() && (is_ident_char(text_[pos_]) || text_[pos_] == '.'))) {
    pos_ = start;
    return error("expected an unsigned integer");
  }
  return value;
}

// Expects the opening bracket to be consumed already. Looking for `close` at the top of each round
// accepts both an empty sequence and a trailing comma; an item without a comma after it must be
// the last.
Result<void> Reader::sequence(char close, const std::function<Result<void>()>& on_item) {
  while (!consume(close)) {
    if (at_end()) return error(fmt::format("expected '{}'", close));
    if (auto item = on_item(); !item) return item;
    if (!consume(',')) return expect(close);
  }
  return {};
}

Result<void> Reader::list(const std::function<Result<void>()>& on_item) {
  if (auto open = expect('['); !open) return open;
  return sequence(']', on_item);
}

Result<void> Reader::map(const std::function<Result<void>()>& on_entry) {
  if (auto open = expect('{'); !open) return open;
  return sequence('}', on_entry);
}

// The type name may be left out, but a different one is an error. `on_field` is called with the
// cursor after the colon: it returns true once it has read the value, or false with the value
// untouched.
Result<void> Reader::record(std::string_view type_name,
                            const std::function<Result<bool>(std::string_view field)>& on_field) {
  skip_space();
  const auto start = pos_;
  if (auto name = identifier(); name && *name != type_name) {
    pos_ = start;
    return error(fmt::format("expected {}", type_name));
  }
  if (auto open = expect('('); !open) return open;
  std::vector<std::string_view> seen;
  return sequence(')', [&]() -> Result<void> {
    const auto field_start = pos_;
    auto field = identifier();
    if (!field) return error("expected a field name");
    if (auto colon = expect(':'); !colon) return colon;
    auto known = on_field(*field);
    if (!known) return std::unexpected(known.error());
    // Unknown fields leave before the duplicate check, so they may repeat.
    if (!*known) return skip_value();
    if (std::find(seen.begin(), seen.end(), *field) != seen.end()) {
      pos_ = field_start;
      return error(fmt::format("duplicate field {}", *field));
    }
    seen.push_back(*field);
    return {};
  });
}

Result<void> Reader::skip_value() {
  return skip_value_at(0);
}

// Recurses one level per nested value and builds no result. The outermost value has depth 0; the
// depth check ends the recursion with an error before deep nesting can exhaust the stack.
Result<void> Reader::skip_value_at(int depth) {
  if (depth > kMaxSkipDepth) return error("value nested too deeply");
  skip_space();
  if (pos_ >= text_.size()) return error("expected a value");
  const char c = text_[pos_];
  const auto nested = [&]() -> Result<void> { return skip_value_at(depth + 1); };
  if (c == '"') return discard(string());
  if (c == '\'') return discard(quoted('\''));
  // An 'r' may open a raw string or just begin a name such as red or r#type. Only a quote after
  // the hashes decides for the string; otherwise the identifier branch below takes it.
  if (c == 'r') {
    std::size_t i = pos_ + 1;
    while (i < text_.size() && text_[i] == '#') ++i;
    if (i < text_.size() && text_[i] == '"') return discard(raw_string());
  }
  if (c == '[') {
    ++pos_;
    return sequence(']', nested);
  }
  if (c == '{') {
    ++pos_;
    return sequence('}', [&]() -> Result<void> {
      if (auto key = nested(); !key) return key;
      if (auto colon = expect(':'); !colon) return colon;
      return nested();
    });
  }
  // Covers bare names (None), named values with parentheses (Some(3)) and plain parentheses. A
  // name without '(' after it is already the complete value.
  if (c == '(' || is_ident_start(c)) {
    if (c != '(') {
      identifier();
      if (!next_is('(')) return {};
    }
    ++pos_;
    // Tuple items or named fields.
    return sequence(')', [&]() -> Result<void> {
      const auto item_start = pos_;
      if (auto name = identifier(); name && next_is(':')) {
        ++pos_;
        return nested();
      }
      // The identifier was no field name but perhaps the start of a value, as in (None, 2), so the
      // item is read again from its beginning.
      pos_ = item_start;
      return nested();
    });
  }
  // Only finds where the number ends and does not check its form, so 1.5e-3 and 0x1F both pass as
  // one run.
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    ++pos_;
    while (pos_ < text_.size()) {
      const char d = text_[pos_];
      if (!is_ident_char(d) && d != '.' && d != '+' && d != '-') break;
      ++pos_;
    }
    return {};
  }
  return error("expected a value");
}

}  // namespace tarnwick::ron
