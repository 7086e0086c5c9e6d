#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_stream.h"
#include "files/line_formats.h"

namespace tarnwick {

class Toasts;
struct LogTabState;

// What a tab over files tells about them while and after they are read:
// "Reading 1.2 GB… 43 %" until every file's lines are stored, "1 of 3 files
// failed" with the reasons on hover, what holds for a file now for as long as
// it holds ("app.log was removed; waiting for it to come back", reading
// stopped at the memory limit), a toast for each failure, note and new
// condition (empty file, invalid UTF-8), and the columns the files carry (a
// saved file's own, a kubectl file's timestamps), shown once.
class FileStatusView {
 public:
  struct Summary {
    bool reading = false;  // not every file's first reading is stored
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::size_t failed = 0;
    std::size_t total = 0;
    std::string failures;  // "name: reason", one a line
  };

  // ---- Decisions, callable without a window ----
  static Summary summarize(const std::vector<FileLoad>& files, bool stored);
  // "Reading 1.2 GB… 43 %"; empty once every file is read.
  static std::string reading_text(const Summary& summary);
  // "1 of 3 files failed"; empty when none did.
  static std::string failed_text(const Summary& summary);
  // The columns that show what the files carry.
  static SavedColumns suggested_columns(const std::vector<FileLoad>& files);

  // Once per frame, before the tab draws: takes the files' state, raises the
  // toasts not raised yet and shows the suggested columns once every file's
  // format is known.
  void update(LogTabState& state, Toasts* toasts);
  // Draws what applies, in the toolbar or centred in an empty tab. True while
  // reading. The first frame that draws after every line is stored logs it,
  // for the end-to-end scripts.
  bool show(std::size_t lines, bool in_toolbar);
  // A file tab whose files are not all read and stored yet.
  bool reading() const { return status_ && !stored_; }
  // The texts the last show() drew, the tooltip included.
  const std::vector<std::string>& shown() const { return shown_; }

 private:
  const FileStreamStatus* status_ = nullptr;
  std::uint64_t generation_ = ~std::uint64_t{0};
  std::vector<FileLoad> files_;
  bool stored_ = false;
  std::vector<bool> told_failure_;
  std::vector<std::size_t> told_notes_;
  std::vector<std::string> told_conditions_;
  bool columns_applied_ = false;
  bool logged_stored_ = false;
  std::vector<std::string> shown_;
};

}  // namespace tarnwick
