/*
 * Turns a logged line into text and styled spans for drawing, and prints JSON indented.
 * readable_line() first tries the content as a JSON object through simdjson; when that gives no
 * text it scans the content for terminal codes, with a TerminalState carrying colour and weight
 * from one run to the next. Both ways build their result through append_span(), which keeps the
 * spans in step with the text. pretty_json() goes another way: JsonPrinter checks the syntax by
 * hand and prints as it reads, so it can stop storing output while it still validates.
 */
#include "tab_model/readable_line.h"

#include <simdjson.h>

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "logs/terminal_text.h"

namespace tarnwick {

namespace {

// xterm's sixteen colours, as most terminals show them.
constexpr std::array<Rgba, 16> kAnsiColors = {{
    {0, 0, 0, 255},
    {205, 0, 0, 255},
    {0, 205, 0, 255},
    {205, 205, 0, 255},
    {0, 0, 238, 255},
    {205, 0, 205, 255},
    {0, 205, 205, 255},
    {229, 229, 229, 255},
    {127, 127, 127, 255},
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {255, 255, 0, 255},
    {92, 92, 255, 255},
    {255, 0, 255, 255},
    {0, 255, 255, 255},
    {255, 255, 255, 255},
}};

// `n` must be 0 to 255. From 16 on comes a 6x6x6 cube, then from 232 a grey ramp: 196 leaves 180
// in the cube, so steps 5, 0, 0 and pure red (255, 0, 0); 232 is grey 8 and 255 is grey 238.
Rgba color_256(int n) {
  if (n < 16) return kAnsiColors[static_cast<std::size_t>(n)];
  if (n < 232) {
    n -= 16;
    static constexpr std::array<std::uint8_t, 6> kSteps = {0, 95, 135, 175, 215, 255};
    return Rgba{kSteps[static_cast<std::size_t>(n / 36)],
                kSteps[static_cast<std::size_t>((n / 6) % 6)],
                kSteps[static_cast<std::size_t>(n % 6)], 255};
  }
  const auto grey = static_cast<std::uint8_t>(8 + (n - 232) * 10);
  return Rgba{grey, grey, grey, 255};
}

// The look the next run of text gets; no colour means the default one.
struct TerminalState {
  std::optional<Rgba> color;
  bool bold = false;
};

// Applies the codes in order, so later ones override earlier ones. Codes past the sixteenth are
// dropped, and codes not handled here change nothing.
void apply_sgr(std::string_view params, TerminalState& state) {
  std::array<int, 16> codes{};
  std::size_t count = 0;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      // The cap keeps a long run of digits from overflowing int; no code handled here comes near
      // it.
      value = std::min(value * 10 + (c - '0'), 100000);
      any = true;
    } else if (c == ';' || c == ':') {
      if (count < codes.size()) codes[count++] = value;
      value = 0;
      any = false;
    }
  }
  // Empty parameters give the single code 0, a reset, while "31;" gives just 31: an empty part
  // counts as 0 except at the end after a separator.
  if (count < codes.size() && (any || count == 0)) codes[count++] = value;
  for (std::size_t i = 0; i < count; ++i) {
    const int code = codes[i];
    if (code == 0) {
      state = TerminalState{};
    } else if (code == 1) {
      state.bold = true;
    } else if (code == 22) {
      state.bold = false;
    } else if (code >= 30 && code <= 37) {
      state.color = kAnsiColors[static_cast<std::size_t>(code - 30)];
    } else if (code >= 90 && code <= 97) {
      state.color = kAnsiColors[static_cast<std::size_t>(code - 90 + 8)];
    } else if (code == 39) {
      state.color.reset();
    } else if (code == 38 || code == 48) {
      // Extended colours: 5;n or 2;r;g;b. Backgrounds are read and ignored.
      const bool foreground = code == 38;
      // The arguments are stepped over for backgrounds too, or they would be read as codes of
      // their own: the 31 of "48;5;31" would turn the text red.
      if (i + 2 < count && codes[i + 1] == 5) {
        if (foreground) state.color = color_256(std::clamp(codes[i + 2], 0, 255));
        i += 2;
      } else if (i + 4 < count && codes[i + 1] == 2) {
        if (foreground)
          state.color = Rgba{static_cast<std::uint8_t>(std::clamp(codes[i + 2], 0, 255)),
                             static_cast<std::uint8_t>(std::clamp(codes[i + 3], 0, 255)),
                             static_cast<std::uint8_t>(std::clamp(codes[i + 4], 0, 255)), 255};
        i += 4;
      } else {
        i = count;  // malformed: the rest means nothing
      }
    }
  }
}

// Adds text only at the end, so spans stay ordered and without gaps. A run that looks like the one
// before it extends that span: a key and its "=" become one span.
void append_span(ReadableLine& out, std::string_view text, TextSpan::Kind kind,
                 std::optional<Rgba> color = std::nullopt, bool bold = false) {
  if (text.empty()) return;
  const auto begin = static_cast<std::uint32_t>(out.text.size());
  out.text.append(text);
  const auto end = static_cast<std::uint32_t>(out.text.size());
  if (!out.spans.empty()) {
    TextSpan& last = out.spans.back();
    if (last.end == begin && last.kind == kind && last.color == color && last.bold == bold) {
      last.end = end;
      return;
    }
  }
  out.spans.push_back(TextSpan{begin, end, kind, color, bold});
}

// A string as one table line: control characters written as escapes.
std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_level_key(std::string_view key) {
  return key == "level" || key == "severity" || key == "lvl";
}

// Strings that would be unclear in key=value form; the caller prints these as JSON, quotes
// included, so an empty value shows as "".
bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  for (char c : s)
    if (c == ' ' || c == '=' || c == '"') return true;
  return false;
}

simdjson::dom::parser& json_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// The parsed strings live in the parser's own buffers, so `out` may outlive `padded`, but the next
// parse on this thread invalidates it.
bool parse_json(std::string_view content, simdjson::dom::element& out) {
  simdjson::padded_string padded(content);
  auto result = json_parser().parse(padded);
  if (result.error()) return false;
  out = result.value_unsafe();
  return true;
}

// Checks a JSON text and prints it indented in one pass, without a tree:
// nesting costs one byte of stack per level, and printing stops at its bound
// while the check goes on to the end.
class JsonPrinter {
 public:
  JsonPrinter(std::string_view in, std::size_t max_bytes) : in_(in), max_(max_bytes) {}

  std::optional<PrettyJson> run() {
    if (!value()) return std::nullopt;
    skip_space();
    // Anything but white space after the value makes the whole text invalid, even when all of it
    // that fits has been printed.
    if (pos_ != in_.size()) return std::nullopt;
    return PrettyJson{std::move(out_), full_ ? in_.size() - stopped_at_ : 0};
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // Inside a container that is too deep nothing is printed piece by piece; leave() emits its
  // source text in one go.
  bool printing() const { return !full_ && raw_from_ == npos; }

  // Appends what fits; `input_end` is where the input stands once `s` is shown.
  void emit(std::string_view s, std::size_t input_end) {
    if (full_) return;
    if (out_.size() + s.size() <= max_) {
      out_.append(s);
      return;
    }
    // The output never exceeds max_, so the subtraction can't wrap. A token of 10 bytes ending at
    // input position 50 with room for 4 drops 6 and stops at 44.
    const std::size_t keep = utf8_prefix(s, max_ - out_.size()).size();
    out_.append(s.substr(0, keep));
    full_ = true;
    const std::size_t dropped = s.size() - keep;
    stopped_at_ = input_end > dropped ? input_end - dropped : 0;
  }
  void print(std::string_view s) {
    if (printing()) emit(s, pos_);
  }
  // A line break and the indentation of `depth` (at most kMaxPrettyDepth while printing).
  void print_line(std::size_t depth) {
    // One shared string serves each depth by its prefix: depth 2 takes the line feed and four
    // spaces.
    static const std::string kBreak = "\n" + std::string(kMaxPrettyDepth * 2, ' ');
    print(std::string_view(kBreak).substr(0, 1 + depth * 2));
  }

  void skip_space() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ < in_.size() && in_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // One value of any kind; containers are walked with an explicit stack.
  bool value() {
    skip_space();
    if (pos_ >= in_.size()) return false;
    const char c = in_[pos_];
    // container() walks nested containers itself and calls back here for scalars alone, so deep
    // nesting doesn't deepen the call stack.
    if (c == '{' || c == '[') return container();
    const std::size_t start = pos_;
    bool ok = false;
    if (c == '"')
      ok = string();
    else if (c == '-' || (c >= '0' && c <= '9'))
      ok = number();
    else
      ok = literal("true") || literal("false") || literal("null");
    if (ok) print(in_.substr(start, pos_ - start));
    return ok;
  }

  bool container() {
    // Per open container: '}' or ']' and whether an element was written.
    struct Open {
      char close;
      bool any;
    };
    std::vector<Open> open;
    auto enter = [&]() {
      const char c = in_[pos_];
      open.push_back({c == '{' ? '}' : ']', false});
      // Set before the bracket is printed, so that the bracket is held back with the rest and
      // comes out once, as part of the raw text.
      if (raw_from_ == npos && open.size() > kMaxPrettyDepth) {
        raw_from_ = pos_;
        raw_depth_ = open.size();
      }
      ++pos_;
      print(std::string_view(&c, 1));
    };
    auto leave = [&]() {
      const Open top = open.back();
      // An empty container had no element, so it stays on one line as {} or [].
      if (top.any) print_line(open.size() - 1);
      print(std::string_view(&top.close, 1));
      ++pos_;
      // Only the container that began the raw stretch ends it; deeper ones close silently. emit()
      // is called directly because print() still holds back, and pos_ is already past the closing
      // bracket, which is thus included.
      if (raw_from_ != npos && open.size() == raw_depth_) {
        emit(in_.substr(raw_from_, pos_ - raw_from_), pos_);
        raw_from_ = npos;
      }
      open.pop_back();
    };
    enter();
    while (!open.empty()) {
      Open& top = open.back();
      skip_space();
      if (pos_ >= in_.size()) return false;
      // Reached just after an opening bracket or a finished element, never after a comma, so
      // "[1,]" fails: the comma is taken and value() then finds no value at the bracket.
      if (in_[pos_] == top.close) {
        leave();
        continue;
      }
      if (top.any) {
        if (in_[pos_] != ',') return false;
        ++pos_;
        print(",");
      }
      print_line(open.size());
      top.any = true;
      if (top.close == '}') {
        skip_space();
        const std::size_t key = pos_;
        if (pos_ >= in_.size() || in_[pos_] != '"' || !string()) return false;
        print(in_.substr(key, pos_ - key));
        if (!take(':')) return false;
        print(": ");
      }
      skip_space();
      if (pos_ < in_.size() && (in_[pos_] == '{' || in_[pos_] == '[')) {
        // enter() may reallocate `open` and leave `top` dangling, so the loop starts over at once
        // and fetches it again.
        enter();
        continue;
      }
      if (!value()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (in_[pos_] == '-') ++pos_;
    // A leading zero stands alone: of "01" this takes the 0, and the 1 left over makes the caller
    // fail.
    if (pos_ < in_.size() && in_[pos_] == '0')
      ++pos_;
    else if (!digits())
      return false;
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  static bool hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // A string with valid escapes and valid UTF-8; pos_ on its opening quote.
  bool string() {
    ++pos_;
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON allows control characters in a string only as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++pos_ >= in_.size()) return false;
        const char e = in_[pos_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++pos_)
            if (pos_ >= in_.size() || !hex(in_[pos_])) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == npos) {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      const Utf8Sequence seq = utf8_sequence_at(in_, pos_);
      if (!seq.valid) return false;
      pos_ += seq.length;
    }
    return false;
  }

  std::string_view in_;
  std::size_t max_;
  std::size_t pos_ = 0;
  std::string out_;
  bool full_ = false;
  std::size_t stopped_at_ = 0;
  // Where the container that went past kMaxPrettyDepth began, and its depth.
  std::size_t raw_from_ = npos;
  std::size_t raw_depth_ = 0;
};

}  // namespace

// The message goes first whatever its place in the object: {"level":"info","msg":"hi","n":3}
// becomes "hi n=3". simdjson's get() returns an error code, so a negated call means success.
std::optional<ReadableLine> render_json_line(std::string_view content) {
  if (content.empty() || content.front() != '{') return std::nullopt;
  simdjson::dom::element doc;
  if (!parse_json(content, doc)) return std::nullopt;
  simdjson::dom::object object;
  if (doc.get_object().get(object)) return std::nullopt;

  ReadableLine out;
  std::string_view message_key;
  // "msg" wins over "message", which then shows as an ordinary field. A value that isn't a string
  // is no message and stays among the fields.
  for (std::string_view key : {std::string_view("msg"), std::string_view("message")}) {
    std::string_view message;
    if (!object[key].get_string().get(message)) {
      append_span(out, escape_controls(message), TextSpan::Kind::Plain);
      message_key = key;
      break;
    }
  }
  for (auto field : object) {
    if (field.key == message_key) continue;
    // A level holding an object or array is kept as a field.
    if (is_level_key(field.key) && !field.value.is_object() && !field.value.is_array()) continue;
    if (!out.text.empty()) append_span(out, " ", TextSpan::Kind::Plain);
    append_span(out, escape_controls(field.key), TextSpan::Kind::Key);
    append_span(out, "=", TextSpan::Kind::Key);
    std::string_view text;
    if (!field.value.get_string().get(text)) {
      if (needs_quotes(text))
        append_span(out, escape_controls(simdjson::minify(field.value)), TextSpan::Kind::Plain);
      else
        append_span(out, escape_controls(text), TextSpan::Kind::Plain);
    } else {
      append_span(out, simdjson::minify(field.value), TextSpan::Kind::Plain);
    }
  }
  return out;
}

ReadableLine render_terminal_line(std::string_view content) {
  ReadableLine out;
  TerminalState state;
  // The callbacks share `state`, so each text run takes the look left by the codes before it.
  scan_terminal(
      content,
      [&](std::string_view text) {
        append_span(out, text, TextSpan::Kind::Plain, state.color, state.bold);
      },
      [&](std::string_view params) { apply_sgr(params, state); });
  return out;
}

std::optional<PrettyJson> pretty_json(std::string_view content, std::size_t max_bytes) {
  if (content.empty() || (content.front() != '{' && content.front() != '[')) return std::nullopt;
  return JsonPrinter(content, max_bytes).run();
}

ReadableLine readable_line(std::string_view content, bool raw_json, std::size_t max_bytes) {
  ReadableLine out;
  if (!raw_json) {
    if (auto json = render_json_line(content)) out = std::move(*json);
  }
  // Also reached when JSON gave no text, as for {} or an object with just a level, so that the row
  // isn't blank. JSON is parsed whole, since a cut object would not parse; terminal text can be
  // cut beforehand.
  if (out.text.empty()) out = render_terminal_line(utf8_prefix(content, max_bytes));
  if (out.text.size() > max_bytes) {
    const std::size_t cut = utf8_prefix(out.text, max_bytes).size();
    // The spans must end with the text: with a cut at 10, a span 12 to 15 goes and one 6 to 12
    // becomes 6 to 10.
    out.text.resize(cut);
    while (!out.spans.empty() && out.spans.back().begin >= cut) out.spans.pop_back();
    if (!out.spans.empty())
      out.spans.back().end =
          std::min<std::uint32_t>(out.spans.back().end, static_cast<std::uint32_t>(cut));
  }
  return out;
}

std::string_view drawn_content(std::string_view content) {
  // No character is drawn half.
  return utf8_prefix(content, kMaxDrawnContentBytes);
}

}  // namespace tarnwick
