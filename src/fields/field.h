#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "logs/line_level.h"

namespace tarnwick {

class LogData;

// How a line's content wrote its fields.
enum class LineForm : std::uint8_t {
  None = 0,   // no fields in the content (the record's may still be there)
  Json,       // one JSON object
  Logfmt,     // key=value pairs
  AccessLog,  // common or combined access-log line
  Klog,       // klog's header, then key=value pairs
};

// What a value's text is.
enum class ValueKind : std::uint8_t {
  Text = 0,  // a string, a bare key=value word, a piece of a header
  Number,    // a JSON number, as written
  Bool,      // JSON true or false
  Null,      // JSON null
  Array,     // a JSON array, its JSON text as written
  Object,    // a JSON object not read as dotted paths (empty or too deep), as written
};

// One field of a line. A JSON member nested in objects is named by its path
// ("http.status"). The views live as long as the reader says.
struct Field {
  std::string_view key;
  std::string_view value;
  ValueKind kind = ValueKind::Text;
};

// Fields that the line's record holds rather than its content.
inline constexpr std::string_view kLevelField = "level";
inline constexpr std::string_view kPodField = "pod";
inline constexpr std::string_view kContainerField = "container";

// The record's fields of a line: each is left out when it is empty (level
// None, no pod, no container).
struct RecordFields {
  LineLevel level = LineLevel::None;
  std::string_view pod;
  std::string_view container;
};
RecordFields record_fields(const LogData& line);

// "error", "warn" ...; empty for None.
std::string_view level_text(LineLevel level);

// A value that reads as a number: a decimal number ("500", "-1.5e3", in full
// with nothing around it), or a duration as Go writes one ("163ms", "1.5s",
// "2m", "1h30m"; units ns, us, µs, ms, s, m, h), whose number is its length
// in seconds.
struct FieldNumber {
  double value = 0;
  bool duration = false;
};
std::optional<FieldNumber> read_number(std::string_view text);

// The unit a field's name gives its bare numbers, in seconds: "latency_ms"
// 0.001, "elapsedSeconds" 1; none for a name without a unit.
std::optional<double> key_unit_seconds(std::string_view key);

// How a field's number compares with a number of a filter term: two bare
// numbers as they are written; when either is a duration both in seconds, a
// bare number taken in the unit its field's name gives it (seconds when it
// names none). So "latency_ms>=500" compares the numbers, "duration>1s" holds
// for "1.5s" and not for "163ms", and "latency_ms>1s" holds for 1500.
double compared_number(FieldNumber n, bool in_seconds, std::optional<double> key_unit);

}  // namespace tarnwick
