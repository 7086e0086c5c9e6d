#pragma once

// core/v1 Events of the test API server: the objects, their field selectors
// and the list answers (EventList, or the Table kubectl asks for).

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/api_json.h"
#include "support/kube_scenario.h"

namespace tarnwick::testing {

// MicroTime: "2024-03-01T10:00:00.123456Z", always six digits.
std::string format_micro_time(SysTime t);
// The apiVersion of an involvedObject of this kind.
std::string event_api_version(const std::string& kind);

// The object as the API server stores it (its name, uid and times set).
nlohmann::ordered_json event_json(const EventSpec& event, const std::string& rv);

// The value of a field label of an event ("involvedObject.name", "type",
// "source" ...); nullopt when the label is no field of events.
std::optional<std::string> event_field(const nlohmann::ordered_json& event,
                                       const std::string& label);

// fieldSelector=involvedObject.kind=Pod,type!=Normal: every term must hold.
struct FieldSelector {
  struct Term {
    std::string label;
    std::string value;
    bool equal = true;  // "=" or "==", else "!="
  };
  std::vector<Term> terms;
  bool matches(const nlohmann::ordered_json& event) const;
};
// The API server's BadRequest message when the text is no selector of events.
std::expected<FieldSelector, std::string> parse_event_field_selector(const std::string& text);

ListReply event_list_json(const std::vector<const nlohmann::ordered_json*>& events,
                          const std::string& rv, const ListParams& params, SysTime now);

}  // namespace tarnwick::testing
