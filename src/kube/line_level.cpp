#include "kube/line_level.h"

#include <array>
#include <cctype>
#include <cstddef>

namespace tarnwick {

namespace {

// Only the start of a line is looked at: levels sit there, and a long line
// must not cost more.
constexpr std::size_t kScanLimit = 160;
// A JSON object's level field may come after its message.
constexpr std::size_t kJsonScanLimit = 1024;

bool is_alpha(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper_word(std::string_view w) {
  for (char c : w)
    if (!std::isupper(static_cast<unsigned char>(c))) return false;
  return !w.empty();
}

bool equals_lower(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) != lower[i]) return false;
  return true;
}

// klog: Lmmdd hh:mm:ss.uuuuuu
LineLevel klog_level(std::string_view s) {
  if (s.size() < 21) return LineLevel::None;
  static constexpr std::string_view kShape = "Ldddd dd:dd:dd.dddddd";
  for (std::size_t i = 1; i < kShape.size(); ++i) {
    const char want = kShape[i];
    if (want == 'd' ? !is_digit(s[i]) : s[i] != want) return LineLevel::None;
  }
  switch (s[0]) {
    case 'I':
      return LineLevel::Info;
    case 'W':
      return LineLevel::Warn;
    case 'E':
      return LineLevel::Error;
    case 'F':
      return LineLevel::Fatal;
    default:
      return LineLevel::None;
  }
}

// The value after `key` ("level", quoted or not) when it starts at a field
// boundary; empty when the key is not there.
std::string_view field_value(std::string_view s, std::string_view key, char separator) {
  std::size_t from = 0;
  while (from < s.size()) {
    const std::size_t at = s.find(key, from);
    if (at == std::string_view::npos) return {};
    from = at + 1;
    const bool boundary =
        at == 0 || s[at - 1] == ' ' || s[at - 1] == '"' || s[at - 1] == '{' || s[at - 1] == ',';
    std::size_t i = at + key.size();
    if (!boundary) continue;
    if (i < s.size() && s[i] == '"') ++i;  // closing quote of a JSON key
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size() || s[i] != separator) continue;
    ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && s[i] == '"') ++i;
    std::size_t end = i;
    while (end < s.size() && (is_alpha(s[end]) || is_digit(s[end]))) ++end;
    return s.substr(i, end - i);
  }
  return {};
}

// Numeric levels of JSON loggers that write them as numbers (10 trace ... 60 fatal).
LineLevel numeric_level(std::string_view v) {
  if (v.size() != 2 || !is_digit(v[0]) || v[1] != '0') return LineLevel::None;
  switch (v[0]) {
    case '1':
      return LineLevel::Trace;
    case '2':
      return LineLevel::Debug;
    case '3':
      return LineLevel::Info;
    case '4':
      return LineLevel::Warn;
    case '5':
      return LineLevel::Error;
    case '6':
      return LineLevel::Fatal;
    default:
      return LineLevel::None;
  }
}

LineLevel keyed_level(std::string_view s, char separator) {
  if (s.find(separator) == std::string_view::npos) return LineLevel::None;
  static constexpr std::array<std::string_view, 3> kKeys = {"level", "severity", "lvl"};
  for (std::string_view key : kKeys) {
    const std::string_view value = field_value(s, key, separator);
    if (value.empty()) continue;
    if (LineLevel l = parse_level_word(value); l != LineLevel::None) return l;
    if (LineLevel l = numeric_level(value); l != LineLevel::None) return l;
  }
  return LineLevel::None;
}

// The first word in any case ("error:", "WARN"), or a level word written in
// capitals or in brackets among the first few words ("2024-01-31 09:15:02
// INFO ...", "[error]").
LineLevel word_level(std::string_view s) {
  std::size_t i = 0;
  int word_index = 0;
  while (i < s.size() && word_index < 6) {
    while (i < s.size() && !is_alpha(s[i])) {
      // A colour code before the word ("\x1b[31mERROR") is no word of its own.
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
        i += 2;
        while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      }
      ++i;
    }
    if (i >= s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && is_alpha(s[i])) ++i;
    const std::string_view word = s.substr(start, i - start);
    const bool bracketed = start > 0 && (s[start - 1] == '[' || s[start - 1] == '<') &&
                           i < s.size() && (s[i] == ']' || s[i] == '>');
    const bool first = word_index == 0 && s.find_first_not_of(' ') == start;
    if (bracketed || first || is_upper_word(word)) {
      if (LineLevel l = parse_level_word(word); l != LineLevel::None) return l;
    }
    ++word_index;
  }
  return LineLevel::None;
}

}  // namespace

LineLevel parse_level_word(std::string_view w) {
  if (equals_lower(w, "trace")) return LineLevel::Trace;
  if (equals_lower(w, "debug") || equals_lower(w, "dbg")) return LineLevel::Debug;
  if (equals_lower(w, "info") || equals_lower(w, "information") || equals_lower(w, "notice"))
    return LineLevel::Info;
  if (equals_lower(w, "warn") || equals_lower(w, "warning")) return LineLevel::Warn;
  if (equals_lower(w, "error") || equals_lower(w, "err")) return LineLevel::Error;
  if (equals_lower(w, "fatal") || equals_lower(w, "critical") || equals_lower(w, "crit") ||
      equals_lower(w, "panic") || equals_lower(w, "emerg") || equals_lower(w, "alert"))
    return LineLevel::Fatal;
  return LineLevel::None;
}

LineLevel detect_line_level(std::string_view content) {
  if (content.empty()) return LineLevel::None;
  if (content.front() == '{') return keyed_level(content.substr(0, kJsonScanLimit), ':');
  const std::string_view s = content.substr(0, kScanLimit);
  if (LineLevel l = klog_level(s); l != LineLevel::None) return l;
  // Continuation lines of a stack trace declare nothing of their own.
  if (s.front() == ' ' || s.front() == '\t' || s.starts_with("Caused by:")) return LineLevel::None;
  if (LineLevel l = keyed_level(s, '='); l != LineLevel::None) return l;
  return word_level(s);
}

}  // namespace tarnwick
