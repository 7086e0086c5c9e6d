#include "platform/diagnostic_log.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/log_file_sink.h"
#include "platform/log_filter.h"
#include "platform/paths.h"

namespace tarnwick {

// ---- Thread numbers ----

namespace {
std::atomic<unsigned> g_next_thread_number{1};
thread_local unsigned t_thread_number = 0;
}  // namespace

unsigned current_thread_number() {
  if (t_thread_number == 0) t_thread_number = g_next_thread_number.fetch_add(1);
  return t_thread_number;
}

void name_current_thread(const char* name) {
  char truncated[16] = {};
  std::snprintf(truncated, sizeof truncated, "%s", name);
  pthread_setname_np(pthread_self(), truncated);
  current_thread_number();
}

// ---- Line format ----

namespace {

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "\x1b[31mERROR\x1b[0m";
    case LogLevel::Warn:
      return "\x1b[33m WARN\x1b[0m";
    case LogLevel::Info:
      return "\x1b[32m INFO\x1b[0m";
    case LogLevel::Debug:
      return "\x1b[34mDEBUG\x1b[0m";
    case LogLevel::Trace:
      return "\x1b[35mTRACE\x1b[0m";
  }
  return "\x1b[31mERROR\x1b[0m";
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* put_digits(char* p, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// "2024-01-31T" for the day last seen on this thread; the calendar conversion then
// runs once a day per thread instead of once per line.
struct DayText {
  std::int64_t day = std::numeric_limits<std::int64_t>::min();
  bool valid = false;
  char text[11];
};
thread_local DayText t_day_text;

// RFC 3339 with microseconds.
char* put_timestamp(char* p, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto us = floor<microseconds>(time);
  auto day = floor<days>(us);
  DayText& cached = t_day_text;
  if (cached.day != day.time_since_epoch().count()) {
    year_month_day ymd(day);
    int year = static_cast<int>(ymd.year());
    cached.day = day.time_since_epoch().count();
    cached.valid = ymd.ok() && year >= 0 && year <= 9999;
    if (cached.valid) {
      char* q = put_digits(cached.text, static_cast<unsigned>(year), 4);
      *q++ = '-';
      q = put_digits(q, static_cast<unsigned>(ymd.month()), 2);
      *q++ = '-';
      q = put_digits(q, static_cast<unsigned>(ymd.day()), 2);
      *q = 'T';
    }
  }
  if (!cached.valid) return put(p, "<unknown time>");
  auto of_day = static_cast<std::uint64_t>((us - day).count());  // microseconds since midnight
  p = put(p, std::string_view(cached.text, sizeof cached.text));
  p = put_digits(p, of_day / 3'600'000'000, 2);
  *p++ = ':';
  p = put_digits(p, of_day / 60'000'000 % 60, 2);
  *p++ = ':';
  p = put_digits(p, of_day / 1'000'000 % 60, 2);
  *p++ = '.';
  p = put_digits(p, of_day % 1'000'000, 6);
  *p++ = 'Z';
  return p;
}

}  // namespace

void format_log_line(std::string& out, std::chrono::system_clock::time_point time, LogLevel level,
                     unsigned thread_number, std::string_view target, std::string_view message) {
  // Everything up to the target has a bounded length: build it on the stack.
  char prefix[96];
  char* p = put(prefix, "\x1b[2m");
  p = put_timestamp(p, time);
  p = put(p, "\x1b[0m ");
  p = put(p, level_text(level));
  p = put(p, " ThreadId(");
  int width = 2;
  for (unsigned n = thread_number; n >= 100; n /= 10) ++width;
  p = put_digits(p, thread_number, width);
  p = put(p, ") \x1b[2m");

  constexpr std::string_view kAfterTarget = "\x1b[0m\x1b[2m:\x1b[0m ";
  out.reserve(out.size() + static_cast<std::size_t>(p - prefix) + target.size() +
              kAfterTarget.size() + message.size() + 1);
  out.append(prefix, p);
  out += target;
  out += kAfterTarget;
  append_escaped_message(out, message);
  out += '\n';
}

void append_escaped_message(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  std::size_t continuation = 0;  // bytes still owed to the current UTF-8 sequence
  while (i < message.size()) {
    // Copy the run of harmless bytes in one go.
    std::size_t j = i;
    for (; j < message.size(); ++j) {
      const auto c = static_cast<unsigned char>(message[j]);
      if (c < 0x20 || c == 0x7f) break;
      if (c >= 0x80) {
        if (c >= 0xc0) {
          // C1 controls arrive as U+0080..U+009F, that is C2 80..C2 9F.
          if (c == 0xc2 && j + 1 < message.size()) {
            const auto next = static_cast<unsigned char>(message[j + 1]);
            if (next >= 0x80 && next <= 0x9f) break;
          }
          continuation = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        } else if (continuation > 0) {
          --continuation;
        } else if (c <= 0x9f) {
          break;  // a lone byte some terminals read as a C1 control
        }
      } else {
        continuation = 0;
      }
    }
    out.append(message.data() + i, j - i);
    i = j;
    if (i == message.size()) break;
    const auto c = static_cast<unsigned char>(message[i]);
    continuation = 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0xc2) {
      const auto code = static_cast<unsigned char>(message[i + 1]);
      out += "\\u{";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
      out += '}';
      ++i;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
    ++i;
  }
}

// ---- Queue and writer thread ----

// The queue is a vector behind a mutex that the writer swaps out whole: a push is a
// short critical section, and the writer turns each batch into one write call.
class DiagnosticLogger : public std::enable_shared_from_this<DiagnosticLogger> {
 public:
  DiagnosticLogger(std::unique_ptr<LogSink> sink, LogFilter filter, LogClock clock,
                   const LogOptions& options)
      : filter_(std::move(filter)),
        clock_(std::move(clock)),
        capacity_(options.queue_capacity),
        send_timeout_(options.shutdown_send_timeout),
        flush_timeout_(options.shutdown_flush_timeout),
        sink_(std::move(sink)) {}

  ~DiagnosticLogger() {
    if (thread_.joinable()) thread_.detach();  // only reached if shutdown never ran
  }

  void start() {
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
  }

  const LogFilter& filter() const { return filter_; }

  void write(LogLevel level, std::string_view target, std::string_view message) {
    if (!filter_.enabled(level, target)) return;
    if (queued_hint_.load(std::memory_order_relaxed) >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);  // full: skip the formatting too
      return;
    }
    std::string line;
    format_log_line(line, clock_(), level, current_thread_number(), target, message);
    push(std::move(line));
  }

  void push(std::string&& line) {
    std::unique_lock lock(mu_);
    if (closed_ || queue_.size() >= capacity_) {
      lock.unlock();
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.push_back(std::move(line));
    queued_hint_.store(queue_.size(), std::memory_order_relaxed);
    bool wake = writer_sleeping_;
    writer_sleeping_ = false;
    lock.unlock();
    if (wake) work_cv_.notify_one();
  }

  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (writer_gone_) return false;
    std::uint64_t ticket = ++flush_requested_;
    work_cv_.notify_one();
    return done_cv_.wait_for(lock, timeout, [&] { return flushed_ >= ticket || writer_gone_; }) &&
           flushed_ >= ticket;
  }

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  void shutdown() {
    std::unique_lock lock(mu_);
    if (writer_gone_) {
      lock.unlock();
      finish_thread(true);
      return;
    }
    bool room = done_cv_.wait_for(lock, send_timeout_,
                                  [&] { return queue_.size() < capacity_ || writer_gone_; });
    bool gone = writer_gone_;
    // Either way no new line is taken and the writer stops after what it holds;
    // when the marker could not be sent, nobody waits for that.
    closed_ = true;
    shutdown_ = true;
    work_cv_.notify_one();
    if (gone) {
      lock.unlock();
      finish_thread(true);
      return;
    }
    if (!room) {
      lock.unlock();
      std::fprintf(stdout,
                   "Failed to send shutdown signal to logging worker. Error: Timeout(Shutdown)\n");
      std::fflush(stdout);
      finish_thread(false);
      return;
    }
    bool stopped = done_cv_.wait_for(lock, flush_timeout_, [&] { return writer_gone_; });
    lock.unlock();
    finish_thread(stopped);
  }

 private:
  void finish_thread(bool stopped) {
    if (!thread_.joinable()) return;
    if (stopped) {
      thread_.join();
    } else {
      thread_.detach();  // it holds its own reference to this object
    }
  }

  void run() {
    std::vector<std::string> batch;
    std::string bytes;
    for (;;) {
      bool stop = false;
      std::uint64_t ticket = 0;
      {
        std::unique_lock lock(mu_);
        bool slept = false;
        while (queue_.empty() && !shutdown_ && flush_requested_ == flushed_) {
          writer_sleeping_ = true;
          slept = true;
          work_cv_.wait(lock);
        }
        writer_sleeping_ = false;
        if (slept && !shutdown_ && flush_requested_ == flushed_) {
          // Woken by a single line: let a few more gather so that a steady trickle
          // costs one wake-up and one write per millisecond, not one per line.
          work_cv_.wait_for(lock, std::chrono::milliseconds(1),
                            [&] { return shutdown_ || flush_requested_ != flushed_; });
        }
        batch.swap(queue_);
        queued_hint_.store(0, std::memory_order_relaxed);
        stop = shutdown_;
        ticket = flush_requested_;
      }
      done_cv_.notify_all();  // there is room again

      bytes.clear();
      for (const std::string& line : batch) bytes += line;
      batch.clear();
      if (batch.capacity() > 4096) batch.shrink_to_fit();
      bool failed = false;
      if (!bytes.empty()) {
        try {
          sink_->write(bytes, clock_());
        } catch (...) {
          failed = true;  // a sink that throws ends the writer; later lines are dropped
        }
      }
      if (bytes.capacity() > (1u << 20)) std::string().swap(bytes);

      std::lock_guard lock(mu_);
      if (!failed) flushed_ = ticket;
      if (stop || failed) {
        closed_ = true;
        writer_gone_ = true;
        dropped_.fetch_add(queue_.size(), std::memory_order_relaxed);
        queue_.clear();
        sink_.reset();
        done_cv_.notify_all();
        return;
      }
      done_cv_.notify_all();
    }
  }

  const LogFilter filter_;
  const LogClock clock_;
  const std::size_t capacity_;
  const std::chrono::milliseconds send_timeout_;
  const std::chrono::milliseconds flush_timeout_;

  std::mutex mu_;
  std::condition_variable work_cv_;    // wakes the writer
  std::condition_variable done_cv_;    // writer made room, flushed or stopped
  std::vector<std::string> queue_;     // guarded by mu_
  bool writer_sleeping_ = false;       // guarded by mu_
  bool closed_ = false;                // guarded by mu_
  bool shutdown_ = false;              // guarded by mu_
  bool writer_gone_ = false;           // guarded by mu_
  std::uint64_t flush_requested_ = 0;  // guarded by mu_
  std::uint64_t flushed_ = 0;          // guarded by mu_
  std::atomic<std::uint64_t> dropped_{0};
  // queue_.size() as last stored under mu_, read without it so that a full queue
  // costs a caller one load.
  std::atomic<std::size_t> queued_hint_{0};

  std::unique_ptr<LogSink> sink_;  // writer thread only
  std::thread thread_;             // owner's thread only
};

// ---- Process-wide state: the installed log and the test captures ----

struct ScopedLogCapture::State {
  LogLevel max_verbosity;
  mutable std::mutex mu;
  std::vector<LogEvent> events;  // guarded by mu
};

namespace {

std::mutex g_config_mu;
std::vector<std::shared_ptr<ScopedLogCapture::State>> g_captures;  // guarded by g_config_mu
// The installed log. A logger once installed is never freed (see g_ever_installed),
// so a thread that loaded the pointer just before uninstall still uses a live object.
std::atomic<DiagnosticLogger*> g_installed{nullptr};
std::vector<std::shared_ptr<DiagnosticLogger>>* g_ever_installed =
    new std::vector<std::shared_ptr<DiagnosticLogger>>;  // guarded by g_config_mu
// The most verbose level any consumer wants; log_enabled's fast path.
std::atomic<std::uint8_t> g_max_verbosity{0};
std::atomic<std::uint8_t> g_capture_verbosity{0};

// Caller holds g_config_mu.
void update_verbosity() {
  std::uint8_t captures = 0;
  for (const auto& c : g_captures) {
    captures = std::max(captures, static_cast<std::uint8_t>(c->max_verbosity));
  }
  DiagnosticLogger* installed = g_installed.load();
  std::uint8_t logger = installed ? installed->filter().max_verbosity() : 0;
  g_capture_verbosity.store(captures);
  g_max_verbosity.store(std::max(captures, logger));
}

}  // namespace

ScopedLogCapture::ScopedLogCapture(LogLevel max_verbosity) : state_(std::make_shared<State>()) {
  state_->max_verbosity = max_verbosity;
  std::lock_guard lock(g_config_mu);
  g_captures.push_back(state_);
  update_verbosity();
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard lock(g_config_mu);
  std::erase(g_captures, state_);
  update_verbosity();
}

std::vector<LogEvent> ScopedLogCapture::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

std::size_t ScopedLogCapture::count(LogLevel level, std::string_view target,
                                    std::string_view prefix) const {
  std::lock_guard lock(state_->mu);
  return std::count_if(state_->events.begin(), state_->events.end(), [&](const LogEvent& e) {
    return e.level == level && e.target == target && e.message.starts_with(prefix);
  });
}

bool log_enabled(LogLevel level, std::string_view target) {
  auto verbosity = static_cast<std::uint8_t>(level);
  if (verbosity > g_max_verbosity.load(std::memory_order_relaxed)) return false;
  if (verbosity <= g_capture_verbosity.load(std::memory_order_relaxed)) return true;
  DiagnosticLogger* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr && installed->filter().enabled(level, target);
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  if (DiagnosticLogger* installed = g_installed.load(std::memory_order_acquire)) {
    installed->write(level, target, message);
  }
  if (static_cast<std::uint8_t>(level) > g_capture_verbosity.load(std::memory_order_relaxed)) {
    return;
  }
  std::lock_guard lock(g_config_mu);
  for (auto& c : g_captures) {
    if (level > c->max_verbosity) continue;
    std::lock_guard capture_lock(c->mu);
    c->events.push_back({level, std::string(target), std::string(message)});
  }
}

// ---- Guard and start-up ----

LogGuard::LogGuard(std::shared_ptr<DiagnosticLogger> logger) : logger_(std::move(logger)) {}

LogGuard::LogGuard(LogGuard&& other) noexcept = default;

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    release();
    logger_ = std::move(other.logger_);
  }
  return *this;
}

LogGuard::~LogGuard() {
  release();
}

void LogGuard::release() {
  if (!logger_) return;
  {
    std::lock_guard lock(g_config_mu);
    if (g_installed.load() == logger_.get()) {
      g_installed.store(nullptr);
      update_verbosity();
    }
  }
  logger_->shutdown();
  logger_.reset();
}

void LogGuard::write(LogLevel level, std::string_view target, std::string_view message) {
  logger_->write(level, target, message);
}

bool LogGuard::enabled(LogLevel level, std::string_view target) const {
  return logger_->filter().enabled(level, target);
}

bool LogGuard::flush(std::chrono::milliseconds timeout) {
  return logger_->flush(timeout);
}

std::uint64_t LogGuard::dropped() const {
  return logger_->dropped();
}

namespace {

LogClock clock_or_default(const LogOptions& options) {
  if (options.clock) return options.clock;
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace

Result<LogGuard> start_log_writer(std::unique_ptr<LogSink> sink, LogOptions options) {
  std::string filter_text;
  if (options.filter) {
    filter_text = *options.filter;
  } else if (const char* env = std::getenv(kLogFilterEnvVar)) {
    filter_text = env;
  }
  auto logger = std::make_shared<DiagnosticLogger>(std::move(sink), parse_log_filter(filter_text),
                                                   clock_or_default(options), options);
  if (options.install) {
    std::lock_guard lock(g_config_mu);
    if (g_installed.load() != nullptr) {
      return make_error("A diagnostic log is already installed");
    }
    logger->start();
    g_ever_installed->push_back(logger);
    g_installed.store(logger.get(), std::memory_order_release);
    update_verbosity();
  } else {
    logger->start();
  }
  return LogGuard(std::move(logger));
}

Result<LogGuard> init_diagnostic_log(const std::filesystem::path& logs_dir, LogOptions options) {
  options.clock = clock_or_default(options);
  auto sink = DailyFileSink::open(logs_dir, options.clock());
  if (!sink) return std::unexpected(sink.error());
  return start_log_writer(std::move(*sink), std::move(options));
}

std::optional<LogGuard> start_diagnostic_log() {
  auto dir = project_data_dir();
  auto guard = dir ? init_diagnostic_log(*dir / "logs") : std::unexpected(dir.error());
  if (!guard) {
    std::fprintf(stderr, "Failed to init logger: %s\n", guard.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*guard);
}

}  // namespace tarnwick
