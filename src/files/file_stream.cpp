#include "files/file_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <queue>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "logs/collector.h"
#include "logs/line_level.h"
#include "platform/diagnostic_log.h"
#include "platform/runtime.h"

namespace tarnwick {

namespace {

constexpr const char* kFileStreamLog = "tarnwick::files";
// Lines looked at to recognise a file's format.
constexpr std::size_t kFormatSampleLines = 200;
// Read chunks from this size on are kept as their lines' storage.
constexpr std::size_t kKeptChunkBytes = 256 * 1024;
// The status hears of a file's progress every this many bytes.
constexpr std::uint64_t kProgressBytes = 1 << 20;
// Blocks of the store made ready while the collector is behind, at most.
constexpr std::size_t kPreparedBlocks = 3;

std::vector<std::string_view> sample_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < kFormatSampleLines) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::uint64_t default_max_file_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::uint64_t{4} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

std::string format_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000.0 && unit < 4) {
    value /= 1000.0;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} B", bytes);
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::vector<std::string> file_source_names(const std::vector<std::filesystem::path>& paths) {
  std::map<std::string, int> seen;
  for (const auto& p : paths) ++seen[p.filename().string()];
  std::vector<std::string> names;
  for (const auto& p : paths) {
    const std::string name = p.filename().string();
    names.push_back(seen[name] > 1 || name.empty() ? p.string() : name);
  }
  return names;
}

std::vector<FileLoad> FileStreamStatus::snapshot() const {
  std::lock_guard lock(mu_);
  return files_;
}

bool FileStreamStatus::first_read_stored() const {
  std::lock_guard lock(mu_);
  return first_read_stored_;
}

std::uint64_t FileStreamStatus::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void FileStreamStatus::set_first_read_stored() {
  std::lock_guard lock(mu_);
  first_read_stored_ = true;
  ++generation_;
}

// Shared by the handle and the reading thread. The handle's stop sets
// `stopped` under `mu`; the reader sends and asks for repaints only under `mu`
// with `stopped` false, so nothing of it reaches the collector or the shell
// once the handle is gone.
struct FileStreamData::Control {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;  // guarded by mu
  bool room = false;     // guarded by mu: the channel took messages since the reader waited
  std::function<void()> request_repaint;
  int wake_fd = -1;  // written on stop, wakes the follower's poll

  ~Control() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  bool is_stopped() {
    std::lock_guard lock(mu);
    return stopped;
  }
  void repaint() {
    std::lock_guard lock(mu);
    if (!stopped && request_repaint) request_repaint();
  }
};

namespace {

// The reading thread of one tab.
class FileIngest {
 public:
  FileIngest(FileStreamRequest request, std::shared_ptr<FileStreamData::Control> control,
             std::shared_ptr<WorkerChannel> channel, std::shared_ptr<FileStreamStatus> status,
             std::shared_ptr<LogStore> store)
      : options_(request.options),
        control_(std::move(control)),
        channel_(std::move(channel)),
        status_(std::move(status)),
        store_(std::move(store)) {
    if (options_.max_total_bytes == 0) options_.max_total_bytes = default_max_file_bytes();
    options_.lines_per_message = std::max<std::size_t>(options_.lines_per_message, 1);
    options_.queued_messages = std::max<std::size_t>(options_.queued_messages, 1);
    const auto names = file_source_names(request.paths);
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
      File f;
      f.path = request.paths[i];
      f.index = i;
      f.name = names[i];
      f.source = intern_log_source(names[i], "");
      files_.push_back(std::move(f));
    }
  }

  void run() {
    const auto started = std::chrono::steady_clock::now();
    LOG_INFO(kFileStreamLog, "Opening {} files", files_.size());
    for (File& f : files_) open_file(f);
    reserve_store();
    first_read();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    LOG_INFO(kFileStreamLog, "Read {} lines of {} files in {:.3f}s", total_lines_, files_.size(),
             seconds);
    follow();
    LOG_INFO(kFileStreamLog, "Closing files");
  }

 private:
  struct File {
    std::filesystem::path path;
    std::size_t index = 0;
    std::string name;
    const LogSource* source = nullptr;
    std::unique_ptr<LineReader> reader;
    FileFormat format;
    bool format_known = false;  // an empty file has none until lines come
    std::optional<std::int64_t> last_time;
    const LogSource* named = nullptr;  // the last pod/container source of a saved file
    // The chunk of the last line put in the message being filled (which holds
    // it, so no other chunk can have this address meanwhile).
    const TextChunk* kept = nullptr;
    std::uint32_t kept_buffer = PreparedLine::kNoBuffer;  // its entry in the message's buffers
    bool follow = false;
    int watch = -1;
    std::size_t lines = 0;
    std::size_t reported_invalid = 0;
    std::uint64_t reported_offset = 0;  // the file offset the status has
    bool capped = false;
  };

  void open_file(File& f) {
    auto reader = LineReader::open(f.path, options_.reader);
    if (!reader) {
      fail(f, reader.error().message);
      return;
    }
    f.reader = std::move(*reader);
    f.follow = !f.reader->compressed();
    if (!inspect(f)) return;
    const bool empty = !f.format_known && !f.reader->error();
    status_->update(f.index, [&](FileLoad& load) {
      load.state = FileLoad::State::Reading;
      load.bytes_total = f.reader->size_at_open();
      if (empty) load.notes.push_back("the file is empty");
    });
    control_->repaint();
  }

  // Tells binary files and recognises the format from the first lines, once
  // the file has any. False when the file failed.
  bool inspect(File& f) {
    if (f.format_known) return true;
    const std::string_view probe = f.reader->peek(kBinaryProbeBytes);
    if (probe.empty()) return true;
    if (probe.find('\0') != std::string_view::npos) {
      f.reader.reset();
      f.follow = false;
      fail(f, "binary file (NUL bytes in its first 64 KiB)");
      return false;
    }
    f.format = recognise_file_format(sample_lines(probe), f.reader->mtime_nanos());
    f.format_known = true;
    LOG_INFO(kFileStreamLog, "{}: {}{}", f.path.string(), describe_format(f.format),
             f.reader->compressed() ? ", gzip" : "");
    status_->update(f.index, [&](FileLoad& load) { load.format = f.format; });
    return true;
  }

  // Sizes the store for the lines the files will bring, judged from their
  // first 64 KiB, so it is not copied over and over as it grows. Nothing has
  // been sent yet: the collector has not touched the store.
  void reserve_store() {
    double lines = 0;
    for (File& f : files_) {
      if (!f.reader || !f.format_known) continue;
      const std::string_view probe = f.reader->peek(kBinaryProbeBytes);
      const auto newlines = static_cast<double>(std::count(probe.begin(), probe.end(), '\n'));
      if (newlines == 0) continue;
      // Text per byte of the file (more than one for a compressed file).
      double expansion = 1.0;
      if (f.reader->compressed()) {
        if (f.reader->file_offset() == 0) continue;
        expansion = static_cast<double>(f.reader->buffered()) /
                    static_cast<double>(f.reader->file_offset());
      }
      const double text = expansion * static_cast<double>(f.reader->size_at_open());
      lines += text / (static_cast<double>(probe.size()) / newlines);
    }
    const double most = static_cast<double>(options_.max_total_bytes) / 16.0;
    const auto wanted = static_cast<std::size_t>(std::min(lines * 1.03, most));
    auto store = store_->write();
    if (wanted > 0) store->reserve(wanted);
    arena_ = store->arena();
  }

  void fail(File& f, const std::string& why) {
    LOG_ERROR(kFileStreamLog, "Failed to open file {}: {}", f.path.string(), why);
    status_->update(f.index, [&](FileLoad& load) {
      load.state = FileLoad::State::Failed;
      load.problem = why;
    });
    control_->repaint();
  }

  // The next line of `f` as the collector takes it, into `line`; false when
  // there is none now. Its text is in the file's current chunk, as the
  // file's reader is not moved on before the line is added to a message.
  bool next_line(File& f, bool take_unterminated, PreparedLine& line) {
    if (!f.reader || f.capped) return false;
    const auto text = f.reader->next(take_unterminated);
    if (f.reader->file_offset() - f.reported_offset >= kProgressBytes ||
        f.reader->file_offset() < f.reported_offset)
      progress(f);
    if (!text) return false;
    // What stays in memory: the text, not the compressed bytes.
    total_bytes_ += text->size() + 1;
    const FileLine split = split_file_line(f.format, *text);
    // Field by field, for the same reason: `split` was just written so.
    if (split.time.has_value()) f.last_time = *split.time;
    line.content = std::string_view(split.content.data(), split.content.size());
    line.searched_before = static_cast<std::uint32_t>(split.content.data() - split.searched.data());
    line.has_time = f.last_time.has_value();
    line.time_nanos = f.last_time.value_or(0);
    line.has_timestamp = split.time.has_value();
    // Here rather than in the collector, which has the searches to run.
    line.level = detect_line_level(split.content);
    line.source = f.source;
    line.buffer = PreparedLine::kNoBuffer;
    if (!split.pod.empty() || !split.container.empty()) {
      const std::string_view pod = split.pod.empty() ? std::string_view(f.name) : split.pod;
      if (!f.named || f.named->pod != pod || f.named->container != split.container)
        f.named = intern_log_source(pod, split.container);
      line.source = f.named;
    }
    ++f.lines;
    ++total_lines_;
    if (total_bytes_ >= options_.max_total_bytes && !f.capped) {
      f.capped = true;
      LOG_ERROR(kFileStreamLog, "Stopped reading {} after {}", f.path.string(),
                format_bytes(total_bytes_));
      status_->update(f.index, [&](FileLoad& load) {
        load.notes.push_back(fmt::format("reading stopped after {} (half of this machine's memory)",
                                         format_bytes(total_bytes_)));
      });
    }
    return true;
  }

  void progress(File& f) {
    const std::uint64_t done = f.reader->file_offset();
    f.reported_offset = done;
    status_->update(f.index, [&](FileLoad& load) {
      load.bytes_done = done;
      load.bytes_total = std::max(load.bytes_total, done);
      load.lines = f.lines;
    });
  }

  // The message's entry for the chunk that holds the last line read of `f`.
  std::uint32_t kept_buffer(File& f) {
    const std::shared_ptr<TextChunk>& chunk = f.reader->chunk();
    if (chunk.get() != f.kept) {
      f.kept = chunk.get();
      // A big chunk stays as its lines' storage; the few lines of a small
      // one (a followed file's latest) are copied, which costs less than
      // keeping the chunk. Lines read from a copy of a mapped file stay in
      // the mapping, and the copy goes once they are stored.
      if (const auto& mapping = f.reader->mapping()) {
        f.kept_buffer = static_cast<std::uint32_t>(message_.buffers.size());
        message_.buffers.push_back({mapping, std::string_view(mapping->bytes(), mapping->size),
                                    std::string_view(chunk->bytes(), chunk->size),
                                    f.reader->chunk_offset()});
        message_.keep.push_back(chunk);
      } else if (chunk->size >= kKeptChunkBytes) {
        f.kept_buffer = static_cast<std::uint32_t>(message_.buffers.size());
        message_.buffers.push_back({chunk, std::string_view(chunk->bytes(), chunk->size)});
      } else {
        f.kept_buffer = PreparedLine::kNoBuffer;
        message_.keep.push_back(chunk);
      }
    }
    return f.kept_buffer;
  }

  void add(const PreparedLine& line, std::size_t file_index) {
    scratch_ = line;
    scratch_.buffer = kept_buffer(files_[file_index]);
    put(scratch_);
  }

  // The next line of `f` into the message; false when there is none.
  bool read_into_message(File& f, bool take_unterminated) {
    if (!next_line(f, take_unterminated, scratch_)) return false;
    scratch_.buffer = kept_buffer(f);
    put(scratch_);
    return true;
  }

  // Appends `line` to the message. A list used before is written over
  // without reading it first: the collector read it last, on another core,
  // and fetching its lines back before writing them stalled every line.
  void put(const PreparedLine& line) {
    if (filled_ < message_.lines.size()) {
      PreparedLine* slot = &message_.lines[filled_];
#if defined(__SSE2__)
      if ((reinterpret_cast<std::uintptr_t>(slot) & 15) == 0) {
        static_assert(sizeof(PreparedLine) == 48);  // three 16-byte stores
        static_assert(std::is_trivially_copyable_v<PreparedLine>);
        auto* to = reinterpret_cast<__m128i*>(slot);
        const auto* from = reinterpret_cast<const __m128i*>(&line);
        _mm_stream_si128(to, _mm_loadu_si128(from));
        _mm_stream_si128(to + 1, _mm_loadu_si128(from + 1));
        _mm_stream_si128(to + 2, _mm_loadu_si128(from + 2));
      } else {
        *slot = line;
      }
#else
      *slot = line;
#endif
    } else {
      message_.lines.push_back(line);
    }
    ++filled_;
  }

  // Line lists the collector is done with, filled again: on a virtual
  // machine the first touch of a page costs more than the lines put in it.
  struct SpareLines {
    std::mutex mu;
    std::vector<std::vector<PreparedLine>> lists;
  };

  void new_message() {
    message_ = LinesMsg{};
    filled_ = 0;
    {
      std::lock_guard lock(spare_->mu);
      if (!spare_->lists.empty()) {
        message_.lines = std::move(spare_->lists.back());
        spare_->lists.pop_back();
      }
    }
    message_.lines.reserve(options_.lines_per_message);
    // As many as can be away at once: queued, taken by the collector in one
    // batch, and the one being filled. With fewer, fresh lists are made over
    // and over while a batch is stored.
    const std::size_t most = 2 * options_.queued_messages + 2;
    message_.give_back = [spare = spare_, most](std::vector<PreparedLine>&& lines) {
      std::lock_guard lock(spare->mu);
      if (spare->lists.size() < most) spare->lists.push_back(std::move(lines));
    };
  }

  // Hands the message over, waiting while the collector is behind. False once
  // the tab has stopped.
  bool flush(std::shared_ptr<const void> token = nullptr) {
    if (filled_ == 0 && !token) return !control_->is_stopped();
    if (token) message_.keep.push_back(std::move(token));
    message_.lines.resize(filled_);
#if defined(__SSE2__)
    _mm_sfence();  // the streamed lines before the message is handed over
#endif
    WorkerMsg msg{std::move(message_)};
    new_message();
    for (File& f : files_) f.kept = nullptr;
    auto& ctl = *control_;
    for (;;) {
      {
        std::lock_guard lock(ctl.mu);
        if (ctl.stopped) return false;
        switch (channel_->try_send(msg, options_.queued_messages)) {
          case WorkerChannel::TrySend::Sent:
            return true;
          case WorkerChannel::TrySend::Closed:
            return false;
          case WorkerChannel::TrySend::Full:
            break;
        }
        ctl.room = false;
      }
      // The collector is behind: its next blocks are made ready meanwhile.
      if (arena_ && arena_->prepare_block(kPreparedBlocks)) continue;
      channel_->notify_when_room(options_.queued_messages, [control = control_] {
        {
          std::lock_guard lock(control->mu);
          control->room = true;
        }
        control->cv.notify_all();
      });
      std::unique_lock lock(ctl.mu);
      ctl.cv.wait(lock, [&] { return ctl.room || ctl.stopped; });
    }
  }

  bool flush_when_full() {
    if (filled_ < options_.lines_per_message) return true;
    return flush();
  }

  void note_invalid_utf8(File& f) {
    if (!f.reader) return;
    const std::size_t invalid = f.reader->invalid_utf8_lines();
    if (invalid == f.reported_invalid) return;
    f.reported_invalid = invalid;
    status_->update(f.index, [&](FileLoad& load) {
      std::erase_if(load.notes, [](const std::string& n) { return n.find("UTF-8") != n.npos; });
      load.notes.push_back(fmt::format("{} {} with invalid UTF-8, shown with \u00ab\ufffd\u00bb",
                                       invalid, invalid == 1 ? "line" : "lines"));
    });
  }

  // Every file from its start, merged in time order: the next line is always
  // the earliest of the files' next lines (lines without a time first).
  void first_read() {
    new_message();
    std::vector<PreparedLine> heads(files_.size());
    const auto later = [&](std::size_t a, std::size_t b) {
      const PreparedLine& x = heads[a];
      const PreparedLine& y = heads[b];
      if (x.has_time != y.has_time) return x.has_time;
      if (x.has_time && x.time_nanos != y.time_nanos) return x.time_nanos > y.time_nanos;
      return a > b;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> queue(later);
    for (File& f : files_)
      if (next_line(f, true, heads[f.index])) queue.push(f.index);
    while (!queue.empty()) {
      const std::size_t i = queue.top();
      queue.pop();
      add(heads[i], i);
      if (!flush_when_full()) return;
      if (queue.empty()) {
        // The last file with lines left: nothing to merge with.
        while (read_into_message(files_[i], true))
          if (!flush_when_full()) return;
        break;
      }
      if (next_line(files_[i], true, heads[i])) queue.push(i);
    }
    for (File& f : files_) {
      if (!f.reader) continue;
      note_invalid_utf8(f);
      progress(f);
      status_->update(f.index, [&](FileLoad& load) {
        load.state = f.follow ? FileLoad::State::Following : FileLoad::State::Done;
        if (f.reader->error()) load.notes.push_back("reading stopped: " + *f.reader->error());
      });
      if (f.reader->error())
        LOG_ERROR(kFileStreamLog, "Failed to read {}: {}", f.path.string(), *f.reader->error());
      // A compressed file is read once: nothing of it is kept open.
      if (!f.follow) f.reader.reset();
    }
    // Released once the collector has stored every line before it.
    flush(std::make_shared<StoredSignal>(status_, control_, arena_, total_lines_));
    arena_.reset();  // a followed file's few new lines need no blocks made ready
  }

  // Its end tells the status that the first reading is in the store: it goes
  // with the last message, which the collector drops once its lines are stored.
  struct StoredSignal {
    std::shared_ptr<FileStreamStatus> status;
    std::weak_ptr<FileStreamData::Control> control;
    std::shared_ptr<LineArena> arena;
    std::size_t lines;
    StoredSignal(std::shared_ptr<FileStreamStatus> s, std::weak_ptr<FileStreamData::Control> c,
                 std::shared_ptr<LineArena> a, std::size_t n)
        : status(std::move(s)), control(std::move(c)), arena(std::move(a)), lines(n) {}
    ~StoredSignal() {
      if (arena) arena->drop_prepared();
      status->set_first_read_stored();
      LOG_INFO(kFileStreamLog, "Stored the {} lines read from files", lines);
      if (auto c = control.lock()) c->repaint();
    }
  };

  // ---- following ----

  void watch(int inotify, File& f) {
    if (inotify < 0) return;
    if (f.watch >= 0) inotify_rm_watch(inotify, f.watch);
    f.watch = inotify_add_watch(inotify, f.path.c_str(),
                                IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
  }

  void follow() {
    bool any = false;
    for (const File& f : files_) any = any || f.follow;
    if (!any) return;
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0)
      LOG_WARN(kFileStreamLog, "inotify unavailable ({}); looking at the files every {} ms",
               std::strerror(errno), options_.poll_interval.count());
    for (File& f : files_) {
      if (!f.follow) continue;
      watch(inotify, f);
      // The folder tells when the name is moved away, removed or made again.
      if (inotify >= 0) {
        const auto dir = f.path.has_parent_path() ? f.path.parent_path() : ".";
        inotify_add_watch(inotify, dir.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB);
      }
    }
    pollfd fds[2] = {{control_->wake_fd, POLLIN, 0}, {inotify, POLLIN, 0}};
    const int count = inotify >= 0 ? 2 : 1;
    alignas(inotify_event) char events[4096];
    while (!control_->is_stopped()) {
      const int ready = ::poll(fds, count, static_cast<int>(options_.poll_interval.count()));
      if (control_->is_stopped()) break;
      if (ready < 0 && errno != EINTR) break;
      // Which file the events name does not matter: every file is looked at.
      if (inotify >= 0)
        while (::read(inotify, events, sizeof events) > 0) {
        }
      for (File& f : files_)
        if (f.follow) check(inotify, f);
      if (!flush()) break;
    }
    if (inotify >= 0) ::close(inotify);
  }

  // Reads what `f` has now; then, like `tail -F`: a file cut shorter is read
  // again from its start, and a name that points to another file (rotation)
  // or to nothing is read to its end, then the new file from its start.
  void check(int inotify, File& f) {
    struct stat by_name {};
    const bool named = ::stat(f.path.c_str(), &by_name) == 0 && S_ISREG(by_name.st_mode);
    if (f.reader) {
      struct stat open_file {};
      if (::fstat(f.reader->fd(), &open_file) == 0 &&
          static_cast<std::uint64_t>(open_file.st_size) < f.reader->file_offset()) {
        LOG_INFO(kFileStreamLog, "{}: file truncated; reading it from its start", f.path.string());
        if (f.reader->mapped()) {
          // Its lines stayed in the file, and what was cut away is gone.
          status_->update(f.index, [&](FileLoad& load) {
            load.notes.push_back(
                "cut shorter while open: the lines read before the cut are blank now");
          });
        }
        f.reader->restart();
      }
      const bool same =
          named && by_name.st_dev == f.reader->device() && by_name.st_ino == f.reader->inode();
      read_available(f, !same);
      if (!same) {
        LOG_INFO(kFileStreamLog, "{}: {}", f.path.string(),
                 named ? "replaced by a new file; following the new one"
                       : "has gone; waiting for it to come back");
        f.reader.reset();
        if (inotify >= 0 && f.watch >= 0) inotify_rm_watch(inotify, f.watch);
        f.watch = -1;
      }
    }
    if (!f.reader && named) {
      auto reader = LineReader::open(f.path, options_.reader);
      if (!reader) return;
      f.reader = std::move(*reader);
      watch(inotify, f);
      status_->update(f.index, [&](FileLoad& load) {
        load.bytes_done = 0;
        load.bytes_total = f.reader->size_at_open();
      });
      read_available(f, false);
    }
  }

  void read_available(File& f, bool take_unterminated) {
    if (!f.reader || !inspect(f)) return;
    while (read_into_message(f, take_unterminated))
      if (!flush_when_full()) return;
    note_invalid_utf8(f);
    if (f.reader) progress(f);
  }

  FileStreamOptions options_;
  std::shared_ptr<FileStreamData::Control> control_;
  std::shared_ptr<WorkerChannel> channel_;
  std::shared_ptr<FileStreamStatus> status_;
  std::shared_ptr<LogStore> store_;
  std::vector<File> files_;
  LinesMsg message_;
  std::shared_ptr<LineArena> arena_;  // the store's
  std::size_t filled_ = 0;  // lines of message_; its list may hold more, to be written over
  PreparedLine scratch_;    // the line being made
  std::shared_ptr<SpareLines> spare_ = std::make_shared<SpareLines>();
  std::uint64_t total_bytes_ = 0;
  std::size_t total_lines_ = 0;
};

}  // namespace

FileStreamData& FileStreamData::operator=(FileStreamData&& other) noexcept {
  if (this != &other) {
    stop();
    log_data = std::move(other.log_data);
    search_svc = std::move(other.search_svc);
    status = std::move(other.status);
    channel = std::move(other.channel);
    control_ = std::move(other.control_);
  }
  return *this;
}

FileStreamData::~FileStreamData() {
  stop();
}

void FileStreamData::stop() {
  if (!control_) return;
  {
    std::lock_guard lock(control_->mu);
    control_->stopped = true;
  }
  control_->cv.notify_all();
  if (control_->wake_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(control_->wake_fd, &one, sizeof one);
  }
  if (search_svc) {
    if (auto stopped = search_svc->read()->stop(); !stopped)
      LOG_ERROR(kFileStreamLog, "Failed to stop search svc: {}", stopped.error().message);
  }
  control_.reset();
}

FileStreamData start_file_stream(Runtime& runtime, FileStreamRequest request) {
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  auto store = std::make_shared<LogStore>();
  auto svc = std::make_shared<RwLock<SearchSvc>>(channel, std::move(request.searches));
  std::vector<FileLoad> loads;
  const auto names = file_source_names(request.paths);
  for (std::size_t i = 0; i < request.paths.size(); ++i) {
    FileLoad load;
    load.path = request.paths[i];
    load.name = names[i];
    loads.push_back(std::move(load));
  }
  auto status = std::make_shared<FileStreamStatus>(std::move(loads));
  auto control = std::make_shared<FileStreamData::Control>();
  control->request_repaint = request.request_repaint;
  control->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // While the files are first read the tab redraws on its own clock (its
  // progress text asks for frames); a frame for every stored message would
  // take the CPU the reading needs. The end of that reading asks for one.
  auto repaint_once_read = [control, status] {
    if (status->first_read_stored()) control->repaint();
  };
  auto collector = std::make_shared<Collector>(channel, store, svc, repaint_once_read);
  spawn_collector(runtime, collector, kCollectorTick, 1);
  auto ingest = std::make_shared<FileIngest>(std::move(request), control, channel, status, store);
  runtime.spawn_blocking([ingest] { ingest->run(); });

  FileStreamData data;
  data.log_data = std::move(store);
  data.search_svc = std::move(svc);
  data.status = std::move(status);
  data.channel = std::move(channel);
  data.control_ = std::move(control);
  return data;
}

}  // namespace tarnwick
