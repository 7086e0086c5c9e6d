/*
 * Covers the way from key-value strings to a file on disk and back: the save timer, the one-line
 * map encoding, and FileStorage, which loads on construction and writes on flush. The storage
 * tests work on real files in a directory of their own, then open a second storage or read the
 * bytes to see what survived. Much of the weight is on failure: unreadable files, folders that
 * cannot be made, and writers killed in mid-save.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/diagnostic_log.h"
#include "platform/storage.h"
#include "platform/uuid.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Directory iteration has no fixed order, so the names are sorted to make them comparable with a
// literal list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// 2026-12-15T02:34:11Z
const auto kFixedTime = std::chrono::system_clock::time_point(std::chrono::seconds(1797302051));

// Each test gets a root with a fresh UUID in its name, so parallel runs do not meet. SetUp only
// composes the paths; a test that needs the directory beforehand creates it.
class FileStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tw_storage_" + new_uuid_v4());
    dir_ = root_ / "data" / "tarnwick";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call loads anew from disk, as a restarted program would. The fixed clock makes the
  // time-stamped names predictable.
  FileStorage open() const {
    return FileStorage(dir_, [] { return kFixedTime; });
  }

  fs::path root_;
  fs::path dir_;
};

TEST(SaveSchedule, DueEveryThirtySecondsCountedFromTheLastSave) {
  using std::chrono::seconds;
  const SaveSchedule::TimePoint start{seconds(1000)};
  SaveSchedule schedule(start);
  EXPECT_FALSE(schedule.due(start));
  EXPECT_FALSE(schedule.due(start + seconds(29)));
  EXPECT_TRUE(schedule.due(start + seconds(30)));
  EXPECT_FALSE(schedule.due(start + seconds(31)));
  // A late frame (the window was idle) moves the next save, it does not fire twice.
  EXPECT_TRUE(schedule.due(start + seconds(95)));
  EXPECT_FALSE(schedule.due(start + seconds(96)));
  // Counted from the late save at 95, not from the missed slot at 60: 95 + 30 = 125.
  EXPECT_EQ(schedule.next(), start + seconds(125));
}

TEST(StorageMap, WritesOneLineMapAndReadsItBack) {
  std::map<std::string, std::string, std::less<>> values = {
      {"config", R"((saved_searches:[],theme:Light,query:"\\s"))"},
      {"", ""},
      {"quote\"key", "line\nbreak ⏺"},
  };
  // Keys come out in map order, with the empty key first. The config value already holds two
  // backslashes, and each is escaped again, which makes four in the file.
  const std::string text = encode_storage_map(values);
  EXPECT_EQ(text, R"#({"":"","config":"(saved_searches:[],theme:Light,query:\"\\\\s\")",)#"
                  R"("quote\"key":"line\nbreak ⏺"})");
  EXPECT_EQ(decode_storage_map(text), values);
  EXPECT_EQ(encode_storage_map({}), "{}");

  // Whitespace between tokens and a comma after the last entry are accepted.
  auto spaced = decode_storage_map(" {\n  \"a\" : \"1\",\n  \"b\":\"2\",\n}\n");
  ASSERT_TRUE(spaced.has_value()) << spaced.error().what();
  EXPECT_EQ(spaced->size(), 2u);

  // Both sides of an entry must be strings, and nothing may follow the closing brace.
  for (const char* broken : {"", "{", "{\"a\":1}", "{\"a\"}", "{\"a\":\"1\"} x", "[\"a\"]"})
    EXPECT_FALSE(decode_storage_map(broken).has_value()) << broken;
}

TEST_F(FileStorageTest, FlushCreatesTheDirectoryAndAFreshStorageReadsItBack) {
  {
    FileStorage storage = open();
    EXPECT_EQ(storage.get_string("config"), std::nullopt);
    storage.set_string("config", "(theme:Mocha)");
    storage.set_string("other", "x");
    ASSERT_TRUE(storage.flush().has_value());
  }
  EXPECT_EQ(read_file(dir_ / "app.ron"), R"#({"config":"(theme:Mocha)","other":"x"})#");
  // Nothing but the file itself: the temporary file was renamed over it.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"app.ron"});

  FileStorage again = open();
  EXPECT_EQ(again.get_string("config"), "(theme:Mocha)");
  again.set_string("config", "(theme:Latte)");
  ASSERT_TRUE(again.flush().has_value());
  // Only config was set on this storage, so the other key must have come from the load and been
  // written back with it.
  EXPECT_EQ(read_file(dir_ / "app.ron"), R"#({"config":"(theme:Latte)","other":"x"})#");
  EXPECT_EQ(again.kept_unreadable(), std::nullopt);
}

TEST_F(FileStorageTest, UnreadableFileIsKeptUnderATimeStampedNameBeforeItIsReplaced) {
  fs::create_directories(dir_);
  // Cut off in the middle of the value, as a partly written file would be.
  write_file(dir_ / "app.ron", "{\"config\":\"(saved_searches:[(name:\"Mine\"");
  ScopedLogCapture log;
  FileStorage storage = open();
  const fs::path kept = dir_ / "app.ron.unreadable-20261215T023411Z";
  EXPECT_EQ(storage.kept_unreadable(), kept);
  EXPECT_EQ(read_file(kept), "{\"config\":\"(saved_searches:[(name:\"Mine\"");
  EXPECT_EQ(storage.get_string("config"), std::nullopt);
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::storage", "The storage file"), 1u);

  storage.set_string("config", "new");
  ASSERT_TRUE(storage.flush().has_value());
  EXPECT_EQ(read_file(dir_ / "app.ron"), R"({"config":"new"})");

  // A second unreadable file in the same second does not replace the first copy.
  write_file(dir_ / "app.ron", "garbage");
  FileStorage second = open();
  // The clock is fixed, so both copies want the same name; the later one takes the suffix -1.
  EXPECT_EQ(second.kept_unreadable(), dir_ / "app.ron.unreadable-20261215T023411Z-1");
  EXPECT_EQ(read_file(kept), "{\"config\":\"(saved_searches:[(name:\"Mine\"");
  EXPECT_EQ(read_file(dir_ / "app.ron.unreadable-20261215T023411Z-1"), "garbage");
}

TEST_F(FileStorageTest, NeverReplacesAnUnreadableFileItCouldNotKeep) {
  // A directory in the file's place can be neither read nor moved aside by link().
  fs::create_directories(dir_ / "app.ron" / "inside");
  ScopedLogCapture log;
  FileStorage storage = open();
  EXPECT_EQ(storage.kept_unreadable(), std::nullopt);
  EXPECT_GE(log.count(LogLevel::Error, "tarnwick::storage", "Could not keep"), 1u);
  storage.set_string("config", "new");
  auto flushed = storage.flush();
  ASSERT_FALSE(flushed.has_value());
  // Since no copy could be made, flush has to fail instead of replacing the only version of the
  // data.
  EXPECT_NE(flushed.error().what().find("not replacing"), std::string::npos)
      << flushed.error().what();
  EXPECT_TRUE(fs::is_directory(dir_ / "app.ron" / "inside"));
}

TEST_F(FileStorageTest, FlushReportsADirectoryItCannotCreate) {
  fs::create_directories(root_);
  // A plain file at the parent's place makes creating the directory below it impossible.
  write_file(root_ / "data", "a file where the directory should be");
  FileStorage storage = open();
  storage.set_string("config", "x");
  auto flushed = storage.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_NE(flushed.error().what().find("could not create"), std::string::npos)
      << flushed.error().what();
}

// The id of a process that has ended and been reaped.
int ended_process_id() {
  // The waitpid call matters: until it is reaped, an ended child still holds its id and would look
  // alive to kill with signal 0. The child leaves through _exit, so it runs none of the test
  // program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<int>(child);
}

TEST_F(FileStorageTest, OpeningRemovesOnlyTemporaryFilesWhoseWriterHasEnded) {
  fs::create_directories(dir_);
  const int ended = ended_process_id();
  const std::string ours = FileStorage::temp_file_name(ended);
  const std::string running = FileStorage::temp_file_name(static_cast<int>(::getpid()));
  EXPECT_EQ(FileStorage::temp_file_writer(ours), ended);
  // The running entry carries this process's own id and must stay because its writer is alive. The
  // number 99999999999 does not fit a 32-bit process id.
  const std::vector<std::string> kept = {
      running,
      ".app.ron.tmp-0-1a2b3c4d",   // kill(0) would ask our own process group
      ".app.ron.tmp--1-1a2b3c4d",  // and kill(-1) every process
      ".app.ron.tmp-1a2b3c4d",     // no writer named: not known to be litter
      ".app.ron.tmp-99999999999-1a2b3c4d",
      "app.ron",
      "notes.txt",
  };
  write_file(dir_ / ours, "{\"config\":\"half");
  for (const auto& name : kept) write_file(dir_ / name, "{}");

  ScopedLogCapture log;
  FileStorage storage = open();
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir_), expected);

  // A flush leaves its own name nowhere once renamed.
  storage.set_string("config", "x");
  ASSERT_TRUE(storage.flush().has_value());
  // The kept list already contains app.ron, so a successful save changes the content of that file
  // but not the set of names.
  EXPECT_EQ(names_in(dir_), expected);
}

TEST_F(FileStorageTest, FailedFlushesWithOneCauseGiveOneMessage) {
  fs::create_directories(dir_);
  FileStorage storage = open();
  storage.set_string("config", "x");
  // The folder turned into a file: every try to store fails alike. (Running out of descriptors
  // would do too, but starves the sanitizers.)
  fs::remove_all(dir_);
  { std::ofstream(dir_) << "not a folder"; }
  auto first = storage.flush();
  auto second = storage.flush();
  // Puts the folder back before the checks, so that the third flush below can succeed.
  fs::remove(dir_);
  fs::create_directories(dir_);

  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(first.error().what(), "could not create " + dir_.string() + ": Not a directory");
  // Equal errors let a caller recognise a repeated failure, which works only if the text holds
  // nothing that changes between tries, such as a temporary name.
  EXPECT_EQ(second.error(), first.error());
  EXPECT_TRUE(storage.flush().has_value()) << "the change is still pending and now stored";
  EXPECT_EQ(read_file(dir_ / "app.ron"), R"({"config":"x"})");
}

// The child saves without pause until it is killed. The delay grows from 2ms in round 0 to 26ms in
// round 24, so the kills land at different points of a save.
TEST_F(FileStorageTest, WritersKilledDuringSavesLeaveOneDecodableFileAndNoLitter) {
  fs::create_directories(dir_);
  int litter_seen = 0;
  for (int round = 0; round < 25; ++round) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      FileStorage storage(dir_);
      for (int i = 0;; ++i) {
        // The letter changes with every pass, so successive saves differ, and 64 KiB gives each
        // write some length to be interrupted in.
        storage.set_string("config", std::string(64 * 1024, static_cast<char>('a' + i % 26)));
        (void)storage.flush();
      }
    }
    ::usleep(static_cast<useconds_t>(2'000 + round * 1'000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);

    // Counted before the next storage is opened, because opening is what removes the leftovers.
    for (const auto& name : names_in(dir_)) litter_seen += name != "app.ron";
    // An early kill may come before the first rename, and then there is no file to check yet.
    if (fs::exists(dir_ / "app.ron")) {
      auto decoded = decode_storage_map(read_file(dir_ / "app.ron"));
      ASSERT_TRUE(decoded.has_value()) << "round " << round << ": " << decoded.error().what();
      // The full length shows that the file holds one complete save and not the beginning of one.
      EXPECT_EQ(decoded->at("config").size(), 64u * 1024) << "round " << round;
    }
    // The writer was reaped above, so its id no longer names a process and its temporary file
    // counts as abandoned.
    FileStorage next = open();
    std::vector<std::string> left = names_in(dir_);
    std::erase(left, "app.ron");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(left.empty()) << "round " << round << ": " << left.front();
  }
  // Informational: how many kills landed inside a save.
  std::printf("temporary files left by killed writers: %d\n", litter_seen);
}

}  // namespace
}  // namespace tarnwick
