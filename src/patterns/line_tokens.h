#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// How a token stands in its line.
enum class TokenKind : std::uint8_t {
  Word,        // a word, its variable parts masked
  Key,         // the "key=" of key=value: always kept as it is
  EmptyValue,  // the nothing after a "key=" that has no value
  JsonMember,  // a member of a JSON object without a message: its key; its value varies
  Rest,        // the words past the most a line is mined for
};

// One token of a line, as the miner compares it.
struct LineToken {
  // Of the token's text with its variable parts masked: two tokens with the
  // same hash are the same word to the miner.
  std::uint64_t hash = 0;
  std::uint32_t begin = 0;  // the token's bytes in LineTokens::text
  std::uint32_t end = 0;
  TokenKind kind = TokenKind::Word;
  bool glued = false;  // follows the token before it without a space (a value after "key=")
  // Has a placeholder, or is the value of key=value: it routes no line
  // through the parse tree.
  bool masked = false;
  // Is placeholders and punctuation only (a number, an address): weaker
  // evidence of a template than a word.
  bool pure = false;
  // A word of lower-case letters (a trailing , . ; allowed): two of them
  // differing side by side make another phrase, not a value.
  bool lower_word = false;
  // Looks like a name (a program, a host, a path), not a word: may vary
  // where the tree routes by it.
  bool name_like = false;
  // A quoted message value (msg="..."): its words are mined, its quotes kept.
  bool literal_quotes = false;
};

// A line cut into tokens, masked. Reused from line to line: no allocation
// once its buffer has grown to the longest JSON message with escapes.
struct LineTokens {
  // What a line is mined for at most; the rest of a longer line becomes one
  // Rest token, so every pattern keeps a bounded template.
  static constexpr std::size_t kMaxTokens = 64;
  static constexpr std::size_t kMaxBytes = 4096;

  std::string_view text;      // what was cut: the content, or a JSON line's message
  bool json_members = false;  // the tokens are the members of a JSON object
  std::size_t count = 0;
  std::array<LineToken, kMaxTokens + 1> tokens;
  std::string decoded;  // a JSON message with escapes, decoded
};

// Placeholders in token texts (and in PatternMiner's templates) are this
// byte; a line's own control bytes come out as U+FFFD, so none is mistaken
// for one.
inline constexpr char kPlaceholderMark = '\x01';

// Cuts `content` into tokens: words split at white space, terminal colour
// codes dropped; in each word numbers, hex and base64 ids, UUIDs, IPv4 and
// IPv6 addresses with ports, durations, sizes and timestamps (any run of
// letters and digits that holds a digit, with what joins such runs) and
// quoted strings become placeholders; "key=value" is a key token and a
// value token. A JSON object's message member (msg, message, ...) is cut
// instead of the line; a JSON object without one gives its keys.
void tokenize_line(std::string_view content, LineTokens& out);

// Appends the text of `token` of `line`: its bytes with placeholders as
// kPlaceholderMark, as valid UTF-8.
void append_token_text(const LineTokens& line, const LineToken& token, std::string& out);

}  // namespace tarnwick
