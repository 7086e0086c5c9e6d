// core/v1 Event objects and EventList / Table answers of the test API server,
// field for field in the order the real API server writes them.

#include <fmt/format.h>

#include "base/ascii.h"
#include "support/api_json_events.h"

namespace tarnwick::testing {

using nlohmann::ordered_json;

std::string format_micro_time(SysTime t) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(micros);
  const std::string whole = format_rfc3339(secs);  // ...T15:04:05Z
  return fmt::format("{}.{:06}Z", whole.substr(0, whole.size() - 1), (micros - secs).count());
}

std::string event_api_version(const std::string& kind) {
  if (kind == "Deployment" || kind == "ReplicaSet" || kind == "StatefulSet" || kind == "DaemonSet")
    return "apps/v1";
  if (kind == "Job" || kind == "CronJob") return "batch/v1";
  return "v1";
}

ordered_json event_json(const EventSpec& e, const std::string& rv) {
  ordered_json out;
  out["kind"] = "Event";
  out["apiVersion"] = "v1";
  ordered_json m;
  m["name"] = e.name;
  m["namespace"] = e.namespace_;
  m["uid"] = e.uid;
  m["resourceVersion"] = rv;
  m["creationTimestamp"] = format_rfc3339(e.time);
  out["metadata"] = std::move(m);
  ordered_json o;
  o["kind"] = e.object_kind;
  // Node events name no namespace.
  if (e.object_kind != "Node") o["namespace"] = e.namespace_;
  o["name"] = e.object_name;
  if (!e.object_uid.empty()) o["uid"] = e.object_uid;
  o["apiVersion"] =
      e.object_api_version.empty() ? event_api_version(e.object_kind) : e.object_api_version;
  if (!e.field_path.empty()) o["fieldPath"] = e.field_path;
  out["involvedObject"] = std::move(o);
  out["reason"] = e.reason;
  out["message"] = e.message;
  const SysTime last = e.last_time == SysTime{} ? e.time : e.last_time;
  if (e.new_api) {
    out["source"] = ordered_json::object();
    out["firstTimestamp"] = nullptr;
    out["lastTimestamp"] = nullptr;
  } else {
    out["source"] = {{"component", e.component}, {"host", e.host}};
    out["firstTimestamp"] = format_rfc3339(e.time);
    out["lastTimestamp"] = format_rfc3339(last);
    out["count"] = e.count;
  }
  out["type"] = e.type;
  out["eventTime"] = e.new_api ? ordered_json(format_micro_time(e.time)) : ordered_json(nullptr);
  if (e.new_api && e.count > 1)
    out["series"] = {{"count", e.count}, {"lastObservedTime", format_micro_time(last)}};
  if (e.new_api) out["action"] = e.reason == "Scheduled" ? "Binding" : e.reason;
  out["reportingComponent"] = e.component;
  out["reportingInstance"] = e.host;
  return out;
}

namespace {

std::string field_text(const ordered_json& object, std::initializer_list<const char*> path) {
  const ordered_json* at = &object;
  for (const char* key : path) {
    if (!at->is_object()) return {};
    auto it = at->find(key);
    if (it == at->end()) return {};
    at = &*it;
  }
  if (at->is_string()) return at->get<std::string>();
  if (at->is_number_integer()) return std::to_string(at->get<long long>());
  return {};
}

std::optional<SysTime> time_of(const ordered_json& object, const char* key) {
  return parse_rfc3339(field_text(object, {key}));
}

std::string since(std::optional<SysTime> t, SysTime now) {
  return t ? age(*t, now) : std::string("<unknown>");
}

}  // namespace

std::optional<std::string> event_field(const ordered_json& event, const std::string& label) {
  static const std::map<std::string, std::vector<const char*>> kFields = {
      {"metadata.name", {"metadata", "name"}},
      {"metadata.namespace", {"metadata", "namespace"}},
      {"involvedObject.kind", {"involvedObject", "kind"}},
      {"involvedObject.namespace", {"involvedObject", "namespace"}},
      {"involvedObject.name", {"involvedObject", "name"}},
      {"involvedObject.uid", {"involvedObject", "uid"}},
      {"involvedObject.apiVersion", {"involvedObject", "apiVersion"}},
      {"involvedObject.resourceVersion", {"involvedObject", "resourceVersion"}},
      {"involvedObject.fieldPath", {"involvedObject", "fieldPath"}},
      {"reason", {"reason"}},
      {"reportingComponent", {"reportingComponent"}},
      {"source", {"source", "component"}},
      {"type", {"type"}},
  };
  auto it = kFields.find(label);
  if (it == kFields.end()) return std::nullopt;
  const ordered_json* at = &event;
  for (const char* key : it->second) {
    if (!at->is_object()) return std::string();
    auto f = at->find(key);
    if (f == at->end()) return std::string();
    at = &*f;
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

std::expected<FieldSelector, std::string> parse_event_field_selector(const std::string& text) {
  FieldSelector out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string term = text.substr(at, comma - at);
    at = comma + 1;
    if (term.empty()) continue;
    FieldSelector::Term t;
    std::size_t op = term.find("!=");
    std::size_t skip = 2;
    if (op != std::string::npos) {
      t.equal = false;
    } else if ((op = term.find("==")) != std::string::npos) {
    } else if ((op = term.find('=')) != std::string::npos) {
      skip = 1;
    } else {
      return std::unexpected(
          fmt::format("invalid selector: '{}'; can't understand '{}'", text, term));
    }
    t.label = term.substr(0, op);
    t.value = term.substr(op + skip);
    if (!event_field(ordered_json::object(), t.label))
      return std::unexpected(fmt::format("field label not supported: {}", t.label));
    out.terms.push_back(std::move(t));
  }
  return out;
}

bool FieldSelector::matches(const ordered_json& event) const {
  for (const Term& t : terms) {
    const bool same = event_field(event, t.label).value_or("") == t.value;
    if (same != t.equal) return false;
  }
  return true;
}

ListReply event_list_json(const std::vector<const ordered_json*>& events, const std::string& rv,
                          const ListParams& params, SysTime now) {
  const Page page = paginate(events.size(), params);
  if (page.error) return {page.error->code, page.error->body};
  ordered_json out;
  if (!params.table) {
    out["kind"] = "EventList";
    out["apiVersion"] = "v1";
    out["metadata"] = list_metadata(rv, page);
    ordered_json items = ordered_json::array();
    for (std::size_t i = page.begin; i < page.end; ++i) {
      ordered_json item = *events[i];
      // Items of a list carry no kind.
      item.erase("kind");
      item.erase("apiVersion");
      items.push_back(std::move(item));
    }
    out["items"] = std::move(items);
    return {200, dump_json(out)};
  }
  out["kind"] = "Table";
  out["apiVersion"] = "meta.k8s.io/v1";
  out["metadata"] = list_metadata(rv, page);
  out["columnDefinitions"] = ordered_json::array(
      {column("Last Seen", "",
              "The time at which the most recent occurrence of this event was "
              "recorded.",
              0),
       column("Type", "",
              "Type of this event (Normal, Warning), new types could be added in the "
              "future",
              0),
       column("Reason", "",
              "This should be a short, machine understandable string that gives "
              "the reason for the transition into the object's current status.",
              0),
       column("Object", "", "The object that this event is about.", 0),
       column("Subobject", "",
              "If referring to a piece of an object instead of an entire "
              "object, this string should contain a valid JSON/Go field access "
              "statement, such as desiredState.manifest.containers[2].",
              1),
       column("Source", "",
              "The component reporting this event. Should be a short machine "
              "understandable string.",
              1),
       column("Message", "", "A human-readable description of the status of this operation.", 0),
       column("First Seen", "",
              "The time at which the event was first recorded. (Time of server "
              "receipt is in TypeMeta.)",
              1),
       column("Count", "", "The number of times this event has occurred.", 1),
       column("Name", "name", "Name must be unique within a namespace.", 1)});
  ordered_json rows = ordered_json::array();
  for (std::size_t i = page.begin; i < page.end; ++i) {
    const ordered_json& e = *events[i];
    std::optional<SysTime> first = time_of(e, "firstTimestamp");
    if (!first) first = time_of(e, "eventTime");
    std::optional<SysTime> last = time_of(e, "lastTimestamp");
    if (!last) last = first;
    long long count = 1;
    if (auto c = e.find("count"); c != e.end() && c->is_number_integer() && *c != 0)
      count = c->get<long long>();
    if (auto series = e.find("series"); series != e.end() && series->is_object()) {
      last = parse_rfc3339(field_text(*series, {"lastObservedTime"}));
      count = series->value("count", 1);
    }
    const std::string kind = ascii_lower(field_text(e, {"involvedObject", "kind"}));
    const std::string name = field_text(e, {"involvedObject", "name"});
    std::string source = field_text(e, {"source", "component"});
    if (source.empty()) source = field_text(e, {"reportingComponent"});
    std::string host = field_text(e, {"source", "host"});
    if (host.empty()) host = field_text(e, {"reportingInstance"});
    if (!source.empty() && !host.empty()) source += ", " + host;
    std::string message = field_text(e, {"message"});
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    ordered_json cells = {since(last, now),
                          field_text(e, {"type"}),
                          field_text(e, {"reason"}),
                          name.empty() ? kind : kind + "/" + name,
                          field_text(e, {"involvedObject", "fieldPath"}),
                          source,
                          message,
                          since(first, now),
                          count,
                          field_text(e, {"metadata", "name"})};
    ordered_json metadata = e.value("metadata", ordered_json::object());
    rows.push_back(table_row(std::move(cells), std::move(metadata)));
  }
  out["rows"] = std::move(rows);
  return {200, dump_json(out)};
}

}  // namespace tarnwick::testing
