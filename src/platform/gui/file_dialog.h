#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct SaveDialogOptions {
  std::string filter_name = "Logfile";
  std::string filter_pattern = "*.log";
};

// The open dialog picks any number of existing files.
struct OpenDialogOptions {
  std::string filter_name = "Log files";
  std::vector<std::string> filter_patterns = {"*.log", "*.log.*", "*.txt", "*.gz"};
};

// The user's answer to a save or open dialog.
struct FileDialogAnswer {
  enum class Kind { Chosen, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::filesystem::path path;                // Chosen: the save path, the first opened file
  std::string error;                         // Failed: why no dialog could be shown
  std::vector<std::filesystem::path> paths;  // Chosen by an open dialog: every file
};

// One open dialog. The GUI polls it once per frame; dropping it closes the dialog.
class FileDialogRequest {
 public:
  virtual ~FileDialogRequest() = default;
  // Never blocks: nothing while the user has not answered.
  virtual std::optional<FileDialogAnswer> poll() = 0;
};

// Asks the user for a file name without blocking the frame loop.
class FileDialog {
 public:
  virtual ~FileDialog() = default;
  virtual std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) = 0;
  virtual std::unique_ptr<FileDialogRequest> ask_open_paths(const OpenDialogOptions& options) = 0;
};

// GTK's native file chooser (through the desktop portal where one runs); zenity
// when GTK cannot open the display. Its polls iterate GLib's main context, so the
// dialog lives as long as frames keep coming. With the X11 id of the main
// window the dialog is kept above it (transient for it); the portal's dialog
// cannot be given a window of another toolkit and goes without.
std::unique_ptr<FileDialog> make_native_file_dialog(std::uint64_t parent_x11_window = 0);

// The zenity dialog alone.
std::unique_ptr<FileDialog> make_zenity_file_dialog(std::uint64_t parent_x11_window = 0);

// Answers every request at once with a given answer (tests, headless runs).
class FixedFileDialog : public FileDialog {
 public:
  explicit FixedFileDialog(FileDialogAnswer answer) : answer_(std::move(answer)) {}
  void set_answer(FileDialogAnswer answer) { answer_ = std::move(answer); }
  int requests() const { return requests_; }
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) override;
  std::unique_ptr<FileDialogRequest> ask_open_paths(const OpenDialogOptions& options) override;
  const SaveDialogOptions& last_options() const { return last_options_; }
  int open_requests() const { return open_requests_; }

 private:
  FileDialogAnswer answer_;
  SaveDialogOptions last_options_;
  int requests_ = 0;
  int open_requests_ = 0;
};

}  // namespace tarnwick
