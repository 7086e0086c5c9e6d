#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

struct SaveDialogOptions {
  std::string filter_name = "Logfile";
  std::string filter_pattern = "*.log";
};

// The user's answer to a save dialog.
struct FileDialogAnswer {
  enum class Kind { Chosen, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::filesystem::path path;  // Chosen
  std::string error;           // Failed: why no dialog could be shown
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
  const SaveDialogOptions& last_options() const { return last_options_; }

 private:
  FileDialogAnswer answer_;
  SaveDialogOptions last_options_;
  int requests_ = 0;
};

}  // namespace tarnwick
