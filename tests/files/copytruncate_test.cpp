// A file at rest cut by logrotate's copytruncate and written again by its
// service: the lines read before the cut keep their text everywhere the user
// meets them, in the table, in a copy and in a save.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/file_stream.h"
#include "files/saved_file.h"
#include "files_test_util.h"
#include "platform/runtime.h"
#include "support/eventually.h"
#include "tab_model/line_selection.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::append_file;
using testing::eventually;
using testing::TempDir;
using testing::write_file;

std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CopyTruncate, LinesReadBeforeTheCutKeepTheirTextInTheStoreCopiesAndSaves) {
  TempDir dir;
  const auto path = dir.path / "app.log";
  // Big and unchanged for an hour: read as a file at rest is.
  constexpr int kLines = 20000;
  std::string before;
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; ++i) {
    expected.push_back(fmt::format("request {} handled in {} ms", i, i % 97));
    before += fmt::format("2024-01-15T10:{:02}:{:02}.{:03}Z {}\n", i / 60000, i / 1000 % 60,
                          i % 1000, expected.back());
  }
  write_file(path, before);
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 1h);

  Runtime runtime(Runtime::Options{2, 8});
  FileStreamRequest request;
  request.paths = {path};
  request.options.poll_interval = 50ms;
  auto stream = start_file_stream(runtime, std::move(request));
  ASSERT_TRUE(eventually([&] { return stream.status->first_read_stored(); }, 20s));
  ASSERT_EQ(stream.log_data->read()->size(), static_cast<std::size_t>(kLines));

  // copytruncate: a copy for the archive, then the file cut to nothing; the
  // service writes on, over where the old lines were.
  std::filesystem::copy_file(path, dir.path / "app.log.1");
  std::filesystem::resize_file(path, 0);
  const auto notes = [&] { return stream.status->snapshot()[0].notes; };
  const auto cut_told = [&] {
    for (const std::string& note : notes())
      if (note.starts_with("cut shorter while open")) return true;
    return false;
  };
  ASSERT_TRUE(eventually(cut_told, 20s));
  std::string after;
  for (int i = 0; i < kLines; ++i) {
    expected.push_back(fmt::format("written after the cut, line {}", i));
    after += fmt::format("2024-01-15T11:{:02}:{:02}.{:03}Z {}\n", i / 60000, i / 1000 % 60,
                         i % 1000, expected.back());
  }
  append_file(path, after);
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == 2u * kLines; }, 20s));

  const LogLines lines = *stream.log_data->read();
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i]->content(), expected[i]) << i;
  LineSelection selection;
  selection.select_all(lines, nullptr);
  std::size_t copied = 0;
  EXPECT_EQ(selection.copy_text(lines, nullptr, CopyColumns{}, TimeZoneChoice::Utc, copied),
            text_of(expected));
  EXPECT_EQ(copied, expected.size());
  ASSERT_TRUE(write_log_file(dir.path / "saved.log", lines, SaveColumns{}, SaveFileOptions{}));
  EXPECT_EQ(read_whole(dir.path / "saved.log"), text_of(expected));
  // What the tab says of the cut is true: nothing went blank.
  for (const std::string& note : notes()) EXPECT_EQ(note.find("blank"), std::string::npos) << note;
}

}  // namespace
}  // namespace tarnwick
