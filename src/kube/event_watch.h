#pragma once

#include <memory>
#include <string>

#include "kube/event_occurrence.h"
#include "kube/event_tracker.h"
#include "kube/resource_watch.h"
#include "kube/stream_context.h"

namespace tarnwick {

// The events of one namespace of a tab: a list-then-watch of core/v1 events
// (resource_watch.h) whose occurrences, as far as the scope keeps them, go to
// the stream's sink, one batch per answer. Runs on the HTTP thread.
class EventWatch : public ResourceWatch::Kind, public std::enable_shared_from_this<EventWatch> {
 public:
  EventWatch(std::shared_ptr<const StreamContext> ctx, std::string ns,
             std::weak_ptr<EventScope> scope, std::shared_ptr<EventSink> sink,
             EventTrackerLimits limits = {});
  void begin();
  void stop();
  // The scope may keep more now: waiting events are judged again before the
  // next one is read, and soon in any case.
  void scope_changed();

  Result<std::string> take_list(std::string_view body) override;
  Result<WatchHead> take_watch_line(std::string_view line) override;
  void watch_chunk_done() override;
  void trouble(const std::string& reason, long status) override;

 private:
  void rejudge_if_changed();
  void flush();

  std::shared_ptr<const StreamContext> ctx_;
  const std::string ns_;
  std::weak_ptr<EventScope> scope_;
  std::shared_ptr<EventSink> sink_;
  EventTracker tracker_;
  std::shared_ptr<ResourceWatch> watch_;
  bool stopped_ = false;
  bool scope_changed_ = false;
  bool rejudge_posted_ = false;
};

}  // namespace tarnwick
