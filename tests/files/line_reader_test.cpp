#include "files/line_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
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

enum class Stored { Plain, Gzip, Mapped };

class LineReading : public ::testing::TestWithParam<std::tuple<ReadCase, std::size_t, Stored>> {};

// Every case read in pieces of several sizes, plain, compressed and through a
// mapping, gives the same lines: a piece boundary anywhere (inside "\r\n",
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
  if (stored == Stored::Mapped) {
    options.map_bytes = 1;
    options.map_quiet = std::chrono::seconds(0);
  }
  auto reader = LineReader::open(path, options);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ((*reader)->compressed(), stored == Stored::Gzip);
  EXPECT_EQ((*reader)->mapped(), stored == Stored::Mapped && !c.bytes.empty());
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
    case Stored::Mapped:
      return "_mapped";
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
        ::testing::Values(Stored::Plain, Stored::Gzip, Stored::Mapped)),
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

// Read into copies and through a mapping, whose end the file grows past.
TEST(LineReader, WaitsForTheLineEndOfAGrowingLineAndRestartsAfterTruncation) {
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "copied");
    TempDir dir;
    const auto path = dir.path / "grow.log";
    write_file(path, "one\ntw");
    LineReaderOptions options;
    if (mapped) {
      options.map_bytes = 1;
      options.map_quiet = std::chrono::seconds(0);
    }
    auto opened = LineReader::open(path, options);
    ASSERT_TRUE(opened);
    LineReader& reader = **opened;
    EXPECT_EQ(reader.mapped(), mapped);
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
    EXPECT_FALSE(reader.mapped());
    EXPECT_EQ(reader.next(false), "new");
    EXPECT_EQ(reader.file_offset(), 4u);
  }
}

// A mapped file cut shorter: its lines read as zeros, where the pages are
// gone, instead of ending the program; a file still being written is not
// mapped at all.
TEST(LineReader, AMappedFileCutShorterReadsAsZerosAndLiveFilesAreCopied) {
  TempDir dir;
  const auto path = dir.path / "cut.log";
  const std::string line(3 * 4096, 'x');
  write_file(path, line + "\n" + line + "\n");
  EXPECT_FALSE((*LineReader::open(path))->mapped());  // just written
  LineReaderOptions options;
  options.map_bytes = 1;
  options.map_quiet = std::chrono::seconds(0);
  auto opened = LineReader::open(path, options);
  ASSERT_TRUE(opened);
  ASSERT_TRUE((*opened)->mapped());
  const LineReader& reader = **opened;
  const auto read = (*opened)->next(false);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, line);
  // The line read is a copy; it is kept where it is in the mapping.
  ASSERT_TRUE(reader.mapping());
  const std::string_view first(
      reader.mapping()->bytes() + reader.chunk_offset() + (read->data() - reader.chunk()->bytes()),
      read->size());
  const std::size_t lost_before = mapped_file_pages_lost();
  std::filesystem::resize_file(path, 4096);
  EXPECT_EQ(first.substr(0, 4096), line.substr(0, 4096));  // still in the file
  EXPECT_EQ(first.substr(4096), std::string(line.size() - 4096, '\0'));
  EXPECT_GT(mapped_file_pages_lost(), lost_before);
}

// Reading a mapped file copies its bytes with pread instead of touching the
// mapping's pages, which costs far more on a virtual machine: the file's
// pages stay out of the program's resident memory. The copies, held a while
// as queued lines hold them, are freed once the file is read to its end,
// though the reader stays to follow the file.
TEST(LineReader, ReadsAMappedFileWithoutMappingItsPagesInNorKeepingCopies) {
  const auto resident_kb = [](std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    return -1L;
  };
  TempDir dir;
  const auto path = dir.path / "big.log";
  std::string text;
  for (int i = 0; i < 200000; ++i)
    text += "a line of eighty bytes or so, the " + std::to_string(i) + std::string(40, '.') + "\n";
  write_file(path, text);
  LineReaderOptions options;
  options.map_bytes = 1;
  options.map_quiet = std::chrono::seconds(0);
  auto opened = LineReader::open(path, options);
  ASSERT_TRUE(opened);
  const long file_before = resident_kb("RssFile:");
  const long anon_before = resident_kb("RssAnon:");
  std::size_t lines = 0;
  std::size_t mapping_places = 0;
  std::vector<std::shared_ptr<TextChunk>> held;
  while (auto line = (*opened)->next(true)) {
    ++lines;
    if ((*opened)->mapping()) ++mapping_places;
    if (held.empty() || held.back() != (*opened)->chunk()) held.push_back((*opened)->chunk());
  }
  EXPECT_EQ(lines, 200000u);
  EXPECT_EQ(mapping_places, lines);
  ASSERT_GE(file_before, 0);
  EXPECT_LT(resident_kb("RssFile:") - file_before, static_cast<long>(text.size() / 1024 / 4));
  ASSERT_GT(held.size(), 4u);
  held.clear();
  // The reader holds its last copy.
  EXPECT_LT(resident_kb("RssAnon:") - anon_before, static_cast<long>(2 * kStageBytes / 1024));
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
