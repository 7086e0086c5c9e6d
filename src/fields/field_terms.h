#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The text of a field filter: terms separated by spaces, all of which must
// hold.
//   status=500         the field has this value (status=500,503: one of them)
//   status!=200        no value of the field is this one (a line without the
//                      field passes; status!=200,304: none of them)
//   duration>1s        < <= > >= compare numbers (see compared_number)
//   path~^/api/        an RE2 search in the value (unanchored); !~ none found
//   has:request_id     the line has the field
// A key or value with spaces, quotes or commas is quoted: msg="connection
// reset". Within quotes \" is a quote, \\ a backslash and \xHH a byte; any
// other backslash stays as written (so regular expressions keep theirs).
// `=` also holds for equal numbers ("duration_ms=1s" for 1000).
enum class TermOp : unsigned char {
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Match,
  NotMatch,
  Has,
};

std::string_view term_op_text(TermOp op);

// One term as written.
struct FilterTerm {
  std::size_t begin = 0;  // its bytes in the filter's text
  std::size_t end = 0;
  std::string key;
  TermOp op = TermOp::Equal;
  std::vector<std::string> values;  // several only for = and !=, none for has:
  std::string error;                // why the term cannot apply; empty when it can
  bool open_quote = false;          // a quote runs to the end of the text
};

std::vector<FilterTerm> parse_filter_terms(std::string_view text);

// A term's text, with its key and values quoted where they must be.
std::string term_text(std::string_view key, TermOp op, std::span<const std::string> values);

// The filter text with a value's term added, as a value's menu adds it
// ("Show only" adds key=value, "Hide" key!=value): the value joins a term of
// the same key and operator (status=500 becomes status=500,503), and leaves
// the opposite one (hiding 500 takes it out of status=500,503). Other terms,
// bad ones too, stay as written.
std::string add_filter_term(std::string_view text, std::string_view key, TermOp op,
                            std::string_view value);

}  // namespace tarnwick
