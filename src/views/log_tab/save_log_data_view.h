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
#include "tab_model/line_selection.h"
#include "tab_model/save_jobs.h"
#include "tab_model/shown_rows.h"

namespace tarnwick {

class Runtime;
struct WorkProgress;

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

// The lines of a store at the user's confirmation: a copy of its list (4 bytes
// a line), which keeps the lines alive.
struct LineSnapshot {
  std::shared_ptr<const LogStore> store;
  LogLines lines = LogLines(nullptr);
};
// `locked_lines` must be the contents of `store` under a read lock the caller
// holds. With `shown` (rows of a filtered table over them), only the lines it shows.
LineSnapshot snapshot_lines(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                            const ShownRows* shown = nullptr);

// The selected lines of `locked_lines` that `shown` shows (all selected ones
// without it), in store order; the caller holds the store's read lock.
LineSnapshot snapshot_selected(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                               LineSelection& selection, const ShownRows* shown);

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

// The save panel of a log tab: the "💾" button, and the dialog it opens,
// which the application then services (SaveJobs) whatever tab is shown. The
// lines are taken when the user confirms, and written on the runtime's
// blocking pool. Dialog and writer outlive the tab.
class SaveLogDataView {
 public:
  // The click: copies the column flags and keeps the store for the dialog.
  void save(std::shared_ptr<const LogStore> store, SaveColumns columns);
  // With `shown` (a filtered table), the lines it shows are taken at the click,
  // since the filter may change or the tab close while the dialog is open. The
  // caller holds the store's read lock and hands its contents in.
  void save(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
            SaveColumns columns, const ShownRows* shown);
  // Lines taken by the caller ("Save selected lines…").
  void save_snapshot(LineSnapshot snapshot, SaveColumns columns);

  // Once per frame, outside the store's lock: hands a click to `deps.jobs`,
  // which opens the dialog and polls it from then on.
  void update(const SaveDeps& deps);

  // The toolbar button (tooltip "Save log to disk", or with a filter's
  // `shown` rows "Save shown lines to disk"), greyed while its dialog is open;
  // the store is read-locked by the caller and `lines` are its contents.
  void draw_button(const std::shared_ptr<LogStore>& store, const LogLines& lines,
                   SaveColumns columns, const ShownRows* shown = nullptr);

  // A click is waiting for its dialog or for the user's answer.
  bool asking() const { return click_.has_value() || !waiting_.expired(); }

 private:
  struct Click {
    std::shared_ptr<const LogStore> store;
    SaveColumns columns;
    std::optional<LineSnapshot> shown;  // a filtered table's lines, taken at the click
  };
  std::optional<Click> click_;
  std::weak_ptr<PendingSave> waiting_;
};

// Starts writing on the runtime's blocking pool; the outcome is posted to `deps.jobs`.
void start_save_job(const SaveDeps& deps, std::filesystem::path path, LineSnapshot snapshot,
                    SaveColumns columns);

}  // namespace tarnwick
