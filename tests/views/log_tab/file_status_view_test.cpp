/*
 * Checks how the state of loading files becomes what the user sees. The first two tests pass
 * hand-made file lists to static functions that return summary texts and suggested columns. The
 * last one drives a view through a tab state, changing a shared status between updates and reading
 * the resulting toasts.
 */
#include "views/log_tab/file_status_view.h"

#include <gtest/gtest.h>

#include "platform/gui/toasts.h"
#include "views/log_tab/log_tab.h"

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
  // The sums are 700 MB done of 1,200 MB, which gives 1.2 GB and 58 % (58.3 without its fraction).
  // The failed file adds zero to both sums but still counts among the three files.
  std::vector<FileLoad> files{file("a.log", State::Reading, 500'000'000, 1'000'000'000),
                              file("b.log.gz", State::Done, 200'000'000, 200'000'000),
                              file("c.log", State::Failed, 0, 0)};
  files[2].problem = "Permission denied";
  const auto reading = FileStatusView::summarize(files, false);
  EXPECT_EQ(FileStatusView::reading_text(reading), "Reading 1.2 GB\u2026 58 %");
  EXPECT_EQ(FileStatusView::failed_text(reading), "1 of 3 files failed");
  EXPECT_EQ(reading.failures, "c.log: Permission denied");
  // Once stored, nothing is being read: no progress text.
  EXPECT_EQ(FileStatusView::reading_text(FileStatusView::summarize(files, true)), "");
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
  // Columns are joined over all files: the second comes from one file and the third from another.
  // The default FileLoad adds none.
  EXPECT_EQ(FileStatusView::suggested_columns({with(LineFormat::Saved, {false, true, false}),
                                               with(LineFormat::Saved, {false, false, true}),
                                               FileLoad{}}),
            (SavedColumns{false, true, true}));
}

// What holds for a file now is told once by a toast as it comes: an error
// when reading stopped and the user must act, else for their information.
TEST(FileStatusView, ToastsEachConditionOnceAsItComes) {
  // The test keeps its own pointer to the status, so later changes still reach the view after the
  // stream has been moved into the tab state.
  auto status = std::make_shared<FileStreamStatus>(
      std::vector<FileLoad>{file("a.log", FileLoad::State::Following, 0, 0)});
  TabStream stream;
  stream.file_status = status;
  LogTabState state(1, std::move(stream), Clock::SteadyTime{});
  FileStatusView view;
  Toasts toasts;
  const auto set = [&](const char* condition, bool error) {
    status->update(0, [&](FileLoad& f) {
      f.condition = condition;
      f.condition_is_error = error;
    });
    // The second update sees an unchanged condition and must not add another toast.
    view.update(state, &toasts);
    view.update(state, &toasts);
  };
  set("a.log was removed; waiting for it to come back", false);
  set("", false);
  set("Reading a.log stopped at the tab's memory limit (1.0 GB): later lines are not shown", true);
  // Three conditions and six updates leave two toasts: clearing the condition to an empty text
  // adds none and leaves the first toast in the list.
  ASSERT_EQ(toasts.items().size(), 2u);
  EXPECT_EQ(toasts.items()[0].level, ToastLevel::Info);
  EXPECT_EQ(toasts.items()[0].text, "a.log was removed; waiting for it to come back");
  EXPECT_EQ(toasts.items()[1].level, ToastLevel::Error);
  EXPECT_TRUE(toasts.items()[1].text.starts_with("Reading a.log stopped"));
}

}  // namespace
}  // namespace tarnwick
