#include "files/file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "files_test_util.h"
#include "platform/runtime.h"
#include "support/eventually.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::append_file;
using testing::TempDir;
using testing::write_file;
using testing::write_gzip;

class FileStreamTest : public ::testing::Test {
 protected:
  FileStreamData open(std::vector<std::filesystem::path> paths,
                      std::vector<std::shared_ptr<Search>> searches = {}) {
    FileStreamRequest request;
    request.paths = std::move(paths);
    request.searches = std::move(searches);
    request.request_repaint = [this] { ++repaints; };
    request.options = options;
    return start_file_stream(runtime, std::move(request));
  }

  static bool wait_until(const std::function<bool()>& done) { return testing::eventually(done); }
  static bool stored(const FileStreamData& s) {
    return wait_until([&] { return s.status->first_read_stored(); });
  }
  // Holds every worker of the runtime, so that no collector runs, until
  // `release` is set; false when they could not all be held.
  bool hold_workers(std::promise<void>& release) {
    std::shared_future<void> gate = release.get_future().share();
    auto held = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t i = 0; i < runtime.worker_count(); ++i)
      runtime.spawn([gate, held] {
        ++*held;
        gate.wait();
      });
    return wait_until([&] { return *held == runtime.worker_count(); });
  }
  static std::size_t size(const FileStreamData& s) { return s.log_data->read()->size(); }
  static std::vector<std::string> contents(const FileStreamData& s) {
    std::vector<std::string> out;
    // The guard must outlive the loop: a range-for would drop it at once.
    auto lines = s.log_data->read();
    for (const auto& line : *lines) out.emplace_back(line->content());
    return out;
  }

  TempDir dir;
  FileStreamOptions options = [] {
    FileStreamOptions o;
    o.poll_interval = 50ms;
    return o;
  }();
  std::atomic<int> repaints{0};
  // Declared last: streams in a test body go before it.
  Runtime runtime{Runtime::Options{2, 8}};
};

// A file's lines are searched as a stream's are, in the text the table shows
// (no time prefix, no colour codes), by a search given at opening and by one
// added afterwards alike; the default search takes a word that starts it.
TEST_F(FileStreamTest, SearchesSeeTheShownTextAtOpeningAndAfterwards) {
  write_file(dir.path / "k.log",
             "2024-01-15T10:00:00.000000000Z ERROR at the start\n"
             "2024-01-15T10:00:01.000000000Z job 3 failed twice\n"
             "2024-01-15T10:00:02.000000000Z disk \x1b[31mERROR\x1b[0m full\n"
             "2024-01-15T10:00:03.000000000Z all fine\n");
  const SavedSearch saved = default_config().saved_searches.front();
  auto at_opening = std::make_shared<Search>(saved.query, random_uuid_v4(),
                                             SearchStyle{saved.name, saved.color, saved.icon});
  auto stream = open({dir.path / "k.log"}, {at_opening});
  ASSERT_TRUE(stored(stream));
  auto later = std::make_shared<Search>(saved.query, random_uuid_v4(),
                                        SearchStyle{saved.name, saved.color, saved.icon});
  ASSERT_TRUE(stream.search_svc->read()->add_search(later));
  ASSERT_TRUE(wait_until([&] { return stream.search_svc->read()->matches.contains(later->id); }));
  auto held = stream.log_data->read();  // the store before the search service
  auto svc = stream.search_svc->read();
  const std::vector<std::string> expected = {"ERROR at the start", "job 3 failed twice",
                                             "disk \x1b[31mERROR\x1b[0m full"};
  for (const auto& search : {at_opening, later}) {
    std::vector<std::string> found;
    for (const auto* line : svc->matches.at(search->id)) found.emplace_back(line->content());
    EXPECT_EQ(found, expected);
  }
}

TEST_F(FileStreamTest, MergesFilesInTimeOrderEachFileItsOwnSource) {
  write_file(dir.path / "api.log",
             "2024-01-15T10:00:01Z api one\n"
             "2024-01-15T10:00:03Z call failed at the start\n"
             "\tat Handler.java:12\n"
             "2024-01-15T10:00:05Z api three\n");
  write_file(dir.path / "db.log",
             "{\"ts\":1705312800,\"msg\":\"db zero\"}\n"
             "{\"ts\":1705312802,\"msg\":\"db two\"}\n"
             "{\"ts\":1705312804,\"msg\":\"db four\"}\n");
  // The default "Errors" search wants white space around the word, in the
  // text the table shows (a stream's line is matched the same way).
  const SavedSearch saved = default_config().saved_searches.front();
  auto errors = std::make_shared<Search>(saved.query, random_uuid_v4(),
                                         SearchStyle{saved.name, saved.color, saved.icon});
  auto stream = open({dir.path / "api.log", dir.path / "db.log"}, {errors});
  ASSERT_TRUE(stored(stream));
  EXPECT_EQ(contents(stream),
            (std::vector<std::string>{R"({"ts":1705312800,"msg":"db zero"})", "api one",
                                      R"({"ts":1705312802,"msg":"db two"})",
                                      "call failed at the start", "\tat Handler.java:12",
                                      R"({"ts":1705312804,"msg":"db four"})", "api three"}));
  auto lines = stream.log_data->read();
  EXPECT_EQ((*lines)[0]->pod(), "db.log");
  EXPECT_EQ((*lines)[1]->pod(), "api.log");
  EXPECT_EQ((*lines)[1]->container(), "");
  // The stack trace line takes the time of the line before it, not a timestamp.
  EXPECT_FALSE((*lines)[4]->timestamp());
  EXPECT_EQ((*lines)[4]->time_nanos(), (*lines)[3]->time_nanos());
  ASSERT_TRUE((*lines)[3]->has_matches());
  EXPECT_FALSE((*lines)[1]->has_matches());
  const std::int64_t minute = *(*lines)[3]->minute_key();
  auto svc = stream.search_svc->read();
  EXPECT_EQ(svc->matches.at(errors->id).size(), 1u);
  // The timeline's counts: one minute, one match in it.
  EXPECT_EQ(svc->minutes, (std::set<std::int64_t>{minute}));
  EXPECT_EQ(svc->histograms.at(errors->id).at(minute), 1u);

  const auto files = stream.status->snapshot();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].format->kind, LineFormat::Kubectl);
  EXPECT_EQ(files[1].format->kind, LineFormat::Json);
  EXPECT_EQ(files[0].state, FileLoad::State::Following);
  EXPECT_GT(repaints.load(), 0);
}

// Files read in blocks of a line or two, split on other threads and merged:
// the same lines in the same order as reading them one by one would give.
// Lines without a time take the one of their file's line before, also across
// a block's start; a file's first lines without one come first.
TEST_F(FileStreamTest, FilesSplitInManyBlocksMergeAsTheirLinesDo) {
  struct Expected {
    bool has_time;
    std::int64_t time;
    std::size_t file;
    std::string content;
    bool own_time;
  };
  std::vector<Expected> expected;
  std::string kubectl = "no time yet\n";
  expected.push_back({false, 0, 0, "no time yet", false});
  std::string json;
  std::vector<std::string> archive;
  std::size_t invalid = 0;
  const std::int64_t base = 1705312800LL * 1'000'000'000;
  // Past the first 64 KiB, which are read at once to recognise the format.
  for (int i = 0; i < 3000; ++i) {
    const std::int64_t t = base + std::int64_t{i} * 3'000'000;
    const std::string stamp =
        fmt::format("2024-01-15T10:00:{:02}.{:03}Z", i * 3 / 1000, i * 3 % 1000);
    std::string body = fmt::format("a{} {}", i, i % 7 == 0 ? "error here" : "fine");
    std::string stored = body;
    if (i % 50 == 25) {
      body += " \xff";
      stored += " \xef\xbf\xbd";
      ++invalid;
    }
    kubectl += stamp + " " + body + "\n";
    expected.push_back({true, t, 0, stored, true});
    if (i % 5 == 0) {
      for (int k = 0; k < 2; ++k) {
        kubectl += fmt::format("\tat Frame{}.java:{}\r\n", k, i);
        expected.push_back({true, t, 0, fmt::format("\tat Frame{}.java:{}", k, i), false});
      }
    }
    const std::string j = fmt::format(R"({{"ts":{},"msg":"b{}"}})", (t + 1'000'000) / 1'000'000, i);
    json += j + "\n";
    expected.push_back({true, t + 1'000'000, 1, j, true});
    archive.push_back(fmt::format("2024-01-15T10:00:{:02}.{:03}Z c{} error\n", (i * 3 + 2) / 1000,
                                  (i * 3 + 2) % 1000, i));
    expected.push_back({true, t + 2'000'000, 2, fmt::format("c{} error", i), true});
  }
  // The last line has no line end.
  json.pop_back();
  write_file(dir.path / "a.log", kubectl);
  write_file(dir.path / "b.log", json);
  write_gzip(dir.path / "c.log.gz", archive);
  std::stable_sort(expected.begin(), expected.end(), [](const Expected& x, const Expected& y) {
    if (x.has_time != y.has_time) return !x.has_time;
    if (x.time != y.time) return x.time < y.time;
    return x.file < y.file;
  });
  options.reader.chunk_bytes = 48;
  auto errors = make_search("error", "errors", Rgba{}, kSearchIcon, random_uuid_v4());
  ASSERT_TRUE(errors);
  auto stream = open({dir.path / "a.log", dir.path / "b.log", dir.path / "c.log.gz"}, {*errors});
  ASSERT_TRUE(stored(stream));
  auto lines = stream.log_data->read();
  ASSERT_EQ(lines->size(), expected.size());
  std::size_t matched = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const LogData& line = *(*lines)[i];
    const Expected& e = expected[i];
    ASSERT_EQ(line.content(), e.content) << i;
    EXPECT_EQ(line.time_nanos().has_value(), e.has_time) << i;
    if (e.has_time) {
      EXPECT_EQ(*line.time_nanos(), e.time) << i;
    }
    EXPECT_EQ(line.timestamp().has_value(), e.own_time) << i;
    const bool error = e.content.find("error") != std::string::npos;
    EXPECT_EQ(line.has_matches(), error) << i;
    matched += error ? 1 : 0;
  }
  EXPECT_EQ(stream.search_svc->read()->matches.at((*errors)->id).size(), matched);
  const auto files = stream.status->snapshot();
  ASSERT_EQ(files[0].notes.size(), 1u);
  EXPECT_EQ(files[0].notes[0],
            fmt::format("{} lines with invalid UTF-8, shown with \u00ab\ufffd\u00bb", invalid));
  EXPECT_EQ(files[0].lines + files[1].lines + files[2].lines, expected.size());
}

// Lines split while the searches change (one added, one removed, before the
// collector has stored them) are marked as the searches are when they are
// stored: the matches found by the splitting threads count only when they
// were found with the same searches.
TEST_F(FileStreamTest, SearchesChangedWhileAFileIsReadMarkEveryLineAsTheyAre) {
  std::string text;
  constexpr int kLines = 20000;
  for (int i = 0; i < kLines; ++i)
    text += fmt::format("2024-01-15T10:{:02}:{:02}Z line {} {}\n", i / 3600 % 60, i / 60 % 60, i,
                        i % 3 == 0 ? "old" : "new");
  write_file(dir.path / "f.log", text);
  options.reader.chunk_bytes = 4096;
  options.queued_messages = 1;
  auto removed = make_search("old", "old", Rgba{}, kSearchIcon, random_uuid_v4());
  auto added = make_search("new", "new", Rgba{}, kSearchIcon, random_uuid_v4());
  ASSERT_TRUE(removed && added);
  // The collector waits (both workers of the runtime are held) while the
  // file is read and split ahead.
  std::promise<void> release;
  ASSERT_TRUE(hold_workers(release));
  auto stream = open({dir.path / "f.log"}, {*removed});
  // A message is queued, and the reader waits with the next blocks split.
  ASSERT_TRUE(wait_until([&] { return stream.channel->size() > 0; }));
  std::this_thread::sleep_for(50ms);
  {
    auto svc = stream.search_svc->write();
    svc->remove_search(**removed);
    ASSERT_TRUE(svc->add_search(*added));
  }
  release.set_value();
  ASSERT_TRUE(stored(stream));
  ASSERT_TRUE(wait_until([&] {
    auto svc = stream.search_svc->read();
    return svc->searches.size() == 1 && svc->searches[0]->id == (*added)->id;
  }));
  auto lines = stream.log_data->read();
  ASSERT_EQ(lines->size(), static_cast<std::size_t>(kLines));
  std::size_t news = 0;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const auto searches = (*lines)[i]->matches();
    const bool is_new = (*lines)[i]->content().ends_with("new");
    ASSERT_EQ(searches.size(), is_new ? 1u : 0u) << i;
    if (is_new) {
      EXPECT_EQ(searches[0]->id, (*added)->id);
    }
    news += is_new ? 1 : 0;
  }
  EXPECT_EQ(stream.search_svc->read()->matches.at((*added)->id).size(), news);
}

// Many small messages through a queue of one: back-pressure loses nothing,
// and the store is complete when the first reading says it is stored.
TEST_F(FileStreamTest, EveryLineIsStoredWhenTheFirstReadingIsReported) {
  options.lines_per_message = 7;
  options.queued_messages = 1;
  options.reader.chunk_bytes = 100;
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += fmt::format("2024-01-15T10:{:02}:{:02}Z line {}\n", i / 3600 % 60, i / 60 % 60, i);
  write_file(dir.path / "many.log", text);
  auto stream = open({dir.path / "many.log"});
  ASSERT_TRUE(stored(stream));
  const auto lines = contents(stream);
  ASSERT_EQ(lines.size(), 20000u);
  for (int i = 0; i < 20000; i += 997)
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], fmt::format("line {}", i));
  EXPECT_EQ(stream.status->snapshot()[0].bytes_done, text.size());
}

// A big read keeps its lines where they were read: the store holds their
// places, not copies; lines the reader had to change are copied as they are.
TEST_F(FileStreamTest, BigReadsKeepTheirLinesInPlaceAndCopyOnlyChangedOnes) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 6000; ++i) {
    std::string body = fmt::format("line {} {}", i, std::string(90, 'x'));
    if (i == 2500) body += "\xff";
    text += fmt::format("2024-01-15T{}:{:02}:{:02}Z {}{}\n", 10 + i / 3600, i / 60 % 60, i % 60,
                        body, i == 4000 ? "\r" : "");
    expected.push_back(i == 2500 ? body.substr(0, body.size() - 1) + "\ufffd" : body);
  }
  write_file(dir.path / "big.log", text);
  auto stream = open({dir.path / "big.log"});
  ASSERT_TRUE(stored(stream));
  EXPECT_EQ(contents(stream), expected);
  // About 24 bytes a line in the arena; copies would be over 120.
  const std::size_t used = stream.log_data->read()->arena()->used_bytes();
  EXPECT_LT(used, 6000u * 40u);
  EXPECT_GT(used, 6000u * 20u);
}

// A line being written when the file is opened (a logger flushes in blocks,
// so a live log mostly ends mid-line) waits for its end and is then one line
// with its time. Once nothing writes to the file, its unended last line is a
// line at once.
TEST_F(FileStreamTest, ALineUnendedAtOpeningWaitsForItsEndWhileTheFileIsWritten) {
  const auto path = dir.path / "live.log";
  std::ofstream writer(path, std::ios::binary);
  writer << "2024-01-15T10:00:00Z first\n2024-01-15T10:00:01Z sec";
  writer.flush();
  auto stream = open({path});
  ASSERT_TRUE(stored(stream));
  EXPECT_EQ(contents(stream), (std::vector<std::string>{"first"}));
  writer << "ond\n2024-01-15T10:00:02Z thi";
  writer.flush();
  ASSERT_TRUE(wait_until([&] { return size(stream) == 2; }));
  {
    auto lines = stream.log_data->read();
    EXPECT_EQ((*lines)[1]->content(), "second");
    EXPECT_TRUE((*lines)[1]->timestamp());
  }
  writer << "rd";
  writer.close();
  auto closed = open({path});
  ASSERT_TRUE(stored(closed));
  EXPECT_EQ(contents(closed), (std::vector<std::string>{"first", "second", "third"}));
}

// A name is followed through its absence, as tail -F follows it: a file
// missing at opening is read once it appears; a followed file removed, or
// made a directory, is told in the tab until a file has the name again.
TEST_F(FileStreamTest, AFileNameIsFollowedThroughItsAbsenceAndTheTabSaysWhatItIs) {
  const auto path = dir.path / "app.log";
  auto stream = open({path});
  ASSERT_TRUE(stored(stream));
  const auto file = [&] { return stream.status->snapshot()[0]; };
  const auto noted = [&](const std::string& note) {
    const auto notes = file().notes;
    return std::find(notes.begin(), notes.end(), note) != notes.end();
  };
  EXPECT_EQ(file().state, FileLoad::State::Failed);
  EXPECT_TRUE(file().waiting);

  write_file(path, "2024-01-15T10:00:00Z first\n");
  ASSERT_TRUE(wait_until([&] { return size(stream) == 1; }));
  EXPECT_EQ(file().state, FileLoad::State::Following);
  EXPECT_FALSE(file().waiting);
  EXPECT_TRUE(noted("appeared; reading it"));

  std::filesystem::remove(path);
  ASSERT_TRUE(wait_until([&] {
    return file().condition == "app.log was removed; waiting for it to come back";
  })) << file().condition;
  std::filesystem::create_directory(path);
  ASSERT_TRUE(wait_until([&] {
    return file().condition == "app.log is now a directory; waiting for the file to come back";
  })) << file().condition;
  EXPECT_FALSE(file().condition_is_error);

  std::filesystem::remove(path);
  write_file(path, "2024-01-15T10:00:01Z back\n");
  ASSERT_TRUE(wait_until([&] { return size(stream) == 2; }));
  EXPECT_EQ(contents(stream).back(), "back");
  EXPECT_EQ(file().condition, "");
  EXPECT_TRUE(noted("came back; reading it from its start"));
}

// The memory limit counts what a line costs, its record and place in the
// store besides its text: a gzip of 2-byte lines (its text 500 times its
// size) stops at the limit, not at many times it, and the tab says so.
TEST_F(FileStreamTest, ReadingStopsAtTheTabsMemoryLimitCountingWhatLinesCost) {
  std::string text;
  for (int i = 0; i < 2'000'000; ++i) text += "a\n";
  write_gzip(dir.path / "short.log.gz", {text});
  constexpr std::uint64_t kLimit = 1 << 20;
  options.max_total_bytes = kLimit;
  options.reader.chunk_bytes = 64 * 1024;
  auto stream = open({dir.path / "short.log.gz"});
  ASSERT_TRUE(stored(stream));
  const FileLoad file = stream.status->snapshot()[0];
  EXPECT_EQ(file.condition,
            "Reading short.log.gz stopped at the tab's memory limit (1.0 MB): later lines are "
            "not shown");
  EXPECT_TRUE(file.condition_is_error);
  auto lines = stream.log_data->read();
  EXPECT_EQ(file.lines, lines->size());
  const LineArena& arena = *lines->arena();
  const std::uint64_t cost =
      arena.used_bytes() + arena.kept_bytes() + lines->size() * sizeof(LineRef);
  EXPECT_LE(cost, kLimit);
  // It stops at the limit, not well before it.
  EXPECT_GT(cost, kLimit * 8 / 10);
}

// The view trusts the report to mean every line is in the store: while the
// collector cannot run (both workers of the runtime are held here), the file
// is read and sent, and the report must not come.
TEST_F(FileStreamTest, TheFirstReadingIsReportedOnlyOnceItsLinesAreStored) {
  write_file(dir.path / "small.log", "2024-01-15T10:00:00Z a\n2024-01-15T10:00:01Z b\n");
  std::promise<void> release;
  ASSERT_TRUE(hold_workers(release));
  auto stream = open({dir.path / "small.log"});
  ASSERT_TRUE(
      wait_until([&] { return stream.status->snapshot()[0].state == FileLoad::State::Following; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stream.status->first_read_stored());
  EXPECT_EQ(size(stream), 0u);
  release.set_value();
  ASSERT_TRUE(stored(stream));
  EXPECT_EQ(size(stream), 2u);
}

TEST_F(FileStreamTest, FollowsAppendTruncationAndRotationAsTailDashF) {
  const auto path = dir.path / "app.log";
  write_file(path, "2024-01-15T10:00:00Z first\n");
  auto stream = open({path});
  ASSERT_TRUE(stored(stream));
  ASSERT_EQ(size(stream), 1u);

  // A line written in two pieces is stored once, whole.
  append_file(path, "2024-01-15T10:00:01Z sec");
  std::this_thread::sleep_for(150ms);
  append_file(path, "ond\n");
  ASSERT_TRUE(wait_until([&] { return size(stream) == 2; })) << size(stream);

  // Truncated (copytruncate): read again from the start.
  write_file(path, "2024-01-15T10:00:02Z after truncation\n");
  ASSERT_TRUE(wait_until([&] { return size(stream) == 3; })) << size(stream);

  // Rotated: what the old file got before the move is read, then the new file.
  append_file(path, "2024-01-15T10:00:03Z last of the old file\n");
  ASSERT_TRUE(wait_until([&] { return size(stream) == 4; })) << size(stream);
  std::filesystem::rename(path, dir.path / "app.log.1");
  append_file(dir.path / "app.log.1", "2024-01-15T10:00:04Z written after the move\n");
  write_file(path, "2024-01-15T10:00:05Z new file\n");
  ASSERT_TRUE(wait_until([&] {
    return size(stream) >= 5 && contents(stream).back() == "new file";
  })) << fmt::format("{}", fmt::join(contents(stream), " | "));
  append_file(path, "2024-01-15T10:00:06Z new file grows\n");
  ASSERT_TRUE(wait_until([&] { return contents(stream).back() == "new file grows"; }));
  const auto lines = contents(stream);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "second"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "after truncation"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "new file"), 1);

  // Removed: the lines stay; a file made again under the name is read.
  std::filesystem::remove(path);
  std::filesystem::remove(dir.path / "app.log.1");
  std::this_thread::sleep_for(150ms);
  write_file(path, "2024-01-15T10:00:07Z back again\n");
  ASSERT_TRUE(wait_until([&] { return contents(stream).back() == "back again"; }));
}

TEST_F(FileStreamTest, ProblemsAreToldPerFileAndTheOtherFilesStillOpen) {
  std::filesystem::create_directory(dir.path / "folder");
  write_file(dir.path / "good.log", "2024-01-15T10:00:00Z good\n");
  write_file(dir.path / "image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  write_file(dir.path / "empty.log", "");
  write_file(dir.path / "latin1.log", "caf\xe9 au lait\n");
  write_gzip(dir.path / "old.log.gz", {"2024-01-15T09:00:00Z from the archive\n"});
  auto stream = open({dir.path / "folder", dir.path / "missing.log", dir.path / "image.png",
                      dir.path / "empty.log", dir.path / "latin1.log", dir.path / "good.log",
                      dir.path / "old.log.gz"});
  ASSERT_TRUE(stored(stream));
  EXPECT_EQ(contents(stream),
            (std::vector<std::string>{"caf\xef\xbf\xbd au lait", "from the archive", "good"}));
  const auto files = stream.status->snapshot();
  ASSERT_EQ(files.size(), 7u);
  using State = FileLoad::State;
  EXPECT_EQ(files[0].state, State::Failed);
  EXPECT_EQ(files[0].problem, "is a directory");
  EXPECT_EQ(files[1].state, State::Failed);
  EXPECT_EQ(files[1].problem, "No such file or directory");
  EXPECT_EQ(files[2].state, State::Failed);
  EXPECT_EQ(files[2].problem, "binary file (NUL bytes in its first 64 KiB)");
  EXPECT_EQ(files[3].state, State::Following);
  EXPECT_EQ(files[3].notes, (std::vector<std::string>{"the file is empty"}));
  ASSERT_EQ(files[4].notes.size(), 1u);
  EXPECT_EQ(files[4].notes[0], "1 line with invalid UTF-8, shown with \u00ab\ufffd\u00bb");
  EXPECT_EQ(files[5].state, State::Following);
  EXPECT_TRUE(files[5].notes.empty());
  // A compressed file is read once.
  EXPECT_EQ(files[6].state, State::Done);

  // An empty file that grows is followed like any other.
  append_file(dir.path / "empty.log", "2024-01-15T11:00:00Z no longer empty\n");
  ASSERT_TRUE(wait_until([&] { return contents(stream).back() == "no longer empty"; }));
}

TEST_F(FileStreamTest, DroppingTheHandleStopsReadingAndEndsTheCollector) {
  options.lines_per_message = 10;
  options.queued_messages = 1;
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += fmt::format("line {}\n", i);
  write_file(dir.path / "big.log", text);
  std::shared_ptr<const WorkerChannel> channel;
  std::shared_ptr<LogStore> store;
  {
    auto stream = open({dir.path / "big.log"});
    channel = stream.channel;
    store = stream.log_data;
    ASSERT_TRUE(wait_until([&] { return store->read()->size() > 0; }));
  }
  ASSERT_TRUE(wait_until([&] { return channel->closed(); }));
  const std::size_t after_stop = store->read()->size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(store->read()->size(), after_stop);
  EXPECT_LT(after_stop, 1000000u);
}

TEST(FileSourceNames, FileNamesUnlessTwoShareOne) {
  EXPECT_EQ(file_source_names({"/var/log/a.log", "/tmp/b.log"}),
            (std::vector<std::string>{"a.log", "b.log"}));
  EXPECT_EQ(file_source_names({"/node1/kubelet.log", "/node2/kubelet.log", "c.log"}),
            (std::vector<std::string>{"/node1/kubelet.log", "/node2/kubelet.log", "c.log"}));
  EXPECT_EQ(format_bytes(1'234'567'890), "1.2 GB");
  EXPECT_EQ(format_bytes(999), "999 B");
}

}  // namespace
}  // namespace tarnwick
