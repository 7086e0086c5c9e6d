#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/date_time.h"
#include "logs/log_data.h"
#include "platform/progress.h"

namespace tarnwick {

// Writing a tab's lines as a file that line_formats reads back as Saved.

// The columns a file carries: the shown columns at the click.
struct SaveColumns {
  bool timestamp = false;
  bool pod = false;
  bool container = false;
};

// One line as the file holds it: timestamp and tab, pod and tab, container and
// two tabs (each when chosen; a line without a timestamp has none), the
// content, a line feed.
void append_saved_line(std::string& out, const LogData& line, const SaveColumns& columns);

// The same for many lines: the date and time of day are formatted once per
// second of log time, not once per line.
class SavedLineWriter {
 public:
  explicit SavedLineWriter(SaveColumns columns) : columns_(columns) {}
  void append(std::string& out, const LogData& line);

 private:
  void append_timestamp(std::string& out, UtcTime time);

  SaveColumns columns_;
  std::optional<std::chrono::sys_seconds> cached_second_;
  std::string cached_prefix_;  // "2024-01-31 09:15:02"
};

// The system's write(2), or a stand-in that fails on purpose.
using WriteFn = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

struct SaveFileOptions {
  WriteFn write;  // empty: ::write
  // Bytes collected before each write call.
  std::size_t buffer_bytes = 1 << 20;
};

struct SaveFileError {
  bool creating = false;  // the temporary file could not be made
  std::string reason;
};

// Writes the lines to a temporary file beside `path` (beside the file a
// symbolic link points to), then renames it over the target, so the target
// never holds a partial file. Lifecycle rows are no log lines and are left out. An existing target
// keeps its permissions. Stops at the first failure or when `stop` returns true, and removes the
// temporary file. `progress` gets the written fraction.
std::expected<void, SaveFileError> write_log_file(const std::filesystem::path& path,
                                                  const LogLines& lines, const SaveColumns& columns,
                                                  const SaveFileOptions& options,
                                                  const std::function<bool()>& stop = {},
                                                  WorkProgress* progress = nullptr);

}  // namespace tarnwick
