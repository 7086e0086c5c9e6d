#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

}  // namespace tarnwick

#define TW_LOG(level, target, ...)                                              \
  do {                                                                          \
    if (::tarnwick::log_enabled(level, target))                                 \
      ::tarnwick::log_write(level, target, ::fmt::format(__VA_ARGS__));         \
  } while (0)

#define LOG_ERROR(target, ...) TW_LOG(::tarnwick::LogLevel::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TW_LOG(::tarnwick::LogLevel::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TW_LOG(::tarnwick::LogLevel::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TW_LOG(::tarnwick::LogLevel::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) TW_LOG(::tarnwick::LogLevel::Trace, target, __VA_ARGS__)
