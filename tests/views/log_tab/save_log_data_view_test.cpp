/*
 * Checks saving a log store to a file, from the bytes of one line up to the button in a log tab. A
 * save runs in steps: save() on the panel only notes the request, update() opens the dialog, and
 * the answer is picked up there or by a later poll of the job object. The lines are then written
 * in the background and the outcome is left as a notice. Tests therefore set up the dialog before
 * update(), and read files and notices only once no save is running. Hooks in the file options
 * replace the write call, so that tests can slow it down, make it fail or change the store
 * meanwhile.
 */
#include "views/log_tab/save_log_data_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "components/log_data_table.h"
#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/symbols.h"
#include "platform/gui/toasts.h"
#include "platform/runtime.h"
#include "support/eventually.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

constexpr const char* kSaveLogDataViewTestLog = "tarnwick::save_log_data_view";
// 2024-01-31 09:15:02.123456789 UTC
constexpr std::int64_t kStamp = 1'706'692'502'123'456'789;

// The time is filled in although has_timestamp is false, so a line saved without a time shows that
// the flag decides and not the value.
LogData::Fields unstamped_line(std::string_view content, const LogSource* source) {
  LogData::Fields fields;
  fields.time_nanos = kStamp;
  fields.has_timestamp = false;
  fields.source = source;
  fields.content = content;
  return fields;
}

// Reads in binary so the comparison is byte for byte. A file that cannot be opened also gives "",
// so a test for an empty file has to check separately that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- The file's bytes ----

struct FormatCase {
  const char* name;
  SaveColumns columns;
  bool stamped;
  // The bytes for the line alone, without the prefix that the test puts in front.
  const char* expected;
};

class SavedLineFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SavedLineFormat, Bytes) {
  const FormatCase& c = GetParam();
  const LogSource* source = testing::test_source("web-1", "app");
  const LogLines lines{c.stamped ? testing::make_line(kStamp, "hello world", source)
                                 : unstamped_line("hello world", source)};
  // Starting from a non-empty string shows that the line is appended and what the caller already
  // had stays.
  std::string out = "before|";
  append_saved_line(out, *lines[0], c.columns);
  EXPECT_EQ(out, std::string("before|") + c.expected);
}

// The three flags stand for timestamp, pod and container, in the order of the output. Each chosen
// column is followed by a tab, the container by two. A line without a timestamp drops that field
// together with its tab, so it starts with the pod.
INSTANTIATE_TEST_SUITE_P(
    Columns, SavedLineFormat,
    ::testing::Values(
        FormatCase{"NoColumnsIsContentAndLineFeed", {}, true, "hello world\n"},
        FormatCase{"AllColumns",
                   {true, true, true},
                   true,
                   "2024-01-31 09:15:02.123456789 UTC\tweb-1\tapp\t\thello world\n"},
        FormatCase{"AllColumnsWithoutTimestampStartsWithThePod",
                   {true, true, true},
                   false,
                   "web-1\tapp\t\thello world\n"},
        FormatCase{"TimestampOnly",
                   {true, false, false},
                   true,
                   "2024-01-31 09:15:02.123456789 UTC\thello world\n"},
        FormatCase{"ContainerOnlyHasTwoTabs", {false, false, true}, true, "app\t\thello world\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SavedLineWriter, TimestampsMatchTheTableAcrossSecondsAndFractions) {
  // Same second twice (the cached date), the next second, the fractions of every
  // width, a whole second, and times before 1970.
  const std::int64_t times[] = {kStamp,
                                kStamp + 1,
                                kStamp + 876'543'210,
                                1'706'692'503'120'000'000,
                                1'706'692'503'123'456'000,
                                1'706'692'504'000'000'000,
                                -1'500'000'000,
                                -1,
                                0};
  // One writer takes all the times in turn, so a date cached for one line is there when the next
  // is formatted. For example, kStamp + 876'543'210 ends in .999999999 and still belongs to the
  // second of kStamp, while the entry after it must move to the next second.
  SavedLineWriter writer({true, false, false});
  std::string out;
  std::string expected;
  LogLines lines;
  for (std::int64_t t : times) {
    lines.push_back(testing::make_line(t, "x", testing::test_source()));
    writer.append(out, *lines.back());
    expected += format_log_timestamp(*lines.back()->timestamp()) + "\tx\n";
  }
  EXPECT_EQ(out, expected);
  // Pins one result as text, since the comparison above only shows that the two formatters agree.
  // -1.5 s lies in the second that starts at -2, so it reads 23:59:58.5; rounding towards zero
  // would give 23:59:59.
  EXPECT_NE(expected.find("1969-12-31 23:59:58.5"), std::string::npos);
}

// ---- Saving through the panel ----

// A dialog that stays open until the test answers it.
class HeldFileDialog : public FileDialog {
 public:
  // Marks the dialog as open again, so closed() speaks of the latest save request even after an
  // earlier one was destroyed.
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions&) override {
    state_->closed = false;
    return std::make_unique<Request>(state_);
  }
  std::unique_ptr<FileDialogRequest> ask_open_paths(const OpenDialogOptions&) override {
    return std::make_unique<Request>(state_);
  }
  // Only stores the answer. The code under test sees it at its next poll, which lets a test act
  // between the two.
  void answer(FileDialogAnswer a) { state_->answer = std::move(a); }
  int polls() const { return state_->polls; }
  bool closed() const { return state_->closed; }

 private:
  // Shared by the dialog and its requests, so the test can answer and count through the dialog
  // while the code under test owns the request.
  struct State {
    std::optional<FileDialogAnswer> answer;
    int polls = 0;
    bool closed = true;
  };
  class Request : public FileDialogRequest {
   public:
    explicit Request(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Destroying the request is what counts as closing the dialog, which is how a test sees that a
    // pending save was let go.
    ~Request() override { state_->closed = true; }
    std::optional<FileDialogAnswer> poll() override {
      ++state_->polls;
      // Hands the answer out once; polls before it and after it get nullopt.
      return std::exchange(state_->answer, std::nullopt);
    }

   private:
    std::shared_ptr<State> state_;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Gives each test its own directory and wires dialog, runtime and jobs into deps, which a test may
// change before it calls update(). Members are destroyed in reverse order, so the runtime goes
// before contents, the text that the stored lines were made from.
class SaveLogData : public ::testing::Test {
 protected:
  SaveLogData() {
    char tmpl[] = "/tmp/tw_save_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a string literal.
    dir = ::mkdtemp(tmpl);
    deps.dialog = &dialog;
    deps.runtime = &runtime;
    deps.jobs = jobs;
    deps.request_repaint = [this] { ++repaints; };
  }
  ~SaveLogData() override { fs::remove_all(dir); }

  // Store with lines "line 0", "line 1", ... one millisecond apart.
  std::shared_ptr<LogStore> numbered_store(std::size_t n) {
    auto store = std::make_shared<LogStore>();
    auto lines = store->write();
    for (std::size_t i = 0; i < n; ++i) {
      // contents keeps growing over several calls while the numbering starts again at 0, so each
      // line uses contents.back() and not contents[i]. A test that compares a file with contents
      // has to call this function just once.
      contents.push_back("line " + std::to_string(i));
      lines->push_back(testing::make_line(kStamp + static_cast<std::int64_t>(i) * 1'000'000,
                                          contents.back(), testing::test_source()));
    }
    return store;
  }

  void choose(const fs::path& path) {
    // Has to be set before update(), because that is where the dialog is asked.
    dialog.set_answer({FileDialogAnswer::Kind::Chosen, path, ""});
  }

  // The notices of the saves started so far, once all of them ended.
  std::vector<SaveNotice> wait_for_saves() {
    // The result of the wait is dropped; the check below is what fails when a save is still
    // running.
    eventually([&] { return jobs->running() == 0; });
    EXPECT_EQ(jobs->running(), 0u);
    // Taking the notices also empties the list, so a test with several saves sees only the new
    // ones each time.
    return jobs->take_notices();
  }

  std::vector<std::string> dir_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted to compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
  std::deque<std::string> contents;  // stable addresses for the lines' text
  FixedFileDialog dialog{FileDialogAnswer{}};
  Runtime runtime{Runtime::Options{1, 8}};
  std::shared_ptr<SaveJobs> jobs = std::make_shared<SaveJobs>();
  std::atomic<int> repaints{0};
  SaveDeps deps;
  SaveLogDataView panel;
};

TEST_F(SaveLogData, AllLinesInStoreOrderAndTheUserIsTold) {
  auto store = numbered_store(250);
  const fs::path path = dir / "out.log";
  choose(path);
  ScopedLogCapture capture;
  panel.save(store, {});
  EXPECT_EQ(dialog.requests(), 0) << "the dialog opens in the frame's update, outside the lock";
  panel.update(deps);
  EXPECT_EQ(dialog.requests(), 1);
  EXPECT_EQ(dialog.last_options().filter_name, "Logfile");
  EXPECT_EQ(dialog.last_options().filter_pattern, "*.log");
  auto notices = wait_for_saves();

  std::string expected;
  for (const auto& c : contents) expected += c + "\n";
  EXPECT_EQ(read_file(path), expected);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, SaveNotice::Kind::Saved);
  EXPECT_EQ(notices[0].text, "Saved 250 lines to " + path.string());
  EXPECT_EQ(capture.count(LogLevel::Info, kSaveLogDataViewTestLog,
                          "Saving 250 lines to file " + path.string()),
            1u);
  EXPECT_EQ(capture.count(LogLevel::Info, kSaveLogDataViewTestLog, "Done saving to file"), 1u);
  EXPECT_GT(repaints.load(), 0);
  // The target being the sole entry shows that no temporary file is left behind.
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"out.log"});
}

TEST_F(SaveLogData, WithAFilterTheShownLinesAreWritten) {
  auto store = numbered_store(100);
  // The lines of another container are switched off: every third line.
  const LogSource* other = testing::test_source("other-pod", "app");
  {
    // The block ends the write handle before store->read() is used below.
    auto lines = store->write();
    // Each replacement keeps the time and text and changes only the source, so the order stays.
    // Indexes 0, 3, ... 99 are 34 lines, which leaves the 66 in the notice.
    for (std::size_t i = 0; i < lines->size(); i += 3)
      lines->mutable_refs()[i] =
          lines->arena()->add(testing::make_line(*(*lines)[i]->time_nanos(), contents[i], other));
  }
  RowFilter filter;
  filter.hidden_sources = {other};
  ShownRows shown;
  shown.update(*store->read(), filter);
  const fs::path path = dir / "shown.log";
  choose(path);
  panel.save(store, *store->read(), {}, &shown);
  panel.update(deps);
  auto notices = wait_for_saves();
  std::string expected;
  for (std::size_t i = 0; i < contents.size(); ++i)
    if (i % 3 != 0) expected += contents[i] + "\n";
  EXPECT_EQ(read_file(path), expected);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Saved 66 lines to " + path.string());
}

TEST_F(SaveLogData, EmptyStoreGivesAnEmptyFile) {
  const fs::path path = dir / "empty.log";
  choose(path);
  ScopedLogCapture capture;
  panel.save(std::make_shared<LogStore>(), {true, true, true});
  panel.update(deps);
  auto notices = wait_for_saves();
  // Stops here if there is no file, because file_size() throws for a missing path.
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(capture.count(LogLevel::Info, kSaveLogDataViewTestLog,
                          "Saving 0 lines to file " + path.string()),
            1u);
  EXPECT_EQ(capture.count(LogLevel::Info, kSaveLogDataViewTestLog, "Done saving to file"), 1u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Saved 0 lines to " + path.string());
}

TEST_F(SaveLogData, LinesAreTakenWhenTheUserConfirmsAndTheFileIsASnapshot) {
  auto store = numbered_store(300);
  const fs::path path = dir / "snap.log";
  HeldFileDialog held;
  deps.dialog = &held;
  // While the writer runs, every write call inserts another line at the front.
  std::atomic<int> inserted{0};
  // A small buffer forces many write calls. The expected 2,619 bytes make about 26 writes if each
  // carries 100 bytes, enough for the check below that more than 10 lines were inserted meanwhile.
  deps.file_options.buffer_bytes = 100;
  deps.file_options.write = [&](int fd, const void* data, std::size_t size) {
    // Each inserted line is one nanosecond older than the one before, starting below "early
    // newcomer" at kStamp - 1, so it sorts to the front and shifts all the others. A writer that
    // walked the live store by index would repeat lines. The insert happens inside the write call,
    // so it also shows that the store can be changed while the file is written.
    insert_log_data(*store, testing::make_line(kStamp - 2 - inserted++, "during the save",
                                               testing::test_source()));
    return ::write(fd, data, size);
  };
  panel.save(store, {});
  panel.update(deps);
  EXPECT_TRUE(panel.asking());
  // While the dialog is open: one line sorting first, one last.
  insert_log_data(*store, testing::make_line(kStamp - 1, "early newcomer", testing::test_source()));
  insert_log_data(
      *store, testing::make_line(kStamp + 10'000'000'000, "late newcomer", testing::test_source()));
  // A poll without an answer must leave the request open; the next one, after answer(), starts the
  // save.
  jobs->poll_pending();
  held.answer({FileDialogAnswer::Kind::Chosen, path, ""});
  jobs->poll_pending();
  EXPECT_FALSE(panel.asking());
  wait_for_saves();

  // Both newcomers arrived after the click but before the answer, so they belong in the file. The
  // lines inserted during the writing do not.
  std::string expected = "early newcomer\n";
  for (const auto& c : contents) expected += c + "\n";
  expected += "late newcomer\n";
  EXPECT_EQ(read_file(path), expected);
  EXPECT_GT(inserted.load(), 10);
  // 300 numbered lines and the two newcomers, plus whatever the write hook inserted.
  EXPECT_EQ(store->read()->size(), 302u + static_cast<std::size_t>(inserted.load()));
}

TEST_F(SaveLogData, ADialogOpenWhenItsTabClosesStillSaves) {
  HeldFileDialog held;
  deps.dialog = &held;
  auto store = numbered_store(20);
  {
    // The panel lives only in this block. Its request has to be held by the job object from
    // update() on, or the dialog would vanish with the tab.
    SaveLogDataView tab_panel;
    tab_panel.save(store, {});
    tab_panel.update(deps);
  }  // the tab is gone; its stream stopped after two more lines
  insert_log_data(*store,
                  testing::make_line(kStamp + 20'000'000, "line 20", testing::test_source()));
  insert_log_data(*store,
                  testing::make_line(kStamp + 21'000'000, "line 21", testing::test_source()));
  // Drops the test's own reference, so the pending save has to keep the store alive by itself.
  store.reset();
  for (int i = 0; i < 3; ++i) jobs->poll_pending();
  // One poll came from update() and three from the loop.
  EXPECT_EQ(held.polls(), 4);
  EXPECT_EQ(jobs->pending(), 1u);
  held.answer({FileDialogAnswer::Kind::Chosen, dir / "closed.log", ""});
  jobs->poll_pending();
  EXPECT_EQ(jobs->pending(), 0u);
  auto notices = wait_for_saves();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Saved 22 lines to " + (dir / "closed.log").string());
  // The last 16 bytes are two lines of 8 bytes each, the two that arrived after the tab was gone.
  EXPECT_EQ(read_file(dir / "closed.log").substr(read_file(dir / "closed.log").size() - 16),
            "line 20\nline 21\n");

  // At exit a dialog still open is closed without a save.
  panel.save(numbered_store(1), {});
  panel.update(deps);
  EXPECT_EQ(jobs->pending(), 1u);
  EXPECT_FALSE(held.closed());
  // Dropping the pending save destroys its request, which sets closed() and also ends the panel's
  // asking() state.
  jobs->drop_pending();
  EXPECT_TRUE(held.closed());
  EXPECT_FALSE(panel.asking());
}

TEST_F(SaveLogData, WriteFailureLeavesTheOldFileAndNoPartOfTheNewOne) {
  auto store = numbered_store(200);
  const fs::path path = dir / "kept.log";
  std::ofstream(path) << "old contents\n";
  choose(path);
  int calls = 0;
  deps.file_options.buffer_bytes = 64;
  // The return type is spelled out because the two returns differ, int for -1 and ssize_t for
  // write(), and a lambda cannot deduce one type from both.
  deps.file_options.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    // Failing at the third call means that two parts of the new file are already written, so there
    // is something to clean up.
    if (++calls == 3) {
      // The errno value has to survive until the message is built: the notice ends with its system
      // text.
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
  ScopedLogCapture capture;
  panel.save(store, {});
  panel.update(deps);
  auto notices = wait_for_saves();

  EXPECT_EQ(calls, 3) << "writing stops at the first failure";
  // The new bytes go to a temporary file that replaces the target only on success, so a failed
  // save leaves the earlier contents as they were.
  EXPECT_EQ(read_file(path), "old contents\n");
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"kept.log"}) << "temporary file removed";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, SaveNotice::Kind::Failed);
  EXPECT_EQ(notices[0].text, "Failed to save " + path.string() + ": No space left on device");
  EXPECT_EQ(capture.count(LogLevel::Error, kSaveLogDataViewTestLog,
                          "Failed to write data: No space left"),
            1u);
  EXPECT_EQ(capture.count(LogLevel::Info, kSaveLogDataViewTestLog, "Done saving to file"), 0u);
}

TEST_F(SaveLogData, TargetsThatCannotBeWrittenAreReported) {
  struct Case {
    fs::path path;
    std::string reason;
  };
  fs::create_directory(dir / "a_directory");
  const Case cases[] = {
      {dir / "missing" / "x.log", "No such file or directory"},
      {dir / "a_directory", "not a regular file"},
      // Replacing a device by a rename would not write into it.
      {"/dev/null", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    choose(c.path);
    ScopedLogCapture capture;
    panel.save(numbered_store(3), {});
    panel.update(deps);
    // Each round takes its own notices, which is why exactly one is expected every time.
    auto notices = wait_for_saves();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, SaveNotice::Kind::Failed);
    EXPECT_EQ(notices[0].text, "Failed to save " + c.path.string() + ": " + c.reason);
    // The log says "write file" for a target that is refused, but "write data" when a write call
    // fails, as in the test before.
    EXPECT_EQ(capture.count(LogLevel::Error, kSaveLogDataViewTestLog,
                            "Failed to write file: " + c.reason),
              1u);
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"a_directory"});
}

TEST_F(SaveLogData, SymlinkTargetIsWrittenAndExistingPermissionsStay) {
  const fs::path real = dir / "real.log";
  std::ofstream(real) << "old\n";
  // Mode 0640 differs from the temporary file's 0600, so the check at the end can tell whether the
  // mode was carried over.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link is relative and resolves from its own directory, not from the working directory.
  fs::create_symlink("real.log", dir / "link.log");
  choose(dir / "link.log");
  panel.save(numbered_store(2), {});
  panel.update(deps);
  wait_for_saves();
  // Renaming over the link's own path would turn it into a regular file and leave real.log with
  // the old text, so the link has to be resolved first.
  EXPECT_TRUE(fs::is_symlink(dir / "link.log"));
  EXPECT_EQ(read_file(real), "line 0\nline 1\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A new file gets the usual mode for new files, not the temporary file's 0600.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  choose(dir / "new.log");
  panel.save(numbered_store(1), {});
  panel.update(deps);
  wait_for_saves();
  // The umask can only be read by setting it, hence the set and restore above. With a mask of 022
  // the expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "new.log").permissions() & fs::perms::all),
            0666 & ~mask);
}

TEST_F(SaveLogData, CancelDoesNothingAndTheNextClickAsksAgain) {
  dialog.set_answer({FileDialogAnswer::Kind::Cancelled, {}, ""});
  panel.save(numbered_store(5), {});
  // The panel already counts as asking between save() and update(), before a dialog exists.
  EXPECT_TRUE(panel.asking());
  // The fixed dialog answers at the first poll, so this one call both opens it and handles the
  // cancel.
  panel.update(deps);
  EXPECT_FALSE(panel.asking());
  EXPECT_EQ(jobs->running(), 0u);
  EXPECT_TRUE(jobs->take_notices().empty());
  EXPECT_TRUE(dir_entries().empty());

  choose(dir / "second.log");
  panel.save(numbered_store(5), {});
  panel.update(deps);
  wait_for_saves();
  EXPECT_EQ(dialog.requests(), 2);
  EXPECT_TRUE(fs::exists(dir / "second.log"));
}

TEST_F(SaveLogData, SaveOutlivesItsTabAndLongSavesShowProgress) {
  const fs::path path = dir / "orphan.log";
  choose(path);
  // With no delay the progress notice comes for this small save too, which gives two notices
  // instead of one.
  deps.progress_after = 0ms;
  deps.file_options.buffer_bytes = 16;
  std::atomic<bool> release{false};
  deps.file_options.write = [&](int fd, const void* data, std::size_t size) {
    // Holds the writer in its first write until the tab and the store reference are gone, so the
    // rest of the file is surely written without them.
    eventually([&] { return release.load(); });
    return ::write(fd, data, size);
  };
  {
    auto store = numbered_store(50);
    SaveLogDataView tab_panel;
    tab_panel.save(store, {});
    tab_panel.update(deps);
  }  // the tab and its store reference are gone
  release = true;
  auto notices = wait_for_saves();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, SaveNotice::Kind::Progress);
  EXPECT_EQ(notices[0].text, "Saving 50 lines to " + path.string());
  ASSERT_NE(notices[0].progress, nullptr);
  // The notice points to values that the job keeps updating, so after the end it shows done and a
  // fraction of 1 although it was issued at the start.
  EXPECT_TRUE(notices[0].progress->done.load());
  EXPECT_FLOAT_EQ(notices[0].progress->fraction.load(), 1.0f);
  EXPECT_EQ(notices[1].text, "Saved 50 lines to " + path.string());
  EXPECT_EQ(read_file(path).size(), std::string("line 0\n").size() * 10 + 8 * 40);
}

TEST_F(SaveLogData, StopAtExitRemovesTheTemporaryFile) {
  auto store = numbered_store(100);
  const fs::path path = dir / "stopped.log";
  choose(path);
  // The 100 lines are 790 bytes. Written 16 bytes at a time with 5 ms per call, that is about 50
  // calls and 250 ms, so the 20 ms limit below falls in the middle of the save.
  deps.file_options.buffer_bytes = 16;
  std::atomic<int> calls{0};
  deps.file_options.write = [&](int fd, const void* data, std::size_t size) {
    ++calls;
    std::this_thread::sleep_for(5ms);
    return ::write(fd, data, size);
  };
  panel.save(store, {});
  panel.update(deps);
  // Waits for the first write, so the stop meets a save that is under way and not one that has yet
  // to start.
  ASSERT_TRUE(eventually([&] { return calls > 0; }));
  const auto started = std::chrono::steady_clock::now();
  // The first time is how long a save may go on to finish normally, which the elapsed time below
  // confirms. The result 0 says that no save is left running.
  EXPECT_EQ(jobs->finish_or_stop(20ms, 2000ms), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  EXPECT_LT(calls.load(), 100);
  EXPECT_TRUE(dir_entries().empty()) << "neither the target nor the temporary file";
  auto notices = jobs->take_notices();
  ASSERT_EQ(notices.size(), 1u);
  // A stopped save is reported as failed, so the user is not left believing that the file exists.
  EXPECT_EQ(notices[0].kind, SaveNotice::Kind::Failed);
}

// ---- The button in a log tab ----

TEST(SaveButton, ClickOpensTheDialogAndWritesTheChosenColumns) {
  testing::HeadlessShell shell;
  // CalcTextSize() and GetStyle() work on the current context, so it has to be this shell's.
  ImGui::SetCurrentContext(shell.ui().context());
  shell.app().before_frame();
  char tmpl[] = "/tmp/tw_save_btn_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  auto dialog = std::make_shared<FixedFileDialog>(
      FileDialogAnswer{FileDialogAnswer::Kind::Chosen, dir / "tab.log", ""});
  AppCtx& ctx = shell.app().ctx();
  ctx.file_dialog = dialog;

  auto store = std::make_shared<LogStore>();
  store->write()->push_back(
      testing::make_line(kStamp, "first", testing::test_source("web-1", "app")));
  LogView view(7, ctx.subscribe_updates(), "web (1)", testing::stream_over(store, nullptr),
               shell.clock().now());
  // The saved columns follow the columns shown in the view: with the pod switched on, the file has
  // "web-1" before the text.
  view.state.columns.show(LogColumn::Pod, true);
  // The window sits at the origin with a fixed size and no title bar, so the button's position can
  // be computed from style values alone.
  auto frame = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view.show(ctx);
    ImGui::End();
  };
  // Draws the window once before the click, since ImGui finds what is under the mouse from the
  // windows of the previous frame.
  shell.ui().frame(frame);
  // The toolbar's third button, right of "⚙" and "📊".
  const ImGuiStyle& style = ImGui::GetStyle();
  // An ImGui button is as wide as its label plus the frame padding on both sides.
  const float gear = ImGui::CalcTextSize(sym::kGear).x + style.FramePadding.x * 2;
  const float chart = ImGui::CalcTextSize(sym::kChart).x + style.FramePadding.x * 2;
  const float floppy = ImGui::CalcTextSize(sym::kFloppy).x + style.FramePadding.x * 2;
  // The centre of the third button: window padding, two buttons and two gaps to its left, then
  // half its own width.
  const ImVec2 button(
      style.WindowPadding.x + gear + chart + 2 * style.ItemSpacing.x + floppy * 0.5f,
      style.WindowPadding.y + ImGui::GetFrameHeight() * 0.5f);
  shell.ui().click(button, frame);
  EXPECT_EQ(dialog->requests(), 1);
  eventually([&] { return ctx.save_jobs->running() == 0; });
  EXPECT_EQ(read_file(dir / "tab.log"), "web-1\tfirst\n");
  // The application turns the outcome into a toast even with the tab gone.
  shell.frame();
  ASSERT_EQ(ctx.toasts->items().size(), 1u);
  EXPECT_EQ(ctx.toasts->items()[0].text, "Saved 1 lines to " + (dir / "tab.log").string());
  fs::remove_all(dir);
}

TEST(SaveButton, TheApplicationServicesTheDialogWhateverTabIsShown) {
  testing::HeadlessShell shell;
  ImGui::SetCurrentContext(shell.ui().context());
  shell.app().before_frame();
  char tmpl[] = "/tmp/tw_save_app_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  auto held = std::make_shared<HeldFileDialog>();
  AppCtx& ctx = shell.app().ctx();
  ctx.file_dialog = held;
  auto store = std::make_shared<LogStore>();
  store->write()->push_back(testing::make_line(kStamp, "first", testing::test_source()));
  {
    LogView view(8, ctx.subscribe_updates(), "web (1)", testing::stream_over(store, nullptr),
                 shell.clock().now());
    view.save_panel.save(store, {});
    // Showing the view opens the dialog and polls it once; the plain shell frames after it add one
    // poll each, which makes 3.
    shell.ui().frame([&] { view.show(ctx); });
    EXPECT_EQ(held->polls(), 1);
    // Frames in which the tab is not drawn (another tab is shown) poll on.
    shell.frame();
    shell.frame();
    EXPECT_EQ(held->polls(), 3);
  }
  // Added when the view is already destroyed, yet expected in the file, because the lines are
  // taken at the answer.
  insert_log_data(*store, testing::make_line(kStamp + 1, "second", testing::test_source()));
  held->answer({FileDialogAnswer::Kind::Chosen, dir / "app.log", ""});
  // This frame picks up the answer and starts the save. Another frame is needed after the save has
  // ended to turn its notice into a toast.
  shell.frame();
  eventually([&] { return ctx.save_jobs->running() == 0; });
  EXPECT_EQ(read_file(dir / "app.log"), "first\nsecond\n");
  shell.frame();
  ASSERT_FALSE(ctx.toasts->items().empty());
  EXPECT_EQ(ctx.toasts->items().back().text, "Saved 2 lines to " + (dir / "app.log").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick
