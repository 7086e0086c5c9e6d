/*
 * Turns the generic list-then-watch into pod lists and pod events for a listener. This object owns
 * the ResourceWatch, which points back only weakly, so the two do not keep each other alive.
 * Answers are parsed here, the pods go to the listener if it still exists, and the resource
 * version goes back to the watch.
 */
#include "kube/pod_watch.h"

#include "kube/kube_api.h"

namespace tarnwick {

PodWatch::PodWatch(std::shared_ptr<const StreamContext> ctx, std::string ns,
                   std::weak_ptr<Listener> listener)
    : ctx_(std::move(ctx)), ns_(std::move(ns)), listener_(std::move(listener)) {}

void PodWatch::begin() {
  // shared_from_this needs a shared_ptr that already owns this object, so this cannot happen in
  // the constructor.
  watch_ = std::make_shared<ResourceWatch>(ctx_, "Pod watch", ns_,
                                           "/api/v1/namespaces/" + percent_encode(ns_) + "/pods",
                                           std::weak_ptr<ResourceWatch::Kind>(shared_from_this()));
  watch_->begin();
}

void PodWatch::stop() {
  if (watch_) watch_->stop();
}

Result<std::string> PodWatch::take_list(std::string_view body) {
  auto pods = pod_infos_from_list(body);
  if (!pods) return std::unexpected(pods.error());
  if (auto l = listener_.lock()) l->on_pods_listed(ns_, std::move(pods->items));
  return std::move(pods->resource_version);
}

Result<WatchHead> PodWatch::take_watch_line(std::string_view line) {
  auto event = watch_event_from_line(line);
  if (!event) return std::unexpected(event.error());
  // Copied out first, because the event is moved to the listener below.
  WatchHead head{event->type, event->resource_version, event->error_code, event->error_message};
  if (event->type != WatchEventType::Error && event->type != WatchEventType::Bookmark)
    if (auto l = listener_.lock()) l->on_pod_event(ns_, std::move(*event));
  return head;
}

void PodWatch::trouble(const std::string& reason, long) {
  if (auto l = listener_.lock()) l->on_watch_trouble(ns_, reason);
}

}  // namespace tarnwick
