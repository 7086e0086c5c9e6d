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
#include <deque>
#include <future>
#include <map>
#include <queue>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "logs/collector.h"
#include "logs/line_level.h"
#include "logs/terminal_text.h"
#include "platform/diagnostic_log.h"
#include "platform/process_limits.h"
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
// Blocks of the store made ready ahead of the collector while files are
// first read: 16 MiB, what it fills in some 15 ms.
constexpr std::size_t kPreparedBlocks = 8;
// Lines of a block split at once, about: what its list of lines costs in
// flight (48 bytes a line) stays a few MiB however short the lines are.
constexpr std::size_t kBlockLines = std::size_t{1} << 16;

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

// Appends `line` to `list`, of which `filled` lines are in use. A list used
// before is written over without reading it first: the collector read it
// last, on another core, and fetching its lines back before writing them
// stalled every line.
void put_line(std::vector<PreparedLine>& list, std::size_t& filled, const PreparedLine& line) {
  if (filled < list.size()) {
    PreparedLine* slot = &list[filled];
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
    list.push_back(line);
  }
  ++filled;
}

// The list as filled, ready to be handed to another thread.
void end_list(std::vector<PreparedLine>& list, std::size_t filled) {
  list.resize(filled);
#if defined(__SSE2__)
  _mm_sfence();  // the streamed lines before the list is handed over
#endif
}

// What a file's lines have in common, for the threads that split them.
struct FileLines {
  FileFormat format;
  const LogSource* source = nullptr;
  std::string name;
  std::size_t max_line_bytes = kMaxLineBytes;
};

// `line` from the text of a line of the file: its time is its own, else the
// last one seen (`last_time`, updated). `named` holds the last pod and
// container source of a saved file.
void prepare_line(const FileLines& file, std::string_view text, const LogSource*& named,
                  std::optional<std::int64_t>& last_time, PreparedLine& line) {
  const FileLine split = split_file_line(file.format, text);
  // Field by field: `split` was just written so, and a copy of it whole
  // would read it back through memory, which stalls every line.
  if (split.time.has_value()) last_time = *split.time;
  line.content = std::string_view(split.content.data(), split.content.size());
  line.prefix_bytes = static_cast<std::uint32_t>(split.content.data() - split.searched.data());
  line.has_time = last_time.has_value();
  line.time_nanos = last_time.value_or(0);
  line.has_timestamp = split.time.has_value();
  // Here rather than in the collector, which has the searches to run.
  line.level = detect_line_level(split.content);
  line.source = file.source;
  line.buffer = PreparedLine::kNoBuffer;
  line.matches = 0;
  if (!split.pod.empty() || !split.container.empty()) {
    const std::string_view pod = split.pod.empty() ? std::string_view(file.name) : split.pod;
    if (!named || named->pod != pod || named->container != split.container)
      named = intern_log_source(pod, split.container);
    line.source = named;
  }
}

// Whether the lines of `block` stay where they were read once stored: in a
// big chunk, the program's own copy of the file's bytes. The few lines of a
// small one (a followed file's latest) are copied, which costs less than
// keeping it. Nothing stays in a mapping of the file: its pages change with
// the file (cut, rewritten), and the lines must not.
bool keeps_in_place(const LineBlock& block) {
  return block.chunk->size >= kKeptChunkBytes;
}

// Makes `msg` hold what its lines of `block` are in until they are stored;
// returns the buffer entry of the lines that stay in place.
std::uint32_t hold(LinesMsg& msg, const LineBlock& block, std::shared_ptr<const void> changed) {
  if (changed) msg.keep.push_back(std::move(changed));
  if (!keeps_in_place(block)) {
    msg.keep.push_back(block.chunk);
    return PreparedLine::kNoBuffer;
  }
  msg.buffers.push_back({block.chunk, std::string_view(block.chunk->bytes(), block.chunk->size)});
  return static_cast<std::uint32_t>(msg.buffers.size() - 1);
}

// A block of a file's lines made ready for the collector by a reading thread.
struct ParsedBlock {
  LineBlock block;
  std::vector<PreparedLine> lines;                   // buffer 0 where the line stays in place
  std::shared_ptr<std::deque<std::string>> changed;  // lines that had to change
  std::size_t invalid_utf8 = 0;
  std::uint64_t text_bytes = 0;
  // The lines before the first with a time of its own, which take the time
  // of the file's last line before the block: none when it is split.
  std::size_t untimed_head = 0;
  std::optional<std::int64_t> last_time;  // of the last line with one
  const LogSource* named = nullptr;
  std::optional<std::uint64_t> matched_generation;  // as LinesMsg's
};

// The lines of `block` into `list` (one used before, or empty), matched
// against the stream's searches as `searches` has them now.
ParsedBlock parse_block(const FileLines& file, LineBlock block, const LogSource* named,
                        std::vector<PreparedLine> list, SearchesMatcher& searches) {
  ParsedBlock out;
  out.matched_generation = searches.refresh();
  SearchMatcher* matcher = searches.get();
  out.changed = std::make_shared<std::deque<std::string>>();
  const std::uint32_t buffer = keeps_in_place(block) ? 0 : PreparedLine::kNoBuffer;
  std::size_t filled = 0;
  std::uint64_t bytes = 0;
  std::size_t untimed = 0;
  std::optional<std::int64_t> last_time;
  BlockLines split(block, file.max_line_bytes, *out.changed);
  PreparedLine line;
  std::string searched;  // a line's searched text, when it differs from its content
  for (std::string_view text; split.next(text);) {
    bytes += text.size() + 1;
    prepare_line(file, text, named, last_time, line);
    if (!line.has_time) ++untimed;
    line.buffer = buffer;
    // As the collector matches a stream's lines: the content as the table shows it.
    if (matcher) line.matches = matcher->match(searched_text(line.content, searched));
    put_line(list, filled, line);
  }
  end_list(list, filled);
  out.lines = std::move(list);
  out.invalid_utf8 = split.invalid_utf8_lines();
  out.text_bytes = bytes;
  out.untimed_head = untimed;
  out.last_time = last_time;
  out.named = named;
  if (out.changed->empty()) out.changed.reset();
  out.block = std::move(block);
  return out;
}

// Threads that split the blocks of a tab's files while they are first read,
// each block's lines handed back through its future.
class SplittingThreads {
 public:
  SplittingThreads(unsigned count, const SharedSearchSvc& searches) {
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this, searches] { work(searches); });
  }
  // Blocks not begun are dropped: their futures say so.
  ~SplittingThreads() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      queue_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  SplittingThreads(const SplittingThreads&) = delete;
  SplittingThreads& operator=(const SplittingThreads&) = delete;

  using Job = std::packaged_task<ParsedBlock(SearchesMatcher&)>;

  std::future<ParsedBlock> split(Job job) {
    auto done = job.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
    return done;
  }

  std::size_t size() const { return threads_.size(); }

 private:
  void work(const SharedSearchSvc& searches) {
    // A matcher of its own: a matcher is for one thread at a time.
    SearchesMatcher matcher(searches);
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job(matcher);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;  // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  std::vector<std::thread> threads_;
};

// A thread that makes the store's memory resident ahead of the collector
// while files are first read: the list of lines reserved for them, then
// blocks of the arena. The first touch of a page is the largest cost of
// storing a line on a virtual machine, and the collector, the slowest of the
// threads, would pay it otherwise. (More threads do not help: such a
// machine's host hands memory back at one pace however many ask.)
class BlockPreparer {
 public:
  // `ahead` blocks at a time, `total` at most: what the files' lines need.
  BlockPreparer(std::shared_ptr<LogStore> store, std::shared_ptr<LineArena> arena,
                std::size_t ahead, std::size_t total)
      : store_(std::move(store)),
        arena_(std::move(arena)),
        ahead_(ahead),
        total_(total),
        thread_([this] { run(); }) {}
  ~BlockPreparer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  BlockPreparer(const BlockPreparer&) = delete;
  BlockPreparer& operator=(const BlockPreparer&) = delete;

 private:
  void run() {
    prefault_reserved(*store_);
    std::unique_lock lock(mu_);
    for (std::size_t made_all = 0; !stopping_ && made_all < total_;) {
      lock.unlock();
      const bool made = arena_->prepare_block(ahead_);
      made_all += made ? 1 : 0;
      lock.lock();
      // Enough are ready: the collector takes one every few milliseconds.
      if (!made) cv_.wait_for(lock, std::chrono::milliseconds(1), [&] { return stopping_; });
    }
  }

  std::shared_ptr<LogStore> store_;
  std::shared_ptr<LineArena> arena_;
  std::size_t ahead_;
  std::size_t total_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;     // last: it uses the members above
};

// Threads that split blocks: all but the collector's and the reader's own,
// up to four (more buys nothing once the collector is the slower), at least one.
unsigned splitting_thread_count() {
  const unsigned cores = usable_cores();
  return std::clamp(cores > 2 ? cores - 2 : 1u, 1u, 4u);
}

// The reading thread of one tab.
class FileIngest {
 public:
  FileIngest(FileStreamRequest request, std::shared_ptr<FileStreamData::Control> control,
             std::shared_ptr<WorkerChannel> channel, std::shared_ptr<FileStreamStatus> status,
             std::shared_ptr<LogStore> store, SharedSearchSvc searches)
      : options_(request.options),
        control_(std::move(control)),
        channel_(std::move(channel)),
        status_(std::move(status)),
        store_(std::move(store)),
        searches_(std::move(searches)) {
    if (options_.max_total_bytes == 0) options_.max_total_bytes = default_max_file_bytes();
    options_.lines_per_message = std::max<std::size_t>(options_.lines_per_message, 1);
    options_.queued_messages = std::max<std::size_t>(options_.queued_messages, 1);
    const auto names = file_source_names(request.paths);
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
      File f;
      f.path = request.paths[i];
      f.index = i;
      f.info = std::make_shared<FileLines>();
      f.info->source = intern_log_source(names[i], "");
      f.info->name = names[i];
      f.info->max_line_bytes = options_.reader.max_line_bytes;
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
    std::unique_ptr<LineReader> reader;
    std::shared_ptr<FileLines> info;  // its format once known, for the splitting threads
    bool format_known = false;        // an empty file has none until lines come
    std::optional<std::int64_t> last_time;
    const LogSource* named = nullptr;  // the last pod/container source of a saved file
    // The chunk of the last line put in the message being filled (which holds
    // it, so no other chunk can have this address meanwhile).
    const TextChunk* kept = nullptr;
    std::uint32_t kept_buffer = PreparedLine::kNoBuffer;  // its entry in the message's buffers
    // While first read: blocks being split, in file order; the block whose
    // lines are being merged, and the next of them.
    std::deque<std::future<ParsedBlock>> ahead;
    std::optional<ParsedBlock> block;
    std::size_t at = 0;
    std::uint64_t block_serial = 0;  // of `block`, counted from 1
    std::uint64_t kept_block = 0;    // the block whose buffer the message holds
    bool blocks_done = false;        // the reader has none left
    std::size_t invalid_in_blocks = 0;
    bool follow = false;
    // The first reading takes an unended last line as a line: nothing writes
    // to the file any more. Otherwise the line waits for its end.
    bool take_tail = true;
    bool seen = false;                          // the name was a file once
    std::size_t block_bytes = ~std::size_t{0};  // of a block to split, at most
    int watch = -1;
    std::size_t lines = 0;
    std::size_t reported_invalid = 0;
    std::uint64_t reported_offset = 0;  // the file offset the status has
    bool capped = false;
    std::string condition;  // as the status has it
  };

  void open_file(File& f) {
    auto reader = LineReader::open(f.path, options_.reader);
    if (!reader) {
      struct stat st {};
      // Followed by its name, as tail -F follows it: read once it appears.
      f.follow = ::stat(f.path.c_str(), &st) != 0 && errno == ENOENT;
      fail(f, reader.error().message, f.follow);
      return;
    }
    f.reader = std::move(*reader);
    f.seen = true;
    f.follow = !f.reader->compressed();
    f.take_tail = !f.follow || !still_written(*f.reader);
    if (!inspect(f)) return;
    const bool empty = !f.format_known && !f.reader->error();
    status_->update(f.index, [&](FileLoad& load) {
      load.state = FileLoad::State::Reading;
      load.bytes_total = f.reader->size_at_open();
      if (empty) load.notes.push_back("the file is empty");
    });
    control_->repaint();
  }

  // Whether a program may still be writing the file, so that its unended
  // last line is to be finished yet.
  bool still_written(const LineReader& reader) const {
    switch (reader.writers()) {
      case LineReader::Writers::None:
        return false;
      case LineReader::Writers::Some:
        return true;
      case LineReader::Writers::Unknown:
        break;
    }
    const auto changed = std::chrono::system_clock::now().time_since_epoch() -
                         std::chrono::nanoseconds(reader.mtime_nanos());
    return changed < options_.still_written;
  }

  // What holds for `f` now, told in the tab until it changes; empty: all is well.
  void set_condition(File& f, std::string text, bool error = false) {
    if (f.condition == text) return;
    if (!text.empty()) LOG_INFO(kFileStreamLog, "{}", text);
    f.condition = text;
    status_->update(f.index, [&](FileLoad& load) {
      load.condition = std::move(text);
      load.condition_is_error = error;
    });
    control_->repaint();
  }

  void note(File& f, std::string text) {
    status_->update(f.index, [&](FileLoad& load) { load.notes.push_back(std::move(text)); });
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
    f.info->format = recognise_file_format(sample_lines(probe), f.reader->mtime_nanos());
    f.format_known = true;
    LOG_INFO(kFileStreamLog, "{}: {}{}", f.path.string(), describe_format(f.info->format),
             f.reader->compressed() ? ", gzip" : "");
    status_->update(f.index, [&](FileLoad& load) { load.format = f.info->format; });
    return true;
  }

  // Sizes the store for the lines the files will bring, judged from their
  // first 64 KiB, so it is not copied over and over as it grows. Nothing has
  // been sent yet: the collector has not touched the store.
  void reserve_store() {
    double lines = 0;
    double arena = 0;  // bytes the lines take in the store's arena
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
      // Holes of a sparse file bring no lines.
      const double text =
          expansion * static_cast<double>(f.reader->compressed() ? f.reader->size_at_open()
                                                                 : f.reader->data_at_open());
      const double line_bytes = static_cast<double>(probe.size()) / newlines;
      lines += text / line_bytes;
      // A line kept where it was read costs its record and where it is;
      // others their text too.
      arena += text / line_bytes * (text >= kKeptChunkBytes ? 24.0 : 20.0 + line_bytes);
      f.block_bytes = std::max<std::size_t>(
          static_cast<std::size_t>(line_bytes * static_cast<double>(kBlockLines)), 64 * 1024);
    }
    // No more lines than the memory limit lets in.
    const double most =
        static_cast<double>(options_.max_total_bytes) / static_cast<double>(kLineRecordBytes + 1);
    const auto wanted = static_cast<std::size_t>(std::min(lines * 1.03, most));
    auto store = store_->write();
    if (wanted > 0) store->reserve(wanted);
    arena_ = store->arena();
    arena_blocks_ = static_cast<std::size_t>(std::min(arena * 1.03, most * 24.0) /
                                             static_cast<double>(LineArena::kBlockBytes)) +
                    1;
  }

  void fail(File& f, const std::string& why, bool waiting = false) {
    LOG_ERROR(kFileStreamLog, "Failed to open file {}: {}", f.path.string(), why);
    status_->update(f.index, [&](FileLoad& load) {
      load.state = FileLoad::State::Failed;
      load.problem = why;
      load.waiting = waiting;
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
    // What stays in memory: the text (not the compressed bytes) and the record.
    const std::uint64_t cost = text->size() + 1 + kLineRecordBytes;
    if (total_cost_ + cost > options_.max_total_bytes) {
      cap(f);
      return false;
    }
    total_cost_ += cost;
    prepare_line(*f.info, *text, f.named, f.last_time, line);
    ++f.lines;
    ++total_lines_;
    return true;
  }

  // What a line split on another thread costs in memory.
  static std::uint64_t line_cost(const PreparedLine& line) {
    return line.content.size() + line.prefix_bytes + 1 + kLineRecordBytes;
  }

  // Reading stopped at the tab's memory limit: `f` is read no further.
  void cap(File& f) {
    if (f.capped) return;
    f.capped = true;
    const bool by_default = options_.max_total_bytes == default_max_file_bytes();
    LOG_ERROR(kFileStreamLog, "Stopped reading {} at the tab's memory limit ({} of lines)",
              f.path.string(), format_bytes(total_cost_));
    set_condition(f,
                  fmt::format("Reading {} stopped at the tab's memory limit ({}{}): later lines "
                              "are not shown",
                              f.info->name, format_bytes(options_.max_total_bytes),
                              by_default ? ", half of this machine's memory" : ""),
                  true);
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
      f.kept_block = 0;
      f.kept_buffer = hold(message_, LineBlock{chunk, {}, false}, nullptr);
    }
    return f.kept_buffer;
  }

  // The message's entry for the lines of `f`'s current block.
  std::uint32_t block_buffer(File& f) {
    if (f.kept_block != f.block_serial) {
      f.kept_block = f.block_serial;
      f.kept = nullptr;
      f.kept_buffer = hold(message_, f.block->block, f.block->changed);
    }
    return f.kept_buffer;
  }

  // A line of the current block of file `file_index`.
  void add(const PreparedLine& line, std::size_t file_index) {
    scratch_ = line;
    File& f = files_[file_index];
    scratch_.buffer = block_buffer(f);
    note_matched(f.block->matched_generation);
    put_line(message_.lines, filled_, scratch_);
  }

  // The message's lines are matched as of one generation, or not at all.
  void note_matched(const std::optional<std::uint64_t>& generation) {
    if (filled_ == 0)
      message_.matched_generation = generation;
    else if (message_.matched_generation != generation)
      message_.matched_generation.reset();
  }

  // The next line of `f` into the message; false when there is none.
  bool read_into_message(File& f, bool take_unterminated) {
    if (!next_line(f, take_unterminated, scratch_)) return false;
    scratch_.buffer = kept_buffer(f);
    note_matched(std::nullopt);
    put_line(message_.lines, filled_, scratch_);
    return true;
  }

  // Line lists the collector is done with, filled again: on a virtual
  // machine the first touch of a page costs more than the lines put in it.
  struct SpareLines {
    std::mutex mu;
    std::vector<std::vector<PreparedLine>> lists;
    std::size_t most = 0;
  };

  std::vector<PreparedLine> spare_list() {
    std::lock_guard lock(spare_->mu);
    if (spare_->lists.empty()) return {};
    auto list = std::move(spare_->lists.back());
    spare_->lists.pop_back();
    return list;
  }

  std::function<void(std::vector<PreparedLine>&&)> give_back() const {
    return [spare = spare_](std::vector<PreparedLine>&& lines) {
      std::lock_guard lock(spare->mu);
      if (spare->lists.size() < spare->most) spare->lists.push_back(std::move(lines));
    };
  }

  void new_message() {
    message_ = LinesMsg{};
    filled_ = 0;
    message_.lines = spare_list();
    message_.lines.reserve(options_.lines_per_message);
    message_.give_back = give_back();
  }

  // Hands the message over, waiting while the collector is behind. False once
  // the tab has stopped.
  bool flush(std::shared_ptr<const void> token = nullptr) {
    if (filled_ == 0 && !token) return !control_->is_stopped();
    if (token) message_.keep.push_back(std::move(token));
    end_list(message_.lines, filled_);
    WorkerMsg msg{std::move(message_)};
    new_message();
    for (File& f : files_) {
      f.kept = nullptr;
      f.kept_block = 0;
    }
    return send(msg);
  }

  bool send(WorkerMsg& msg) {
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
    const std::size_t invalid = f.reader->invalid_utf8_lines() + f.invalid_in_blocks;
    if (invalid == f.reported_invalid) return;
    f.reported_invalid = invalid;
    status_->update(f.index, [&](FileLoad& load) {
      std::erase_if(load.notes, [](const std::string& n) { return n.find("UTF-8") != n.npos; });
      load.notes.push_back(fmt::format("{} {} with invalid UTF-8, shown with \u00ab\ufffd\u00bb",
                                       invalid, invalid == 1 ? "line" : "lines"));
    });
  }

  // ---- the first reading: blocks of lines split on the splitting threads ----

  // Hands `f`'s next blocks to the splitting threads, up to `ahead_` of them.
  void split_ahead(File& f) {
    while (!f.blocks_done && !f.capped && f.reader && f.ahead.size() < ahead_) {
      auto block = f.reader->next_block(f.take_tail, f.block_bytes);
      if (f.reader->file_offset() - f.reported_offset >= kProgressBytes) progress(f);
      if (!block) {
        f.blocks_done = true;
        break;
      }
      SplittingThreads::Job job([info = f.info, block = std::move(*block), named = f.named,
                                 list = spare_list()](SearchesMatcher& searches) mutable {
        return parse_block(*info, std::move(block), named, std::move(list), searches);
      });
      f.ahead.push_back(splitters_->split(std::move(job)));
    }
  }

  // Makes `f`'s next split block its current one, in file order; false when
  // there is none.
  bool take_block(File& f) {
    if (f.block) {
      if (f.block->lines.capacity() > 0) give_back()(std::move(f.block->lines));
      f.block.reset();
    }
    if (f.capped) return false;
    split_ahead(f);
    if (f.ahead.empty()) return false;
    ParsedBlock block = f.ahead.front().get();
    f.ahead.pop_front();
    std::uint64_t cost = block.text_bytes + block.lines.size() * kLineRecordBytes;
    if (total_cost_ + cost > options_.max_total_bytes) {
      // The lines that fit in the memory limit, and no more.
      const std::uint64_t room =
          options_.max_total_bytes > total_cost_ ? options_.max_total_bytes - total_cost_ : 0;
      std::size_t fit = 0;
      for (cost = 0; fit < block.lines.size() && cost + line_cost(block.lines[fit]) <= room; ++fit)
        cost += line_cost(block.lines[fit]);
      block.lines.resize(fit);
      block.untimed_head = std::min(block.untimed_head, fit);
      cap(f);
    }
    total_cost_ += cost;
    // The lines before the block's first time take the file's last one.
    if (f.last_time) {
      for (std::size_t i = 0; i < block.untimed_head; ++i) {
        block.lines[i].has_time = true;
        block.lines[i].time_nanos = *f.last_time;
      }
    }
    if (block.last_time) f.last_time = block.last_time;
    f.named = block.named;
    f.lines += block.lines.size();
    f.invalid_in_blocks += block.invalid_utf8;
    total_lines_ += block.lines.size();
    f.block = std::move(block);
    f.at = 0;
    ++f.block_serial;
    split_ahead(f);
    return true;
  }

  // The next line of `f`'s blocks into `line`; false after the last.
  bool next_block_line(File& f, PreparedLine& line) {
    while (!f.block || f.at == f.block->lines.size())
      if (!take_block(f)) return false;
    line = f.block->lines[f.at++];
    return true;
  }

  // The rest of `f`'s lines, nothing left to merge them with: the lines of
  // each block go to the collector as they were split.
  bool send_blocks(File& f) {
    while (f.block && f.at < f.block->lines.size()) {
      add(f.block->lines[f.at++], f.index);
      if (!flush_when_full()) return false;
    }
    while (take_block(f)) {
      if (!flush()) return false;
      ParsedBlock& block = *f.block;
      LinesMsg msg;
      msg.lines = std::move(block.lines);
      f.at = msg.lines.size();
      hold(msg, block.block, block.changed);  // its lines name buffer 0
      msg.matched_generation = block.matched_generation;
      msg.give_back = give_back();
      WorkerMsg m{std::move(msg)};
      if (!send(m)) return false;
    }
    return true;
  }

  // Every file from its start, merged in time order: the next line is always
  // the earliest of the files' next lines (lines without a time first).
  void first_read() {
    std::size_t reading = 0;
    for (const File& f : files_) reading += f.reader && f.format_known ? 1 : 0;
    SplittingThreads splitters(splitting_thread_count(), searches_);
    std::optional<BlockPreparer> preparer;
    if (arena_) preparer.emplace(store_, arena_, kPreparedBlocks, arena_blocks_);
    splitters_ = &splitters;
    // Enough blocks ahead of the merge to keep every splitting thread busy,
    // shared by the files; at least one of each, split while the one before
    // is merged. Each holds its piece of the file (up to a few MiB) meanwhile.
    ahead_ =
        std::max<std::size_t>(1, (2 * splitters.size() + 2) / std::max<std::size_t>(reading, 1));
    spare_->most = 2 * options_.queued_messages + 2 + ahead_ * std::max<std::size_t>(reading, 1);
    new_message();
    const bool read = merge_files();
    // Blocks split ahead of a stop are dropped with their threads.
    for (File& f : files_) {
      f.ahead.clear();
      f.block.reset();
    }
    splitters_ = nullptr;
    preparer.reset();
    {
      // What a followed file's few new lines need.
      std::lock_guard lock(spare_->mu);
      spare_->most = 2 * options_.queued_messages + 2;
      if (spare_->lists.size() > spare_->most) spare_->lists.resize(spare_->most);
    }
    if (!read) return;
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

  // False once the tab has stopped.
  bool merge_files() {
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
      if (f.format_known) split_ahead(f);
    for (File& f : files_)
      if (f.format_known && next_block_line(f, heads[f.index])) queue.push(f.index);
    while (!queue.empty()) {
      const std::size_t i = queue.top();
      queue.pop();
      if (queue.empty()) {
        // The last file with lines left: nothing to merge with. Its head is
        // the line before its block's next.
        --files_[i].at;
        return send_blocks(files_[i]);
      }
      add(heads[i], i);
      if (!flush_when_full()) return false;
      if (next_block_line(files_[i], heads[i])) queue.push(i);
    }
    return true;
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
  // or to nothing is read to its end, then the new file from its start. What
  // the name is while it is no file is told in the tab.
  void check(int inotify, File& f) {
    if (f.capped) return;  // read no further, and said so
    struct stat by_name {};
    const bool exists = ::stat(f.path.c_str(), &by_name) == 0;
    const bool named = exists && S_ISREG(by_name.st_mode);
    if (f.reader) {
      struct stat open_file {};
      if (::fstat(f.reader->fd(), &open_file) == 0 &&
          static_cast<std::uint64_t>(open_file.st_size) < f.reader->file_offset()) {
        LOG_INFO(kFileStreamLog, "{}: file truncated; reading it from its start", f.path.string());
        // The lines read before are the program's own copies.
        note(f,
             "cut shorter while open: the lines read before stay as they were read; "
             "reading it again from its start");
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
    if (f.reader) return;
    if (!named) {
      // A file missing at opening has failed, and says it waits.
      if (!f.seen) return;
      const std::string& name = f.info->name;
      if (!exists)
        set_condition(f, name + " was removed; waiting for it to come back");
      else if (S_ISDIR(by_name.st_mode))
        set_condition(f, name + " is now a directory; waiting for the file to come back");
      else
        set_condition(f, name + " is no longer a regular file; waiting for the file to come back");
      return;
    }
    auto reader = LineReader::open(f.path, options_.reader);
    if (!reader) {
      if (f.seen) set_condition(f, f.info->name + " cannot be opened: " + reader.error().message);
      return;
    }
    f.reader = std::move(*reader);
    watch(inotify, f);
    if (!f.seen) {
      LOG_INFO(kFileStreamLog, "{}: appeared; reading it", f.path.string());
      status_->update(f.index, [&](FileLoad& load) {
        load.state = FileLoad::State::Following;
        load.problem.clear();
        load.waiting = false;
      });
      note(f, "appeared; reading it");
    } else if (!f.condition.empty()) {
      note(f, "came back; reading it from its start");
      set_condition(f, {});
    }
    f.seen = true;
    status_->update(f.index, [&](FileLoad& load) {
      load.bytes_done = 0;
      load.bytes_total = f.reader->size_at_open();
    });
    read_available(f, false);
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
  SharedSearchSvc searches_;
  std::vector<File> files_;
  LinesMsg message_;
  std::shared_ptr<LineArena> arena_;  // the store's
  std::size_t filled_ = 0;  // lines of message_; its list may hold more, to be written over
  PreparedLine scratch_;    // the line being made
  SplittingThreads* splitters_ = nullptr;  // while first read
  std::size_t ahead_ = 1;                  // blocks of a file being split at once, at most
  std::size_t arena_blocks_ = 0;           // of the store's arena, for the lines read first
  std::shared_ptr<SpareLines> spare_ = std::make_shared<SpareLines>();
  std::uint64_t total_cost_ = 0;  // what the lines read cost in memory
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
  auto ingest =
      std::make_shared<FileIngest>(std::move(request), control, channel, status, store, svc);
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
