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

#include "files/saved_file.h"
#include "logs/log_data.h"
#include "platform/gui/file_dialog.h"
#include "tab_model/line_selection.h"
#include "tab_model/line_snapshot.h"
#include "tab_model/save_jobs.h"
#include "tab_model/shown_rows.h"

namespace tarnwick {

class Runtime;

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
