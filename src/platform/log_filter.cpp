/*
 * Turns a comma-separated directive text into a filter and answers which verbosity a log target
 * gets. Parsing drops directives it cannot read and goes on with the rest, so bad text never fails
 * as a whole. It leaves the targets ordered longest first, and the lookup relies on that order to
 * stop at its first match.
 */
#include "platform/log_filter.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"

namespace tarnwick {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<LogFilter::Verbosity> parse_verbosity(std::string_view s) {
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
      {"error", LogLevel::Error}, {"warn", LogLevel::Warn},   {"info", LogLevel::Info},
      {"debug", LogLevel::Debug}, {"trace", LogLevel::Trace},
  };
  for (const auto& [name, level] : kLevels) {
    if (iequals_ascii(s, name)) return static_cast<LogFilter::Verbosity>(level);
  }
  if (iequals_ascii(s, "off")) return LogFilter::Verbosity{0};
  return std::nullopt;
}

// Module paths: identifiers joined by "::". Anything else (spans, field filters,
// stray characters) is a directive we do not understand.
bool valid_target(std::string_view t) {
  if (t.empty() || t.front() == ':' || t.back() == ':') return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-';
  });
}

}  // namespace

LogFilter::Verbosity LogFilter::verbosity_for(std::string_view target) const {
  for (const auto& [prefix, verbosity] : targets_) {
    // A prefix matches only at a path boundary: "net" covers "net" and "net::http", but not
    // "network".
    if (target.starts_with(prefix) &&
        (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"))) {
      return verbosity;
    }
  }
  return default_verbosity_;
}

LogFilter parse_log_filter(std::string_view text) {
  LogFilter filter;
  std::optional<LogFilter::Verbosity> bare;
  std::vector<std::pair<std::string, LogFilter::Verbosity>> targets;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view directive = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (directive.empty()) continue;

    std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // A bare word that is no level is ignored and leaves an earlier level standing: "info,net"
      // keeps info. Of several valid ones the last wins.
      if (auto v = parse_verbosity(directive)) bare = v;
      continue;
    }
    std::string_view target = trim(directive.substr(0, eq));
    // Only the first "=" splits, so "a=b=info" looks up "b=info" as a level and is dropped.
    auto v = parse_verbosity(trim(directive.substr(eq + 1)));
    if (!v || !valid_target(target)) continue;
    // A repeated target replaces the earlier one, so "a=warn,a=debug" keeps debug.
    std::erase_if(targets, [&](const auto& t) { return t.first == target; });
    targets.emplace_back(std::string(target), *v);
  }

  // Stays false when no directive could be read, even if the text was not empty.
  filter.has_directives_ = bare.has_value() || !targets.empty();
  if (bare) filter.default_verbosity_ = *bare;
  std::stable_sort(targets.begin(), targets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  filter.targets_ = std::move(targets);
  // An upper bound over the default and each target, so no lookup returns more than this.
  filter.max_verbosity_ = filter.default_verbosity_;
  for (const auto& t : filter.targets_) {
    filter.max_verbosity_ = std::max(filter.max_verbosity_, t.second);
  }
  return filter;
}

}  // namespace tarnwick
