/*
 * Reports on the files behind a log tab: how far reading has come, which files failed and why, and
 * what holds for each now. update() has to run before show() in a frame: it copies the files'
 * state from the stream when the generation has changed, raises toasts for what is new and turns
 * on the columns the files carry. show() then draws from that copy, using the static functions
 * that condense it into a Summary and short texts. Without a file status on the stream, both
 * return early.
 */
#include "views/log_tab/file_status_view.h"

#include <algorithm>

#include <fmt/format.h>

#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/toasts.h"
#include "ui/util.h"
#include "views/log_tab/log_tab.h"

namespace tarnwick {

namespace {

constexpr const char* kFileStatusViewLog = "tarnwick::log_view";
// Failures and notes name a file and a reason: long enough to read both.
constexpr std::chrono::milliseconds kToastDuration{8000};
// After the reason a file could not be opened, when it is read once it is there.
constexpr const char* kWaiting = "; waiting for it to appear";

}  // namespace

FileStatusView::Summary FileStatusView::summarize(const std::vector<FileLoad>& files, bool stored) {
  Summary s;
  s.total = files.size();
  // Byte counts that reach 100 % do not end the reading; `stored` does.
  s.reading = !stored;
  for (const FileLoad& f : files) {
    s.bytes_done += f.bytes_done;
    // More bytes may have been read than the file's total says. Taking the larger of the two per
    // file keeps the percentage at 100 or below: 150 read of a stated 100 adds 150 to both sums.
    s.bytes_total += std::max(f.bytes_total, f.bytes_done);
    if (f.state != FileLoad::State::Failed) continue;
    ++s.failed;
    if (!s.failures.empty()) s.failures += '\n';
    s.failures += f.name + ": " + f.problem + (f.waiting ? kWaiting : "");
  }
  return s;
}

std::string FileStatusView::reading_text(const Summary& summary) {
  if (!summary.reading) return {};
  // A total of zero gives 0 % instead of a division by zero. The division rounds down, so 999 of
  // 1000 bytes shows 99 %.
  const std::uint64_t percent =
      summary.bytes_total == 0 ? 0 : summary.bytes_done * 100 / summary.bytes_total;
  return fmt::format("Reading {}\u2026 {} %", format_bytes(summary.bytes_total), percent);
}

std::string FileStatusView::failed_text(const Summary& summary) {
  if (summary.failed == 0) return {};
  // The noun follows the total, not the number failed: "1 of 3 files failed", but "1 of 1 file
  // failed".
  return fmt::format("{} of {} {} failed", summary.failed, summary.total,
                     summary.total == 1 ? "file" : "files");
}

// One file is enough to ask for a column, since the flags are or-ed over the files. Files without
// a format are skipped.
SavedColumns FileStatusView::suggested_columns(const std::vector<FileLoad>& files) {
  SavedColumns columns;
  for (const FileLoad& f : files) {
    if (!f.format) continue;
    if (f.format->kind == LineFormat::Saved) {
      columns.timestamp = columns.timestamp || f.format->columns.timestamp;
      columns.pod = columns.pod || f.format->columns.pod;
      columns.container = columns.container || f.format->columns.container;
    }
    // kubectl's time prefix is taken off the text: the column shows it instead.
    if (f.format->kind == LineFormat::Kubectl) columns.timestamp = true;
  }
  return columns;
}

void FileStatusView::update(LogTabState& state, Toasts* toasts) {
  status_ = state.stream ? state.stream->file_status.get() : nullptr;
  if (!status_) return;
  const std::uint64_t generation = status_->generation();
  // A frame without news stops here. generation_ starts at the largest 64-bit value, so the first
  // status seen gets past this.
  if (generation == generation_) return;
  generation_ = generation;
  // Read the flag first: once it is set, the files' state before it is final.
  stored_ = status_->first_read_stored();
  files_ = status_->snapshot();
  // These lists match files_ by index: resizing keeps what was told and starts added files as
  // untold, so a file has to keep its index between snapshots.
  told_failure_.resize(files_.size(), false);
  told_notes_.resize(files_.size(), 0);
  told_conditions_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const FileLoad& f = files_[i];
    if (f.state == FileLoad::State::Failed && !told_failure_[i]) {
      // Marked even when `toasts` is null, and not taken back: a file that fails a second time
      // raises no second toast.
      told_failure_[i] = true;
      if (toasts)
        toasts->error(
            "Cannot open " + f.path.string() + ": " + f.problem + (f.waiting ? kWaiting : ""),
            ToastOptions{.duration = kToastDuration});
    }
    // The counter moves on by one per note, so with 2 of 3 notes told just the third raises a
    // toast. This relies on new notes being appended.
    for (; told_notes_[i] < f.notes.size(); ++told_notes_[i])
      if (toasts)
        toasts->info(f.name + ": " + f.notes[told_notes_[i]],
                     ToastOptions{.duration = kToastDuration});
    // A condition that clears is recorded too, without a toast, so the same text is announced
    // again if it returns.
    if (f.condition != told_conditions_[i]) {
      told_conditions_[i] = f.condition;
      if (toasts && !f.condition.empty())
        toasts->add(f.condition_is_error ? ToastLevel::Error : ToastLevel::Info, f.condition,
                    ToastOptions{.duration = kToastDuration});
    }
  }
  // A failed file counts as settled, so it does not hold back the columns of the others.
  const bool formats_known = std::none_of(files_.begin(), files_.end(), [](const FileLoad& f) {
    return f.state == FileLoad::State::Opening;
  });
  // Done once, so a column the user hides later is not turned on again by the next change in the
  // files.
  if (formats_known && !columns_applied_) {
    columns_applied_ = true;
    const SavedColumns columns = suggested_columns(files_);
    if (columns.timestamp) state.columns.show(LogColumn::Timestamp, true);
    if (columns.pod) state.columns.show(LogColumn::Pod, true);
    if (columns.container) state.columns.show(LogColumn::Container, true);
  }
}

bool FileStatusView::show(std::size_t lines, bool in_toolbar) {
  // Cleared before the early return, so shown() does not hand out the texts of an earlier frame.
  shown_.clear();
  if (!status_) return false;
  if (stored_ && !logged_stored_) {
    logged_stored_ = true;
    LOG_INFO(kFileStatusViewLog, "Showing the {} lines of {} files", lines, files_.size());
  }
  const Summary summary = summarize(files_, stored_);
  const std::string reading = reading_text(summary);
  const std::string failed = failed_text(summary);
  const ImVec4 error_color(0.95f, 0.40f, 0.35f, 1.0f);
  const auto text = [&](const std::string& t, const ImVec4* color) {
    status_text(t, color, in_toolbar);
    shown_.push_back(t);
  };
  if (!reading.empty()) text(reading, nullptr);
  if (!failed.empty()) {
    text(failed, &error_color);
    if (ImGui::IsItemHovered()) {
      // Passed through "%s" because a percent sign in a file name would otherwise be read as a
      // format.
      ImGui::SetTooltip("%s", summary.failures.c_str());
      shown_.push_back(summary.failures);
    }
  }
  // What holds for a file now (gone, stopped at the memory limit) stays in sight.
  for (const FileLoad& f : files_)
    if (!f.condition.empty()) text(f.condition, f.condition_is_error ? &error_color : nullptr);
  // An empty tab says why it is empty.
  if (!in_toolbar && !summary.reading) {
    for (const FileLoad& f : files_) {
      if (f.state == FileLoad::State::Failed) {
        text(f.name + ": " + f.problem + (f.waiting ? kWaiting : ""), &error_color);
      } else {
        for (const std::string& note : f.notes) text(f.name + ": " + note, nullptr);
      }
    }
  }
  return !reading.empty();
}

}  // namespace tarnwick
