/*
 * Splits a line of plain text into key and value fields and tells which form the line had.
 * read_form() first removes terminal escapes if there are any, then tries the strict shapes, klog
 * and access log, before falling back to loose key=value pairs. Fields go to the sink one at a
 * time, and a false result from it ends the reading. Keys and values are views into the line or
 * into the reader's own buffers, which later fields and lines overwrite, so they have to be used
 * or copied during the sink call.
 */
#include "fields/text_fields.h"

#include <array>
#include <cstring>

#include "base/ascii.h"
#include "fields/scan_bytes.h"

namespace tarnwick::fields_detail {

namespace {

// Bytes a bare key=value key may hold: letters, digits, _ . - / @, and every
// byte of a multi-byte character.
constexpr std::array<bool, 256> kKeyBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                     (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' ||
                                     c == '/' || c == '@' || c >= 0x80;
  return t;
}();

bool is_key_byte(char c) {
  // The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
  // index.
  return kKeyBytes[static_cast<unsigned char>(c)];
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// `s` without terminal escape sequences (CSI, OSC and two-byte ones) into `out`.
void strip_escapes(std::string_view s, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t esc = s.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, esc - i));
    std::size_t j = esc + 1;
    // CSI: parameter bytes are skipped, then one final byte. For ESC [31m the loop passes "31" and
    // the last step drops the "m".
    if (j < s.size() && s[j] == '[') {
      ++j;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
             static_cast<unsigned char>(s[j]) <= 0x3f)
        ++j;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
             static_cast<unsigned char>(s[j]) <= 0x2f)
        ++j;
      if (j < s.size()) ++j;
    } else if (j < s.size() && s[j] == ']') {
      while (j < s.size() && s[j] != '\a' &&
             !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\'))
        ++j;
      if (j < s.size()) j += s[j] == '\a' ? 1 : 2;
    } else if (j < s.size()) {
      ++j;
    }
    i = std::min(j, s.size());
  }
}

// The value of a hex digit in either case, or -1 for another byte, which read_quoted() takes as a
// broken escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// klog: Lmmdd hh:mm:ss.uuuuuu, then the thread, then file:line].
bool klog_header(std::string_view s, std::size_t& after, std::string_view& thread,
                 std::string_view& source) {
  static constexpr std::string_view kShape = "Ldddd dd:dd:dd.dddddd";
  // The shape is 21 bytes long; the extra 4 ensure that the byte after it can be read below.
  if (s.size() < kShape.size() + 4) return false;
  if (s[0] != 'I' && s[0] != 'W' && s[0] != 'E' && s[0] != 'F') return false;
  for (std::size_t i = 1; i < kShape.size(); ++i) {
    // In the shape, 'd' stands for a digit and other characters for themselves. The leading L was
    // tested above, so the loop starts at 1.
    const char want = kShape[i];
    if (want == 'd' ? !is_ascii_digit(s[i]) : s[i] != want) return false;
  }
  std::size_t i = kShape.size();
  if (s[i] != ' ') return false;
  while (i < s.size() && s[i] == ' ') ++i;
  const std::size_t thread_start = i;
  while (i < s.size() && is_ascii_digit(s[i])) ++i;
  if (i == thread_start || i >= s.size() || s[i] != ' ') return false;
  thread = s.substr(thread_start, i - thread_start);
  const std::size_t source_start = ++i;
  while (i < s.size() && s[i] != ']' && s[i] != ' ') ++i;
  // The source must be non-empty and run to ']' without a space. In " 7 a.cc:9] text" the thread
  // is "7", the source "a.cc:9", and `after` is the index just past the bracket.
  if (i == source_start || i >= s.size() || s[i] != ']') return false;
  source = s.substr(source_start, i - source_start);
  after = i + 1;
  return true;
}

// A space-free token at s[i], not empty; i is moved past it and one space.
bool token(std::string_view s, std::size_t& i, std::string_view& out) {
  const std::size_t start = i;
  while (i < s.size() && s[i] != ' ') ++i;
  // A token that reaches the end of the line is refused, since more must follow it. Only one space
  // is passed, so a double space makes the next token empty and fails the line.
  if (i == start || i >= s.size()) return false;
  out = s.substr(start, i - start);
  ++i;
  return true;
}

// A quoted access-log text at s[i] (its quote): its bytes, \" kept as written.
bool access_quoted(std::string_view s, std::size_t& i, std::string_view& out) {
  if (i >= s.size() || s[i] != '"') return false;
  // A backslash and the byte after it are stepped over together, so \" does not end the text. If j
  // + 2 runs past the end, find_either returns the size and the text counts as unclosed. `i` and
  // `out` change only on success.
  std::size_t j = find_either(s.data(), i + 1, s.size(), '"', '\\');
  while (j < s.size() && s[j] == '\\') j = find_either(s.data(), j + 2, s.size(), '"', '\\');
  if (j >= s.size()) return false;
  out = s.substr(i + 1, j - i - 1);
  i = j + 1;
  return true;
}

// Views into the line being read. Referrer and agent stay empty when the line does not have both.
struct AccessLine {
  std::string_view client, request, status, bytes, referrer, agent;
};

// host ident user [time] "request" status bytes ["referrer" "agent"]
bool access_line(std::string_view s, AccessLine& out) {
  std::size_t i = 0;
  std::string_view ident, user;
  // The ident and user tokens are needed for the shape but are not handed out, and neither is the
  // time.
  if (!token(s, i, out.client) || !token(s, i, ident) || !token(s, i, user)) return false;
  if (out.client.front() == '"' || out.client.front() == '[') return false;
  if (i >= s.size() || s[i] != '[') return false;
  const std::size_t close = s.find(']', i);
  if (close == std::string_view::npos || close + 2 >= s.size() || s[close + 1] != ' ') return false;
  i = close + 2;
  if (!access_quoted(s, i, out.request)) return false;
  // Room for the space and three status digits, so the loop below needs no bounds check.
  if (i + 4 > s.size() || s[i] != ' ') return false;
  ++i;
  for (std::size_t k = 0; k < 3; ++k)
    if (!is_ascii_digit(s[i + k])) return false;
  out.status = s.substr(i, 3);
  i += 3;
  if (i >= s.size() || s[i] != ' ') return false;
  const std::size_t bytes_start = ++i;
  while (i < s.size() && s[i] != ' ') ++i;
  out.bytes = s.substr(bytes_start, i - bytes_start);
  if (out.bytes.empty()) return false;
  if (out.bytes != "-")
    for (char c : out.bytes)
      if (!is_ascii_digit(c)) return false;
  // Combined: the referrer and the agent follow.
  if (i + 1 < s.size() && s[i + 1] == '"') {
    // A separate index and local views are used because this part is optional: if either text is
    // malformed, the line still counts as an access log and neither is set.
    std::size_t j = i + 1;
    std::string_view referrer, agent;
    if (access_quoted(s, j, referrer) && j + 1 < s.size() && s[j] == ' ' &&
        access_quoted(s, ++j, agent)) {
      out.referrer = referrer;
      out.agent = agent;
    }
  }
  return true;
}

}  // namespace

// Reads the quoted text whose opening quote is at s[i] and returns the index past the closing
// quote, or s.size() when it is not closed. Text without a backslash is returned as a view into
// `s` with no copy. Otherwise it is decoded into `buffer`, and `text` stays valid only until that
// buffer changes.
std::size_t TextFields::read_quoted(std::string_view s, std::size_t i, std::string& buffer,
                                    std::string_view& text) {
  const std::size_t begin = i + 1;
  std::size_t j = find_either(s.data(), begin, s.size(), '"', '\\');
  if (j >= s.size() || s[j] == '"') {
    text = s.substr(begin, j - begin);
    return std::min(j + 1, s.size());
  }
  buffer.assign(s.substr(begin, j - begin));
  while (j < s.size() && s[j] != '"') {
    if (s[j] != '\\') {
      const std::size_t stop = find_either(s.data(), j, s.size(), '"', '\\');
      buffer.append(s.substr(j, stop - j));
      j = stop;
      continue;
    }
    if (j + 1 >= s.size()) {
      // A lone backslash at the very end has nothing to escape and is kept as it is.
      buffer.push_back('\\');
      ++j;
      break;
    }
    const char e = s[j + 1];
    std::size_t used = 2;
    switch (e) {
      case 'a':
        buffer.push_back('\a');
        break;
      case 'b':
        buffer.push_back('\b');
        break;
      case 'f':
        buffer.push_back('\f');
        break;
      case 'n':
        buffer.push_back('\n');
        break;
      case 'r':
        buffer.push_back('\r');
        break;
      case 't':
        buffer.push_back('\t');
        break;
      case 'v':
        buffer.push_back('\v');
        break;
      case '\\':
      case '"':
      case '\'':
        buffer.push_back(e);
        break;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        unsigned code = 0;
        // All digits must be present before one is read. Eight hex digits still fit the 32 bits of
        // `code`.
        bool ok = j + 2 + digits <= s.size();
        for (std::size_t k = 0; ok && k < digits; ++k) {
          const int v = hex_digit(s[j + 2 + k]);
          ok = v >= 0;
          code = code * 16 + static_cast<unsigned>(v);
        }
        if (!ok) {
          // Only the backslash and the letter are kept here; `used` stays 2, so what follows is
          // read as ordinary text.
          buffer.append(s.substr(j, 2));
          break;
        }
        used = 2 + digits;
        if (e == 'x')
          buffer.push_back(static_cast<char>(code));
        else
          append_utf8(buffer,
                      code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : code);
        break;
      }
      default:
        // Octal needs exactly three digits: \101 gives 64 + 0 + 1 = 65, an 'A'. Shorter forms and
        // unknown escapes keep their backslash.
        if (e >= '0' && e <= '7' && j + 4 <= s.size() && s[j + 2] >= '0' && s[j + 2] <= '7' &&
            s[j + 3] >= '0' && s[j + 3] <= '7') {
          buffer.push_back(
              static_cast<char>(((e - '0') << 6) | ((s[j + 2] - '0') << 3) | (s[j + 3] - '0')));
          used = 4;
        } else {
          buffer.append(s.substr(j, 2));
        }
    }
    j += used;
  }
  text = buffer;
  return std::min(j + 1, s.size());
}

// Hands out the key=value pairs of `s` from index i on, passing over other text. Returns false
// only when the sink stopped it. `found` is set but not cleared here, so the caller must start it
// as false.
bool TextFields::read_pairs(std::string_view s, std::size_t i, FieldSink& sink, bool& found) {
  const std::size_t n = s.size();
  while (i < n) {
    while (i < n && is_blank(s[i])) ++i;
    if (i >= n) break;
    std::string_view key;
    if (s[i] == '"') {
      // A quoted key (slog quotes keys that need it), or quoted free text.
      const std::size_t end = read_quoted(s, i, key_buffer_, key);
      i = end;
      // Quoted text with no '=' right after it is skipped as a whole, so pairs written inside the
      // quotes are not taken for fields.
      if (end >= n || s[end] != '=') continue;
    } else {
      const std::size_t start = i;
      while (i < n && is_key_byte(s[i])) ++i;
      // The '=' must directly follow the key bytes. In "(a=1)" the bracket is no key byte, so the
      // whole word is passed over.
      if (i == start || i >= n || s[i] != '=') {
        // No key: the rest of this word is text.
        while (i < n && !is_blank(s[i])) ++i;
        continue;
      }
      key = s.substr(start, i - start);
    }
    ++i;  // '='
    std::string_view value;
    if (i < n && s[i] == '"') {
      // Keys and values decode into different buffers, so a decoded key is still intact when both
      // reach the sink.
      i = read_quoted(s, i, value_buffer_, value);
    } else {
      const std::size_t start = i;
      while (i < n && !is_blank(s[i])) ++i;
      // A bare value runs to the next blank and may be empty or hold '=' itself: "a=b=c" gives key
      // "a" and value "b=c".
      value = s.substr(start, i - start);
    }
    found = true;
    if (!sink(Field{key, value, ValueKind::Text})) return false;
  }
  return true;
}

LineForm TextFields::read(std::string_view content, FieldSink sink) {
  const LineForm form = read_form(content, sink);
  // Buffers may be released only now, after read_form() has made its last sink call, because
  // fields can point into them.
  give_back_if_large(plain_);
  give_back_if_large(key_buffer_);
  give_back_if_large(value_buffer_);
  return form;
}

LineForm TextFields::read_form(std::string_view content, FieldSink& sink) {
  std::string_view s = content;
  if (std::memchr(content.data(), '\x1b', content.size()) != nullptr) {
    strip_escapes(content, plain_);
    s = plain_;
  }
  std::size_t after = 0;
  std::string_view thread, source;
  if (klog_header(s, after, thread, source)) {
    if (!sink(Field{"severity", s.substr(0, 1), ValueKind::Text}) ||
        !sink(Field{"thread", thread, ValueKind::Text}) ||
        !sink(Field{"source", source, ValueKind::Text}))
      return LineForm::Klog;
    bool found = false;
    // The header alone settles the form, so the result is Klog whether or not pairs follow.
    read_pairs(s, after, sink, found);
    return LineForm::Klog;
  }
  AccessLine access;
  if (access_line(s, access)) {
    auto give = [&](std::string_view key, std::string_view value) {
      // A missing value counts as success, so the && chain below goes on to the next field; only a
      // refusal by the sink ends it.
      return value.empty() || value == "-" || sink(Field{key, value, ValueKind::Text});
    };
    std::string_view method, path, protocol;
    const std::size_t first = access.request.find(' ');
    if (first != std::string_view::npos) {
      method = access.request.substr(0, first);
      const std::string_view rest = access.request.substr(first + 1);
      // The method ends at the first space and the protocol starts after the last, so a path may
      // hold spaces: "GET /a b HTTP/1.1" gives the path "/a b". With one space there is no
      // protocol; with none, all three stay empty and are not handed out.
      const std::size_t second = rest.rfind(' ');
      path = second == std::string_view::npos ? rest : rest.substr(0, second);
      if (second != std::string_view::npos) protocol = rest.substr(second + 1);
    }
    (void)(give("client", access.client) && give("method", method) && give("path", path) &&
           give("protocol", protocol) && give("status", access.status) &&
           give("bytes", access.bytes) && give("referrer", access.referrer) &&
           give("agent", access.agent));
    return LineForm::AccessLog;
  }
  bool found = false;
  read_pairs(s, 0, sink, found);
  return found ? LineForm::Logfmt : LineForm::None;
}

}  // namespace tarnwick::fields_detail
