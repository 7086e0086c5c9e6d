#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "logs/line_buffer.h"
#include "platform/error.h"

namespace tarnwick {

// A piece of a file's text in memory of the program's own: whole lines back
// to back, as read. Lines that had to be changed (cut, or made valid UTF-8)
// live in `changed`. Written once by the reader before any line of it is
// handed out, then only read. Lines stay here once stored: a copy keeps its
// text whatever happens to the file afterwards (cut, rotated, rewritten).
class TextChunk {
 public:
  // Room for `capacity` bytes; large pieces take huge pages where the system
  // offers them, so reading a big file costs few page faults.
  explicit TextChunk(std::size_t capacity);
  ~TextChunk();
  TextChunk(const TextChunk&) = delete;
  TextChunk& operator=(const TextChunk&) = delete;

  char* bytes() { return bytes_; }
  const char* bytes() const { return bytes_; }
  std::size_t capacity() const { return capacity_; }

  std::size_t size = 0;
  std::deque<std::string> changed;  // grows only; elements never move

 private:
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes of an anonymous mapping; 0: from the heap
};

// Bytes looked at to tell text from a binary file (a NUL among them).
inline constexpr std::size_t kBinaryProbeBytes = 64 * 1024;
struct LineReaderOptions {
  // Bytes read at a time.
  std::size_t chunk_bytes = 4 << 20;
  std::size_t max_line_bytes = kMaxLineBytes;
};

// Whole lines of a file handed out at once, to be split into lines elsewhere
// (BlockLines), on another thread if need be: `chunk` holds them unchanged
// while the block is held.
struct LineBlock {
  std::shared_ptr<TextChunk> chunk;
  // Lines each ended by '\n'; or, with `one_line`, one line as next() gave
  // it (cut, made valid, or the unended last one), to be taken as it is.
  std::string_view text;
  bool one_line = false;
};

// The lines of a block, each as LineReader::next would give it: '\r' before
// the end dropped, a line over `max_line_bytes` cut with a mark, invalid
// UTF-8 made valid. Changed lines are kept in `changed`.
class BlockLines {
 public:
  BlockLines(const LineBlock& block, std::size_t max_line_bytes, std::deque<std::string>& changed)
      : at_(block.text.data()),
        end_(block.text.data() + block.text.size()),
        one_line_(block.one_line),
        max_line_bytes_(max_line_bytes),
        changed_(changed) {}
  // The next line into `line`; false after the last.
  bool next(std::string_view& line);
  std::size_t invalid_utf8_lines() const { return invalid_utf8_lines_; }

 private:
  const char* at_;
  const char* end_;
  bool one_line_;
  std::size_t max_line_bytes_;
  std::deque<std::string>& changed_;
  std::size_t invalid_utf8_lines_ = 0;
};

// The lines of one file, read piece by piece with pread(2), or through zlib
// for a gzip file (told by its magic bytes, not its name). A line ends at
// '\n'; a '\r' before it is dropped; invalid UTF-8 becomes U+FFFD as in
// streams; a line longer than the bound keeps its first part and a mark of
// the cut. The holes of a sparse file are skipped, not read as zeros: a hole
// ends the line before it.
class LineReader {
 public:
  // Fails for a file that cannot be opened, a directory, anything that is not
  // a regular file; the message says why.
  static Result<std::unique_ptr<LineReader>> open(const std::filesystem::path& path,
                                                  LineReaderOptions options = {});
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads until `bytes` of text are in memory unread (or the file ends) and
  // returns them, for recognising the format and telling binary files.
  std::string_view peek(std::size_t bytes);

  // The next line, or nothing when no complete line is there now. With
  // `take_unterminated` the bytes after the last line end count as a line.
  // The text stays valid while chunk() is held.
  std::optional<std::string_view> next(bool take_unterminated);
  const std::shared_ptr<TextChunk>& chunk() const { return chunk_; }
  // The lines next() would give next, at least one, as a block: the whole
  // lines of the first `max_bytes` in memory when there are any (or up to
  // the first line end past them), else the one line next() gives. Lines of
  // a block count in invalid_utf8_lines() only once BlockLines has split
  // them, there.
  std::optional<LineBlock> next_block(bool take_unterminated,
                                      std::size_t max_bytes = ~std::size_t{0});

  // Whether other programs have the file open for writing now.
  enum class Writers : std::uint8_t { None, Some, Unknown };
  Writers writers() const;

  // Lines of this file whose invalid UTF-8 was replaced, so far.
  std::size_t invalid_utf8_lines() const { return invalid_utf8_lines_; }
  // Why reading stopped early (corrupt compressed data); the lines before it stay.
  const std::optional<std::string>& error() const { return error_; }

  bool compressed() const { return zstream_ != nullptr; }
  // Text read from the file and not yet handed out as lines.
  std::size_t buffered() const { return chunk_ ? chunk_->size - pos_ : 0; }
  // Bytes taken from the file so far (compressed bytes for a gzip file).
  std::uint64_t file_offset() const { return file_offset_; }
  std::uint64_t size_at_open() const { return size_at_open_; }
  // Of it, bytes that are data, not holes (at most: the blocks it takes).
  std::uint64_t data_at_open() const { return data_at_open_; }
  // Modification time at open, nanoseconds since the epoch.
  std::int64_t mtime_nanos() const { return mtime_nanos_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  int fd() const { return fd_; }

  // Reads again from the file's start (it was truncated); what was not yet a
  // complete line is dropped.
  void restart();

 private:
  LineReader() = default;
  enum class Refill { Got, Nothing };
  // A new chunk holding the unread rest of the old one and then what the file
  // has now (at least `want` bytes unread when it can).
  Refill refill(std::size_t want);
  // The file's next bytes after `buf`'s first `used`, up to `limit` in all;
  // returns the bytes of `buf` in use then. `changed`: some were added or
  // taken away (the zeros before a hole).
  std::size_t read_plain(char* buf, std::size_t used, std::size_t limit, bool& changed);
  std::size_t read_gzip(char* out, std::size_t room);
  enum class Data : std::uint8_t { Here, AfterHole, None };
  // Where the file's data goes on from file_offset_: there, after a hole
  // (file_offset_ moved to it), or nowhere; sets data_end_.
  Data find_data();
  // `ascii`: every byte of `text` is known to be below 0x80.
  std::string_view finish(std::string_view text, bool ascii = false);
  std::string_view finish_cut();

  struct ZState;
  LineReaderOptions options_;
  int fd_ = -1;
  std::unique_ptr<ZState> zstream_;
  std::shared_ptr<TextChunk> chunk_;
  std::size_t pos_ = 0;             // next unread byte of chunk_
  std::optional<std::string> cut_;  // the kept part of a line over the bound
  std::size_t cut_bytes_ = 0;       // bytes of that line dropped so far
  std::uint64_t file_offset_ = 0;
  std::uint64_t data_end_ = 0;  // where the data from file_offset_ on ends
  bool after_hole_ = false;     // zeros at the start of the data are the hole's
  // The file's size and change time when only a hole was left to read.
  std::optional<std::pair<std::uint64_t, std::int64_t>> no_data_at_;
  std::uint64_t size_at_open_ = 0;
  std::uint64_t data_at_open_ = 0;
  std::int64_t mtime_nanos_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::size_t invalid_utf8_lines_ = 0;
  std::optional<std::string> error_;
};

}  // namespace tarnwick
