/*
 * Checks the summary texts for a set of log files being loaded, and the columns suggested for
 * them. Both are computed from plain FileLoad values, so no file is opened and no window drawn.
 */
#include "views/log_tab/file_status_view.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

FileLoad file(const char* name, FileLoad::State state, std::uint64_t done, std::uint64_t total) {
  FileLoad f;
  f.name = name;
  f.path = std::string("/var/log/") + name;
  f.state = state;
  f.bytes_done = done;
  f.bytes_total = total;
  return f;
}

TEST(FileStatusView, TellsProgressOverAllFilesAndTheFailedOnes) {
  using State = FileLoad::State;
  std::vector<FileLoad> files{file("a.log", State::Reading, 500'000'000, 1'000'000'000),
                              file("b.log.gz", State::Done, 200'000'000, 200'000'000),
                              file("c.log", State::Failed, 0, 0)};
  files[2].problem = "Permission denied";
  const auto reading = FileStatusView::summarize(files, false);
  // 500 + 200 MB of 1,000 + 200 MB are done: 700 / 1,200 is 58.3, shown as 58 %. The failed file
  // has no bytes and does not shift the sum.
  EXPECT_EQ(FileStatusView::reading_text(reading), "Reading 1.2 GB\u2026 58 %");
  EXPECT_EQ(FileStatusView::failed_text(reading), "1 of 3 files failed");
  EXPECT_EQ(reading.failures, "c.log: Permission denied");
  // Once stored, nothing is being read: no progress text.
  EXPECT_EQ(FileStatusView::reading_text(FileStatusView::summarize(files, true)), "");
  // Without a failed file the text is empty, not "0 of 1".
  EXPECT_EQ(FileStatusView::failed_text(FileStatusView::summarize({files[0]}, true)), "");
}

TEST(FileStatusView, SuggestsTheColumnsTheFilesCarry) {
  const auto with = [](LineFormat kind, SavedColumns columns = {}) {
    FileLoad f;
    f.format = FileFormat{kind, columns, 0};
    return f;
  };
  EXPECT_EQ(FileStatusView::suggested_columns({with(LineFormat::Json), with(LineFormat::Plain)}),
            SavedColumns{});
  // kubectl's times leave the text for the timestamp column.
  EXPECT_EQ(FileStatusView::suggested_columns({with(LineFormat::Kubectl)}),
            (SavedColumns{true, false, false}));
  // Columns add up over the files: one brings the second, another the third. A file with default
  // values adds none.
  EXPECT_EQ(FileStatusView::suggested_columns({with(LineFormat::Saved, {false, true, false}),
                                               with(LineFormat::Saved, {false, false, true}),
                                               FileLoad{}}),
            (SavedColumns{false, true, true}));
}

}  // namespace
}  // namespace tarnwick
