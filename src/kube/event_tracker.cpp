/*
 * Turns the JSON of event lists and watch lines into occurrences, each repeat reported once
 * although lists and watches send the same events again. An answer is read into views, and a scope
 * then decides whether the event is dropped, kept or held until its object is known. Kept events
 * pass a memory of the highest count seen per event and the start of the time window before they
 * join the batch. Held ones wait in a fixed ring until a later rejudging settles them, they grow
 * too old or newer ones overwrite them. Taking the batch sorts it and leaves it empty.
 */
#include "kube/event_tracker.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "base/date_time.h"
#include "kube/names.h"
#include "platform/diagnostic_log.h"

namespace tarnwick {

// One parsed event as views into the parser's buffers. They hold only until that parser reads its
// next document, so whatever must last is copied within the parse callback.
struct EventTracker::Fields {
  std::string_view kind;  // "Event"; "Status" in an ERROR line
  std::string_view name;
  std::string_view uid;
  std::string_view resource_version;
  InvolvedObject object;
  std::string_view field_path;
  std::string_view reason;
  std::string_view message;
  std::string_view type;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> first_nanos;
  std::optional<std::int64_t> last_nanos;
  std::optional<std::int64_t> event_time_nanos;
  // Set by the mere presence of a series object, even one without a count, since that alone marks
  // the event as a repeat.
  bool series = false;
  std::optional<std::int64_t> series_count;
  std::optional<std::int64_t> series_last_nanos;
  std::string_view source_component;
  std::string_view source_host;
  std::string_view reporting_component;
  std::string_view reporting_instance;
  std::optional<std::int64_t> code;  // a Status's
};

namespace {

constexpr const char* kEventTrackerLog = "tarnwick::kube_svc";

// Fields of the wrong type or null read as absent: a broken recorder must
// not cost the other events.
std::string_view text_field(od::value v) {
  if (v.type() != od::json_type::string) return {};
  std::string_view out;
  if (v.get_string().get(out) != simdjson::SUCCESS) return {};
  return out;
}

// A fraction or a number too large for 64 bits also reads as absent, because get_int64 fails on
// it.
std::optional<std::int64_t> int_field(od::value v) {
  if (v.type() != od::json_type::number) return std::nullopt;
  std::int64_t n = 0;
  if (v.get_int64().get(n) != simdjson::SUCCESS) return std::nullopt;
  return n;
}

std::optional<std::int64_t> time_field(od::value v) {
  const std::string_view text = text_field(v);
  if (text.empty()) return std::nullopt;
  return parse_rfc3339_nanos(text);
}

bool is_object(od::value v) {
  return v.type() == od::json_type::object;
}

// Keys may come in any order and unknown ones are passed over. The same function reads the Status
// object of an ERROR line, of which the message and code are used.
void read_event_fields(od::object obj, EventTracker::Fields& f) {
  for (auto field : obj) {
    const std::string_view key = field.unescaped_key();
    od::value v = field.value();
    if (key == "kind") {
      f.kind = text_field(v);
    } else if (key == "metadata") {
      if (!is_object(v)) continue;
      for (auto m : v.get_object()) {
        const std::string_view mk = m.unescaped_key();
        if (mk == "name") {
          f.name = text_field(m.value());
        } else if (mk == "uid") {
          f.uid = text_field(m.value());
        } else if (mk == "resourceVersion") {
          f.resource_version = text_field(m.value());
        }
      }
    } else if (key == "involvedObject") {
      if (!is_object(v)) continue;
      for (auto o : v.get_object()) {
        const std::string_view ok = o.unescaped_key();
        if (ok == "kind") {
          f.object.kind = text_field(o.value());
        } else if (ok == "name") {
          f.object.name = text_field(o.value());
        } else if (ok == "uid") {
          f.object.uid = text_field(o.value());
        } else if (ok == "fieldPath") {
          f.field_path = text_field(o.value());
        }
      }
    } else if (key == "reason") {
      f.reason = text_field(v);
    } else if (key == "message") {
      f.message = text_field(v);
    } else if (key == "type") {
      f.type = text_field(v);
    } else if (key == "count") {
      f.count = int_field(v);
    } else if (key == "code") {
      f.code = int_field(v);
    } else if (key == "firstTimestamp") {
      f.first_nanos = time_field(v);
    } else if (key == "lastTimestamp") {
      f.last_nanos = time_field(v);
    } else if (key == "eventTime") {
      f.event_time_nanos = time_field(v);
    } else if (key == "series") {
      // A null series leaves the flag unset, so the event still counts as a plain one.
      if (!is_object(v)) continue;
      f.series = true;
      for (auto s : v.get_object()) {
        const std::string_view sk = s.unescaped_key();
        if (sk == "count") {
          f.series_count = int_field(s.value());
        } else if (sk == "lastObservedTime") {
          f.series_last_nanos = time_field(s.value());
        }
      }
    } else if (key == "source") {
      if (!is_object(v)) continue;
      for (auto s : v.get_object()) {
        const std::string_view sk = s.unescaped_key();
        if (sk == "component") {
          f.source_component = text_field(s.value());
        } else if (sk == "host") {
          f.source_host = text_field(s.value());
        }
      }
    } else if (key == "reportingComponent") {
      f.reporting_component = text_field(v);
    } else if (key == "reportingInstance") {
      f.reporting_instance = text_field(v);
    }
  }
}

// The occurrence's number: series.count for the newer API's repeats, else
// count; an event without either happened once.
std::int32_t count_of(const EventTracker::Fields& f) {
  // Examples: a series with count 7 gives 7 whatever the outer count says; a series without its
  // own count and an outer count of 1 gives 2, as a series means at least one repeat; a count of 0
  // gives 1, and 5000000000 is capped at 2147483647.
  std::int64_t n = f.series && f.series_count ? *f.series_count : f.count.value_or(1);
  if (f.series && !f.series_count) n = std::max<std::int64_t>(n, 2);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 1, INT32_MAX));
}

// The order of the arguments is the order of preference, not of time: the first one present wins
// even if a later one is earlier.
std::optional<std::int64_t> first_of(std::initializer_list<std::optional<std::int64_t>> times) {
  for (const auto& t : times)
    if (t) return t;
  return std::nullopt;
}

// Text that fits is assigned in place, which keeps the capacity of a reused string; only longer
// text goes through a shortened copy.
void assign_bounded(std::string& out, std::string_view text, std::size_t max) {
  if (text.size() <= max) {
    out.assign(text);
  } else {
    out = bounded_text(text, max);
  }
}

// Into `e`, reusing its strings' room (the ring of waiting events).
void fill_occurrence(EventOccurrence& e, const EventTracker::Fields& f, std::string_view ns,
                     std::int64_t now_nanos) {
  // Every field is written on each call, because a ring slot still holds the values of the event
  // before it. The count comes first since the choice of time depends on it.
  e.count = count_of(f);
  // A repeat happened at its own time, which eventTime (the first one's)
  // is not.
  const auto when =
      e.count > 1
          ? first_of({f.series_last_nanos, f.last_nanos, f.event_time_nanos, f.first_nanos})
          : first_of({f.event_time_nanos, f.series_last_nanos, f.last_nanos, f.first_nanos});
  // An event that tells no time at all shows when the tab learned of it.
  e.time_nanos = when.value_or(now_nanos);
  e.first_nanos = first_of({f.event_time_nanos, f.first_nanos});
  e.last_nanos = first_of({f.series_last_nanos, f.last_nanos, f.event_time_nanos, f.first_nanos});
  e.type = f.type == "Warning" ? EventType::Warning : EventType::Normal;
  assign_bounded(e.namespace_, ns, kMaxEventFieldBytes);
  assign_bounded(e.reason, f.reason, kMaxEventFieldBytes);
  assign_bounded(e.message, f.message, kMaxEventMessageBytes);
  assign_bounded(e.object_kind, f.object.kind, kMaxEventFieldBytes);
  assign_bounded(e.object_name, f.object.name, kMaxEventFieldBytes);
  assign_bounded(e.field_path, f.field_path, kMaxEventFieldBytes);
  assign_bounded(e.container, container_of_field_path(f.field_path), kMaxEventFieldBytes);
  // The pod must be cleared for other kinds, or a reused slot would keep the pod of its previous
  // event.
  if (iequals_ascii(f.object.kind, "Pod")) {
    assign_bounded(e.pod, f.object.name, kMaxEventFieldBytes);
  } else {
    e.pod.clear();
  }
  assign_bounded(e.reporting_component,
                 f.reporting_component.empty() ? f.source_component : f.reporting_component,
                 kMaxEventFieldBytes);
  assign_bounded(e.reporting_instance,
                 f.reporting_instance.empty() ? f.source_host : f.reporting_instance,
                 kMaxEventFieldBytes);
  assign_bounded(e.uid, f.uid, kMaxEventFieldBytes);
}

}  // namespace

EventTracker::EventTracker(std::string ns, std::int64_t window_start_nanos,
                           EventTrackerLimits limits)
    : ns_(std::move(ns)), window_start_(window_start_nanos), limits_(limits) {}

Result<std::string> EventTracker::take_list(std::string_view body, EventScope& scope,
                                            SteadyTime now, std::int64_t now_nanos) {
  // Each list gets a new number, and events met from here on are stamped with it. The sweep at the
  // end tells by the stamp which ones this list did not bring.
  ++list_;
  std::string version;
  Result<void> meta_result;
  std::size_t unreadable = 0;
  auto r = ListScanner(body).for_each_item(
      [&](std::string_view item) -> Result<void> {
        auto parsed = parser_.parse(item, [&](od::object obj) {
          Fields f;
          // All fields are read before the event is taken, so an item that fails midway leaves no
          // trace in the memory or the batch.
          read_event_fields(obj, f);
          take(f, WatchEventType::Added, scope, now, now_nanos);
        });
        // One broken item costs itself only: a relist would bring it again.
        if (!parsed) ++unreadable;
        return {};
      },
      [&](std::string_view key, std::string_view value) {
        if (key != "metadata") return;
        meta_result = meta_parser_.parse(value, [&](od::object obj) {
          for (auto f : obj)
            if (std::string_view(f.unescaped_key()) == "resourceVersion")
              version = std::string(text_field(f.value()));
        });
      });
  // A list that could not be read to its end returns before the sweep: events missing from a
  // partial answer may still exist, and forgetting them would show them again at the next list.
  // Events already taken from it stay in the batch.
  if (!r) return std::unexpected(r.error());
  if (!meta_result) return std::unexpected(meta_result.error());
  if (unreadable > 0)
    LOG_WARN(kEventTrackerLog, "{} unreadable events in the list of namespace {} skipped",
             unreadable, ns_);
  // What the server no longer keeps cannot come back: its memory goes.
  std::erase_if(seen_, [this](const auto& kv) { return kv.second.list != list_; });
  return version;
}

// Reads one line of the watch, applies its event and returns the head for the caller to act on. An
// ERROR line is a successful result with its code and message in the head; a line that cannot be
// parsed, has an unknown type or lacks an object is an error.
Result<WatchHead> EventTracker::take_watch_line(std::string_view line, EventScope& scope,
                                                SteadyTime now, std::int64_t now_nanos) {
  WatchHead head;
  std::string_view type;
  bool has_object = false;
  auto r = parser_.parse(line, [&](od::object obj) {
    // Collected first and judged after the loop, because "object" may stand before "type" in the
    // line.
    Fields f;
    for (auto field : obj) {
      const std::string_view key = field.unescaped_key();
      if (key == "type") {
        type = text_field(field.value());
      } else if (key == "object") {
        od::value v = field.value();
        if (!is_object(v)) continue;
        has_object = true;
        read_event_fields(v.get_object(), f);
      }
    }
    if (type == "ADDED") {
      head.type = WatchEventType::Added;
    } else if (type == "MODIFIED") {
      head.type = WatchEventType::Modified;
    } else if (type == "DELETED") {
      head.type = WatchEventType::Deleted;
    } else if (type == "BOOKMARK") {
      head.type = WatchEventType::Bookmark;
    } else if (type == "ERROR") {
      head.type = WatchEventType::Error;
      head.error_code = static_cast<long>(f.code.value_or(0));
      head.error_message = bounded_text(f.message, kMaxReasonBytes);
      return;
    } else {
      has_object = false;  // an unknown type: said below
      head.error_message = bounded_text(type, 64);
      return;
    }
    head.resource_version = f.resource_version;
    // A bookmark only moves the resource version forward; its object is no event to show.
    if (has_object && head.type != WatchEventType::Bookmark)
      take(f, head.type, scope, now, now_nanos);
  });
  if (!r) return std::unexpected(r.error());
  if (!has_object && head.type != WatchEventType::Error) {
    if (!head.error_message.empty())
      return make_error("a watch event of unknown type " + head.error_message);
    return make_error("a watch event without an object");
  }
  return head;
}

void EventTracker::take(const Fields& f, WatchEventType type, EventScope& scope, SteadyTime now,
                        std::int64_t now_nanos) {
  // Event names are unique in their namespace; the uid also tells a new
  // event of the same name from an old one.
  key_.assign(f.uid.empty() ? f.name : f.uid);
  // Deletion comes before the scope is asked, so an event is forgotten whatever the scope would
  // now say of its object.
  if (type == WatchEventType::Deleted) {
    forget(key_);
    return;
  }
  switch (scope.event_scope(ns_, f.object)) {
    case EventScope::Verdict::Drop:
      return;
    case EventScope::Verdict::Undecided:
      // Held without a look at the memory, so the same event can wait in several slots. The count
      // check in keep lets a given count through once when they are judged.
      hold(f, key_, now, now_nanos);
      return;
    case EventScope::Verdict::Keep:
      break;
  }
  // A relist brings every kept event again: known counts cost no copy.
  if (auto it = seen_.find(key_); it != seen_.end() && count_of(f) <= it->second.count) {
    // The new stamp is needed although nothing is reported: without it the sweep after this list
    // would forget the event, and the next list would show it as new.
    it->second.list = list_;
    return;
  }
  EventOccurrence e;
  fill_occurrence(e, f, ns_, now_nanos);
  keep(key_, std::move(e));
}

// The last gate before the batch, for events kept at once and for those released from the ring. If
// count 3 was stored, another 3 is dropped and a 4 is reported and stored.
void EventTracker::keep(const std::string& key, EventOccurrence occurrence) {
  if (!key.empty()) {
    Seen& seen = seen_[key];
    seen.list = list_;
    if (occurrence.count <= seen.count) return;
    seen.count = occurrence.count;
  }
  // Checked after the count is stored, so an event from before the window is remembered and later
  // lists skip it early. A repeat with a higher count is still judged by its own time.
  if (occurrence.time_nanos < window_start_) return;
  batch_.push_back(std::move(occurrence));
}

void EventTracker::hold(const Fields& f, const std::string& key, SteadyTime now,
                        std::int64_t now_nanos) {
  // A capacity of 0 turns waiting off: undecided events are lost. It also keeps the modulo below
  // from dividing by zero.
  if (limits_.pending_capacity == 0) return;
  if (ring_.empty()) ring_.resize(limits_.pending_capacity);
  Pending& slot = ring_[ring_next_];
  // After the step this index names the oldest slot once the ring has filled. With a capacity of
  // 3, the fourth event goes into slot 0 and the index moves to 1.
  ring_next_ = (ring_next_ + 1) % ring_.size();
  // Full: the oldest waiting event gives way.
  slot.live = true;
  slot.arrived = now;
  slot.key.assign(key);
  slot.object_uid.assign(f.object.uid.substr(0, kMaxEventFieldBytes));
  fill_occurrence(slot.occurrence, f, ns_, now_nanos);
}

void EventTracker::forget(std::string_view key) {
  // Events without uid and name share the empty key, so going on would drop every one of them that
  // waits.
  if (key.empty()) return;
  seen_.erase(std::string(key));
  for (Pending& p : ring_)
    if (p.live && p.key == key) p.live = false;
}

// Asks the scope again about each waiting event, to be called when more is known of the objects.
// Those still undecided keep their slot and their arrival time, so asking again does not extend
// the wait.
void EventTracker::rejudge(EventScope& scope, SteadyTime now) {
  const std::size_t n = ring_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // With 3 slots and the index at 1 the visit goes 1, 2, 0. An empty ring never enters the loop,
    // so the modulo is not reached.
    Pending& p = ring_[(ring_next_ + i) % n];  // oldest first
    if (!p.live) continue;
    if (now - p.arrived > limits_.pending_for) {
      p.live = false;
      continue;
    }
    const InvolvedObject object{p.occurrence.object_kind, p.occurrence.object_name, p.object_uid};
    switch (scope.event_scope(ns_, object)) {
      case EventScope::Verdict::Undecided:
        break;
      case EventScope::Verdict::Drop:
        p.live = false;
        break;
      case EventScope::Verdict::Keep:
        p.live = false;
        // Passed as a copy, so the slot keeps its strings and their room for the next event.
        keep(p.key, p.occurrence);
        break;
    }
  }
}

std::size_t EventTracker::pending() const {
  return static_cast<std::size_t>(
      std::count_if(ring_.begin(), ring_.end(), [](const Pending& p) { return p.live; }));
}

std::vector<EventOccurrence> EventTracker::take_batch() {
  // Stable, so events with equal times stay in the order they were kept.
  std::stable_sort(batch_.begin(), batch_.end(),
                   [](const EventOccurrence& a, const EventOccurrence& b) {
                     return a.time_nanos < b.time_nanos;
                   });
  return std::exchange(batch_, {});
}

}  // namespace tarnwick
