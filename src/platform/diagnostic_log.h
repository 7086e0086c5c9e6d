#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/error.h"

namespace tarnwick {

enum class LogLevel : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// True when an event of this level and target passes the process filter
// (TARNWICK_LOG, default ERROR) or a test observer wants it.
bool log_enabled(LogLevel level, std::string_view target);

// Formats and queues one event. Never blocks; drops the line when the queue is full.
void log_write(LogLevel level, std::string_view target, std::string_view message);

struct LogEvent {
  LogLevel level;
  std::string target;
  std::string message;
};

// For tests: records every event up to `max_verbosity` while alive, whatever the
// filter says. Captures nest; each sees the events of its own lifetime. Thread-safe.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(LogLevel max_verbosity = LogLevel::Trace);
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<LogEvent> events() const;
  // Number of events with this level and target whose message starts with `prefix`.
  std::size_t count(LogLevel level, std::string_view target, std::string_view prefix) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// ---- The log file and its writer thread ----

// The environment variable that carries the filter directives (see log_filter.h).
inline constexpr const char* kLogFilterEnvVar = "TARNWICK_LOG";

using LogClock = std::function<std::chrono::system_clock::time_point()>;

// Where the writer thread puts formatted lines. Called only on the writer thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // `now` is the writer's clock at the time of the write; daily files rotate by it.
  virtual void write(std::string_view bytes, std::chrono::system_clock::time_point now) = 0;
};

struct LogOptions {
  // Filter directives; unset reads TARNWICK_LOG.
  std::optional<std::string> filter;
  // Time for the line stamps and the daily rotation; unset is the system clock.
  LogClock clock;
  // Lines waiting for the writer; further lines are dropped.
  std::size_t queue_capacity = 128'000;
  // Shutdown: how long to wait for room for the shutdown marker, then for the
  // writer to confirm that everything before the marker is written.
  std::chrono::milliseconds shutdown_send_timeout{100};
  std::chrono::milliseconds shutdown_flush_timeout{1000};
  // Install as the process-wide log behind the LOG_* macros. Only one log can be
  // installed at a time; tests that look at one log's file directly turn this off.
  bool install = true;
};

class DiagnosticLogger;

// Owns the writer thread. Destroying it uninstalls the log, sends the shutdown
// marker and waits (bounded) for the queued lines to be written.
class LogGuard {
 public:
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

  // Formats on the calling thread and queues the line if this log's filter passes
  // it. Never blocks; drops the line when the queue is full.
  void write(LogLevel level, std::string_view target, std::string_view message);
  bool enabled(LogLevel level, std::string_view target) const;
  // Waits until every line queued before the call has reached the sink. False on
  // timeout or when the writer has stopped.
  bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lines dropped because the queue was full (or the log was shut down).
  std::uint64_t dropped() const;

 private:
  friend Result<LogGuard> start_log_writer(std::unique_ptr<LogSink>, LogOptions);
  explicit LogGuard(std::shared_ptr<DiagnosticLogger> logger);
  void release();

  std::shared_ptr<DiagnosticLogger> logger_;
};

// The log in `logs_dir`: daily files "tarnwick.log.YYYY-MM-DD" (UTC), opened for
// appending, the directory created when the first open fails. Errors carry the
// file-system reason.
Result<LogGuard> init_diagnostic_log(const std::filesystem::path& logs_dir,
                                     LogOptions options = {});

// Starts a writer thread over any sink. Fails only when `install` is set and
// another log is installed.
Result<LogGuard> start_log_writer(std::unique_ptr<LogSink> sink, LogOptions options = {});

// For the process entry: the log in <data dir>/logs. On failure writes
// "Failed to init logger: <reason>" to stderr and returns nothing; the program runs
// on without a log file.
std::optional<LogGuard> start_diagnostic_log();

// Names the calling OS thread (at most 15 bytes are kept) and gives it its log
// number if it has none yet. The entry calls it first thing with "main", which makes
// the main thread ThreadId(01).
void name_current_thread(const char* name);
// The calling thread's number in log lines, assigned in order of first use from 1.
unsigned current_thread_number();

// Appends one formatted line (with its "\n") to `out`; the message is escaped:
// ESC[2m<time>ESC[0m <level> ThreadId(NN) ESC[2m<target>ESC[0mESC[2m:ESC[0m <message>
void format_log_line(std::string& out, std::chrono::system_clock::time_point time, LogLevel level,
                     unsigned thread_number, std::string_view target, std::string_view message);

// Appends `message` with its control characters escaped (C0 as \n, \r, \t or \x1b;
// DEL as \x7f; C1 as \u{9b}), so text from a server can neither forge log lines
// nor reach a terminal as control sequences.
void append_escaped_message(std::string& out, std::string_view message);

}  // namespace tarnwick

#define TW_LOG(level, target, ...)                                      \
  do {                                                                  \
    if (::tarnwick::log_enabled(level, target))                         \
      ::tarnwick::log_write(level, target, ::fmt::format(__VA_ARGS__)); \
  } while (0)

#define LOG_ERROR(target, ...) TW_LOG(::tarnwick::LogLevel::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TW_LOG(::tarnwick::LogLevel::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TW_LOG(::tarnwick::LogLevel::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TW_LOG(::tarnwick::LogLevel::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) TW_LOG(::tarnwick::LogLevel::Trace, target, __VA_ARGS__)
