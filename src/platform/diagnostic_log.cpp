// Placeholder until the real writer lands: events go only to test captures.
#include "platform/diagnostic_log.h"

#include <algorithm>
#include <mutex>

namespace tarnwick {

struct ScopedLogCapture::State {
  LogLevel max_verbosity;
  mutable std::mutex mu;
  std::vector<LogEvent> events;  // guarded by mu
};

namespace {
std::mutex g_captures_mu;
std::vector<std::shared_ptr<ScopedLogCapture::State>> g_captures;  // guarded by g_captures_mu
}  // namespace

ScopedLogCapture::ScopedLogCapture(LogLevel max_verbosity)
    : state_(std::make_shared<State>()) {
  state_->max_verbosity = max_verbosity;
  std::lock_guard lock(g_captures_mu);
  g_captures.push_back(state_);
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard lock(g_captures_mu);
  std::erase(g_captures, state_);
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

bool log_enabled(LogLevel level, std::string_view) {
  if (level == LogLevel::Error) return true;
  std::lock_guard lock(g_captures_mu);
  return std::any_of(g_captures.begin(), g_captures.end(),
                     [&](const auto& c) { return level <= c->max_verbosity; });
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_captures_mu);
  for (auto& c : g_captures) {
    if (level > c->max_verbosity) continue;
    std::lock_guard clock(c->mu);
    c->events.push_back({level, std::string(target), std::string(message)});
  }
}

}  // namespace tarnwick
