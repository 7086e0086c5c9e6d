/*
 * Opens a log tab over files: gathers the default searches, starts a stream that reads the paths
 * on the service's runtime, and hands the stream to a new LogView. Without a service the tab still
 * opens, with no stream, and the error is logged.
 */
#include "views/log_tab/file_tab.h"

#include <fmt/format.h>

#include "config/config.h"
#include "files/file_stream.h"
#include "kube/kube_svc.h"
#include "platform/diagnostic_log.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {

namespace {
constexpr std::size_t kTitleNames = 3;
}

std::string title_for_files(const std::vector<std::filesystem::path>& paths) {
  const auto names = file_source_names(paths);
  std::string title;
  for (std::size_t i = 0; i < names.size() && i < kTitleNames; ++i) {
    if (!title.empty()) title += " / ";
    title += names[i];
  }
  // Five files a to e give "a / b / c / 2 more"; with three or fewer nothing is counted.
  if (names.size() > kTitleNames) title += fmt::format(" / {} more", names.size() - kTitleNames);
  return title;
}

std::unique_ptr<LogView> open_file_tab(const std::vector<std::filesystem::path>& paths,
                                       AppCtx& ctx) {
  std::vector<std::shared_ptr<Search>> searches;
  // Without a configuration the tab starts with no default searches. A new random id per Search
  // keeps tabs opened from the same saved query apart.
  if (ctx.config) {
    for (const SavedSearch& saved : LogView::default_searches(*ctx.config))
      searches.push_back(std::make_shared<Search>(
          saved.query, random_uuid_v4(), SearchStyle{saved.name, saved.color, saved.icon}));
  }
  const std::uint64_t view_number = ++ctx.next_id;
  Subscription subscription = ctx.subscribe_updates();
  std::optional<TabStream> stream;
  if (ctx.kube_svc) {
    FileStreamRequest request;
    request.paths = paths;
    // The searches travel with the request and not with the view, so they are dropped when there
    // is no service.
    request.searches = std::move(searches);
    request.request_repaint = ctx.request_repaint;
    stream = start_file_stream(ctx.kube_svc->runtime(), std::move(request));
  } else {
    LOG_ERROR("tarnwick::log_view", "Failed to open files: no runtime");
  }
  auto view =
      std::make_unique<LogView>(view_number, std::move(subscription), title_for_files(paths),
                                std::move(stream), ctx.clock->now());
  // Files take their colours in the order they were given.
  for (const std::string& name : file_source_names(paths))
    view->state.palette.index_of(intern_log_source(name, ""));
  return view;
}

}  // namespace tarnwick
