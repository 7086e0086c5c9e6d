#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logs/log_data.h"
#include "platform/gui/file_dialog.h"
#include "ui/save_jobs.h"

namespace tarnwick {

class Runtime;
struct ToastProgress;

// The columns a file carries: copies of the log view's column flags at the click.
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

// The lines of a store at one moment: a copy of its list (4 bytes a line),
// which keeps the lines alive.
struct LineSnapshot {
  std::shared_ptr<const LogStore> store;
  LogLines lines = LogLines(nullptr);
};
// `locked_lines` must be the contents of `store` under a read lock the caller holds.
LineSnapshot snapshot_lines(std::shared_ptr<const LogStore> store, const LogLines& locked_lines);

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
                                                  ToastProgress* progress = nullptr);

// What the save panel needs from the application.
struct SaveDeps {
  FileDialog* dialog = nullptr;
  Runtime* runtime = nullptr;
  std::shared_ptr<SaveJobs> jobs;
  std::function<void()> request_repaint = [] {};
  std::function<void(std::chrono::milliseconds)> request_repaint_after = [](auto) {};
  SaveFileOptions file_options;
  // A save running longer than this shows a toast with its progress.
  std::chrono::milliseconds progress_after{1000};
};

// The save panel of a log tab: the "💾" button, the dialog, and the writer
// started on the runtime's blocking pool. The writer outlives the tab.
class SaveLogDataView {
 public:
  // The click: copies the column flags and takes the lines present now. The
  // caller holds the store's read lock and hands its contents in.
  void save(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
            SaveColumns columns);
  // The same, taking the store's read lock itself.
  void save(std::shared_ptr<const LogStore> store, SaveColumns columns);

  // Once per frame, outside the store's lock: opens the dialog for a click,
  // polls it, and starts the writer on a chosen path. Cancelling does nothing.
  void update(const SaveDeps& deps);

  // The toolbar button (tooltip "Save log to disk"); the store is read-locked
  // by the caller and `lines` are its contents.
  void draw_button(const std::shared_ptr<LogStore>& store, const LogLines& lines,
                   SaveColumns columns);

  // A click is waiting for its dialog or for the user's answer.
  bool asking() const { return pending_.has_value(); }

 private:
  struct Pending {
    LineSnapshot snapshot;
    SaveColumns columns;
  };
  std::optional<Pending> pending_;
  std::unique_ptr<FileDialogRequest> request_;
};

// Starts writing on the runtime's blocking pool; the outcome is posted to `deps.jobs`.
void start_save_job(const SaveDeps& deps, std::filesystem::path path, LineSnapshot snapshot,
                    SaveColumns columns);

}  // namespace tarnwick
