#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kube/event_occurrence.h"
#include "kube/json_items.h"
#include "kube/watch_head.h"
#include "platform/error.h"

namespace tarnwick {

// An event's involvedObject, as read (views valid during one call).
struct InvolvedObject {
  std::string_view kind;
  std::string_view name;
  std::string_view uid;
};

// Which objects' events a tab keeps. Asked on the HTTP thread for every event
// read, so it must be cheap and must not allocate for an event it drops.
class EventScope {
 public:
  enum class Verdict : std::uint8_t {
    Keep,
    Drop,
    // Not known yet (a pod whose controller is being looked up, one the pod
    // watch has not told of yet): the event waits to be judged again.
    Undecided,
  };
  virtual ~EventScope() = default;
  virtual Verdict event_scope(std::string_view ns, const InvolvedObject& object) = 0;
};

struct EventTrackerLimits {
  // Undecided events held at most, and for how long.
  std::size_t pending_capacity = 512;
  std::chrono::steady_clock::duration pending_for = std::chrono::minutes(2);
};

// The events of one namespace, from its list answers and watch lines to the
// occurrences a tab keeps. It remembers per event how far its count has been
// delivered, so a relist after 410 or a resumed watch gives each occurrence
// once; an occurrence before the tab's look-back is remembered, not given.
// Events the scope cannot judge yet wait in a bounded ring and are judged
// again by rejudge(). Not thread-safe: one HTTP thread drives it.
class EventTracker {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  EventTracker(std::string ns, std::int64_t window_start_nanos, EventTrackerLimits limits = {});

  // An EventList answer (the first or a relist); tells its resourceVersion.
  // `now_nanos` stands for the time of an event that has none.
  Result<std::string> take_list(std::string_view body, EventScope& scope, SteadyTime now,
                                std::int64_t now_nanos);
  // One line of a watch answer.
  Result<WatchHead> take_watch_line(std::string_view line, EventScope& scope, SteadyTime now,
                                    std::int64_t now_nanos);
  // Waiting events judged again: those kept now become occurrences, those
  // dropped or too old are forgotten.
  void rejudge(EventScope& scope, SteadyTime now);

  // The occurrences made since the last call, in time order.
  std::vector<EventOccurrence> take_batch();
  bool has_batch() const { return !batch_.empty(); }

  std::size_t remembered() const { return seen_.size(); }
  std::size_t pending() const;

  struct Fields;  // one event as read

 private:
  struct Seen {
    std::int32_t count = 0;
    std::uint32_t list = 0;  // the list it was last in
  };
  struct Pending {
    bool live = false;
    SteadyTime arrived;
    std::string key;
    std::string object_uid;
    EventOccurrence occurrence;
  };

  void take(const Fields& f, WatchEventType type, EventScope& scope, SteadyTime now,
            std::int64_t now_nanos);
  // Delivers the occurrence when its count is past what was delivered.
  void keep(const std::string& key, EventOccurrence occurrence);
  void hold(const Fields& f, const std::string& key, SteadyTime now, std::int64_t now_nanos);
  void forget(std::string_view key);

  const std::string ns_;
  const std::int64_t window_start_;
  const EventTrackerLimits limits_;
  ItemParser parser_;
  ItemParser meta_parser_;
  std::uint32_t list_ = 0;  // lists taken so far
  std::unordered_map<std::string, Seen> seen_;
  std::vector<Pending> ring_;  // allocated on the first undecided event
  std::size_t ring_next_ = 0;
  std::vector<EventOccurrence> batch_;
  std::string key_;  // scratch
};

}  // namespace tarnwick
