#include "logs/line_level.h"

#include <array>
#include <cstddef>

#include "base/ascii.h"

namespace tarnwick {

namespace {

// Only the start of a line is looked at: levels sit there, and a long line
// must not cost more.
constexpr std::size_t kScanLimit = 160;
// A JSON object's level field may come after its message.
constexpr std::size_t kJsonScanLimit = 1024;

bool is_alpha(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}
bool is_upper_word(std::string_view w) {
  for (char c : w)
    if (c < 'A' || c > 'Z') return false;
  return !w.empty();
}

bool equals_lower(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if ((word[i] | 0x20) != lower[i]) return false;
  return true;
}

// klog: Lmmdd hh:mm:ss.uuuuuu
LineLevel klog_level(std::string_view s) {
  if (s.size() < 21) return LineLevel::None;
  static constexpr std::string_view kShape = "Ldddd dd:dd:dd.dddddd";
  for (std::size_t i = 1; i < kShape.size(); ++i) {
    const char want = kShape[i];
    if (want == 'd' ? !is_ascii_digit(s[i]) : s[i] != want) return LineLevel::None;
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

// The value after the separator at `sep` ("info", "\"warn\""): letters and digits.
std::string_view value_after(std::string_view s, std::size_t sep) {
  std::size_t i = sep + 1;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && s[i] == '"') ++i;
  std::size_t end = i;
  while (end < s.size() && (is_alpha(s[end]) || is_ascii_digit(s[end]))) ++end;
  return s.substr(i, end - i);
}

// Which of the level keys ends right before the separator at `sep` (a closing
// quote and spaces allowed), when it starts at a field boundary; -1 for none.
int key_before(std::string_view s, std::size_t sep) {
  std::size_t end = sep;
  while (end > 0 && s[end - 1] == ' ') --end;
  if (end > 0 && s[end - 1] == '"') --end;
  std::size_t start = end;
  while (start > 0 && is_alpha(s[start - 1]) && end - start < 8) --start;
  if (start > 0) {
    const char before = s[start - 1];
    if (before != ' ' && before != '"' && before != '{' && before != ',') return -1;
  }
  const std::string_view key = s.substr(start, end - start);
  if (key == "level") return 0;
  if (key == "severity") return 1;
  if (key == "lvl") return 2;
  return -1;
}

// Numeric levels of JSON loggers that write them as numbers (10 trace ... 60 fatal).
LineLevel numeric_level(std::string_view v) {
  if (v.size() != 2 || !is_ascii_digit(v[0]) || v[1] != '0') return LineLevel::None;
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

// One pass over the separators; "level" outranks "severity", which outranks "lvl".
LineLevel keyed_level(std::string_view s, char separator) {
  std::array<LineLevel, 3> found{LineLevel::None, LineLevel::None, LineLevel::None};
  for (std::size_t sep = s.find(separator); sep != std::string_view::npos;
       sep = s.find(separator, sep + 1)) {
    const int key = key_before(s, sep);
    if (key < 0 || found[key] != LineLevel::None) continue;
    const std::string_view value = value_after(s, sep);
    LineLevel l = parse_level_word(value);
    if (l == LineLevel::None) l = numeric_level(value);
    found[key] = l;
    if (key == 0 && l != LineLevel::None) return l;
  }
  for (LineLevel l : found)
    if (l != LineLevel::None) return l;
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
  if (w.size() < 3 || w.size() > 11) return LineLevel::None;
  // Most words are no level: the first letter settles that without compares.
  switch (w[0] | 0x20) {
    case 't':
      return equals_lower(w, "trace") ? LineLevel::Trace : LineLevel::None;
    case 'd':
      return equals_lower(w, "debug") || equals_lower(w, "dbg") ? LineLevel::Debug
                                                                : LineLevel::None;
    case 'i':
      return equals_lower(w, "info") || equals_lower(w, "information") ? LineLevel::Info
                                                                       : LineLevel::None;
    case 'n':
      return equals_lower(w, "notice") ? LineLevel::Info : LineLevel::None;
    case 'w':
      return equals_lower(w, "warn") || equals_lower(w, "warning") ? LineLevel::Warn
                                                                   : LineLevel::None;
    case 'e':
      if (equals_lower(w, "error") || equals_lower(w, "err")) return LineLevel::Error;
      return equals_lower(w, "emerg") ? LineLevel::Fatal : LineLevel::None;
    case 'f':
      return equals_lower(w, "fatal") ? LineLevel::Fatal : LineLevel::None;
    case 'c':
      return equals_lower(w, "critical") || equals_lower(w, "crit") ? LineLevel::Fatal
                                                                    : LineLevel::None;
    case 'p':
      return equals_lower(w, "panic") ? LineLevel::Fatal : LineLevel::None;
    case 'a':
      return equals_lower(w, "alert") ? LineLevel::Fatal : LineLevel::None;
    default:
      return LineLevel::None;
  }
}

LineLevel detect_line_level(std::string_view content) {
  if (content.empty()) return LineLevel::None;
  if (content.front() == '{') return keyed_level(content.substr(0, kJsonScanLimit), ':');
  const std::string_view s = content.substr(0, kScanLimit);
  if (LineLevel l = klog_level(s); l != LineLevel::None) return l;
  // Continuation lines of a stack trace declare nothing of their own.
  if (s.front() == ' ' || s.front() == '\t' || s.starts_with("Caused by:")) return LineLevel::None;
  // Most lines that declare a level start with it: settle those before
  // looking for keys.
  if (is_alpha(s.front())) {
    std::size_t end = 1;
    while (end < s.size() && is_alpha(s[end])) ++end;
    if (LineLevel l = parse_level_word(s.substr(0, end)); l != LineLevel::None) return l;
  }
  if (LineLevel l = keyed_level(s, '='); l != LineLevel::None) return l;
  return word_level(s);
}

}  // namespace tarnwick
