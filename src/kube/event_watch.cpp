/*
 * Feeds the event list and watch lines of one namespace through the tracker and hands the
 * occurrences to the sink in batches. begin() starts a ResourceWatch that calls back into this
 * object; the list and line callbacks first judge waiting events again if the scope has changed. A
 * list is flushed at once, watch lines when their chunk ends, and after stop() nothing more
 * reaches the sink.
 */
#include "kube/event_watch.h"

#include "kube/kube_api.h"

namespace tarnwick {

// tracker_ is built from ns_ and ctx_, as the parameters are already moved from; both members must
// stay declared before it.
EventWatch::EventWatch(std::shared_ptr<const StreamContext> ctx, std::string ns,
                       std::weak_ptr<EventScope> scope, std::shared_ptr<EventSink> sink,
                       EventTrackerLimits limits)
    : ctx_(std::move(ctx)),
      ns_(std::move(ns)),
      scope_(std::move(scope)),
      sink_(std::move(sink)),
      tracker_(ns_,
               std::chrono::duration_cast<std::chrono::nanoseconds>(
                   ctx_->window_start.time_since_epoch())
                   .count(),
               limits) {}

void EventWatch::begin() {
  // Cannot be done in the constructor: shared_from_this() needs an owning shared_ptr. The weak
  // handle keeps watch_ from owning its owner.
  watch_ = std::make_shared<ResourceWatch>(ctx_, "Event watch", ns_,
                                           "/api/v1/namespaces/" + percent_encode(ns_) + "/events",
                                           std::weak_ptr<ResourceWatch::Kind>(shared_from_this()));
  watch_->begin();
}

void EventWatch::stop() {
  stopped_ = true;
  if (watch_) watch_->stop();
}

void EventWatch::scope_changed() {
  scope_changed_ = true;
  if (rejudge_posted_ || stopped_) return;
  rejudge_posted_ = true;
  // Many changes of one turn of the HTTP thread are judged once.
  std::weak_ptr<EventWatch> weak = weak_from_this();
  ctx_->transport->post([weak] {
    if (auto self = weak.lock()) {
      // Cleared first, so a change made during the judging posts a new turn.
      self->rejudge_posted_ = false;
      self->rejudge_if_changed();
      self->flush();
    }
  });
}

void EventWatch::rejudge_if_changed() {
  if (!scope_changed_ || stopped_) return;
  scope_changed_ = false;
  if (auto scope = scope_.lock()) tracker_.rejudge(*scope, ctx_->steady_now());
}

Result<std::string> EventWatch::take_list(std::string_view body) {
  auto scope = scope_.lock();
  if (!scope) return std::string();
  rejudge_if_changed();
  auto version = tracker_.take_list(body, *scope, ctx_->steady_now(), ctx_->now_nanos());
  flush();
  return version;
}

Result<WatchHead> EventWatch::take_watch_line(std::string_view line) {
  auto scope = scope_.lock();
  if (!scope) return WatchHead{WatchEventType::Bookmark, {}, 0, {}};
  rejudge_if_changed();
  return tracker_.take_watch_line(line, *scope, ctx_->steady_now(), ctx_->now_nanos());
}

void EventWatch::watch_chunk_done() {
  flush();
}

void EventWatch::flush() {
  if (stopped_ || !tracker_.has_batch()) return;
  sink_->on_events(tracker_.take_batch());
}

void EventWatch::trouble(const std::string& reason, long status) {
  if (stopped_) return;
  std::string note;
  if (status == 403) {
    note = "events: not allowed";
  } else if (!reason.empty()) {
    note = "events: " + reason;
  }
  sink_->on_events_note(ns_, note);
}

}  // namespace tarnwick
