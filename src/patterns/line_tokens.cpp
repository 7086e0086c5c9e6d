#include "patterns/line_tokens.h"

#include <optional>

#include "base/ascii.h"
#include "patterns/chars.h"
#include "patterns/json_message.h"

namespace tarnwick {

namespace {

using namespace pattern_chars;

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::uint64_t kMaskHash = 0x6a09e667f3bcc909ULL;
constexpr std::uint64_t kKeySalt = 0xbb67ae8584caa73bULL;
constexpr std::uint64_t kEmptyValueHash = 0x3c6ef372fe94f82bULL;
constexpr std::uint64_t kMemberSalt = 0xa54ff53a5f1d36f1ULL;
constexpr std::uint64_t kRestHash = 0x510e527fade682d1ULL;
// A run of letters this long that changes case this often is an id
// (base64), not a word: camelCase names change case far less.
constexpr std::size_t kRandomRunBytes = 16;

bool is_quote(char c) {
  return c == '"' || c == '\'' || c == '`';
}

// Where a quote may open: at a token's start or after one of these, so the
// apostrophe of "don't" opens nothing.
bool opens_quote_after(char c) {
  return c == '=' || c == '(' || c == '[' || c == '{' || c == ',' || c == ':';
}

// The quote that closes the one at `open`: the next unescaped same quote not
// followed by a letter or digit; kNone when the line has none.
std::size_t closing_quote(std::string_view t, std::size_t open, std::size_t end) {
  const char q = t[open];
  for (std::size_t i = open + 1; i < end; ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == q && (i + 1 == end || !is_alnum(t[i + 1]))) {
      return i;
    }
  }
  return kNone;
}

// Past a terminal control sequence (ESC [ parameters final byte) at `i`.
std::size_t skip_escape(std::string_view t, std::size_t i, std::size_t end) {
  ++i;
  if (i < end && t[i] == '[') {
    ++i;
    while (i < end && static_cast<unsigned char>(t[i]) >= 0x20 &&
           static_cast<unsigned char>(t[i]) <= 0x3f)
      ++i;
    if (i < end && static_cast<unsigned char>(t[i]) >= 0x40 &&
        static_cast<unsigned char>(t[i]) <= 0x7e)
      ++i;
  }
  return i;
}

bool is_hex_span(std::string_view t, std::size_t at, std::size_t n) {
  for (std::size_t k = at; k < at + n; ++k)
    if (!(char_class(t[k]) & kHex)) return false;
  return true;
}

// A UUID (8-4-4-4-12 hex digits) at `i`: its end, else kNone.
std::size_t uuid_end(std::string_view t, std::size_t i, std::size_t end) {
  if (i + 36 > end || t[i + 8] != '-' || t[i + 13] != '-' || t[i + 18] != '-' || t[i + 23] != '-')
    return kNone;
  if (!is_hex_span(t, i, 8) || !is_hex_span(t, i + 9, 4) || !is_hex_span(t, i + 14, 4) ||
      !is_hex_span(t, i + 19, 4) || !is_hex_span(t, i + 24, 12))
    return kNone;
  if (i + 36 < end && is_alnum(t[i + 36])) return kNone;
  return i + 36;
}

// An IPv6 address at `i` (groups of hex digits and colons, "::" once at
// most, an IPv4 tail allowed): its end, else kNone. Times such as 14:05:30
// are no address, but their digits are masked anyway.
std::size_t ipv6_end(std::string_view t, std::size_t i, std::size_t end) {
  std::size_t colons = 0;
  std::size_t group = 0;
  bool double_colon = false;
  std::size_t k = i;
  for (; k < end; ++k) {
    const char c = t[k];
    if (c == ':') {
      if (k > i && t[k - 1] == ':') {
        if (double_colon) return kNone;
        double_colon = true;
      }
      ++colons;
      group = 0;
    } else if (char_class(c) & kHex) {
      if (++group > 4) return kNone;
    } else {
      break;
    }
  }
  if (k < end && t[k] == '.') return kNone;  // an IPv4 tail is masked as digits anyway
  if (colons < 2 || (!double_colon && colons != 7)) return kNone;
  if (k < end && is_alnum(t[k])) return kNone;
  // A trailing single colon belongs to what follows ("fe80::1:" then a port).
  if (t[k - 1] == ':' && !(k >= i + 2 && t[k - 2] == ':')) --k;
  return k;
}

// The end of the run of letters and digits at `i`, and whether it varies:
// it holds digits (not just one at the end of a word: SOCKS5, eth0, utf8 are
// names), or it is a long run that changes case like base64.
struct Run {
  std::size_t end;
  bool variable;
};

Run scan_run(std::string_view t, std::size_t i, std::size_t end) {
  std::size_t digits = 0;
  std::size_t changes = 0;
  bool upper = char_class(t[i]) & kUpper;
  std::size_t k = i;
  for (; k < end; ++k) {
    const std::uint8_t cls = char_class(t[k]);
    if (!(cls & (kDigit | kLetter))) break;
    digits += (cls & kDigit) != 0;
    const bool up = (cls & kUpper) != 0;
    changes += up != upper;
    upper = up;
  }
  const std::size_t length = k - i;
  const bool named =
      digits == 1 && length >= 3 && (char_class(t[k - 1]) & kDigit) && (char_class(t[i]) & kLetter);
  return {k, (digits > 0 && !named) || (length >= kRandomRunBytes && changes * 3 >= length)};
}

// A variable part that starts at `i`: a UUID, an IPv6 address or a varying
// run. Its end, or kNone when the run at `i` is a word (its end then in
// `word_end`).
std::size_t variable_at(std::string_view t, std::size_t i, std::size_t end, std::size_t& word_end) {
  if (i + 8 < end && t[i + 8] == '-') {
    if (const std::size_t u = uuid_end(t, i, end); u != kNone) return u;
  }
  // An IPv6 address has a colon within its first five bytes.
  for (std::size_t k = i; k < end && k < i + 5; ++k) {
    if (t[k] == ':') {
      if (const std::size_t v = ipv6_end(t, i, end); v != kNone) return v;
      break;
    }
  }
  const Run run = scan_run(t, i, end);
  word_end = run.end;
  if (!run.variable) return kNone;
  // Base64 padding belongs to its id.
  std::size_t padded = run.end;
  while (padded < end && padded < run.end + 2 && t[padded] == '=') ++padded;
  if (padded > run.end && (padded == end || !is_alnum(t[padded]))) return padded;
  return run.end;
}

// Connectors between two parts (at most two bytes of .:-_/,+#), or 0.
std::size_t connectors_at(std::string_view t, std::size_t i, std::size_t end) {
  std::size_t n = 0;
  while (n < 2 && i + n < end && (char_class(t[i + n]) & kConnector)) ++n;
  return n;
}

bool is_sign_at(std::string_view t, std::size_t i, std::size_t begin, std::size_t end) {
  return (t[i] == '-' || t[i] == '+') && i + 1 < end && (char_class(t[i + 1]) & kDigit) &&
         (i == begin || !is_alnum(t[i - 1]));
}

// Walks the word t[begin, end): sink.literal(bytes) for what stays,
// sink.mask() for each variable part. Tokenizing hashes through it and a
// template's text is written through it, so both see the same parts.
template <typename Sink>
void walk_word(std::string_view t, std::size_t begin, std::size_t end, bool literal_quotes,
               Sink& sink) {
  std::size_t lit = begin;
  const auto flush = [&](std::size_t upto) {
    if (upto > lit) sink.literal(t.substr(lit, upto - lit));
  };
  std::size_t i = begin;
  while (i < end) {
    const char c = t[i];
    if (c == '\x1b') {
      flush(i);
      i = skip_escape(t, i, end);
      lit = i;
      continue;
    }
    if (is_quote(c) && !literal_quotes && (i == begin || opens_quote_after(t[i - 1]))) {
      if (const std::size_t close = closing_quote(t, i, end); close != kNone) {
        flush(i + 1);
        sink.mask();
        lit = close;
        i = close + 1;
        continue;
      }
    }
    const bool sign = is_sign_at(t, i, begin, end);
    if (!sign && !is_alnum(c) && !(c == ':' && i + 1 < end && t[i + 1] == ':')) {
      ++i;
      continue;
    }
    // A chain of parts joined by connectors: variable parts next to each
    // other (with the connectors between them) make one placeholder; words
    // and the connectors beside them stay.
    std::size_t at = i;
    std::size_t mask_start = kNone;
    while (at < end) {
      const std::size_t part = at;
      const std::size_t after_sign = is_sign_at(t, at, begin, end) ? at + 1 : at;
      std::size_t word_end = after_sign;
      const std::size_t var_end = variable_at(t, after_sign, end, word_end);
      if (var_end != kNone) {
        if (mask_start == kNone) {
          flush(part);
          mask_start = part;
        }
        at = var_end;
      } else {
        at = word_end > at ? word_end : at + 1;  // a word, or a lone ':' of "::"
      }
      const std::size_t joins = connectors_at(t, at, end);
      if (joins == 0 || at + joins >= end) break;
      std::size_t next = at + joins;
      // "blk_-123": the last connector is the number's sign.
      if (joins == 2 && (t[next - 1] == '-' || t[next - 1] == '+') &&
          (char_class(t[next]) & kDigit))
        --next;
      const bool sign_next = is_sign_at(t, next, begin, end);
      if (!is_alnum(t[next]) && !sign_next) break;
      if (mask_start != kNone) {
        // Connectors are swallowed only between variable parts.
        std::size_t unused = 0;
        if (variable_at(t, sign_next ? next + 1 : next, end, unused) == kNone) break;
      }
      at = next;
    }
    if (mask_start != kNone) {
      sink.mask();
      lit = at;
    }
    i = at;
  }
  flush(end);
}

struct HashSink {
  std::uint64_t hash = 0x243f6a8885a308d3ULL;
  bool any = false;
  bool masked = false;
  bool words = false;  // a literal letter or digit
  void literal(std::string_view bytes) {
    hash = mix(hash ^ hash_bytes(bytes.data(), bytes.size()));
    any = true;
    for (const char c : bytes) words |= is_alnum(c);
  }
  void mask() {
    hash = mix(hash ^ kMaskHash);
    any = true;
    masked = true;
  }
};

struct TextSink {
  std::string& out;
  void literal(std::string_view bytes) { append_clean_utf8(bytes, out); }
  void mask() { out += kPlaceholderMark; }
};

// "user" of user=..., "(uid" of (uid=0): a name of letters, digits and
// _.-@ after opening brackets, with a letter in it.
bool is_key(std::string_view t, std::size_t begin, std::size_t eq) {
  std::size_t k = begin;
  while (k < eq && (t[k] == '(' || t[k] == '[' || t[k] == '{' || t[k] == '<')) ++k;
  if (k == eq || eq - k > 64) return false;
  bool letter = false;
  for (; k < eq; ++k) {
    const char c = t[k];
    const std::uint8_t cls = char_class(c);
    if (cls & kLetter) {
      letter = true;
    } else if (!(cls & kDigit) && c != '_' && c != '.' && c != '-' && c != '@') {
      return false;
    }
  }
  return letter;
}

bool is_message_key(std::string_view key) {
  while (!key.empty() && !is_alnum(key.front())) key.remove_prefix(1);
  return iequals_ascii(key, "msg") || iequals_ascii(key, "message");
}

class Cutter {
 public:
  Cutter(std::string_view text, LineTokens& out) : t_(text), out_(out) {}

  void run() {
    const std::size_t n = t_.size();
    std::size_t i = 0;
    while (i < n) {
      while (i < n && is_space(t_[i])) ++i;
      if (i >= n) break;
      if (out_.count == LineTokens::kMaxTokens) {
        push(TokenKind::Rest, i, n, kRestHash, false, true);
        return;
      }
      i = word(i);
    }
  }

 private:
  // Cuts the word at `i` into one token, or a key and a value token; returns
  // where it ends.
  std::size_t word(std::size_t i) {
    const std::size_t n = t_.size();
    std::size_t start = i;
    bool split = false;
    bool literal_quotes = false;
    while (i < n && !is_space(t_[i])) {
      const char c = t_[i];
      if (c == '\x1b') {
        i = skip_escape(t_, i, n);
        continue;
      }
      if (is_quote(c) && !literal_quotes && (i == start || opens_quote_after(t_[i - 1]))) {
        if (const std::size_t close = closing_quote(t_, i, n); close != kNone) {
          i = close + 1;
          continue;
        }
      }
      // "dGVzdA==" is base64 padding, not a key.
      if (c == '=' && !split && i > start && !(i + 1 < n && t_[i + 1] == '=') &&
          is_key(t_, start, i)) {
        const std::string_view key = t_.substr(start, i + 1 - start);
        push(TokenKind::Key, start, i + 1, mix(kKeySalt ^ hash_bytes(key.data(), key.size())),
             false, false);
        split = true;
        start = i + 1;
        literal_quotes =
            i + 1 < n && is_quote(t_[i + 1]) && is_message_key(key.substr(0, key.size() - 1));
        if (out_.count == LineTokens::kMaxTokens) return i + 1;
      }
      ++i;
    }
    if (split && start == i) {
      push(TokenKind::EmptyValue, start, i, kEmptyValueHash, true, false);
      return i;
    }
    HashSink sink;
    walk_word(t_, start, i, literal_quotes, sink);
    if (sink.any) {
      push(TokenKind::Word, start, i, sink.hash, split, sink.masked || split);
      LineToken& token = out_.tokens[out_.count - 1];
      token.literal_quotes = literal_quotes;
      token.pure = sink.masked && !sink.words;
      token.name_like = sink.masked || split;
      for (std::size_t k = start; k < i && !token.name_like; ++k)
        token.name_like = (char_class(t_[k]) & kNameMark) != 0;
      std::size_t letters = start;
      while (letters < i && t_[letters] >= 'a' && t_[letters] <= 'z') ++letters;
      const bool tail =
          letters + 1 == i && (t_[letters] == ',' || t_[letters] == '.' || t_[letters] == ';');
      token.lower_word = !sink.masked && !split && letters > start && (letters == i || tail);
    }
    return i;
  }

  void push(TokenKind kind, std::size_t begin, std::size_t end, std::uint64_t hash, bool glued,
            bool masked) {
    LineToken& token = out_.tokens[out_.count++];
    token.hash = hash;
    token.begin = static_cast<std::uint32_t>(begin);
    token.end = static_cast<std::uint32_t>(end);
    token.kind = kind;
    token.glued = glued;
    token.masked = masked;
    token.literal_quotes = false;
    token.name_like = false;
    token.pure = masked && kind != TokenKind::Key;
    token.lower_word = false;
  }

  std::string_view t_;
  LineTokens& out_;
};

}  // namespace

void tokenize_line(std::string_view content, LineTokens& out) {
  out.count = 0;
  out.json_members = false;
  // A JSON object is looked into up to this size; a bigger one is mined as
  // text, its first bytes as every line's.
  constexpr std::size_t kMaxJsonBytes = 64 * 1024;
  std::size_t first = 0;
  while (first < content.size() && is_space(content[first])) ++first;
  const bool object = first < content.size() && content[first] == '{';
  std::optional<JsonObjectScan> json;  // a kilobyte: made for objects only
  if (object && content.size() <= kMaxJsonBytes) json.emplace();
  if (json && scan_json_object(content, *json)) {
    const auto message =
        json->message ? decode_json_string(*json->message, out.decoded) : std::nullopt;
    if (message) {
      out.text = *message;
    } else {
      out.text = content;
      out.json_members = true;
      for (std::size_t k = 0; k < json->key_count && k < LineTokens::kMaxTokens; ++k) {
        const std::string_view key = json->keys[k];
        LineToken& token = out.tokens[out.count++];
        token = LineToken{};
        token.hash = mix(kMemberSalt ^ hash_bytes(key.data(), key.size()));
        token.begin = static_cast<std::uint32_t>(key.data() - content.data());
        token.end = static_cast<std::uint32_t>(token.begin + key.size());
        token.kind = TokenKind::JsonMember;
        token.masked = true;
      }
      return;
    }
  } else {
    out.text = content;
  }
  if (out.text.size() > LineTokens::kMaxBytes) out.text = out.text.substr(0, LineTokens::kMaxBytes);
  Cutter(out.text, out).run();
}

void append_token_text(const LineTokens& line, const LineToken& token, std::string& out) {
  const std::string_view bytes = line.text.substr(token.begin, token.end - token.begin);
  switch (token.kind) {
    case TokenKind::Word: {
      TextSink sink{out};
      walk_word(line.text, token.begin, token.end, token.literal_quotes, sink);
      return;
    }
    case TokenKind::Key:
      append_clean_utf8(bytes, out);
      return;
    case TokenKind::EmptyValue:
      return;
    case TokenKind::JsonMember:
      out += '"';
      append_clean_utf8(bytes, out);
      out += "\":";
      out += kPlaceholderMark;
      return;
    case TokenKind::Rest:
      out += kPlaceholderMark;
      return;
  }
}

}  // namespace tarnwick
