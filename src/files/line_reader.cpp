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
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace tarnwick {

namespace {

constexpr std::size_t kCompressedInputBytes = 256 * 1024;
constexpr std::size_t kHugePage = 2 << 20;
// Copies of a mapped file kept for use again.
constexpr std::size_t kSpareStages = 16;

std::string errno_text(int err) {
  return std::strerror(err);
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

// Mapped files, for the SIGBUS handler: a file cut shorter while mapped
// faults where its pages are gone. Slots are claimed by the mapping threads
// and read by the handler without a lock.
struct MappedRange {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
};
constexpr std::size_t kMaxMappedFiles = 256;
MappedRange g_mapped[kMaxMappedFiles];
std::mutex g_mapped_mu;  // claiming and freeing slots
std::atomic<std::size_t> g_pages_lost{0};
struct sigaction g_previous_sigbus {};
// Read before the handler is installed: sysconf is no call for a handler.
std::uintptr_t g_page_bytes = 4096;

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const MappedRange& range : g_mapped) {
    const std::uintptr_t start = range.start.load(std::memory_order_acquire);
    const std::uintptr_t end = range.end.load(std::memory_order_acquire);
    if (start == 0 || at < start || at >= end) continue;
    // Zero pages from the fault to the mapping's end: what was cut away
    // reads as nothing, and the access that faulted is made again.
    const std::uintptr_t page = at & ~(g_page_bytes - 1);
    void* p = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      g_pages_lost.fetch_add((end - page + g_page_bytes - 1) / g_page_bytes,
                             std::memory_order_relaxed);
      return;
    }
  }
  // Not a mapped file's: whoever handled it before, or the default (the end).
  if ((g_previous_sigbus.sa_flags & SA_SIGINFO) && g_previous_sigbus.sa_sigaction) {
    g_previous_sigbus.sa_sigaction(sig, info, context);
    return;
  }
  if (!(g_previous_sigbus.sa_flags & SA_SIGINFO) && g_previous_sigbus.sa_handler != SIG_DFL &&
      g_previous_sigbus.sa_handler != SIG_IGN) {
    g_previous_sigbus.sa_handler(sig);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
  if (info->si_code <= 0) ::raise(SIGBUS);  // sent, not a fault: nothing to retry
}

void install_sigbus_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const long bytes = ::sysconf(_SC_PAGESIZE); bytes > 0)
      g_page_bytes = static_cast<std::uintptr_t>(bytes);
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous_sigbus);
  });
}

MappedRange* claim_range(const void* start, std::size_t length) {
  std::lock_guard lock(g_mapped_mu);
  for (MappedRange& range : g_mapped) {
    if (range.start.load(std::memory_order_relaxed) != 0) continue;
    range.end.store(reinterpret_cast<std::uintptr_t>(start) + length, std::memory_order_release);
    range.start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
    return &range;
  }
  return nullptr;
}

void free_range(const void* start) {
  std::lock_guard lock(g_mapped_mu);
  for (MappedRange& range : g_mapped) {
    if (range.start.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(start))
      continue;
    range.start.store(0, std::memory_order_release);
    range.end.store(0, std::memory_order_release);
    return;
  }
}

}  // namespace

std::size_t mapped_file_pages_lost() {
  return g_pages_lost.load(std::memory_order_relaxed);
}

std::shared_ptr<TextChunk> TextChunk::map_file(int fd, std::size_t size) {
  if (size == 0) return nullptr;
  install_sigbus_handler();
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  if (!claim_range(p, size)) {
    ::munmap(p, size);
    return nullptr;
  }
  // Read ahead now, for a file that is not in the page cache yet.
  ::madvise(p, size, MADV_WILLNEED);
  std::shared_ptr<TextChunk> chunk(new TextChunk());
  chunk->bytes_ = static_cast<char*>(p);
  chunk->capacity_ = size;
  chunk->mapped_ = size;
  chunk->size = size;
  chunk->file_ = true;
  return chunk;
}

const std::shared_ptr<TextChunk> LineReader::kNoChunk;

// Copies of a mapped file's bytes, used again once the lines read from them
// are stored: a fresh page costs more than the copy on a virtual machine.
// Taken by the reader, given back wherever the last holder lets go.
class LineReader::StagePool : public std::enable_shared_from_this<StagePool> {
 public:
  explicit StagePool(std::size_t block) : block_(block) {}
  std::size_t block() const { return block_; }

  std::shared_ptr<TextChunk> take(std::size_t bytes) {
    std::unique_ptr<TextChunk> chunk;
    if (bytes <= block_) {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!chunk) chunk = std::make_unique<TextChunk>(std::max(bytes, block_));
    return std::shared_ptr<TextChunk>(chunk.release(), [pool = weak_from_this()](TextChunk* c) {
      if (auto self = pool.lock(); self && c->capacity() == self->block_) {
        c->size = 0;
        c->changed.clear();
        std::lock_guard lock(self->mu_);
        if (!self->closed_ && self->spare_.size() < kSpareStages) {
          self->spare_.emplace_back(c);
          return;
        }
      }
      delete c;
    });
  }

  // Every byte is copied: copies given back from now on are freed.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    spare_.clear();
  }

 private:
  const std::size_t block_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::unique_ptr<TextChunk>> spare_;
};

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
  if (file_) free_range(bytes_);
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
    return reader;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto quiet = std::chrono::system_clock::now().time_since_epoch() -
                     std::chrono::nanoseconds(reader->mtime_nanos_);
  if (size >= options.map_bytes && size <= std::numeric_limits<std::size_t>::max() &&
      quiet >= options.map_quiet) {
    if (auto chunk = TextChunk::map_file(fd, static_cast<std::size_t>(size))) {
      // What the file gains later is read after the mapping's end.
      if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0) {
        reader->map_ = std::move(chunk);
        reader->pool_ =
            std::make_shared<StagePool>(std::min(reader->options_.chunk_bytes, kStageBytes));
        reader->staged_ = true;
        reader->file_offset_ = size;
        reader->mapped_ = true;
      }
    }
  }
  return reader;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

void LineReader::restart() {
  ::lseek(fd_, 0, SEEK_SET);
  file_offset_ = 0;
  chunk_.reset();
  mapped_ = false;  // from now on it is read into copies
  map_.reset();
  staged_ = false;
  map_pos_ = 0;
  pos_ = 0;
  cut_.reset();
  cut_bytes_ = 0;
}

std::size_t LineReader::read_plain(char* out, std::size_t room) {
  std::size_t got = 0;
  while (got < room) {
    const ssize_t n = ::read(fd_, out + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno_text(errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    file_offset_ += static_cast<std::uint64_t>(n);
  }
  return got;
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

bool LineReader::stage(std::size_t want) {
  const std::size_t carry = chunk_ ? chunk_->size - pos_ : 0;
  const std::uint64_t at = map_pos_ + (chunk_ ? pos_ : 0);
  if (at + carry >= map_->size) {
    pool_->close();  // a followed file keeps its reader, not the copies
    return false;
  }
  // The unfinished line is read again at the copy's start.
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
      map_->size - at, std::max(pool_->block(), carry + std::max<std::size_t>(want, 1))));
  auto next = pool_->take(room);
  std::size_t got = 0;
  while (got < room) {
    const ssize_t n = ::pread(fd_, next->bytes() + got, room - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got <= carry) return false;  // cut shorter: the rest of the mapping is gone
  next->size = got;
  chunk_ = std::move(next);
  map_pos_ = at;
  pos_ = 0;
  return true;
}

LineReader::Refill LineReader::refill(std::size_t want) {
  if (staged_ && stage(want)) return Refill::Got;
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
      if (left == 0) return Refill::Nothing;
      room = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    }
  } else if (zstream_->stream_end || error_) {
    return Refill::Nothing;
  }
  auto next = std::make_shared<TextChunk>(carry + room);
  if (carry > 0) std::memcpy(next->bytes(), chunk_->bytes() + pos_, carry);
  const std::size_t got =
      zstream_ ? read_gzip(next->bytes() + carry, room) : read_plain(next->bytes() + carry, room);
  if (got == 0) return Refill::Nothing;
  next->size = carry + got;
  chunk_ = std::move(next);
  pos_ = 0;
  staged_ = false;  // past the mapping's end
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

std::optional<LineBlock> LineReader::next_block(bool take_unterminated) {
  for (;;) {
    if (cut_) break;
    const std::size_t avail = chunk_ ? chunk_->size - pos_ : 0;
    if (avail > 0) {
      const char* start = chunk_->bytes() + pos_;
      if (const void* last = ::memrchr(start, '\n', avail)) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(last) - start) + 1;
        LineBlock block{chunk_, std::string_view(start, length), false, mapping(), map_pos_};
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
  return LineBlock{chunk_, *line, true, mapping(), map_pos_};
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
