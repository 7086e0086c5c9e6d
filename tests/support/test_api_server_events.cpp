// core/v1 Events of the test API server: recording them and their repeats,
// and the list and watch of /api/v1/namespaces/NS/events.

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "support/api_json_events.h"
#include "support/test_api_server_state.h"

namespace tarnwick::testing {

namespace {

// An empty ns turns the message to "at the cluster scope"; "shop" gives "in the namespace "shop"".
// A test compares the whole reply text, so wording and key order both count.
StatusReply forbidden_events_status(const std::string& user, const std::string& verb,
                                    const std::string& ns) {
  nlohmann::ordered_json details;
  details["kind"] = "events";
  const std::string scope =
      ns.empty() ? std::string("at the cluster scope") : fmt::format("in the namespace \"{}\"", ns);
  return make_status(403, "Forbidden",
                     fmt::format("events is forbidden: User \"{}\" cannot {} resource \"events\" "
                                 "in API group \"\" {}",
                                 user, verb, scope),
                     details);
}

}  // namespace

// A linear scan, to be run with mu held. Explicit names are not checked for duplicates on
// insertion, so the earliest recorded match wins.
std::shared_ptr<EventRecord> TestApiServer::State::find_event(const std::string& ns,
                                                              const std::string& name) const {
  for (const auto& e : events)
    if (e->spec.namespace_ == ns && e->spec.name == name) return e;
  return nullptr;
}

// Runs with mu held; record_event wakes the waiters afterwards. The defaults build on one another:
// the name needs the time, and the uid needs the name.
void TestApiServer::State::insert_event(EventSpec spec) {
  if (spec.time == SysTime{}) spec.time = now();
  if (spec.name.empty()) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(spec.time.time_since_epoch()).count();
    // Nanoseconds since the epoch in hex: "web" at 1,800,000,000 s becomes web.18fae27693b40000,
    // and a second such event web.18fae27693b40001.
    spec.name = fmt::format("{}.{:x}", spec.object_name, nanos);
    // Two events of one object in the same nanosecond still get names of their own.
    for (int n = 1; find_event(spec.namespace_, spec.name); ++n)
      spec.name = fmt::format("{}.{:x}", spec.object_name, nanos + n);
  }
  if (spec.uid.empty()) spec.uid = make_uid("event/" + spec.namespace_ + "/" + spec.name);
  // Only a Pod is looked up. Without a matching pod, or for another kind, the uid stays empty.
  if (spec.object_uid.empty() && spec.object_kind == "Pod")
    if (auto pod = find_pod(spec.namespace_, spec.object_name)) spec.object_uid = pod->spec.uid;
  ensure_namespace(spec.namespace_);
  auto record = std::make_shared<EventRecord>();
  record->spec = std::move(spec);
  // record_event reads the generated name from events.back(), so a new record has to go last.
  events.push_back(record);
  event_changed(*record, "ADDED");
}

// Gives the event a new version, puts it in the object and logs the change, deletions included.
// Callers change the spec first, because the object of an event that is not raw is rebuilt from it
// here.
void TestApiServer::State::event_changed(EventRecord& event, const char* type) {
  event.resource_version = next_resource_version();
  // A raw object keeps its given JSON apart from resourceVersion, and gets none if it has no
  // metadata object.
  if (event.raw) {
    if (auto m = event.object.find("metadata"); m != event.object.end() && m->is_object())
      (*m)["resourceVersion"] = event.resource_version;
  } else {
    event.object = event_json(event.spec, event.resource_version);
  }
  log_change("events", type, event.spec.namespace_, event.object);
}

void TestApiServer::State::list_events(const ApiCall& call, const std::string& ns) {
  const bool watch = query_bool(call.req, "watch");
  std::unique_lock lock(mu);
  if (faults.forbid_events || (ns.empty() ? call.scoped() : !call.may_read(ns))) {
    lock.unlock();
    set_status(call.res, forbidden_events_status(call.user, watch ? "watch" : "list", ns));
    return;
  }
  lock.unlock();
  // Parsed before the watch branch, so a bad selector answers 400 to lists and watches alike.
  auto selector = parse_event_field_selector(call.req.get_param_value("fieldSelector"));
  if (!selector) {
    set_status(call.res, bad_request_status(selector.error()));
    return;
  }
  if (watch) {
    std::function<bool(const nlohmann::ordered_json&)> match;
    // The selector is a local of this call, so the matcher carries its own copy. Without terms the
    // matcher stays empty.
    if (!selector->terms.empty())
      match = [selector = *selector](const nlohmann::ordered_json& e) {
        return selector.matches(e);
      };
    serve_watch(call, ns, "events", std::move(match));
    return;
  }
  lock.lock();
  // Sorting a copy of the pointers leaves the recording order of events itself unchanged.
  std::vector<std::shared_ptr<EventRecord>> held = events;
  // As etcd keeps them: by namespace and name.
  std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
    return std::tie(a->spec.namespace_, a->spec.name) < std::tie(b->spec.namespace_, b->spec.name);
  });
  // These point into the held records, so the lock stays until the reply has been built from them.
  std::vector<const nlohmann::ordered_json*> items;
  for (const auto& e : held)
    if ((ns.empty() || e->spec.namespace_ == ns) && selector->matches(e->object))
      items.push_back(&e->object);
  auto reply = event_list_json(items, std::to_string(resource_version), call.list, now());
  lock.unlock();
  send_list(call.res, reply);
}

// ---------------------------------------------------------------------------
// Public interface

std::string TestApiServer::record_event(EventSpec event) {
  std::string name;
  {
    std::lock_guard lock(state_->mu);
    state_->insert_event(std::move(event));
    name = state_->events.back()->spec.name;
  }
  state_->changed.notify_all();
  return name;
}

void TestApiServer::record_event_json(const std::string& ns, const std::string& object_json) {
  {
    std::lock_guard lock(state_->mu);
    auto record = std::make_shared<EventRecord>();
    record->raw = true;
    record->spec.namespace_ = ns;
    // Malformed JSON throws here, before the namespace or the event is stored.
    record->object = nlohmann::ordered_json::parse(object_json);
    if (auto m = record->object.find("metadata"); m != record->object.end() && m->is_object())
      if (auto name = m->find("name"); name != m->end() && name->is_string())
        record->spec.name = name->get<std::string>();
    state_->ensure_namespace(ns);
    state_->events.push_back(record);
    state_->event_changed(*record, "ADDED");
  }
  state_->changed.notify_all();
}

void TestApiServer::repeat_event(const std::string& ns, const std::string& name, SysTime at) {
  {
    std::lock_guard lock(state_->mu);
    auto event = state_->find_event(ns, name);
    // Raw events are refused as well: event_changed does not rebuild their object, so a new count
    // would not show.
    if (!event || event->raw) throw std::invalid_argument("no event " + ns + "/" + name);
    ++event->spec.count;
    // A default-constructed time stands for the server's current time.
    event->spec.last_time = at == SysTime{} ? state_->now() : at;
    state_->event_changed(*event, "MODIFIED");
  }
  state_->changed.notify_all();
}

bool TestApiServer::delete_event(const std::string& ns, const std::string& name) {
  bool found = false;
  {
    std::lock_guard lock(state_->mu);
    if (auto event = state_->find_event(ns, name)) {
      found = true;
      // The local shared_ptr keeps the record alive after the erase, so its deletion can still be
      // logged.
      std::erase(state_->events, event);
      state_->event_changed(*event, "DELETED");
    }
  }
  state_->changed.notify_all();
  return found;
}

std::vector<EventSpec> TestApiServer::events(const std::string& ns) const {
  std::lock_guard lock(state_->mu);
  std::vector<EventSpec> out;
  // Raw events are left out because their spec holds no more than namespace and name.
  for (const auto& e : state_->events)
    if (!e->raw && (ns.empty() || e->spec.namespace_ == ns)) out.push_back(e->spec);
  return out;
}

std::size_t TestApiServer::active_event_watches() const {
  std::lock_guard lock(state_->mu);
  return state_->active_event_watches;
}

bool TestApiServer::wait_for_event_watches(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The condition is tested first, so enough open watches return true at once; more than n also
  // count. A timeout returns false.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->active_event_watches >= n; });
}

}  // namespace tarnwick::testing
