#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

// The small text notation the stored configuration and the storage file are
// written in: records `(name:value,...)`, lists `[...]`, maps `{key:value,...}`,
// double-quoted strings and single-quoted characters with backslash escapes.
namespace tarnwick::ron {

// Appends `text` double-quoted. Quotes, backslashes and control characters are
// escaped; the rest is written as UTF-8, with invalid sequences as U+FFFD.
void write_string(std::string& out, std::string_view text);
// Appends `c` single-quoted, escaped like a string.
void write_char(std::string& out, char32_t c);

// A cursor over a text. Every reading operation skips white space and comments
// (`// ...`, `/* ... */`) first. Errors name the line and column.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_space();
  bool at_end();
  // Moves past `c` when it comes next.
  bool consume(char c);
  Result<void> expect(char c);
  bool next_is(char c);
  // An identifier (`[A-Za-z_][A-Za-z0-9_]*`, or `r#` and one) when one comes next.
  std::optional<std::string_view> identifier();

  Result<std::string> string();
  Result<char32_t> character();
  Result<bool> boolean();
  Result<std::uint64_t> unsigned_integer(std::uint64_t max);
  // Moves past one value of any shape: the way unknown fields are ignored.
  Result<void> skip_value();

  // A record `TypeName(field:value,...)`: the type name is optional but must be
  // `type_name` when present. `on_field` reads the value
  // of a field it knows and returns true, or returns false to have it skipped.
  // A known field given twice is an error.
  Result<void> record(std::string_view type_name,
                      const std::function<Result<bool>(std::string_view field)>& on_field);
  // `[item,...]` with an optional trailing comma; `on_item` reads one item.
  Result<void> list(const std::function<Result<void>()>& on_item);
  // `{key:value,...}`; `on_entry` reads key, colon and value.
  Result<void> map(const std::function<Result<void>()>& on_entry);

  std::unexpected<Error> error(std::string_view what) const;

 private:
  Result<std::string> quoted(char quote);
  Result<std::string> raw_string();
  Result<char32_t> escape();
  Result<void> skip_value_at(int depth);
  Result<void> sequence(char close, const std::function<Result<void>()>& on_item);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace tarnwick::ron
