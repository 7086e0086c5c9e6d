#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "logs/line_buffer.h"
#include "platform/error.h"

namespace tarnwick {

// A piece of a file's text in memory: whole lines back to back, as read.
// Lines that had to be changed (cut, or made valid UTF-8) live in `changed`.
// Written once by the reader before any line of it is handed out, then only read.
class TextChunk {
 public:
  // Room for `capacity` bytes; large pieces take huge pages where the system
  // offers them, so reading a big file costs few page faults.
  explicit TextChunk(std::size_t capacity);
  // The first `size` bytes of the open file `fd`, mapped read-only; null when
  // that fails. Should the file be cut shorter while mapped, its pages past
  // the cut read as zeros instead of ending the program (SIGBUS).
  static std::shared_ptr<TextChunk> map_file(int fd, std::size_t size);
  ~TextChunk();
  TextChunk(const TextChunk&) = delete;
  TextChunk& operator=(const TextChunk&) = delete;

  char* bytes() { return bytes_; }  // not for a mapped file
  const char* bytes() const { return bytes_; }
  bool is_file_mapping() const { return file_; }
  std::size_t capacity() const { return capacity_; }

  std::size_t size = 0;
  std::deque<std::string> changed;  // grows only; elements never move

 private:
  TextChunk() = default;
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes of a mapping; 0: from the heap
  bool file_ = false;       // a mapping of a file, registered for SIGBUS
};

// Pages of mapped files that were cut while mapped, so far (see map_file).
std::size_t mapped_file_pages_lost();

// Bytes looked at to tell text from a binary file (a NUL among them).
inline constexpr std::size_t kBinaryProbeBytes = 64 * 1024;
// Bytes of a mapped file copied at a time, at most.
inline constexpr std::size_t kStageBytes = 2 << 20;  // a mapping of its own: freed at once

struct LineReaderOptions {
  // Bytes read at a time (of a mapped file, at most kStageBytes).
  std::size_t chunk_bytes = 4 << 20;
  std::size_t max_line_bytes = kMaxLineBytes;
  // A plain file of at least `map_bytes` that nothing wrote to for
  // `map_quiet` is read through a mapping: its lines stay in the page cache
  // instead of fresh memory. A file still being written is copied: were it
  // cut (copytruncate), the lines of a mapping would be lost.
  std::size_t map_bytes = 1 << 20;
  std::chrono::seconds map_quiet{300};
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
  // For a file read through a mapping: the mapping, with `chunk` a copy of
  // its bytes from `chunk_offset` on (LineReader::mapping).
  std::shared_ptr<TextChunk> mapping;
  std::uint64_t chunk_offset = 0;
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

// The lines of one file, read piece by piece with read(2), or through zlib for
// a gzip file (told by its magic bytes, not its name). A line ends at '\n'; a
// '\r' before it is dropped; invalid UTF-8 becomes U+FFFD as in streams; a line
// longer than the bound keeps its first part and a mark of the cut.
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
  // The lines next() would give next, at least one, as a block: all the
  // whole lines of the bytes in memory when there are any, else the one line
  // next() gives. Lines of a block count in invalid_utf8_lines() only once
  // BlockLines has split them, there.
  std::optional<LineBlock> next_block(bool take_unterminated);
  // For a file opened through a mapping: the mapping, while chunk() holds a
  // copy of its bytes from chunk_offset() on. Lines are read from such copies
  // (pread), which costs less than touching every page of the mapping, and
  // may be kept at the same places of the mapping. Null otherwise.
  const std::shared_ptr<TextChunk>& mapping() const { return staged_ ? map_ : kNoChunk; }
  std::uint64_t chunk_offset() const { return map_pos_; }

  // Lines of this file whose invalid UTF-8 was replaced, so far.
  std::size_t invalid_utf8_lines() const { return invalid_utf8_lines_; }
  // Why reading stopped early (corrupt compressed data); the lines before it stay.
  const std::optional<std::string>& error() const { return error_; }

  bool compressed() const { return zstream_ != nullptr; }
  // Text read from the file and not yet handed out as lines.
  std::size_t buffered() const { return chunk_ ? chunk_->size - pos_ : 0; }
  // Bytes taken from the file so far (compressed bytes for a gzip file).
  std::uint64_t file_offset() const {
    return staged_ ? map_pos_ + (chunk_ ? pos_ : 0) : file_offset_;
  }
  // The file was opened through a mapping.
  bool mapped() const { return mapped_; }
  std::uint64_t size_at_open() const { return size_at_open_; }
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
  // A copy of the mapping's next bytes in place of chunk_; false once every
  // byte of the mapping has been copied (or the file was cut shorter).
  bool stage(std::size_t want);
  std::size_t read_plain(char* out, std::size_t room);
  std::size_t read_gzip(char* out, std::size_t room);
  // `ascii`: every byte of `text` is known to be below 0x80.
  std::string_view finish(std::string_view text, bool ascii = false);
  std::string_view finish_cut();

  struct ZState;
  class StagePool;
  static const std::shared_ptr<TextChunk> kNoChunk;
  LineReaderOptions options_;
  int fd_ = -1;
  std::unique_ptr<ZState> zstream_;
  std::shared_ptr<TextChunk> chunk_;
  std::size_t pos_ = 0;             // next unread byte of chunk_
  std::optional<std::string> cut_;  // the kept part of a line over the bound
  std::size_t cut_bytes_ = 0;       // bytes of that line dropped so far
  std::uint64_t file_offset_ = 0;
  std::uint64_t size_at_open_ = 0;
  std::int64_t mtime_nanos_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::size_t invalid_utf8_lines_ = 0;
  std::optional<std::string> error_;
  bool mapped_ = false;
  std::shared_ptr<TextChunk> map_;  // the file's mapping, when opened so
  std::shared_ptr<StagePool> pool_;
  std::uint64_t map_pos_ = 0;  // the mapping's offset of chunk_'s first byte
  bool staged_ = false;        // chunk_ is a copy of the mapping's bytes
};

}  // namespace tarnwick
