#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// How the lines of a file carry their time; recognised once per file.
enum class LineFormat : std::uint8_t {
  Plain,            // no time: file order
  Saved,            // a tab saved by this program, with the columns it chose
  Kubectl,          // `kubectl logs --timestamps`: an RFC 3339 time and a space
  TimestampPrefix,  // a date and time at the line start, kept in the text
  Klog,             // "I1215 14:05:30.123456 ..."
  Syslog,           // "Dec 15 14:05:30 ..."
  Json,             // a JSON object with a ts, time, timestamp or @timestamp member
};

// The columns of a saved file, as the save wrote them: "timestamp UTC\t",
// "pod\t", "container\t\t", then the content.
struct SavedColumns {
  bool timestamp = false;
  bool pod = false;
  bool container = false;
  bool operator==(const SavedColumns&) const = default;
};

struct FileFormat {
  LineFormat kind = LineFormat::Plain;
  SavedColumns columns;  // Saved only
  // Dates without a year take the latest year that does not put them more
  // than a day after this time (the file's last change).
  std::int64_t year_reference_nanos = 0;
  bool operator==(const FileFormat&) const = default;
};

// What a line of a file says.
struct FileLine {
  std::optional<std::int64_t> time;  // the line's own time
  std::string_view content;          // what the table shows
  std::string_view pod;              // saved files with a pod column
  std::string_view container;        // saved files with a container column
  // The content and what a pod's stream line has right before it (kubectl's
  // time and its space; the tab before a saved content). Searches do not see
  // the part before the content: they match it as the table shows it
  // (logs/terminal_text.h).
  std::string_view searched;
};

// Splits one line (without its line end) as `format` reads it. A line the
// format does not fit is kept whole, without a time.
FileLine split_file_line(const FileFormat& format, std::string_view line);

// The format that gives a time to the most of `first_lines` (saved files
// first, since their timestamp column is unambiguous); Plain when none does.
FileFormat recognise_file_format(std::span<const std::string_view> first_lines,
                                 std::int64_t year_reference_nanos);

// "kubectl --timestamps", "JSON lines" ..., for messages.
std::string describe_format(const FileFormat& format);

// The time of a JSON object line: its first top-level member called ts, time,
// timestamp or @timestamp, an RFC 3339 string or a number since the epoch.
std::optional<std::int64_t> json_line_time(std::string_view line);

// The timestamp column of a saved line: "2024-01-31 09:15:02.123 UTC\t";
// returns the time and the bytes it took, the tab included.
std::optional<std::pair<std::int64_t, std::size_t>> saved_timestamp_prefix(std::string_view line);

}  // namespace tarnwick
