#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/terminal_text.h"  // strip_escapes, shared with the searches
#include "platform/rgba.h"

namespace tarnwick {

// A run of a readable line's text drawn one way.
struct TextSpan {
  enum class Kind : std::uint8_t {
    Plain = 0,
    Key = 1,  // a JSON field name, drawn dimmed
  };
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  Kind kind = Kind::Plain;
  std::optional<Rgba> color;  // from a terminal colour code
  bool bold = false;

  bool operator==(const TextSpan&) const = default;
};

// What the Content cell draws for a line: the text and how its runs look.
struct ReadableLine {
  std::string text;
  std::vector<TextSpan> spans;  // ordered, covering `text`
};

// A JSON object as its message ("msg" or "message") followed by the other
// fields as key=value, nested values compact, level fields left out (the row's
// marker shows them). Nothing for text that is not a JSON object.
std::optional<ReadableLine> render_json_line(std::string_view content);

// Terminal colour codes (SGR) become coloured runs; every other escape
// sequence and control character is left out of what is drawn.
ReadableLine render_terminal_line(std::string_view content);

// A JSON text printed with two-space indentation.
struct PrettyJson {
  std::string text;
  // Bytes at the end of the input that `text` does not show (it reached its bound).
  std::size_t input_left = 0;
};
// Containers nested deeper than this are shown as they stand, on one line: an
// indented element costs its depth in spaces.
inline constexpr std::size_t kMaxPrettyDepth = 32;
// A JSON object or array printed with two-space indentation; nothing for text
// that is not one. The text stops at `max_bytes` (on a character boundary);
// the rest of the input is still read to decide whether it is JSON. Time is
// linear in the input and memory bounded by `max_bytes`, whatever the nesting.
std::optional<PrettyJson> pretty_json(std::string_view content,
                                      std::size_t max_bytes = std::size_t(-1));

// Most bytes of a line's content drawn in its cell: far more than a window
// shows, and no frame's cost grows with a line's length.
inline constexpr std::size_t kMaxDrawnContentBytes = 4096;

// The part of `content` the table draws: at most kMaxDrawnContentBytes, ending
// on a UTF-8 character boundary.
std::string_view drawn_content(std::string_view content);

// What the table draws: JSON read as fields unless `raw_json`, else the text
// with its colour codes applied; at most `max_bytes` of the result.
ReadableLine readable_line(std::string_view content, bool raw_json, std::size_t max_bytes);

}  // namespace tarnwick
