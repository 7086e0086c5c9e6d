#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/http_engine.h"
#include "platform/runtime.h"

namespace tarnwick {

struct AppConfig;
class Toasts;

// The version file of the product's site.
struct VersionInfo {
  std::string current;
  std::optional<std::string> msg;

  bool operator==(const VersionInfo&) const = default;
};

// The version this program is.
inline constexpr std::string_view kRunningVersion = TW_VERSION;
inline constexpr const char* kUpdateUrlEnvVar = "TARNWICK_UPDATE_URL";
inline constexpr std::string_view kVersionFilePath = "/static/version.toml";
inline constexpr std::string_view kDownloadPath = "/download/";
// A version file is a few lines; anything larger is not one.
inline constexpr std::size_t kMaxVersionFileBytes = 64 * 1024;

// How long the check waits: for the connection, for the next byte, in all.
// A site that never answers, trickles or never ends costs at most these.
struct UpdateCheckTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds idle{10'000};
  std::chrono::milliseconds total{30'000};
};

// TOML: `current` (string) required, `msg` (string) optional, other keys ignored.
Result<VersionInfo> parse_version_file(std::string_view text);

// The site's root: the environment variable when it is set, else the build's
// setting. Empty: no site, no check.
std::string update_site(const char* env_value, std::string_view build_value);
// The same from the process environment and the build.
std::string configured_update_site();

// Fetches `site` + "/static/version.toml" over the HTTP engine. A status other
// than 2xx, a transfer failure or an undecodable file is an error. The shipped
// program trusts the system's roots; tests hand in their own CA through `tls`.
// `on_done` runs on the HTTP thread once the result is in (a repaint request).
// The transfer stops as soon as the body passes kMaxVersionFileBytes.
Promise<Result<VersionInfo>> get_version(HttpEngine& http, const std::string& site,
                                         TlsSettings tls = {}, std::function<void()> on_done = {},
                                         UpdateCheckTimeouts timeouts = {});

// The notice's labels, top to bottom: the message if any, the link's text,
// the running version. A long message or version is cut (with "…").
std::vector<std::string> notice_texts(const VersionInfo& info);

// The once-per-run check and its notice window.
class UpdateNotifier {
 public:
  // Starts the check; with no site configured nothing is sent.
  void start(HttpEngine& http, std::string site, std::function<void()> on_done = {},
             TlsSettings tls = {}, UpdateCheckTimeouts timeouts = {});

  // The version to announce this frame, if any: the check has answered, the
  // answer is not the running version and the user has not skipped it, and
  // the notice was not closed.
  std::optional<VersionInfo> notice(const AppConfig& config);
  // "Skip this version": remembered in the configuration; closes the notice.
  void skip_version(AppConfig& config, const std::string& version);
  // "Remind me later": closes the notice for this run only.
  void remind_later() { show_update_window = false; }

  // The notice step of each frame.
  void show(AppConfig& config, Toasts* toasts = nullptr);

  const std::string& site() const { return site_; }
  bool started() const { return update_check_.valid(); }
  // The check has an answer (a version or an error).
  bool answered() { return update_check_.ready(); }
  bool show_update_window = true;

 private:
  std::string site_;
  Promise<Result<VersionInfo>> update_check_;
  bool failure_logged_ = false;
};

}  // namespace tarnwick
