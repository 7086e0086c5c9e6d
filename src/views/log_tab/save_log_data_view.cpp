/*
 * Saves log lines to a file the user picks, without holding up the drawing of frames. A save call
 * only records a click; update turns it into a pending save, which SaveJobs polls until the dialog
 * answers. A chosen path starts a blocking job on the runtime, which writes a snapshot of the
 * lines and reports back through notices and repaints. Further save calls are ignored while
 * asking() is true. Filtered or selected lines are fixed at the click, whereas a whole log is read
 * once the path is chosen.
 */
#include "views/log_tab/save_log_data_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/symbols.h"
#include "platform/gui/toasts.h"
#include "platform/runtime.h"

namespace tarnwick {

namespace {

constexpr const char* kSaveLogDataViewLog = "tarnwick::save_log_data_view";
// While the dialog is open GLib's context is iterated once per frame.
constexpr std::chrono::milliseconds kDialogPollInterval{16};

}  // namespace

// Needs both deps.jobs and deps.runtime to be set. The job captures what it uses by value, so it
// depends neither on deps nor on the view that asked for the save.
void start_save_job(const SaveDeps& deps, std::filesystem::path path, LineSnapshot snapshot,
                    SaveColumns columns) {
  std::shared_ptr<SaveJobs::Ticket> ticket = deps.jobs->begin_job();
  auto job = [ticket, path = std::move(path), snapshot = std::move(snapshot), columns,
              options = deps.file_options, repaint = deps.request_repaint,
              progress_after = deps.progress_after] {
    SaveJobs& jobs = ticket->jobs();
    // Events are left out of the number the user is told, though they are still handed to the
    // writer: 3 log lines and 2 events are announced as 3 lines.
    const std::size_t count =
        static_cast<std::size_t>(std::count_if(snapshot.lines.begin(), snapshot.lines.end(),
                                               [](const LogData* l) { return !l->is_event(); }));
    LOG_INFO(kSaveLogDataViewLog, "Saving {} lines to file {}", count, path.string());
    const auto started = std::chrono::steady_clock::now();
    auto progress = std::make_shared<ToastProgress>();
    bool progress_shown = false;
    // The writer's stop callback does two things: it answers whether to stop, and it posts the
    // progress notice once progress_after has passed. A save that finishes sooner shows no
    // progress at all.
    auto stop = [&] {
      if (!progress_shown && std::chrono::steady_clock::now() - started >= progress_after) {
        progress_shown = true;
        jobs.post({SaveNotice::Kind::Progress,
                   fmt::format("Saving {} lines to {}", count, path.string()), progress});
        repaint();
      }
      return ticket->stop_requested();
    };
    auto written = write_log_file(path, snapshot.lines, columns, options, stop, progress.get());
    // Set on success and on failure alike, before the final notice, so that the progress already
    // shown ends in both cases.
    progress->done = true;
    if (written) {
      LOG_INFO(kSaveLogDataViewLog, "Done saving to file");
      jobs.post({SaveNotice::Kind::Saved, fmt::format("Saved {} lines to {}", count, path.string()),
                 nullptr});
    } else {
      LOG_ERROR(kSaveLogDataViewLog, "{}{}",
                written.error().creating ? "Failed to write file: " : "Failed to write data: ",
                written.error().reason);
      jobs.post({SaveNotice::Kind::Failed,
                 fmt::format("Failed to save {}: {}", path.string(), written.error().reason),
                 nullptr});
    }
    // The notice is posted from the job, so a frame has to be requested for it to be drawn.
    repaint();
  };
  deps.runtime->spawn_blocking(std::move(job));
}

namespace {

// A click's dialog, serviced by SaveJobs each frame. It holds the store, so a
// tab closed meanwhile still has its lines saved (the stream has stopped).
class DialogSave : public PendingSave {
 public:
  DialogSave(std::shared_ptr<const LogStore> store, SaveColumns columns, SaveDeps deps,
             std::optional<LineSnapshot> shown)
      : store_(std::move(store)),
        columns_(columns),
        deps_(std::move(deps)),
        shown_(std::move(shown)) {
    deps_.jobs.reset();  // the jobs hold this save
  }

  // Returns true when this save is finished, whatever the outcome, and false to be polled again.
  bool poll(SaveJobs& jobs) override {
    if (!deps_.dialog || !deps_.runtime) {
      LOG_ERROR(kSaveLogDataViewLog, "Failed to write file: saving is not available here");
      return true;
    }
    // The first poll opens the dialog; later polls ask the same request for its answer.
    if (!request_) request_ = deps_.dialog->ask_save_path(SaveDialogOptions{});
    std::optional<FileDialogAnswer> answer = request_->poll();
    if (!answer) {
      // Keeps frames (and with them the dialog's event processing) coming.
      deps_.request_repaint_after(kDialogPollInterval);
      return false;
    }
    request_.reset();
    switch (answer->kind) {
      case FileDialogAnswer::Kind::Cancelled:
        break;
      case FileDialogAnswer::Kind::Failed:
        LOG_ERROR(kSaveLogDataViewLog, "Failed to show the save dialog: {}", answer->error);
        jobs.post({SaveNotice::Kind::Failed, "Failed to show the save dialog: " + answer->error,
                   nullptr});
        break;
      case FileDialogAnswer::Kind::Chosen: {
        // The lines of this moment: what arrived while the dialog was open is
        // in (a filtered table's lines were taken at the click).
        LineSnapshot snapshot = [&] {
          // Moving the lines out is fine here because poll returns true afterwards and the save is
          // over.
          if (shown_) return std::move(*shown_);
          // The read lock lasts only until the snapshot is made, so the store is not locked while
          // the file is written.
          auto lines = store_->read();
          return snapshot_lines(store_, *lines);
        }();
        SaveDeps deps = deps_;
        // The constructor dropped this pointer to avoid an ownership cycle; the job needs it
        // again.
        deps.jobs = jobs.shared_from_this();
        start_save_job(deps, std::move(answer->path), std::move(snapshot), columns_);
        break;
      }
    }
    return true;
  }

 private:
  std::shared_ptr<const LogStore> store_;
  SaveColumns columns_;
  SaveDeps deps_;
  std::optional<LineSnapshot> shown_;
  std::unique_ptr<FileDialogRequest> request_;
};

}  // namespace

void SaveLogDataView::save(std::shared_ptr<const LogStore> store, SaveColumns columns) {
  if (!store || asking()) return;
  // Without a snapshot the lines are read only when a path has been chosen.
  click_ = Click{std::move(store), columns, std::nullopt};
}

void SaveLogDataView::save(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                           SaveColumns columns, const ShownRows* shown) {
  if (!store || asking()) return;
  // Uses the lines the caller has already locked, and copies the store pointer because it is moved
  // into the click next.
  LineSnapshot snapshot = snapshot_lines(store, locked_lines, shown);
  click_ = Click{std::move(store), columns, std::move(snapshot)};
}

void SaveLogDataView::save_snapshot(LineSnapshot snapshot, SaveColumns columns) {
  if (!snapshot.store || asking()) return;
  std::shared_ptr<const LogStore> store = snapshot.store;
  click_ = Click{std::move(store), columns, std::move(snapshot)};
}

void SaveLogDataView::update(const SaveDeps& deps) {
  if (!click_) return;
  Click click = std::move(*click_);
  // The click is taken before jobs is checked, so a save that is not available is logged once and
  // dropped, not tried again each frame.
  click_.reset();
  if (!deps.jobs) {
    LOG_ERROR(kSaveLogDataViewLog, "Failed to write file: saving is not available here");
    return;
  }
  auto pending = std::make_shared<DialogSave>(std::move(click.store), click.columns, deps,
                                              std::move(click.shown));
  // Must come before the next statement, whose move empties pending.
  waiting_ = pending;
  deps.jobs->add_pending(std::move(pending));
}

void SaveLogDataView::draw_button(const std::shared_ptr<LogStore>& store, const LogLines& lines,
                                  SaveColumns columns, const ShownRows* shown) {
  ImGui::BeginDisabled(asking());
  if (ImGui::Button(sym::kFloppy)) {
    // A filtered table passes its rows and is fixed now; otherwise the whole log is saved.
    if (shown)
      save(store, lines, columns, shown);
    else
      save(store, columns);
  }
  ImGui::EndDisabled();
  // The flag keeps the tooltip available while the button is disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip(shown ? "Save shown lines to disk" : "Save log to disk");
}

}  // namespace tarnwick
