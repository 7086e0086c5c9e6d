/*
 * Works out from sample lines how a log file writes its times, then splits lines by that decision.
 * recognise_file_format tries the same line parsers that split_file_line later uses, and the
 * FileFormat it returns is all that passes from one to the other, so a change to a parser affects
 * both the choice of format and the splitting. No state is kept between calls. The text parts of a
 * FileLine are views into the line passed in, so its buffer must outlive them.
 */
#include "files/line_formats.h"

#include <array>

#include "base/date_time.h"
#include "files/timestamps.h"

namespace tarnwick {

namespace {

// Names of pods and containers, and the file names that stand in for them.
constexpr std::size_t kMaxNameBytes = 253;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// End of a name that starts at `p` and is closed by a tab.
std::optional<std::size_t> name_field(std::string_view s, std::size_t p) {
  // For "web-1\t" from 0 this stops at 5, the index of the tab, not past it. An empty name, or one
  // that runs to the end of the line without a tab, is no field.
  std::size_t q = p;
  while (q < s.size() && q - p <= kMaxNameBytes && is_name_char(s[q])) ++q;
  // The loop may step one byte beyond the limit, so a name of 254 bytes shows up here as too long,
  // while 253 bytes and a tab pass.
  if (q == p || q - p > kMaxNameBytes || q >= s.size() || s[q] != '\t') return std::nullopt;
  return q;
}

struct NamesSplit {
  std::string_view pod, container, content;
};

// All or nothing: one column that does not fit rejects the split. With both columns,
// "web-1\tapp\t\thello" has its pod end at 5 and its container start at 6 and end at 9; the second
// tab is at 10, so the content starts at 11.
std::optional<NamesSplit> split_names(const SavedColumns& columns, std::string_view s) {
  NamesSplit out;
  std::size_t p = 0;
  if (columns.pod) {
    const auto end = name_field(s, p);
    if (!end) return std::nullopt;
    out.pod = s.substr(p, *end - p);
    p = *end + 1;
  }
  if (columns.container) {
    const auto end = name_field(s, p);
    // The container column ends in two tabs; this is what tells it from a pod column.
    if (!end || *end + 1 >= s.size() || s[*end + 1] != '\t') return std::nullopt;
    out.container = s.substr(p, *end - p);
    p = *end + 2;
  }
  out.content = s.substr(p);
  return out;
}

// The time of a kubectl line into `nanos` and where its content starts.
// A flag, not an optional: every line of a file comes through here, and an
// optional's flag went back through memory.
bool kubectl_time(std::string_view line, std::size_t& content_at, std::int64_t& nanos) {
  // Needs both the T and a zone, which keeps out ordinary date prefixes. The outputs are written
  // in full only when the result is true.
  const auto stamp = parse_datetime_prefix(line);
  if (!stamp || !stamp->t_separator || !stamp->has_zone) return false;
  // A time with nothing after it is a line with empty content.
  if (stamp->length == line.size()) {
    content_at = line.size();
  } else if (line[stamp->length] == ' ' || line[stamp->length] == '\t') {
    // Takes one separator only, so indentation of the content survives: "2024-01-31T09:15:02Z  x"
    // has a stamp of 20 bytes and content " x" from 21.
    content_at = stamp->length + 1;
  } else {
    return false;
  }
  nanos = stamp->nanos;
  return true;
}

void skip_space(std::string_view s, std::size_t& p) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r' || s[p] == '\n')) ++p;
}

// Past the closing quote of the string whose opening quote is at p.
std::optional<std::size_t> skip_string(std::string_view s, std::size_t p) {
  for (++p; p < s.size(); ++p) {
    // Steps over the escaped character, so \" does not end the string. A backslash as the last
    // byte leaves the string unclosed.
    if (s[p] == '\\') {
      ++p;
    } else if (s[p] == '"') {
      return p + 1;
    }
  }
  return std::nullopt;
}

// Past the JSON value at p (not checked beyond its nesting).
std::optional<std::size_t> skip_value(std::string_view s, std::size_t p) {
  if (p >= s.size()) return std::nullopt;
  if (s[p] == '"') return skip_string(s, p);
  if (s[p] == '{' || s[p] == '[') {
    int depth = 0;
    while (p < s.size()) {
      const char c = s[p];
      // Strings are skipped whole, because brackets inside them must not count towards the depth.
      if (c == '"') {
        const auto end = skip_string(s, p);
        if (!end) return std::nullopt;
        p = *end;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return p + 1;
      ++p;
    }
    return std::nullopt;
  }
  while (p < s.size() && s[p] != ',' && s[p] != '}' && s[p] != ']' && s[p] != ' ' && s[p] != '\t')
    ++p;
  return p;
}

// p must be inside s. A string counts as a date only if the date fills it; text after the date
// sends it to the epoch parser instead.
std::optional<std::int64_t> json_value_time(std::string_view s, std::size_t p) {
  if (s[p] == '"') {
    const auto end = skip_string(s, p);
    if (!end) return std::nullopt;
    const std::string_view text = s.substr(p + 1, *end - p - 2);
    if (const auto stamp = parse_datetime_prefix(text); stamp && stamp->length == text.size())
      return stamp->nanos;
    // Some loggers quote their epoch numbers.
    return parse_epoch_number(text);
  }
  const auto end = skip_value(s, p);
  if (!end) return std::nullopt;
  return parse_epoch_number(s.substr(p, *end - p));
}

// Passes on a failed parse, so callers can hand over a parser's result unchecked.
std::optional<std::int64_t> yearless_time(const std::optional<YearlessDate>& date,
                                          std::int64_t reference) {
  if (!date) return std::nullopt;
  return resolve_yearless(*date, reference);
}

}  // namespace

std::optional<std::pair<std::int64_t, std::size_t>> saved_timestamp_prefix(std::string_view line) {
  const auto stamp = parse_datetime_prefix(line);
  // A T or a zone read by the parser means another format; the zone here must be the literal text
  // that follows. "2024-01-31 09:15:02.123" is 23 bytes and " UTC\t" 5, so the content starts at
  // 28.
  if (!stamp || stamp->t_separator || stamp->has_zone) return std::nullopt;
  constexpr std::string_view kZone = " UTC\t";
  if (line.substr(stamp->length, kZone.size()) != kZone) return std::nullopt;
  return std::pair(stamp->nanos, stamp->length + kZone.size());
}

std::optional<std::int64_t> json_line_time(std::string_view s) {
  std::size_t p = 0;
  skip_space(s, p);
  if (p >= s.size() || s[p] != '{') return std::nullopt;
  ++p;
  for (;;) {
    skip_space(s, p);
    if (p >= s.size() || s[p] != '"') return std::nullopt;
    const auto key_end = skip_string(s, p);
    if (!key_end) return std::nullopt;
    // Cuts off both quotes: in {"ts":1} the quote is at 1 and the end at 5, giving 2 bytes.
    // Escapes in keys are not decoded.
    const std::string_view key = s.substr(p + 1, *key_end - p - 2);
    p = *key_end;
    skip_space(s, p);
    if (p >= s.size() || s[p] != ':') return std::nullopt;
    ++p;
    skip_space(s, p);
    if (p >= s.size()) return std::nullopt;
    // The first matching key decides, even if its value gives no time; later keys are not tried.
    // Nested objects are passed over as values, so a ts inside one is not seen.
    if (key == "ts" || key == "time" || key == "timestamp" || key == "@timestamp")
      return json_value_time(s, p);
    const auto value_end = skip_value(s, p);
    if (!value_end) return std::nullopt;
    p = *value_end;
    skip_space(s, p);
    if (p >= s.size() || s[p] != ',') return std::nullopt;
    ++p;
  }
}

FileLine split_file_line(const FileFormat& format, std::string_view line) {
  FileLine out;
  // Start from the whole line, so a case whose parser fails needs no fallback of its own.
  out.content = line;
  out.searched = line;
  switch (format.kind) {
    case LineFormat::Plain:
      break;
    case LineFormat::Saved: {
      std::string_view rest = line;
      if (format.columns.timestamp) {
        if (const auto stamp = saved_timestamp_prefix(line)) {
          out.time = stamp->first;
          rest = line.substr(stamp->second);
        }
      }
      out.content = rest;
      // Also tried when the line had no timestamp, since continuation lines carry the names. If
      // the names do not fit, the content is all that follows the timestamp.
      if (const auto names = split_names(format.columns, rest)) {
        out.pod = names->pod;
        out.container = names->container;
        out.content = names->content;
      }
      // The tab before the content stands where a stream line has its space.
      out.searched = out.content;
      // Each saved column ends in a tab, so the byte before a shifted content is one: "web\thello"
      // is searched as "\thello". With no column taken there is no byte before it to include.
      if (out.content.data() > line.data())
        out.searched = std::string_view(out.content.data() - 1, out.content.size() + 1);
      break;
    }
    case LineFormat::Kubectl: {
      std::size_t content_at = 0;
      std::int64_t nanos = 0;
      if (kubectl_time(line, content_at, nanos)) {
        out.time = nanos;
        out.content = line.substr(content_at);
      }
      break;
    }
    case LineFormat::TimestampPrefix:
      if (const auto stamp = parse_datetime_prefix(line)) out.time = stamp->nanos;
      break;
    case LineFormat::Klog:
      out.time = yearless_time(parse_klog_prefix(line), format.year_reference_nanos);
      break;
    case LineFormat::Syslog:
      out.time = yearless_time(parse_syslog_prefix(line), format.year_reference_nanos);
      break;
    case LineFormat::Json:
      out.time = json_line_time(line);
      break;
  }
  return out;
}

FileFormat recognise_file_format(std::span<const std::string_view> lines,
                                 std::int64_t year_reference_nanos) {
  FileFormat format;
  format.year_reference_nanos = year_reference_nanos;

  // The columns of a saved file that every line fits; lines without a
  // timestamp (continuations) have the name columns too.
  const auto fitting_names = [&](bool strip_timestamp) -> std::optional<SavedColumns> {
    static constexpr std::array<SavedColumns, 3> kCandidates{SavedColumns{false, true, true},
                                                             SavedColumns{false, false, true},
                                                             SavedColumns{false, true, false}};
    // The order matters: a pod column alone would also fit lines of the other two layouts, with
    // the rest taken as content, so it comes last.
    for (const SavedColumns& candidate : kCandidates) {
      std::size_t fitted = 0;
      bool all = true;
      for (std::string_view line : lines) {
        if (strip_timestamp)
          if (const auto stamp = saved_timestamp_prefix(line)) line.remove_prefix(stamp->second);
        if (line.empty()) continue;
        if (!split_names(candidate, line)) {
          all = false;
          break;
        }
        ++fitted;
      }
      // Empty lines prove nothing, so at least one line must have fitted.
      if (all && fitted > 0) return candidate;
    }
    return std::nullopt;
  };

  std::size_t saved_stamps = 0;
  for (std::string_view line : lines)
    if (saved_timestamp_prefix(line)) ++saved_stamps;
  // One stamped line is enough, as the others may be continuations. If no name layout fits, only
  // the timestamp column is set.
  if (saved_stamps > 0) {
    format.kind = LineFormat::Saved;
    format.columns = fitting_names(true).value_or(SavedColumns{});
    format.columns.timestamp = true;
    return format;
  }

  // A line may count for several formats. With 10 prefix lines of which 9 are kubectl's,
  // TimestampPrefix wins and the times stay in the content.
  std::size_t kubectl = 0, prefix = 0, json = 0, klog = 0, syslog = 0;
  for (std::string_view line : lines) {
    std::size_t content_at = 0;
    std::int64_t nanos = 0;
    if (kubectl_time(line, content_at, nanos)) ++kubectl;
    if (parse_datetime_prefix(line)) ++prefix;
    if (json_line_time(line)) ++json;
    if (yearless_time(parse_klog_prefix(line), year_reference_nanos)) ++klog;
    if (yearless_time(parse_syslog_prefix(line), year_reference_nanos)) ++syslog;
  }
  // In order of preference when counts tie; kubectl's lines are all prefix
  // lines too, so it wins only when every prefix line is one of its.
  const std::array<std::pair<LineFormat, std::size_t>, 5> counts{
      std::pair{LineFormat::Kubectl, kubectl}, std::pair{LineFormat::TimestampPrefix, prefix},
      std::pair{LineFormat::Json, json}, std::pair{LineFormat::Klog, klog},
      std::pair{LineFormat::Syslog, syslog}};
  std::size_t best = 0;
  for (const auto& [kind, count] : counts) best = std::max(best, count);
  // Any time found outranks the names-only layout tried below.
  if (best > 0) {
    for (const auto& [kind, count] : counts) {
      if (count == best) {
        format.kind = kind;
        return format;
      }
    }
  }
  // A saved file without its timestamp column carries its names only.
  if (const auto names = fitting_names(false)) {
    format.kind = LineFormat::Saved;
    format.columns = *names;
  }
  return format;
}

std::string describe_format(const FileFormat& format) {
  switch (format.kind) {
    case LineFormat::Plain:
      return "plain text without times";
    case LineFormat::Saved: {
      std::string columns;
      const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!columns.empty()) columns += ", ";
        columns += name;
      };
      add(format.columns.timestamp, "timestamp");
      add(format.columns.pod, "pod");
      add(format.columns.container, "container");
      return "saved log (" + (columns.empty() ? std::string("no columns") : columns) + ")";
    }
    case LineFormat::Kubectl:
      return "kubectl logs --timestamps";
    case LineFormat::TimestampPrefix:
      return "timestamps at the line start";
    case LineFormat::Klog:
      return "klog";
    case LineFormat::Syslog:
      return "syslog";
    case LineFormat::Json:
      return "JSON lines";
  }
  return "unknown";
}

}  // namespace tarnwick
