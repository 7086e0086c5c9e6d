#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/line_formats.h"
#include "files/line_reader.h"
#include "logs/log_data.h"
#include "logs/search_svc.h"
#include "logs/worker_msg.h"

namespace tarnwick {

class Runtime;

// How far one file of a tab has got.
struct FileLoad {
  enum class State : std::uint8_t { Opening, Reading, Following, Done, Failed };
  std::filesystem::path path;
  std::string name;  // as the tab shows it (its source's name)
  State state = State::Opening;
  std::string problem;  // Failed: why
  // Failed for now (the file is not there): its name is followed, and a file
  // that comes to have it is read.
  bool waiting = false;
  std::vector<std::string> notes;  // what the user should know: empty, invalid UTF-8 ...
  // What holds for the file now, told in the tab for as long as it holds, a
  // whole sentence: "app.log was removed; waiting for it to come back".
  // Empty when all is well.
  std::string condition;
  bool condition_is_error = false;  // reading stopped: the user must act
  std::optional<FileFormat> format;
  std::uint64_t bytes_done = 0;  // of the file (compressed bytes for gzip)
  std::uint64_t bytes_total = 0;
  std::size_t lines = 0;
};

// Written by the reading thread, read by the GUI once per frame.
class FileStreamStatus {
 public:
  explicit FileStreamStatus(std::vector<FileLoad> files) : files_(std::move(files)) {}
  std::vector<FileLoad> snapshot() const;
  // Every file has been read once and its lines are in the store.
  bool first_read_stored() const;
  // Bumped on every change, so a view redraws only what changed.
  std::uint64_t generation() const;

  template <typename F>
  void update(std::size_t index, F&& fn) {
    std::lock_guard lock(mu_);
    fn(files_[index]);
    ++generation_;
  }
  void set_first_read_stored();

 private:
  mutable std::mutex mu_;
  std::vector<FileLoad> files_;     // guarded by mu_
  bool first_read_stored_ = false;  // guarded by mu_
  std::uint64_t generation_ = 0;    // guarded by mu_
};

struct FileStreamOptions {
  LineReaderOptions reader;
  // How often followed files are looked at when no inotify event came (a
  // file system that sends none).
  std::chrono::milliseconds poll_interval{1000};
  std::size_t lines_per_message = 16384;
  // Messages queued for the collector before the reader waits: bounds what is
  // read ahead of the store.
  std::size_t queued_messages = 4;
  // What the tab's lines may cost in memory, text, record and place in the
  // store, before reading stops (half of the machine's memory by default).
  std::uint64_t max_total_bytes = 0;
  // A file changed this recently is taken to be still written when the
  // system cannot tell whether a program has it open for writing: its last
  // line, if unended, waits for its end.
  std::chrono::seconds still_written{300};
};

// What a line costs in memory besides its text: its record, where its text
// is and its place in the store.
inline constexpr std::uint64_t kLineRecordBytes = 28;

// The memory bound used when the options give none.
std::uint64_t default_max_file_bytes();

struct FileStreamRequest {
  std::vector<std::filesystem::path> paths;
  // The default saved searches, each already a Search with a fresh id.
  std::vector<std::shared_ptr<Search>> searches;
  // Thread-safe; called when lines are stored and when a file's state changes.
  std::function<void()> request_repaint;
  FileStreamOptions options;
};

// The handle of a tab's files; dropping it stops reading and following. The
// views keep reading `log_data` and `search_svc` afterwards if they hold them.
class FileStreamData {
 public:
  FileStreamData() = default;
  FileStreamData(FileStreamData&&) noexcept = default;
  FileStreamData& operator=(FileStreamData&& other) noexcept;
  FileStreamData(const FileStreamData&) = delete;
  FileStreamData& operator=(const FileStreamData&) = delete;
  ~FileStreamData();

  std::shared_ptr<LogStore> log_data;
  SharedSearchSvc search_svc;
  std::shared_ptr<FileStreamStatus> status;
  std::shared_ptr<const WorkerChannel> channel;

  struct Control;

 private:
  friend FileStreamData start_file_stream(Runtime&, FileStreamRequest);
  void stop();
  std::shared_ptr<Control> control_;
};

// Opens the files and reads them on the runtime's blocking pool: each file's
// format is recognised from its first lines, the files are merged in time
// order into one store, then followed as `tail -F` follows them. Returns at
// once. `runtime` must outlive the handle.
FileStreamData start_file_stream(Runtime& runtime, FileStreamRequest request);

// The names the files' lines carry: each file's name, or its whole path where
// two files of the tab share a name.
std::vector<std::string> file_source_names(const std::vector<std::filesystem::path>& paths);

// "1.2 GB", "340 KB", "12 B".
std::string format_bytes(std::uint64_t bytes);

}  // namespace tarnwick
