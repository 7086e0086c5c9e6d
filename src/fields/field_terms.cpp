/*
 * Reads a filter's text into terms and writes terms back so that they parse the same. split_terms
 * finds the byte range of each term, read_term turns it into key, operator and values or an error,
 * and append_written quotes what bare text could not carry. add_filter_term uses both directions:
 * it parses the text, edits the terms that share the key, and copies the others from their byte
 * ranges. split_terms, read_quoted and append_written share one set of quoting rules, so a change
 * to one must be matched in the others.
 */
#include "fields/field_terms.h"

#include <algorithm>
#include <cstdio>

#include "fields/field.h"
#include "fields/field_text.h"

namespace tarnwick {

namespace {

bool is_term_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_op_char(char c) {
  return c == '=' || c == '!' || c == '<' || c == '>' || c == '~';
}
bool takes_list(TermOp op) {
  return op == TermOp::Equal || op == TermOp::NotEqual;
}
bool compares(TermOp op) {
  return op == TermOp::Less || op == TermOp::LessEqual || op == TermOp::Greater ||
         op == TermOp::GreaterEqual;
}

int term_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct TermBytes {
  std::size_t begin;
  std::size_t end;
  bool open_quote;
};

// The terms: runs of non-blank bytes, blanks inside quotes included.
std::vector<TermBytes> split_terms(std::string_view text) {
  std::vector<TermBytes> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_term_blank(text[i])) ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    bool quoted = false;
    while (i < text.size() && (quoted || !is_term_blank(text[i]))) {
      // An escaped byte is passed over together with its backslash, so the inner quote in msg="a
      // \" b" does not end the quoted part.
      if (quoted && text[i] == '\\' && i + 1 < text.size()) {
        i += 2;
        continue;
      }
      // Quotes count anywhere in the term: msg="a b" c is split into msg="a b" and c.
      if (text[i] == '"') quoted = !quoted;
      ++i;
    }
    out.push_back(TermBytes{start, i, quoted});
  }
  return out;
}

// A quoted text at s[i] (its quote): decoded into `out`, i past the closing
// quote. False when it is not closed.
bool read_quoted(std::string_view s, std::size_t& i, std::string& out) {
  std::size_t j = i + 1;
  while (j < s.size() && s[j] != '"') {
    // Other backslashes fall through and are kept, so "\d+" yields \d+ for a regular expression.
    if (s[j] == '\\' && j + 1 < s.size()) {
      const char e = s[j + 1];
      if (e == '"' || e == '\\') {
        out.push_back(e);
        j += 2;
        continue;
      }
      if (e == 'x' && j + 3 < s.size() && term_hex_digit(s[j + 2]) >= 0 &&
          term_hex_digit(s[j + 3]) >= 0) {
        // \x41 gives 4 * 16 + 1 = 65, the letter A.
        out.push_back(static_cast<char>(term_hex_digit(s[j + 2]) * 16 + term_hex_digit(s[j + 3])));
        j += 4;
        continue;
      }
    }
    out.push_back(s[j]);
    ++j;
  }
  if (j >= s.size()) return false;
  i = j + 1;
  return true;
}

constexpr std::string_view kHowToWrite =
    "write key=value, key!=value, key>number, key~regex or has:key";

// Reads one term's text into `term` (its error set when it is bad).
void read_term(std::string_view t, FilterTerm& term) {
  // t has at least one byte, as split_terms yields no empty range; t[0] below relies on it. A
  // failure leaves what was read so far in term.
  std::size_t i = 0;
  auto fail = [&](std::string why) { term.error = std::move(why); };
  // Tested before the operators, so has:a=b asks for a field named a=b.
  if (t.starts_with("has:")) {
    term.op = TermOp::Has;
    i = 4;
    if (i >= t.size()) return fail("a field name is missing after has:");
    if (t[i] == '"') {
      if (!read_quoted(t, i, term.key)) return fail("a quote is not closed");
      if (i != t.size()) return fail("has: takes one field name");
    } else {
      term.key = std::string(t.substr(i));
      if (term.key.find('"') != std::string::npos)
        return fail("a quote in the middle of a field name");
    }
    return;
  }
  if (t[0] == '"') {
    if (!read_quoted(t, i, term.key)) return fail("a quote is not closed");
  } else {
    while (i < t.size() && !is_op_char(t[i]) && t[i] != '"') ++i;
    term.key = std::string(t.substr(0, i));
  }
  if (i >= t.size()) {
    if (t[0] == '"')
      return fail("an operator is missing after the field name; " + std::string(kHowToWrite));
    return fail("no field term; " + std::string(kHowToWrite));
  }
  if (t[i] == '"') return fail("a quote in the middle of a field name");
  const std::string_view rest = t.substr(i);
  struct OpText {
    std::string_view text;
    TermOp op;
  };
  // Two-byte operators stand first because the first match wins: with < ahead of <=, size<=5 would
  // get the value =5.
  static constexpr OpText kOps[] = {
      {"!=", TermOp::NotEqual},     {"!~", TermOp::NotMatch}, {"<=", TermOp::LessEqual},
      {">=", TermOp::GreaterEqual}, {"=", TermOp::Equal},     {"<", TermOp::Less},
      {">", TermOp::Greater},       {"~", TermOp::Match},
  };
  std::size_t op_size = 0;
  for (const OpText& o : kOps) {
    if (rest.starts_with(o.text)) {
      term.op = o.op;
      op_size = o.text.size();
      break;
    }
  }
  const std::string op(term_op_text(term.op));
  // Reached for a lone ! or for text right after a quoted key, as in "a"b; term.op is then still
  // the default.
  if (op_size == 0)
    return fail("unknown operator \"" + std::string(rest.substr(0, 1)) + "\"; " +
                std::string(kHowToWrite));
  if (term.key.empty()) return fail("a field name is missing before " + op);
  i += op_size;
  if (i >= t.size()) return fail("a value is missing after " + op);
  // The values: a list for = and !=, one for the others.
  while (true) {
    // For status=500,503 the first round stores 500 and steps over the comma, the second stores
    // 503 and stops at the end of the text.
    std::string value;
    if (t[i] == '"') {
      if (!read_quoted(t, i, value)) return fail("a quote is not closed");
    } else {
      const std::size_t start = i;
      // A regular expression may hold commas; other values end at one.
      const bool regex = term.op == TermOp::Match || term.op == TermOp::NotMatch;
      while (i < t.size() && t[i] != '"' && !(!regex && t[i] == ',')) ++i;
      if (i < t.size() && t[i] == '"') return fail("a quote in the middle of a value");
      if (i == start)
        return fail(takes_list(term.op)
                        ? "an empty value in the list; write \"\" for an empty value"
                        : "a value is missing after " + op);
      value = std::string(t.substr(start, i - start));
    }
    term.values.push_back(std::move(value));
    if (i >= t.size()) break;
    if (t[i] != ',') return fail("a value must end where its quote does");
    if (!takes_list(term.op)) return fail(op + " takes one value");
    // A trailing comma ends here, which also keeps t[i] in range for the next round.
    if (++i >= t.size()) return fail("an empty value in the list; write \"\" for an empty value");
  }
  // values has an entry by now, since the loop stores one before it can break. Equality and
  // matching take any text; the ordering operators need a number.
  if (compares(term.op) && !read_number(term.values.front()))
    return fail("\"" + shown_field_text(term.values.front(), 64) +
                "\" is not a number or a duration (like 500, 1.5 or 250ms)");
}

// A key or value written bare when it can be read back the same.
bool bare_ok(std::string_view s, bool is_key, TermOp op) {
  // An empty value is written as "", because the reader refuses a bare one.
  if (s.empty()) return false;
  // Bare, such a key would be read back as a has: term.
  if (is_key && s.starts_with("has:")) return false;
  if (!is_key && s.front() == '"') return false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (is_term_blank(c) || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
    // A regular expression keeps its commas bare, as the reader does not split it there: a{1,3}
    // after ~ needs no quotes.
    if (c == ',' && (is_key || takes_list(op))) return false;
    if (is_key && is_op_char(c)) return false;
    const std::size_t n = utf8_char_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_written(std::string& out, std::string_view s, bool is_key, TermOp op) {
  if (bare_ok(s, is_key, op)) {
    out.append(s);
    return;
  }
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const std::size_t n = utf8_char_length(s, i);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (n == 0 || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char hex[8];
      // Four characters and the terminator fit in hex; a newline becomes \x0a and a stray byte FF
      // becomes \xff.
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out.append(hex);
    } else {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    ++i;
  }
  out.push_back('"');
}

TermOp opposite(TermOp op) {
  return op == TermOp::Equal ? TermOp::NotEqual : TermOp::Equal;
}

}  // namespace

std::string_view term_op_text(TermOp op) {
  switch (op) {
    case TermOp::Equal:
      return "=";
    case TermOp::NotEqual:
      return "!=";
    case TermOp::Less:
      return "<";
    case TermOp::LessEqual:
      return "<=";
    case TermOp::Greater:
      return ">";
    case TermOp::GreaterEqual:
      return ">=";
    case TermOp::Match:
      return "~";
    case TermOp::NotMatch:
      return "!~";
    case TermOp::Has:
      return "has:";
  }
  return "=";
}

std::vector<FilterTerm> parse_filter_terms(std::string_view text) {
  std::vector<FilterTerm> terms;
  for (const TermBytes& bytes : split_terms(text)) {
    FilterTerm term;
    term.begin = bytes.begin;
    term.end = bytes.end;
    term.open_quote = bytes.open_quote;
    // Bad terms are returned too, with error set and their range intact, so a caller can keep
    // their text.
    read_term(text.substr(bytes.begin, bytes.end - bytes.begin), term);
    terms.push_back(std::move(term));
  }
  return terms;
}

std::string term_text(std::string_view key, TermOp op, std::span<const std::string> values) {
  std::string out;
  if (op == TermOp::Has) {
    out = "has:";
    append_written(out, key, true, op);
    return out;
  }
  append_written(out, key, true, op);
  out.append(term_op_text(op));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_written(out, values[i], false, op);
  }
  return out;
}

std::string add_filter_term(std::string_view text, std::string_view key, TermOp op,
                            std::string_view value) {
  // Hiding 500 in status=500,503 level=info: the first term has the opposite operator and shrinks
  // to status=503, level=info is copied, and since nothing was joined status!=500 is appended.
  std::vector<FilterTerm> terms = parse_filter_terms(text);
  const bool listed = takes_list(op);
  std::string out;
  bool joined = false;
  // A term whose quote is still open takes in all after it: it stays last.
  std::string open;
  for (FilterTerm& term : terms) {
    if (term.open_quote) {
      open = std::string(text.substr(term.begin, term.end - term.begin));
      continue;
    }
    std::string piece(text.substr(term.begin, term.end - term.begin));
    // Terms with an error are left alone: their key and values may be half read.
    if (listed && term.error.empty() && term.key == key) {
      auto& v = term.values;
      if (term.op == op) {
        // A value already listed is not repeated, but the term still counts as joined, so no
        // second one is appended.
        if (std::find(v.begin(), v.end(), value) == v.end()) v.emplace_back(value);
        piece = term_text(term.key, term.op, v);
        joined = true;
      } else if (term.op == opposite(op)) {
        std::erase(v, value);
        // Taking out the last value leaves an empty piece, which the check below drops: status=500
        // vanishes when 500 is hidden.
        piece = v.empty() ? std::string() : term_text(term.key, term.op, v);
      }
    }
    if (piece.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  if (!joined) {
    if (!out.empty()) out.push_back(' ');
    const std::string values[] = {std::string(value)};
    out += term_text(key, op, op == TermOp::Has ? std::span<const std::string>() : values);
  }
  // Placed after the open quote, the new term would become part of the quoted text.
  if (!open.empty()) out += " " + open;
  return out;
}

}  // namespace tarnwick
