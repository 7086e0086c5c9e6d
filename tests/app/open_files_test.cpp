#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/log_main_view.h"
#include "files/files_test_util.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/toasts.h"
#include "support/eventually.h"
#include "support/headless_shell.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessShell;
using testing::TempDir;
using testing::write_file;

// Returns borrowed pointers: the dock owns the views, so a pointer is good only while its tab
// stays there. Tabs that are not log views are passed over.
std::vector<LogView*> log_tabs(DockTree& dock) {
  std::vector<LogView*> tabs;
  dock.for_each_tab([&](const TabLocation&, std::unique_ptr<AppView>& view) {
    if (auto* log = dynamic_cast<LogView*>(view.get())) tabs.push_back(log);
  });
  return tabs;
}

// Frames until every file of the tab is read and stored.
void frames_until_read(HeadlessShell& shell, LogView& tab) {
  const bool read = testing::eventually([&] {
    shell.frame();
    return tab.state.stream && tab.state.stream->file_status->first_read_stored();
  });
  if (!read) FAIL() << "the files were not read";
  shell.frame();
}

// Frames until `done` holds; false when it does not within the bound.
template <typename Done>
bool frames_until(HeadlessShell& shell, Done done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    shell.frame();
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class OpenFiles : public ::testing::Test {
 protected:
  OpenFiles() {
    write_file(dir.path / "api.log",
               "2024-01-15T10:00:00Z api up\n2024-01-15T10:00:02Z api failed hard\n");
    // This line is stamped 10:00:01, between the two lines of api.log. In the merged tab it must
    // be row 1, which shows that rows are ordered by time and not by file.
    write_file(dir.path / "db.log", "2024-01-15 10:00:01 UTC\tdb-0\tpostgres\t\tready\n");
  }
  TempDir dir;
};

TEST_F(OpenFiles, FromTheCommandLineAsOneTabInTimeOrder) {
  HeadlessShell shell(std::make_unique<MemoryStorage>(),
                      {dir.path / "api.log", dir.path / "db.log"});
  auto tabs = log_tabs(shell.app().dock_state());
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0]->title(), "api.log / db.log");
  frames_until_read(shell, *tabs[0]);
  LogTabState& state = tabs[0]->state;
  {
    auto lines = state.stream->log_data->read();
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[1]->content(), "ready");
    EXPECT_EQ((*lines)[1]->pod(), "db-0");
    EXPECT_EQ((*lines)[1]->container(), "postgres");
    // The default search ("Errors") marks the file's lines as a pod's.
    EXPECT_TRUE((*lines)[2]->has_matches());
  }
  // The saved file's columns and kubectl's times are shown.
  EXPECT_TRUE(state.columns.shows(LogColumn::Timestamp));
  EXPECT_TRUE(state.columns.shows(LogColumn::Pod));
  EXPECT_TRUE(state.columns.shows(LogColumn::Container));
  EXPECT_FALSE(state.columns.hidden.contains(LogColumn::Pod));
  // Each file is a source with its own colour, in the order given.
  EXPECT_EQ(state.palette.index_of(intern_log_source("api.log", "")), 0u);
}

struct DialogCase {
  const char* name;
  FileDialogAnswer::Kind kind;
  std::size_t tabs;
  const char* toast;  // part of an error toast, or empty
};

// Reuses the fixture's files and runs once for each way the dialog can end.
class OpenDialog : public OpenFiles, public ::testing::WithParamInterface<DialogCase> {};

// File > "Open log file…" (Ctrl+O) with the dialog behind its interface.
TEST_P(OpenDialog, OpensWhatWasChosen) {
  const DialogCase& c = GetParam();
  HeadlessShell shell;
  FileDialogAnswer answer;
  // Just the kind differs between cases. Paths and an error text are always filled in, so a
  // cancelled dialog must ignore both and a failed one must not open the paths.
  answer.kind = c.kind;
  answer.paths = {dir.path / "api.log", dir.path / "nowhere.log"};
  answer.path = answer.paths.front();
  answer.error = "zenity: No such file or directory";
  auto dialog = std::make_shared<FixedFileDialog>(answer);
  // Put in place before the first frame, so the shortcut can reach only this dialog.
  shell.app().ctx().file_dialog = dialog;
  shell.frame();
  shell.ui().mods(true, false);
  // Ctrl+O is down for one frame and released in the next, and must ask for files exactly once.
  shell.ui().key(GLFW_KEY_O, true);
  shell.frame();
  shell.ui().key(GLFW_KEY_O, false);
  shell.ui().mods(false, false);
  shell.frame();
  EXPECT_EQ(dialog->open_requests(), 1);
  auto tabs = log_tabs(shell.app().dock_state());
  ASSERT_EQ(tabs.size(), c.tabs);
  std::string toasts;
  if (!tabs.empty()) {
    EXPECT_EQ(tabs[0]->title(), "api.log / nowhere.log");
    frames_until_read(shell, *tabs[0]);
    // Both rows come from api.log; the missing file still counts in the title but adds no rows.
    EXPECT_EQ(tabs[0]->state.row_count(), 2u);
    // The file that is not there is told; the other one opened.
    EXPECT_EQ(tabs[0]->file_status_view.shown(), (std::vector<std::string>{"1 of 2 files failed"}));
  }
  // Only error toasts are collected, so a case with an empty `toast` tolerates notices of other
  // levels.
  for (const Toast& t : shell.app().ctx().toasts->items())
    if (t.level == ToastLevel::Error) toasts += t.text + "\n";
  if (*c.toast)
    EXPECT_NE(toasts.find(c.toast), std::string::npos) << toasts;
  else
    EXPECT_EQ(toasts, "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OpenDialog,
    ::testing::Values(DialogCase{"chosen", FileDialogAnswer::Kind::Chosen, 1,
                                 "nowhere.log: No such file or directory"},
                      DialogCase{"cancelled", FileDialogAnswer::Kind::Cancelled, 0, ""},
                      DialogCase{"failed", FileDialogAnswer::Kind::Failed, 0,
                                 "Cannot show the file dialog: zenity: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenFiles, DroppedFilesOpenAsOneTab) {
  HeadlessShell shell;
  shell.frame();
  shell.app().files_dropped({dir.path / "db.log"});
  // The drop arrives between frames, and the tab is expected after the next one.
  shell.frame();
  auto tabs = log_tabs(shell.app().dock_state());
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0]->title(), "db.log");
  frames_until_read(shell, *tabs[0]);
  EXPECT_EQ(tabs[0]->state.row_count(), 1u);
}

// A tab whose only file cannot be read says why at once, instead of a spinner.
TEST_F(OpenFiles, AnEmptyTabSaysWhyItIsEmpty) {
  // A directory exists but cannot be read as a log, which makes it a different failure from a
  // missing file.
  std::filesystem::create_directory(dir.path / "logs");
  HeadlessShell shell(std::make_unique<MemoryStorage>(), {dir.path / "logs"});
  auto tabs = log_tabs(shell.app().dock_state());
  ASSERT_EQ(tabs.size(), 1u);
  // A failed file also counts as read, otherwise this would wait the full 20 seconds and fail.
  frames_until_read(shell, *tabs[0]);
  EXPECT_EQ(tabs[0]->file_status_view.shown(),
            (std::vector<std::string>{"1 of 1 file failed", "logs: is a directory"}));
}

// A followed file that goes away is told in the toolbar, with a toast, for as
// long as it is gone; once back, it is read again and the text goes.
TEST_F(OpenFiles, AFollowedFileThatGoesAwayIsToldInTheToolbarUntilItIsBack) {
  HeadlessShell shell(std::make_unique<MemoryStorage>(), {dir.path / "api.log"});
  auto tabs = log_tabs(shell.app().dock_state());
  ASSERT_EQ(tabs.size(), 1u);
  frames_until_read(shell, *tabs[0]);
  LogView& tab = *tabs[0];
  ASSERT_EQ(tab.state.row_count(), 2u);
  std::filesystem::remove(dir.path / "api.log");
  const std::string gone = "api.log was removed; waiting for it to come back";
  ASSERT_TRUE(frames_until(
      shell, [&] { return tab.file_status_view.shown() == std::vector<std::string>{gone}; }));
  const auto& toasts = shell.app().ctx().toasts->items();
  EXPECT_TRUE(
      std::any_of(toasts.begin(), toasts.end(), [&](const Toast& t) { return t.text == gone; }));
  write_file(dir.path / "api.log", "2024-01-15T10:00:03Z api back\n");
  ASSERT_TRUE(frames_until(
      shell, [&] { return tab.state.row_count() == 3 && tab.file_status_view.shown().empty(); }));
}

}  // namespace
}  // namespace tarnwick
