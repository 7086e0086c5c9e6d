#include "views/log_tab/save_log_data_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/time_text.h"
#include "components/log_data_table.h"
#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/symbols.h"
#include "platform/gui/toasts.h"
#include "platform/runtime.h"

namespace tarnwick {

namespace {

constexpr const char* kSaveLogDataViewLog = "tarnwick::save_log_data_view";
// Links followed before giving up (the kernel's own limit).
constexpr int kMaxSymlinks = 40;
// While the dialog is open GLib's context is iterated once per frame.
constexpr std::chrono::milliseconds kDialogPollInterval{16};

std::string errno_text(int err) {
  return std::strerror(err);
}

// Where the bytes end up: the final target of a chain of symbolic links.
std::expected<std::filesystem::path, std::string> resolve_target(std::filesystem::path path) {
  for (int i = 0; i < kMaxSymlinks; ++i) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.message());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(errno_text(ELOOP));
}

mode_t process_umask() {
  // umask(2) can only be read by setting it, which races with other threads.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size,
                                           const WriteFn& write) {
  while (size > 0) {
    const ssize_t n = write ? write(fd, data, size) : ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(errno_text(ENOSPC));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Removes the temporary file unless it was renamed.
struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

void append_saved_line(std::string& out, const LogData& line, const SaveColumns& columns) {
  SavedLineWriter(columns).append(out, line);
}

void SavedLineWriter::append_timestamp(std::string& out, UtcTime time) {
  using namespace std::chrono;
  const auto second = floor<seconds>(time);
  if (second != cached_second_) {
    // The table's own formatter, so the two cannot drift apart.
    cached_prefix_ = format_log_timestamp(UtcTime(second));
    cached_prefix_.resize(cached_prefix_.size() - std::string_view(" UTC").size());
    cached_second_ = second;
  }
  out += cached_prefix_;
  append_second_fraction(out, static_cast<std::uint32_t>((time - second).count()));
  out += " UTC";
}

void SavedLineWriter::append(std::string& out, const LogData& line) {
  const SaveColumns& columns = columns_;
  if (columns.timestamp) {
    if (auto ts = line.timestamp()) {
      append_timestamp(out, *ts);
      out += '\t';
    }
  }
  if (columns.pod) {
    out += line.pod();
    out += '\t';
  }
  if (columns.container) {
    out += line.container();
    out += "\t\t";
  }
  out += line.content();
  out += '\n';
}

LineSnapshot snapshot_lines(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                            const ShownRows* shown) {
  LineSnapshot snapshot;
  snapshot.store = std::move(store);
  // The refs alone, copied under the frame's lock without reading a line:
  // lifecycle rows in them are skipped by the writer.
  snapshot.lines = LogLines(locked_lines.arena());
  std::vector<LineRef>& refs = snapshot.lines.mutable_refs();
  if (!shown) {
    refs = copy_refs(locked_lines.refs(), locked_lines.size());
    return snapshot;
  }
  refs.reserve(shown->shown_lines());
  for (auto at = shown->next_shown(0); at && *at < locked_lines.size();
       at = shown->next_shown(*at + 1))
    refs.push_back(locked_lines.ref(*at));
  return snapshot;
}

LineSnapshot snapshot_selected(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                               LineSelection& selection, const ShownRows* shown) {
  LineSnapshot snapshot;
  snapshot.store = std::move(store);
  snapshot.lines = LogLines(locked_lines.arena());
  std::vector<LineRef>& refs = snapshot.lines.mutable_refs();
  selection.sync(locked_lines);
  refs.reserve(selection.size());
  selection.for_each_position(locked_lines, [&](std::size_t at) {
    if (!shown || shown->row_of_line(at)) refs.push_back(locked_lines.ref(at));
  });
  return snapshot;
}

std::expected<void, SaveFileError> write_log_file(const std::filesystem::path& path,
                                                  const LogLines& lines, const SaveColumns& columns,
                                                  const SaveFileOptions& options,
                                                  const std::function<bool()>& stop,
                                                  WorkProgress* progress) {
  auto creating = [](std::string reason) {
    return std::unexpected(SaveFileError{true, std::move(reason)});
  };
  auto writing = [](std::string reason) {
    return std::unexpected(SaveFileError{false, std::move(reason)});
  };

  auto target = resolve_target(path);
  if (!target) return creating(target.error());
  struct stat existing;
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  // A rename over a device or directory would replace it, not write into it.
  if (exists && !S_ISREG(existing.st_mode)) return creating("not a regular file");

  std::filesystem::path dir = target->parent_path();
  if (dir.empty()) dir = ".";
  TempFile temp;
  std::string pattern = (dir / ("." + target->filename().string() + ".XXXXXX")).string();
  temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temp.fd < 0) return creating(errno_text(errno));
  temp.path = pattern;

  // mkostemp makes the file 0600; give it what the target has, or what a new file would get.
  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~process_umask());
  if (::fchmod(temp.fd, mode) != 0) return creating(errno_text(errno));
  if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Only possible with privileges; without them the file becomes the saver's.
    (void)!::fchown(temp.fd, existing.st_uid, existing.st_gid);
  }

  std::string buffer;
  const std::size_t flush_at = std::max<std::size_t>(options.buffer_bytes, 1);
  buffer.reserve(flush_at + 4096);
  auto flush = [&]() -> std::expected<void, SaveFileError> {
    if (auto ok = write_all(temp.fd, buffer.data(), buffer.size(), options.write); !ok)
      return writing(ok.error());
    buffer.clear();
    return {};
  };
  const std::size_t total = lines.size();
  SavedLineWriter writer(columns);
  for (std::size_t i = 0; i < total; ++i) {
    const LogData& line = *lines[i];
    if (line.is_event()) continue;
    writer.append(buffer, line);
    if (buffer.size() >= flush_at) {
      if (auto ok = flush(); !ok) return ok;
      if (stop && stop()) return writing("stopped at exit");
      if (progress) progress->fraction = static_cast<float>(i + 1) / static_cast<float>(total);
    }
  }
  if (auto ok = flush(); !ok) return ok;
  if (::fsync(temp.fd) != 0) return writing(errno_text(errno));
  const int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return writing(errno_text(errno));
  if (::rename(temp.path.c_str(), target->c_str()) != 0) return writing(errno_text(errno));
  temp.keep = true;
  if (progress) progress->fraction = 1.0f;
  // The new name must survive a crash as well as the data.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

void start_save_job(const SaveDeps& deps, std::filesystem::path path, LineSnapshot snapshot,
                    SaveColumns columns) {
  std::shared_ptr<SaveJobs::Ticket> ticket = deps.jobs->begin_job();
  auto job = [ticket, path = std::move(path), snapshot = std::move(snapshot), columns,
              options = deps.file_options, repaint = deps.request_repaint,
              progress_after = deps.progress_after] {
    SaveJobs& jobs = ticket->jobs();
    const std::size_t count =
        static_cast<std::size_t>(std::count_if(snapshot.lines.begin(), snapshot.lines.end(),
                                               [](const LogData* l) { return !l->is_event(); }));
    LOG_INFO(kSaveLogDataViewLog, "Saving {} lines to file {}", count, path.string());
    const auto started = std::chrono::steady_clock::now();
    auto progress = std::make_shared<ToastProgress>();
    bool progress_shown = false;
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

  bool poll(SaveJobs& jobs) override {
    if (!deps_.dialog || !deps_.runtime) {
      LOG_ERROR(kSaveLogDataViewLog, "Failed to write file: saving is not available here");
      return true;
    }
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
          if (shown_) return std::move(*shown_);
          auto lines = store_->read();
          return snapshot_lines(store_, *lines);
        }();
        SaveDeps deps = deps_;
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
  click_ = Click{std::move(store), columns, std::nullopt};
}

void SaveLogDataView::save(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                           SaveColumns columns, const ShownRows* shown) {
  if (!store || asking()) return;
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
  click_.reset();
  if (!deps.jobs) {
    LOG_ERROR(kSaveLogDataViewLog, "Failed to write file: saving is not available here");
    return;
  }
  auto pending = std::make_shared<DialogSave>(std::move(click.store), click.columns, deps,
                                              std::move(click.shown));
  waiting_ = pending;
  deps.jobs->add_pending(std::move(pending));
}

void SaveLogDataView::draw_button(const std::shared_ptr<LogStore>& store, const LogLines& lines,
                                  SaveColumns columns, const ShownRows* shown) {
  ImGui::BeginDisabled(asking());
  if (ImGui::Button(sym::kFloppy)) {
    if (shown)
      save(store, lines, columns, shown);
    else
      save(store, columns);
  }
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip(shown ? "Save shown lines to disk" : "Save log to disk");
}

}  // namespace tarnwick
