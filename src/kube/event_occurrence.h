#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Bounds of an event's texts where they enter: a message as long as a
// log line may be and no longer, the other fields like failure reasons.
inline constexpr std::size_t kMaxEventMessageBytes = 4096;
inline constexpr std::size_t kMaxEventFieldBytes = 512;

enum class EventType : std::uint8_t { Normal, Warning };

// One occurrence of a Kubernetes event that a tab keeps: the event when it
// first happened, and each repeat of it again (the server updates one object
// whose count grows). Fields the event lacks are empty.
struct EventOccurrence {
  // When it happened: for a repeat its own time, else eventTime, else
  // lastTimestamp, else firstTimestamp; 0 when the event has none.
  std::int64_t time_nanos = 0;
  EventType type = EventType::Normal;  // anything but "Warning" counts as Normal
  std::string namespace_;
  std::string reason;
  std::string message;
  // involvedObject, as the server names it ("Pod", "web-5d8f7-bbbbb").
  std::string object_kind;
  std::string object_name;
  std::string field_path;  // "spec.containers{app}"
  std::string container;   // from field_path when it names one
  // The tab's pod the event belongs to: the object itself when it is a pod;
  // empty for a controller's event (a Deployment's, a ReplicaSet's).
  std::string pod;
  std::int32_t count = 1;  // this occurrence's number: 13 for the thirteenth
  std::optional<std::int64_t> first_nanos;
  std::optional<std::int64_t> last_nanos;
  std::string reporting_component;  // reportingComponent, else source.component
  std::string reporting_instance;   // reportingInstance, else source.host
  std::string uid;                  // of the event object

  bool operator==(const EventOccurrence&) const = default;
};

// Symbols that open an occurrence's text.
inline constexpr std::string_view kWarningEventSymbol = "\u26A0";  // ⚠
inline constexpr std::string_view kNormalEventSymbol = "\u2139";   // ℹ

// The occurrence as one row of text:
// "⚠ pod/web-5d8f7-bbbbb app · Unhealthy: Readiness probe failed: ... ×13".
// The kind is written in lower case as kubectl writes it; the count shows
// from the second occurrence on; line breaks and other control characters of
// the message become spaces.
std::string event_text(const EventOccurrence& event);

// "app" of "spec.containers{app}" (also initContainers, ephemeralContainers);
// empty when the path names no container.
std::string_view container_of_field_path(std::string_view field_path);

// Where a stream's event occurrences go; its owner gives it. Called on the
// HTTP thread: must not block (hand the batch on, say into a channel).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Occurrences of one answer of the server, in time order within the batch
  // (a later batch may hold earlier times: events whose object joined the
  // tab later).
  virtual void on_events(std::vector<EventOccurrence> batch) = 0;
  // What the load status says of the events of `ns`: "events: not allowed"
  // after a 403, another "events: ..." while they cannot be read, empty once
  // they can again.
  virtual void on_events_note(const std::string& ns, const std::string& note) = 0;
};

}  // namespace tarnwick
