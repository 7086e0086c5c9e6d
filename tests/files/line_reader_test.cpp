#include "files/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files_test_util.h"

namespace tarnwick {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_gzip;

std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> out;
  while (auto line = reader.next(true)) out.emplace_back(*line);
  return out;
}

struct ReadCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> lines;
  std::size_t invalid_utf8 = 0;
};

enum class Stored { Plain, Gzip };

class LineReading : public ::testing::TestWithParam<std::tuple<ReadCase, std::size_t, Stored>> {};

// Every case read in pieces of several sizes, plain and compressed, gives the
// same lines: a piece boundary anywhere (inside "\r\n",
// inside a UTF-8 sequence) changes nothing.
TEST_P(LineReading, GivesTheSameLinesWhateverThePieceSize) {
  const auto& [c, chunk, stored] = GetParam();
  TempDir dir;
  const auto path = dir.path / "f.log";
  if (stored == Stored::Gzip)
    write_gzip(path, {c.bytes});
  else
    write_file(path, c.bytes);
  LineReaderOptions options;
  options.chunk_bytes = chunk;
  options.max_line_bytes = 64;
  auto reader = LineReader::open(path, options);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ((*reader)->compressed(), stored == Stored::Gzip);
  EXPECT_EQ(read_all(**reader), c.lines);
  EXPECT_EQ((*reader)->invalid_utf8_lines(), c.invalid_utf8);
  EXPECT_FALSE((*reader)->error());

  // In blocks split apart from the reader, as the reading threads do: the
  // same lines, and the invalid ones counted where they are split.
  auto blocks = LineReader::open(path, options);
  ASSERT_TRUE(blocks) << blocks.error().message;
  std::vector<std::string> lines;
  std::size_t invalid = 0;
  while (auto block = (*blocks)->next_block(true)) {
    ASSERT_FALSE(block->text.empty() && !block->one_line);
    std::deque<std::string> changed;
    BlockLines split(*block, options.max_line_bytes, changed);
    for (std::string_view line; split.next(line);) lines.emplace_back(line);
    invalid += split.invalid_utf8_lines();
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(invalid + (*blocks)->invalid_utf8_lines(), c.invalid_utf8);
}

const std::string kLong(100, 'x');

// An invalid byte at every place of lines up to 40 bytes long, each line
// followed by a short valid one: whether a line is all ASCII is told apart
// from the bytes of the lines next to it, in one 16-byte look or across two.
ReadCase invalid_byte_everywhere() {
  ReadCase c{"invalid_byte_everywhere", "", {}, 0};
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string line(length, 'a');
      line[at] = '\xff';
      c.bytes += line + "\n";
      c.lines.push_back(line.replace(at, 1, "\xef\xbf\xbd"));
      ++c.invalid_utf8;
      const std::string valid((length + at) % 5, 'b');
      c.bytes += valid + "\n";
      c.lines.push_back(valid);
    }
  }
  return c;
}

std::string stored_name(Stored stored) {
  switch (stored) {
    case Stored::Plain:
      return "_plain";
    case Stored::Gzip:
      return "_gzip";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(
    Files, LineReading,
    ::testing::Combine(
        ::testing::Values(ReadCase{"lf", "one\ntwo\n\nfour\n", {"one", "two", "", "four"}},
                          ReadCase{"crlf", "one\r\ntwo\r\n\r\n", {"one", "two", ""}},
                          ReadCase{"last_line_without_newline", "one\ntwo", {"one", "two"}},
                          ReadCase{"lone_cr_stays", "a\rb\n", {"a\rb"}},
                          // An unended "\r" is an empty last line.
                          ReadCase{"unended_cr", "a\n\r", {"a", ""}},
                          // Invalid bytes become U+FFFD, valid multi-byte text stays.
                          ReadCase{"invalid_utf8",
                                   "ok \xc3\xa9\nbad \xff here\ncut \xe2\x82\n",
                                   {"ok \xc3\xa9", "bad \xef\xbf\xbd here", "cut \xef\xbf\xbd"},
                                   2},
                          // Over the bound (64 here) a line keeps its first part and says how
                          // much was dropped; the next line is whole.
                          ReadCase{"long_line",
                                   kLong + "\nafter\n" + kLong,
                                   {std::string(64, 'x') + line_cut_marker(36), "after",
                                    std::string(64, 'x') + line_cut_marker(36)}},
                          invalid_byte_everywhere(), ReadCase{"empty", "", {}}),
        ::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{4} << 20),
        ::testing::Values(Stored::Plain, Stored::Gzip)),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_chunk" + std::to_string(std::get<1>(info.param)) +
             stored_name(std::get<2>(info.param));
    });

TEST(LineReader, ConcatenatedGzipMembersReadAsOneText) {
  TempDir dir;
  const auto path = dir.path / "rotated.log.gz";
  write_gzip(path, {"first\nsec", "ond\nthird\n"});
  auto reader = LineReader::open(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(**reader), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE((*reader)->error());
}

TEST(LineReader, CorruptCompressedDataKeepsTheLinesBeforeAndSaysWhy) {
  TempDir dir;
  const auto good = dir.path / "good.gz";
  write_gzip(good, {std::string("kept\n") + std::string(70000, 'a') + "\n"});
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Cut the member short: the data ends early.
  write_file(dir.path / "short.gz", bytes.substr(0, bytes.size() / 2));
  auto reader = LineReader::open(dir.path / "short.gz");
  ASSERT_TRUE(reader);
  const auto lines = read_all(**reader);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "kept");
  ASSERT_TRUE((*reader)->error());
  EXPECT_EQ(*(*reader)->error(), "the compressed data ends early");
}

TEST(LineReader, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "sub");
  ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
  write_file(dir.path / "plain", "x\n");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  for (const Case& c : {Case{dir.path / "sub", "is a directory"},
                        Case{dir.path / "missing.log", "No such file or directory"},
                        Case{dir.path / "plain" / "below", "Not a directory"},
                        // A named pipe must not hold the open up.
                        Case{dir.path / "pipe", "is not a regular file"}}) {
    auto reader = LineReader::open(c.path);
    ASSERT_FALSE(reader) << c.path;
    EXPECT_EQ(reader.error().message, c.error) << c.path;
  }
}

TEST(LineReader, WaitsForTheLineEndOfAGrowingLineAndRestartsAfterTruncation) {
  TempDir dir;
  const auto path = dir.path / "grow.log";
  write_file(path, "one\ntw");
  auto opened = LineReader::open(path);
  ASSERT_TRUE(opened);
  LineReader& reader = **opened;
  EXPECT_EQ(reader.next(false), "one");
  // Following: the open line waits for its end.
  EXPECT_EQ(reader.next(false), std::nullopt);
  {
    std::ofstream out(path, std::ios::app);
    out << "o\nthree\n";
  }
  EXPECT_EQ(reader.next(false), "two");
  EXPECT_EQ(reader.next(false), "three");
  EXPECT_EQ(reader.next(false), std::nullopt);
  EXPECT_EQ(reader.file_offset(), 14u);
  write_file(path, "new\n");
  reader.restart();
  EXPECT_EQ(reader.next(false), "new");
  EXPECT_EQ(reader.file_offset(), 4u);
}

// Holes of a sparse file (a file extended with ftruncate, written past its
// end) are skipped, not read as zeros; a hole ends the line before it. Read
// line by line and in blocks, in tiny pieces and whole.
TEST(LineReader, SkipsTheHolesOfASparseFile) {
  constexpr off_t kHole = off_t{16} << 20;
  struct Piece {
    off_t at;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    off_t size;  // made this long at the end, when longer
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"hole_between_lines", {{0, "a\nb\n"}, {kHole, "c\nd\n"}}, 0, {"a", "b", "c", "d"}},
      {"hole_after_half_a_line", {{0, "a\nhalf"}, {kHole, "rest\n"}}, 0, {"a", "half", "rest"}},
      {"hole_first", {{kHole, "a\nb\n"}}, 0, {"a", "b"}},
      {"hole_last", {{0, "a\nb\n"}}, kHole, {"a", "b"}},
      {"unended_line_then_hole_last", {{0, "a\nhalf"}}, kHole, {"a", "half"}},
      {"data_inside_a_block_after_a_hole", {{0, "a\n"}, {kHole + 100, "b\n"}}, 0, {"a", "b"}},
      {"two_holes", {{0, "a\n"}, {kHole, "b\n"}, {2 * kHole, "c"}}, 3 * kHole, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{3}, std::size_t{4} << 20}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(chunk));
      TempDir dir;
      const auto path = dir.path / "sparse.log";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      for (const Piece& p : c.pieces) {
        ASSERT_EQ(::pwrite(fd, p.text.data(), p.text.size(), p.at),
                  static_cast<ssize_t>(p.text.size()));
      }
      if (c.size > 0) {
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
      }
      ::close(fd);
      LineReaderOptions options;
      options.chunk_bytes = chunk;
      auto lines = LineReader::open(path, options);
      ASSERT_TRUE(lines);
      EXPECT_EQ(read_all(**lines), c.lines);
      auto blocks = LineReader::open(path, options);
      ASSERT_TRUE(blocks);
      std::vector<std::string> split;
      while (auto block = (*blocks)->next_block(true)) {
        std::deque<std::string> changed;
        BlockLines parts(*block, options.max_line_bytes, changed);
        for (std::string_view line; parts.next(line);) split.emplace_back(line);
      }
      EXPECT_EQ(split, c.lines);
    }
  }
}

TEST(Utf8, ValidityAgreesWithTheLossyConversion) {
  for (const std::string& s :
       {std::string("plain ascii text that is long enough for words"), std::string("\xc3\xa9"),
        std::string("\xe2\x82\xac"), std::string("\xf0\x9f\x98\x80"), std::string("\xc0\xaf"),
        std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"), std::string("\xe2\x82"),
        std::string("\x80"), std::string("abcdefgh\xff"), std::string(1, '\0')})
    EXPECT_EQ(is_valid_utf8(s), utf8_lossy(s) == s) << ::testing::PrintToString(s);
}

}  // namespace
}  // namespace tarnwick
