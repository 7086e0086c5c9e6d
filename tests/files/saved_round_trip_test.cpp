// A tab saved by the save panel and opened again gives the same lines: every
// column set the save offers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "files/file_stream.h"
#include "files/saved_file.h"
#include "files_test_util.h"
#include "platform/runtime.h"
#include "support/eventually.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// One line as the tab holds it before the save. The time and has_timestamp are separate because a
// continuation line has a time that places it among the others but is saved without a timestamp.
// The source is a borrowed pointer that intern_log_source handed out.
struct Original {
  std::optional<std::int64_t> time;
  bool has_timestamp;
  const LogSource* source;
  std::string content;
};

// Two pods and three containers; fractions of every length the save writes;
// a continuation line without its own time; tabs inside the text; an empty text.
std::vector<Original> originals() {
  const LogSource* web = intern_log_source("web-7d4b9c-xk2p", "app");
  const LogSource* side = intern_log_source("web-7d4b9c-xk2p", "istio-proxy");
  const LogSource* db = intern_log_source("db-0", "postgres");
  const std::int64_t t = 1'705'312'800'000'000'000;  // 2024-01-15 10:00:00 UTC
  // The list is not in time order: the fourth entry, at t + 2,000 ns, belongs before the second,
  // at t + 1,000,000 ns, so the store has to move it. The second and third share one time and must
  // keep their order, or the continuation would be parted from the line it continues.
  return {
      {t, true, web, "GET /api 200\tin 12 ms"},
      {t + 1'000'000, true, side, "[2024-01-15T10:00:00.001Z] \"GET /api\" 200"},
      {t + 1'000'000, false, side, "  continued without a time of its own"},
      {t + 2'000, true, db, "LOG:  checkpoint starting"},
      {t + 1'000'000'003, true, web, ""},
      {t + 2'000'000'000, true, db, "ERROR:  duplicate key\tdetail"},
  };
}

class SavedRoundTrip : public ::testing::TestWithParam<SaveColumns> {};

TEST_P(SavedRoundTrip, OpeningASavedTabGivesItsLinesBack) {
  const SaveColumns columns = GetParam();
  // The store as the tab held it: time order, equal keys in arrival order.
  LogStore store;
  for (const Original& o : originals()) {
    LogData::Fields f;
    f.time_nanos = o.time;
    f.has_timestamp = o.has_timestamp;
    f.source = o.source;
    f.content = o.content;
    insert_log_data(store, f);
  }
  // This is the store's order, which is also the order in the file, so the comparison below uses
  // these lines and not originals().
  const LogLines saved = *store.read();

  testing::TempDir dir;
  const auto path = dir.path / "saved.log";
  ASSERT_TRUE(write_log_file(path, saved, columns, SaveFileOptions{}));

  // Declared outside the block below, so that the runtime outlives the stream that works on it.
  Runtime runtime(Runtime::Options{2, 4});
  LogLines read;
  std::vector<FileLoad> files;
  {
    // The stream lives in this block only; the lines and the load status are copied out before it
    // ends.
    FileStreamRequest request;
    request.paths = {path};
    auto stream = start_file_stream(runtime, std::move(request));
    // The file is read in the background. Before the first read is stored, the store could be
    // empty or hold only part of the lines.
    ASSERT_TRUE(testing::eventually([&] { return stream.status->first_read_stored(); }));
    read = *stream.log_data->read();
    files = stream.status->snapshot();
  }
  ASSERT_TRUE(files[0].format);
  // Without any column the file holds bare contents and nothing marks it as a save, so it must be
  // recognised as Plain, although one content starts with a bracketed time.
  const bool any = columns.timestamp || columns.pod || columns.container;
  EXPECT_EQ(files[0].format->kind, any ? LineFormat::Saved : LineFormat::Plain);
  if (any) {
    EXPECT_EQ(files[0].format->columns,
              (SavedColumns{columns.timestamp, columns.pod, columns.container}));
  }
  // Both lists are indexed together below, so a difference in length has to end the test here.
  ASSERT_EQ(read.size(), saved.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const LogData& before = *saved[i];
    const LogData& after = *read[i];
    SCOPED_TRACE(fmt::format("line {}: {}", i, before.content()));
    EXPECT_EQ(after.content(), before.content());
    // Without a pod column the file's name stands in for the pod; without a container column the
    // container is empty.
    EXPECT_EQ(after.pod(), columns.pod ? before.pod() : "saved.log");
    EXPECT_EQ(after.container(), columns.container ? before.container() : "");
    if (columns.timestamp) {
      EXPECT_EQ(after.timestamp(), before.timestamp());
      // The continuation line has no timestamp in the file, yet it must come back with t + 1 ms,
      // the time of the line before it.
      EXPECT_EQ(after.time_nanos(), before.time_nanos());
    } else {
      // Nothing in the file says when: file order.
      EXPECT_FALSE(after.time_nanos());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryColumnSet, SavedRoundTrip,
    ::testing::Values(SaveColumns{false, false, false}, SaveColumns{true, false, false},
                      SaveColumns{false, true, false}, SaveColumns{false, false, true},
                      SaveColumns{true, true, false}, SaveColumns{true, false, true},
                      SaveColumns{false, true, true}, SaveColumns{true, true, true}),
    [](const ::testing::TestParamInfo<SaveColumns>& info) {
      const SaveColumns& c = info.param;
      std::string name;
      if (c.timestamp) name += "timestamp";
      if (c.pod) name += "pod";
      if (c.container) name += "container";
      // GoogleTest refuses empty and repeated parameter names, so the set without columns needs a
      // name of its own. The others differ by the flags they join: timestamp and container give
      // "timestampcontainer".
      return name.empty() ? std::string("content_only") : name;
    });

}  // namespace
}  // namespace tarnwick
