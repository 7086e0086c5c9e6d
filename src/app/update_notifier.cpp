/*
 * Fetches a small TOML file naming the published version and, when that differs from the running
 * one, draws a centred notice until the user closes it. start() stores the trimmed site and the
 * promise that get_version() fulfils from the HTTP callback; after that, show() asks notice() on
 * each frame whether there is something to draw, without waiting for the answer. The buttons in
 * show() only set local flags, which are acted on once the window has ended. Closing is remembered
 * in show_update_window for this run, and a skipped version goes into the configuration passed in.
 */
#include "app/update_notifier.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <memory>
#include <utility>

#include <toml++/toml.h>

#include "config/config.h"
#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/toasts.h"
#include "platform/spawn.h"
#include "platform/text_limits.h"
#include "ui/util.h"

#ifndef TW_UPDATE_URL
#define TW_UPDATE_URL ""
#endif

namespace tarnwick {

namespace {

constexpr const char* kUpdateNotifierLog = "tarnwick::update_notifier";
// The message wraps at this width (points) and shows this many lines at once.
constexpr float kNoticeTextWidth = 420.0f;
constexpr float kMessageLines = 5.0f;
// What of a message or a version is shown at most: the file may hold 64 KiB.
constexpr std::size_t kMaxShownMessageBytes = 4096;
constexpr std::size_t kMaxShownVersionBytes = 64;

// Text wider than the region keeps the cursor where it is, so its beginning stays visible. Text
// 100 wide in a region of 300 starts 100 further right.
void centered_text(const std::string& text) {
  const float width = ImGui::CalcTextSize(text.c_str()).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
  ImGui::TextUnformatted(text.c_str());
}

// Text drawn like a link; true when clicked.
bool centered_link(const std::string& text) {
  const float width = ImGui::CalcTextSize(text.c_str()).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  // The text is the last item here, so its rectangle gives the underline its ends.
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // Drawing straight into the draw list creates no item, so the hover and click queries below
  // still refer to the text.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max,
                                      ImGui::GetColorU32(ImGuiCol_ButtonActive));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return ImGui::IsItemClicked();
}

// The site's message: centred when it fits on one line, else wrapped in a
// scroll area a few lines high, so the title and the buttons stay in view
// whatever the site sends.
void message_area(const std::string& text) {
  const float width = pt(kNoticeTextWidth);
  // Measured with the same wrap width that is pushed below, so the height computed here fits the
  // lines drawn.
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width);
  // One and a half lines lies between one and two: at a line height of 16 the limit is 24, which a
  // single line passes and two lines (32) do not.
  if (size.y <= ImGui::GetTextLineHeight() * 1.5f && text.find('\n') == std::string::npos) {
    centered_text(text);
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // A word longer than the width scrolls sideways.
  const float sideways = size.x > width ? style.ScrollbarSize : 0.0f;
  // A short message gets only the height it needs; a long one stops at kMessageLines and scrolls.
  const float height = std::min(size.y, line * kMessageLines) + style.FramePadding.y + sideways;
  // The extra scrollbar width leaves room beside the wrapped text, so a vertical scrollbar does
  // not cover it.
  ImGui::BeginChild("##message", ImVec2(width + style.ScrollbarSize, height), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::PushTextWrapPos(width);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  // EndChild is due whatever BeginChild returned, which is why that result is not tested.
  ImGui::EndChild();
}

// The paths appended to a site begin with a slash, so one left here would be doubled. A site made
// only of slashes becomes empty, which start() treats as no site.
std::string trim_trailing_slashes(std::string site) {
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

}  // namespace

// The parser reports bad syntax by throwing; catching it here turns it into an ordinary error, so
// it does not escape into the HTTP callback that calls this.
Result<VersionInfo> parse_version_file(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return make_error(std::string("invalid version file: ") + std::string(e.description()));
  }
  VersionInfo info;
  // The optional is empty both for a missing key and for a value that is not a string, so `current
  // = 3` is refused too.
  auto current = table["current"].value<std::string>();
  if (!current) return make_error("invalid version file: no string `current`");
  info.current = std::move(*current);
  // A `msg` of another type counts as absent and does not fail the file.
  info.msg = table["msg"].value<std::string>();
  return info;
}

// show() relies on this order: the last two entries are the link and the running version, and
// whatever precedes them is the message. The caps apply to the labels only; info.current itself
// stays whole for the skip list.
std::vector<std::string> notice_texts(const VersionInfo& info) {
  std::vector<std::string> texts;
  if (info.msg) texts.push_back(capped_name(*info.msg, kMaxShownMessageBytes));
  texts.push_back("Download version: " + capped_name(info.current, kMaxShownVersionBytes));
  texts.push_back("(Your current version is: " + std::string(kRunningVersion) + ")");
  return texts;
}

// A variable that is set but empty still wins over the build's value, and thereby turns the check
// off.
std::string update_site(const char* env_value, std::string_view build_value) {
  return trim_trailing_slashes(env_value ? std::string(env_value) : std::string(build_value));
}

std::string configured_update_site() {
  return update_site(std::getenv(kUpdateUrlEnvVar), TW_UPDATE_URL);
}

Promise<Result<VersionInfo>> get_version(HttpEngine& http, const std::string& site, TlsSettings tls,
                                         std::function<void()> on_done,
                                         UpdateCheckTimeouts timeouts) {
  auto [promise, sender] = make_promise<Result<VersionInfo>>();
  HttpRequest request;
  // Trimmed here as well, since callers other than start() may pass a site with a trailing slash.
  request.url = trim_trailing_slashes(site) + std::string(kVersionFilePath);
  request.tls = std::move(tls);
  request.connect_timeout = timeouts.connect;
  request.idle_timeout = timeouts.idle;
  request.total_timeout = timeouts.total;
  // The engine ends the transfer at the bound instead of reading on.
  request.max_body_bytes = kMaxVersionFileBytes;
  // The callback owns the sender and on_done, so neither depends on this function still running
  // when the response arrives.
  http.fetch(std::move(request), [sender = std::move(sender), on_done = std::move(on_done)](
                                     Result<HttpResponse> response) mutable {
    if (!response) {
      sender.send(make_error("update check failed: " + response.error().message));
    } else if (response->status < 200 || response->status > 299) {
      sender.send(
          make_error("update check failed: HTTP status " + std::to_string(response->status)));
    } else {
      // An empty 2xx body parses as an empty table and then fails for lack of `current`.
      sender.send(parse_version_file(response->body));
    }
    // Must follow the send: the repaint it asks for should find the answer already there.
    if (on_done) on_done();
  });
  return promise;
}

void UpdateNotifier::start(HttpEngine& http, std::string site, std::function<void()> on_done,
                           TlsSettings tls, UpdateCheckTimeouts timeouts) {
  site_ = trim_trailing_slashes(std::move(site));
  // On this path the promise stays default-constructed and on_done is not called.
  if (site_.empty()) {
    LOG_DEBUG(kUpdateNotifierLog, "Update check skipped: no update site configured");
    return;
  }
  update_check_ = get_version(http, site_, std::move(tls), std::move(on_done), timeouts);
}

std::optional<VersionInfo> UpdateNotifier::notice(const AppConfig& config) {
  if (!show_update_window) return std::nullopt;
  Result<VersionInfo>* result = update_check_.try_get();
  if (!result) return std::nullopt;
  // Two levels are tested: a null pointer above means no answer yet, a false Result here means the
  // check failed.
  if (!*result) {
    // A failed check is not the user's concern: noted once for diagnosis.
    if (!std::exchange(failure_logged_, true))
      LOG_DEBUG(kUpdateNotifierLog, "Update check failed: {}", result->error().message);
    return std::nullopt;
  }
  const VersionInfo& info = **result;
  if (config.suppress_version_check && config.suppress_version_check->contains(info.current))
    return std::nullopt;
  // Text equality on purpose: any other published version is news.
  if (info.current == kRunningVersion) return std::nullopt;
  // Returned as a copy, so show() can keep using it while skip_version() changes the
  // configuration.
  return info;
}

// Changes the configuration in memory only; storing it is left to the caller. The set is created
// on the first skip.
void UpdateNotifier::skip_version(AppConfig& config, const std::string& version) {
  if (!config.suppress_version_check) config.suppress_version_check.emplace();
  config.suppress_version_check->insert(version);
  show_update_window = false;
}

void UpdateNotifier::show(AppConfig& config, Toasts* toasts) {
  const std::optional<VersionInfo> info = notice(config);
  if (!info) return;
  const WindowPlacement place = get_wnd_center_pos(300.0f, 80.0f);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Centred on its real size: the texts may need more than 300 x 80 points.
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
      ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Only the size of `place` is used, as the smallest size of the window; FLT_MAX leaves growth
  // unlimited.
  ImGui::SetNextWindowSizeConstraints(place.size, ImVec2(FLT_MAX, FLT_MAX));
  bool open = true;
  bool skip = false;
  bool later = false;
  if (ImGui::Begin("New version available", &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings)) {
    const std::vector<std::string> texts = notice_texts(*info);
    // With a message there are three texts and the link is at 1; without one there are two, the
    // link is at 0 and message_area() is skipped.
    const std::size_t link = texts.size() - 2;
    if (link > 0) message_area(texts[0]);
    if (centered_link(texts[link])) {
      const std::string page = site_ + std::string(kDownloadPath);
      // A click leaves the notice open whether or not the page could be opened.
      if (auto opened = open_url(page); !opened) {
        LOG_ERROR(kUpdateNotifierLog, "Failed to open the download page: {}",
                  opened.error().message);
        if (toasts) toasts->error("Failed to open " + page + ": " + opened.error().message);
      }
    }
    centered_text(texts[link + 1]);
    ImGui::Dummy(ImVec2(0.0f, pt(5.0f)));
    // Right to left: "Skip this version" rightmost.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The row is right-aligned, so its width must be known before the buttons are drawn. These
    // labels must match those passed to Button below. Widths of 130 and 120 with a spacing of 8
    // make a row of 258; in a region of 420 the cursor moves 162 to the right.
    const float skip_width = ImGui::CalcTextSize("Skip this version").x + style.FramePadding.x * 2;
    const float later_width = ImGui::CalcTextSize("Remind me later").x + style.FramePadding.x * 2;
    const float row = skip_width + style.ItemSpacing.x + later_width;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (row < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - row);
    later = ImGui::Button("Remind me later");
    ImGui::SameLine();
    skip = ImGui::Button("Skip this version");
  }
  // End is due even when Begin returned false.
  ImGui::End();
  // Closing the window from its title bar clears `open` and counts as "Remind me later".
  if (skip)
    skip_version(config, info->current);
  else if (later || !open)
    remind_later();
}

}  // namespace tarnwick
