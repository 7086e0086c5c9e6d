/*
 * Checks the two functions that turn Kubernetes event fields into display text: the one-line row
 * of an occurrence and the container name inside a field path. Both tests compare a table of
 * inputs with exact strings, so a change of symbol, separator or spacing in a row shows up here.
 */
#include "kube/event_occurrence.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

EventOccurrence occurrence(EventType type, std::string kind, std::string name,
                           std::string container, std::string reason, std::string message,
                           int count = 1) {
  EventOccurrence e;
  e.type = type;
  e.object_kind = std::move(kind);
  e.object_name = std::move(name);
  e.container = std::move(container);
  e.reason = std::move(reason);
  e.message = std::move(message);
  e.count = count;
  return e;
}

// An absent part takes its separator with it: no object drops the "·", no message the ":", no
// object name the "/", and a count of 1 the "×". In the last case the inner break and tab become
// one space each, while the final "\r\n" and the spaces around the reason vanish.
TEST(EventText, OneRowWithWhatTheEventHas) {
  using enum EventType;
  struct Case {
    EventOccurrence event;
    std::string text;
  };
  const std::vector<Case> cases = {
      {occurrence(Warning, "Pod", "web-5d8f7-bbbbb", "app", "Unhealthy",
                  "Readiness probe failed: HTTP probe failed with statuscode: 503", 13),
       "⚠ pod/web-5d8f7-bbbbb app · Unhealthy: Readiness probe failed: HTTP probe failed with "
       "statuscode: 503 ×13"},
      {occurrence(Normal, "Deployment", "web", "", "ScalingReplicaSet",
                  "Scaled up replica set web-5d8f7 to 3"),
       "ℹ deployment/web · ScalingReplicaSet: Scaled up replica set web-5d8f7 to 3"},
      {occurrence(Normal, "Pod", "p", "", "", "only a message", 2), "ℹ pod/p · only a message ×2"},
      {occurrence(Normal, "Pod", "p", "", "Started", ""), "ℹ pod/p · Started"},
      {occurrence(Warning, "", "", "", "NodeNotReady", "gone"), "⚠ NodeNotReady: gone"},
      {occurrence(Normal, "Node", "", "", "", ""), "ℹ node"},
      {occurrence(Normal, "", "", "", "", ""), "ℹ"},
      // A row is one line: breaks and tabs become spaces, the ends are trimmed.
      {occurrence(Warning, "Pod", "p", "c", " Failed ", "line one\nline\ttwo\r\n"),
       "⚠ pod/p c · Failed: line one line two"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_text(c.event), c.text);
}

// The list named before the brace does not matter. An empty or unclosed brace gives an empty name,
// which a row leaves out.
TEST(EventText, ContainerOfFieldPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"spec.containers{app}", "app"},
      {"spec.initContainers{migrate}", "migrate"},
      {"spec.ephemeralContainers{debugger}", "debugger"},
      {"spec.containers{}", ""},
      {"spec.containers{app", ""},
      {"metadata.name", ""},
      {"", ""},
  };
  for (const auto& [path, container] : cases)
    EXPECT_EQ(container_of_field_path(path), container) << path;
}

}  // namespace
}  // namespace tarnwick
