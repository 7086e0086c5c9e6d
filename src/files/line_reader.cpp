#include "files/line_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace tarnwick {

namespace {

constexpr std::size_t kCompressedInputBytes = 256 * 1024;
constexpr std::size_t kHugePage = 2 << 20;

std::string errno_text(int err) {
  return std::strerror(err);
}

// What tells one state of a file's contents from a later one.
std::pair<std::uint64_t, std::int64_t> file_state(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The first '\n' from `p` on, or null when there is none before `end`; with
// it, whether the bytes before it are all ASCII, told by the same look at
// each byte, so that most lines need no UTF-8 check of their own.
const char* line_end(const char* p, const char* end, bool& ascii) {
  unsigned high = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (ends != 0) {
      const unsigned before = (ends & (0u - ends)) - 1;  // the bytes before the first end
      ascii = (high | (highs & before)) == 0;
      return p + __builtin_ctz(ends);
    }
    high |= highs;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') {
      ascii = high == 0;
      return p;
    }
    high |= static_cast<unsigned char>(*p) & 0x80u;
  }
  return nullptr;
}

// A line as read, without its '\n', as it is handed out: without the '\r'
// before the end, cut to `max_bytes` with a mark, valid UTF-8. What had to
// change is kept in `changed`; `ascii`: the line is known to be all ASCII.
std::string_view finish_line(std::string_view text, bool ascii, std::size_t max_bytes,
                             std::deque<std::string>& changed, std::size_t& invalid_utf8_lines) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (ascii && text.size() <= max_bytes) return text;
  if (text.size() > max_bytes) {
    changed.push_back(utf8_lossy(text.substr(0, max_bytes)) +
                      line_cut_marker(text.size() - max_bytes));
    return changed.back();
  }
  if (is_valid_utf8(text)) return text;
  ++invalid_utf8_lines;
  changed.push_back(utf8_lossy(text));
  return changed.back();
}

}  // namespace

struct LineReader::ZState {
  z_stream z{};
  std::vector<unsigned char> input = std::vector<unsigned char>(kCompressedInputBytes);
  bool file_end = false;    // read(2) gave 0
  bool stream_end = false;  // the last member ended and no input follows
  ~ZState() { inflateEnd(&z); }
};

TextChunk::TextChunk(std::size_t capacity) : capacity_(capacity) {
  if (capacity >= kHugePage) {
    const std::size_t length = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, length, MADV_HUGEPAGE);
      bytes_ = static_cast<char*>(p);
      mapped_ = length;
      return;
    }
  }
  bytes_ = new char[std::max<std::size_t>(capacity, 1)];
}

TextChunk::~TextChunk() {
  if (mapped_ > 0)
    ::munmap(bytes_, mapped_);
  else
    delete[] bytes_;
}

Result<std::unique_ptr<LineReader>> LineReader::open(const std::filesystem::path& path,
                                                     LineReaderOptions options) {
  // Non-blocking, so a named pipe cannot hold the open up; cleared below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return make_error(errno_text(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return make_error("is a directory");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("is not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::unique_ptr<LineReader> reader(new LineReader());
  reader->options_ = options;
  reader->options_.chunk_bytes = std::max<std::size_t>(options.chunk_bytes, 1);
  reader->fd_ = fd;
  reader->size_at_open_ = static_cast<std::uint64_t>(st.st_size);
  reader->data_at_open_ =
      std::min(reader->size_at_open_, static_cast<std::uint64_t>(st.st_blocks) * 512);
  reader->mtime_nanos_ =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  reader->device_ = st.st_dev;
  reader->inode_ = st.st_ino;

  unsigned char magic[2] = {0, 0};
  if (::pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
    auto z = std::make_unique<ZState>();
    // 15 + 32: a gzip or zlib header, told apart by zlib.
    if (inflateInit2(&z->z, 15 + 32) != Z_OK) return make_error("cannot start zlib");
    reader->zstream_ = std::move(z);
  }
  return reader;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

void LineReader::restart() {
  ::lseek(fd_, 0, SEEK_SET);
  file_offset_ = 0;
  data_end_ = 0;
  after_hole_ = false;
  no_data_at_.reset();
  chunk_.reset();
  pos_ = 0;
  cut_.reset();
  cut_bytes_ = 0;
}

LineReader::Data LineReader::find_data() {
  const off_t at = static_cast<off_t>(file_offset_);
  const off_t data = ::lseek(fd_, at, SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) return Data::None;  // the end, or a hole up to it
    data_end_ = ~std::uint64_t{0};          // holes not told here: all of it is data
    return Data::Here;
  }
  const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
  data_end_ = hole > data ? static_cast<std::uint64_t>(hole) : ~std::uint64_t{0};
  if (data == at) return Data::Here;
  file_offset_ = static_cast<std::uint64_t>(data);
  return Data::AfterHole;
}

std::size_t LineReader::read_plain(char* buf, std::size_t used, std::size_t limit, bool& changed) {
  while (used < limit) {
    if (file_offset_ >= data_end_) {
      const Data data = find_data();
      if (data != Data::Here) {
        // The zeros a sparse file has before a hole (the rest of its block)
        // are no text.
        const std::size_t before = used;
        while (used > 0 && buf[used - 1] == '\0') --used;
        changed = changed || used != before;
      }
      if (data == Data::None) break;
      if (data == Data::AfterHole) {
        after_hole_ = true;
        // What comes after a hole is no part of the line before it.
        if (used > 0 && buf[used - 1] != '\n') {
          buf[used++] = '\n';
          changed = true;
          break;
        }
      }
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit - used, data_end_ - file_offset_));
    const ssize_t n = ::pread(fd_, buf + used, want, static_cast<off_t>(file_offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno_text(errno);
      break;
    }
    if (n == 0) {
      data_end_ = file_offset_;  // cut shorter meanwhile: look again next time
      break;
    }
    file_offset_ += static_cast<std::uint64_t>(n);
    auto got = static_cast<std::size_t>(n);
    if (after_hole_) {
      // So are the zeros before the data where it starts inside a block.
      const char* first = std::find_if(buf + used, buf + used + got, [](char c) { return c != 0; });
      const auto zeros = static_cast<std::size_t>(first - (buf + used));
      if (zeros == got) continue;
      std::memmove(buf + used, first, got - zeros);
      got -= zeros;
      after_hole_ = false;
    }
    used += got;
    changed = true;
  }
  return used;
}

std::size_t LineReader::read_gzip(char* out, std::size_t room) {
  ZState& zs = *zstream_;
  z_stream& z = zs.z;
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(room);
  while (z.avail_out > 0 && !zs.stream_end && !error_) {
    if (z.avail_in == 0) {
      const ssize_t n = ::read(fd_, zs.input.data(), zs.input.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno_text(errno);
        break;
      }
      if (n == 0) {
        zs.file_end = true;
        break;
      }
      file_offset_ += static_cast<std::uint64_t>(n);
      z.next_in = zs.input.data();
      z.avail_in = static_cast<uInt>(n);
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // gzip files may hold several members back to back.
      if (z.avail_in == 0) {
        unsigned char probe;
        const ssize_t n = ::read(fd_, &probe, 1);
        if (n <= 0) {
          zs.stream_end = true;
          break;
        }
        ++file_offset_;
        zs.input[0] = probe;
        z.next_in = zs.input.data();
        z.avail_in = 1;
      }
      inflateReset(&z);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error_ = std::string("corrupt compressed data: ") + (z.msg ? z.msg : "zlib error");
    }
  }
  if (zs.file_end && !zs.stream_end && z.avail_out > 0 && !error_)
    error_ = "the compressed data ends early";
  return room - z.avail_out;
}

LineReader::Refill LineReader::refill(std::size_t want) {
  const std::size_t carry = chunk_ ? chunk_->size - pos_ : 0;
  // Chunks may be kept as the lines' storage: the carried part of a line fits
  // in the chunk's size rather than making it a huge page longer.
  const std::size_t base =
      carry < options_.chunk_bytes / 2 ? options_.chunk_bytes - carry : options_.chunk_bytes;
  std::size_t room = std::max(base, want);
  if (!zstream_) {
    // A plain file says how much there is: the chunk holds exactly that.
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      const std::uint64_t left = size > file_offset_ ? size - file_offset_ : 0;
      // Nothing but a hole up to the end, as when last looked.
      if (left == 0 || no_data_at_ == file_state(st)) return Refill::Nothing;
      room = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    }
  } else if (zstream_->stream_end || error_) {
    return Refill::Nothing;
  }
  auto next = std::make_shared<TextChunk>(carry + room);
  if (carry > 0) std::memcpy(next->bytes(), chunk_->bytes() + pos_, carry);
  std::size_t used = carry;
  bool changed = false;
  if (zstream_) {
    used += read_gzip(next->bytes() + carry, room);
    changed = used > carry;
  } else {
    used = read_plain(next->bytes(), carry, carry + room, changed);
    // Only a hole up to the end: not looked for again until the file changes.
    struct stat st {};
    if (!changed && ::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > file_offset_)
      no_data_at_ = file_state(st);
  }
  if (!changed) return Refill::Nothing;
  no_data_at_.reset();
  next->size = used;
  chunk_ = std::move(next);
  pos_ = 0;
  return Refill::Got;
}

std::string_view LineReader::peek(std::size_t bytes) {
  while (!chunk_ || chunk_->size - pos_ < bytes) {
    const std::size_t have = chunk_ ? chunk_->size - pos_ : 0;
    if (refill(bytes - have) == Refill::Nothing) break;
  }
  if (!chunk_) return {};
  return std::string_view(chunk_->bytes() + pos_, std::min(bytes, chunk_->size - pos_));
}

std::string_view LineReader::finish(std::string_view text, bool ascii) {
  return finish_line(text, ascii, options_.max_line_bytes, chunk_->changed, invalid_utf8_lines_);
}

std::string_view LineReader::finish_cut() {
  std::string kept = std::move(*cut_);
  cut_.reset();
  chunk_->changed.push_back(utf8_lossy(kept) + line_cut_marker(cut_bytes_));
  cut_bytes_ = 0;
  return chunk_->changed.back();
}

std::optional<LineBlock> LineReader::next_block(bool take_unterminated, std::size_t max_bytes) {
  for (;;) {
    if (cut_) break;
    const std::size_t avail = chunk_ ? chunk_->size - pos_ : 0;
    if (avail > 0) {
      const char* start = chunk_->bytes() + pos_;
      const std::size_t window = std::min(avail, std::max<std::size_t>(max_bytes, 1));
      const void* last = ::memrchr(start, '\n', window);
      if (!last && window < avail) last = std::memchr(start + window, '\n', avail - window);
      if (last) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(last) - start) + 1;
        LineBlock block{chunk_, std::string_view(start, length), false};
        pos_ += length;
        return block;
      }
      // A line longer than the bound: next() keeps its first part.
      if (avail > options_.max_line_bytes) break;
    }
    if (refill(0) != Refill::Got) break;
  }
  const auto line = next(take_unterminated);
  if (!line) return std::nullopt;
  return LineBlock{chunk_, *line, true};
}

LineReader::Writers LineReader::writers() const {
  if (zstream_) return Writers::Unknown;
  // A read lease is refused while the file is open for writing anywhere.
  // Should a program open it for writing in the instant the lease is held,
  // the lease is broken by a signal: one that is ignored unless handled.
  if (::fcntl(fd_, F_SETSIG, SIGURG) != 0) return Writers::Unknown;
  if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    return Writers::None;
  }
  return errno == EAGAIN ? Writers::Some : Writers::Unknown;
}

bool BlockLines::next(std::string_view& line) {
  if (one_line_) {
    // It may be empty (an unended "\r" at the file's end), and is a line still.
    one_line_ = false;
    line = std::string_view(at_, static_cast<std::size_t>(end_ - at_));
    at_ = end_;
    return true;
  }
  if (at_ == end_) return false;
  bool ascii = false;
  const char* nl = line_end(at_, end_, ascii);
  if (!nl) nl = end_;  // blocks end with a line end; this is only a guard
  std::string_view text(at_, static_cast<std::size_t>(nl - at_));
  at_ = nl == end_ ? end_ : nl + 1;
  line = finish_line(text, ascii, max_line_bytes_, changed_, invalid_utf8_lines_);
  return true;
}

std::optional<std::string_view> LineReader::next(bool take_unterminated) {
  for (;;) {
    if (chunk_ && pos_ < chunk_->size) {
      const char* start = chunk_->bytes() + pos_;
      const std::size_t avail = chunk_->size - pos_;
      bool ascii = false;
      const char* nl = line_end(start, start + avail, ascii);
      if (cut_) {
        if (!nl) {
          cut_bytes_ += avail;
          pos_ = chunk_->size;
        } else {
          cut_bytes_ += static_cast<std::size_t>(nl - start);
          pos_ += static_cast<std::size_t>(nl - start) + 1;
          return finish_cut();
        }
      } else if (nl) {
        const auto len = static_cast<std::size_t>(nl - start);
        pos_ += len + 1;
        return finish(std::string_view(start, len), ascii);
      } else if (avail > options_.max_line_bytes) {
        // Keep the first part only; the rest is counted until the line ends.
        cut_ = std::string(start, options_.max_line_bytes);
        cut_bytes_ = avail - options_.max_line_bytes;
        pos_ = chunk_->size;
      }
    }
    if (refill(0) == Refill::Got) continue;
    if (!take_unterminated || !chunk_) return std::nullopt;
    if (cut_) return finish_cut();
    if (pos_ < chunk_->size) {
      const std::string_view rest(chunk_->bytes() + pos_, chunk_->size - pos_);
      pos_ = chunk_->size;
      return finish(rest);
    }
    return std::nullopt;
  }
}

}  // namespace tarnwick
