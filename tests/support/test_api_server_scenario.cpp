// The scenario the test API server serves: namespaces, pods, their containers'
// logs and the generator thread, and the calls that change them while running.

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "support/test_api_server_state.h"

namespace tarnwick::testing {

// Keeps pods in one sorted list and changes them in two layers. The State functions expect mu to
// be held already; the public calls take it, find their target through find_pod or
// container_or_throw, change it, and notify `changed` after releasing mu where a waiting thread
// may care. A change to a pod's state goes through pod_changed, which gives it a new version and
// queues a watch event. Log text goes through append_lines, which queues none. The generator loop
// writes through append_lines too, on its own thread.
std::shared_ptr<PodRecord> TestApiServer::State::find_pod(const std::string& ns,
                                                          const std::string& name) const {
  for (const auto& p : pods) {
    if (p->spec.namespace_ == ns && p->spec.name == name) return p;
  }
  return nullptr;
}

// The pointer leads into the pod's container vector, which insert_pod fills once and nothing here
// resizes. Use it while mu is held: the list of pods, not the caller, keeps the record alive.
ContainerRecord* TestApiServer::State::find_container(const std::string& ns, const std::string& pod,
                                                      const std::string& container) {
  auto p = find_pod(ns, pod);
  if (!p) return nullptr;
  for (auto& c : p->containers) {
    if (c.spec->name == container) return &c;
  }
  return nullptr;
}

// Throws with mu held. The caller's lock_guard releases it on the way out, and the notify after
// the locked block is skipped, since nothing has changed.
ContainerRecord& TestApiServer::State::container_or_throw(const std::string& ns,
                                                          const std::string& pod,
                                                          const std::string& container) {
  ContainerRecord* c = find_container(ns, pod, container);
  if (c == nullptr) throw std::invalid_argument("no container " + ns + "/" + pod + "/" + container);
  return *c;
}

// Fills in a missing uid and creation time, then turns each container's seeded logs into
// instances. The namespace is created if needed, and a pod of the same name is deleted first, so
// watches get DELETED before ADDED, with rising versions.
void TestApiServer::State::insert_pod(PodSpec spec) {
  if (spec.uid.empty()) spec.uid = make_uid(spec.namespace_ + "/" + spec.name);
  if (spec.created == SysTime{}) spec.created = now() - std::chrono::hours(1);
  auto rec = std::make_shared<PodRecord>();
  // Move the spec to its final place before `add` runs: each record stores a pointer to its
  // ContainerSpec inside rec->spec, and a later move or resize of those vectors could leave it
  // dangling.
  rec->spec = std::move(spec);
  auto add = [&](std::vector<ContainerSpec>& list) {
    for (auto& c : list) {
      ContainerRecord cr;
      cr.spec = &c;
      cr.current->file->lines = std::move(c.log);
      // Counts one byte per line for the line feed, as append_lines does, so seeded text counts
      // towards the rotation limit. Five one-letter lines make 10 bytes.
      for (const auto& line : cr.current->file->lines)
        cr.current->file->bytes += line.text.size() + 1;
      // A last state without any seeded lines still gets a previous instance, with an empty log,
      // so `previous` is null just for a container that has no earlier run.
      if (!c.previous_log.empty() || c.last_state) {
        cr.previous = std::make_shared<InstanceLog>();
        cr.previous->file->lines = std::move(c.previous_log);
        cr.previous->ended = true;
      }
      if (c.state.kind != ContainerState::Kind::Running) cr.current->ended = true;
      // A moved-from vector holds an unspecified value, so both are cleared to be surely empty.
      c.log.clear();
      c.previous_log.clear();
      rec->containers.push_back(std::move(cr));
    }
  };
  add(rec->spec.init_containers);
  add(rec->spec.containers);
  for (auto& c : rec->containers) c.history = {c.current};
  ensure_namespace(rec->spec.namespace_);
  // Replace a pod of the same name, as a recreated pod would.
  remove_pod(rec->spec.namespace_, rec->spec.name);
  pod_changed(*rec, "ADDED");
  // The old pod is gone by now, so no equal key exists and the position stays valid. Inserting
  // here keeps the (namespace, name) order in which pod_list returns pods.
  auto at = std::lower_bound(pods.begin(), pods.end(), rec, [](const auto& a, const auto& b) {
    return std::tie(a->spec.namespace_, a->spec.name) < std::tie(b->spec.namespace_, b->spec.name);
  });
  pods.insert(at, std::move(rec));
}

void TestApiServer::State::pod_changed(PodRecord& pod, const char* type) {
  pod.resource_version = next_resource_version();
  log_change("pods", type, pod.spec.namespace_, pod_json(pod.spec, pod.resource_version, true));
}

void TestApiServer::State::log_change(std::string resource, const char* type, const std::string& ns,
                                      nlohmann::ordered_json object) {
  WatchRecord record;
  record.resource_version = resource_version;
  record.resource = std::move(resource);
  record.type = type;
  record.namespace_ = ns;
  record.object = std::move(object);
  watch_log.push_back(std::move(record));
  while (watch_log.size() > std::max<std::size_t>(options.watch_history, 1)) {
    oldest_watchable = watch_log.front().resource_version;
    watch_log.pop_front();
  }
}

// The predicate does the whole removal for the pod it matches: it marks the pod, ends its logs,
// queues the event and copies the shared_ptr to deleted_pods. That copy keeps the record alive
// after the erase, so all_lines can still report it.
bool TestApiServer::State::remove_pod(const std::string& ns, const std::string& name) {
  return std::erase_if(pods, [&](const auto& p) {
           if (p->spec.namespace_ != ns || p->spec.name != name) return false;
           p->deleted = true;
           for (auto& c : p->containers) c.current->ended = true;
           pod_changed(*p, "DELETED");
           deleted_pods.push_back(p);
           return true;
         }) > 0;
}

// One text may become several lines, all with time t. A limit of 0 turns rotation off. The size is
// tested before writing, so a line longer than the limit is still stored whole, in a file of its
// own.
void TestApiServer::State::append_lines(ContainerRecord& c, SysTime t, const std::string& text) {
  InstanceLog& log = *c.current;
  for (auto& part : split_runtime_line(text)) {
    // New requests read only the current file: a rotation takes every
    // earlier line out of their reach.
    if (options.log_rotate_bytes > 0 &&
        log.file->bytes + part.size() + 1 > options.log_rotate_bytes) {
      // Link the new file before switching to it: streams in the old file find their way on
      // through `next`, and all_lines walks the same chain from `first`.
      log.file->next = std::make_shared<LogFile>();
      log.file = log.file->next;
    }
    // The size must be read before the next statement moves the text away.
    log.file->bytes += part.size() + 1;
    log.file->lines.push_back({t, std::move(part)});
  }
}

// Raises the counter shared by pods, namespaces and events, so versions rise across all of them.
// It starts at 1000, so the first result is "1001".
std::string TestApiServer::State::next_resource_version() {
  return std::to_string(++resource_version);
}

void TestApiServer::State::ensure_namespace(const std::string& name) {
  if (std::any_of(namespaces.begin(), namespaces.end(),
                  [&](const auto& ns) { return ns.name == name; })) {
    return;
  }
  // The creation time lies three days back, which tables show as an age of "3d". Taking a version
  // here moves the counter without queuing a watch event.
  namespaces.push_back(
      {name, make_uid("ns/" + name), next_resource_version(), now() - std::chrono::hours(24 * 3)});
  std::sort(namespaces.begin(), namespaces.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
}

// Builds two parallel vectors, so entry i of `rvs` belongs to entry i of `specs`. `cluster`
// overrides `ns`, and an unknown namespace gives an empty list, not an error. The list carries the
// global version, from which a watch can continue.
ListReply TestApiServer::State::pod_list(const std::string& ns, bool cluster,
                                         const ListParams& params) const {
  std::vector<const PodSpec*> specs;
  std::vector<std::string> rvs;
  for (const auto& p : pods) {
    if (cluster || p->spec.namespace_ == ns) {
      specs.push_back(&p->spec);
      rvs.push_back(p->resource_version);
    }
  }
  return pod_list_json(specs, rvs, std::to_string(resource_version), params, now());
}

void TestApiServer::State::generate_loop() {
  // Elapsed time comes from the steady clock, while lines are stamped with now(). A scenario clock
  // that stands still therefore doesn't stop the generators.
  auto last = std::chrono::steady_clock::now();
  std::unique_lock lock(mu);
  while (!stopping) {
    // Other notifications on `changed` don't end the wait early, as the predicate looks at
    // `stopping` alone. mu is free during the wait and held for the rest of the pass.
    changed.wait_for(lock, options.generator_tick, [this] { return stopping.load(); });
    if (stopping) break;
    const auto tick = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(tick - last).count();
    last = tick;
    bool any = false;
    const SysTime t = now();
    for (auto& pod : pods) {
      for (auto& c : pod->containers) {
        const auto& gen = c.spec->generator;
        // An ended container is skipped before its debt grows, so a restart brings no backlog of
        // lines from the pause.
        if (gen.lines_per_second <= 0 || c.current->ended) continue;
        // Carries fractions of an entry between ticks. At 30 per second and 10 ms ticks the debt
        // goes 0.3, 0.6, 0.9, 1.2: the fourth tick writes one entry and keeps 0.2. The rate counts
        // entries, and one entry may be several lines.
        c.generator_debt += gen.lines_per_second * elapsed;
        while (c.generator_debt >= 1) {
          c.generator_debt -= 1;
          const LineKind kind =
              gen.kinds.empty() ? LineKind::Plain : gen.kinds[c.generated % gen.kinds.size()];
          for (const auto& line :
               generate_entry(kind, gen.seed * 7919 + 1000000 + c.generated, c.spec->name, t)) {
            append_lines(c, t, line);
          }
          ++c.generated;
          any = true;
        }
      }
    }
    // Waiting streams are woken just for ticks that wrote something.
    if (any) changed.notify_all();
  }
}

// ---------------------------------------------------------------------------
// Changes while running

void TestApiServer::add_namespace(const std::string& name) {
  std::lock_guard lock(state_->mu);
  state_->ensure_namespace(name);
}

// mu is released before the notify, so a woken thread can take it at once. The calls below follow
// the same pattern.
void TestApiServer::add_pod(PodSpec pod) {
  {
    std::lock_guard lock(state_->mu);
    state_->insert_pod(std::move(pod));
  }
  state_->changed.notify_all();
}

bool TestApiServer::delete_pod(const std::string& ns, const std::string& pod) {
  bool found = false;
  {
    std::lock_guard lock(state_->mu);
    found = state_->remove_pod(ns, pod);
  }
  state_->changed.notify_all();
  return found;
}

void TestApiServer::append_log(const std::string& ns, const std::string& pod,
                               const std::string& container, const std::string& text) {
  append_log_at(ns, pod, container, state_->now(), text);
}

void TestApiServer::append_log_at(const std::string& ns, const std::string& pod,
                                  const std::string& container, SysTime time,
                                  const std::string& text) {
  {
    std::lock_guard lock(state_->mu);
    state_->append_lines(state_->container_or_throw(ns, pod, container), time, text);
  }
  state_->changed.notify_all();
}

// The whole burst is written under one lock with one timestamp, so readers can't see part of it.
// `count` is the number of entries, which some kinds spread over several lines.
void TestApiServer::append_burst(const std::string& ns, const std::string& pod,
                                 const std::string& container, std::size_t count, LineKind kind) {
  {
    std::lock_guard lock(state_->mu);
    auto& c = state_->container_or_throw(ns, pod, container);
    const SysTime t = state_->now();
    for (std::size_t i = 0; i < count; ++i) {
      for (const auto& line : generate_entry(kind, 5000000 + c.generated, container, t)) {
        state_->append_lines(c, t, line);
      }
      ++c.generated;
    }
  }
  state_->changed.notify_all();
}

// Ends the running instance and starts a fresh one in one step. `p` needs no null check, because
// container_or_throw throws first if the pod is missing.
void TestApiServer::restart_container(const std::string& ns, const std::string& pod,
                                      const std::string& container, int exit_code) {
  {
    std::lock_guard lock(state_->mu);
    auto p = state_->find_pod(ns, pod);
    auto& c = state_->container_or_throw(ns, pod, container);
    const SysTime t = state_->now();
    ContainerSpec& spec = *c.spec;
    // Build this before the count and the state change: it needs the old start time and the
    // container id that belongs to the old restart count.
    spec.last_state = ContainerState::terminated(exit_code, exit_code == 0 ? "Completed" : "Error",
                                                 spec.state.started_at, t,
                                                 container_id(p->spec, spec, spec.restart_count));
    c.current->ended = true;
    c.previous = c.current;
    c.current = std::make_shared<InstanceLog>();
    c.history.push_back(c.current);
    ++spec.restart_count;
    spec.state = ContainerState::running(t);
    state_->pod_changed(*p, "MODIFIED");
  }
  state_->changed.notify_all();
}

// Leaves `current` on the ended instance, so `current` and `previous` share one log until
// start_container puts a new instance in place.
void TestApiServer::crash_container(const std::string& ns, const std::string& pod,
                                    const std::string& container, int exit_code,
                                    const std::string& reason) {
  {
    std::lock_guard lock(state_->mu);
    auto p = state_->find_pod(ns, pod);
    auto& c = state_->container_or_throw(ns, pod, container);
    const SysTime t = state_->now();
    ContainerSpec& spec = *c.spec;
    spec.last_state = ContainerState::terminated(exit_code, reason, spec.state.started_at, t,
                                                 container_id(p->spec, spec, spec.restart_count));
    c.current->ended = true;
    c.previous = c.current;
    ++spec.restart_count;
    spec.state = ContainerState::waiting("CrashLoopBackOff",
                                         "back-off 10s restarting failed container=" + container);
    state_->pod_changed(*p, "MODIFIED");
  }
  state_->changed.notify_all();
}

// The second half of a crash: the last state, the previous log and the restart count were already
// set by crash_container, so only the log and the state change here.
void TestApiServer::start_container(const std::string& ns, const std::string& pod,
                                    const std::string& container) {
  {
    std::lock_guard lock(state_->mu);
    auto p = state_->find_pod(ns, pod);
    auto& c = state_->container_or_throw(ns, pod, container);
    c.current = std::make_shared<InstanceLog>();
    c.history.push_back(c.current);
    c.spec->state = ContainerState::running(state_->now());
    state_->pod_changed(*p, "MODIFIED");
  }
  state_->changed.notify_all();
}

void TestApiServer::cut_follow_streams(const std::string& ns, const std::string& pod,
                                       const std::string& container) {
  {
    std::lock_guard lock(state_->mu);
    ++*state_->container_or_throw(ns, pod, container).cuts;
  }
  state_->changed.notify_all();
}

void TestApiServer::cut_watches() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->watch_cuts;
  }
  state_->changed.notify_all();
}

void TestApiServer::expire_watch_history() {
  {
    std::lock_guard lock(state_->mu);
    state_->watch_log.clear();
    state_->oldest_watchable = ++state_->resource_version;
  }
  state_->changed.notify_all();
}

void TestApiServer::add_owner(OwnerObject owner) {
  std::lock_guard lock(state_->mu);
  state_->owners.emplace_back(std::move(owner), state_->now());
}

// Copies under the lock, deleted pods first. Each instance is read from the start of its file
// chain, so rotated lines are included. A pod that was replaced under the same name gives separate
// entries.
std::vector<TestApiServer::ContainerLines> TestApiServer::all_lines() const {
  std::lock_guard lock(state_->mu);
  std::vector<ContainerLines> out;
  auto add = [&](const PodRecord& p) {
    for (const auto& c : p.containers) {
      ContainerLines lines{p.spec.namespace_, p.spec.name, c.spec->name, {}};
      for (const auto& instance : c.history)
        for (auto file = instance->first; file; file = file->next)
          lines.lines.insert(lines.lines.end(), file->lines.begin(), file->lines.end());
      out.push_back(std::move(lines));
    }
  };
  for (const auto& p : state_->deleted_pods) add(*p);
  for (const auto& p : state_->pods) add(*p);
  return out;
}

// Running opens a new log just if the current one has ended; otherwise the container goes on
// writing to the same log. Any other state ends the log. The last state, previous log and restart
// count stay as they are.
void TestApiServer::set_container_state(const std::string& ns, const std::string& pod,
                                        const std::string& container, ContainerState new_state) {
  {
    std::lock_guard lock(state_->mu);
    auto& c = state_->container_or_throw(ns, pod, container);
    if (new_state.kind == ContainerState::Kind::Running) {
      if (c.current->ended) {
        c.current = std::make_shared<InstanceLog>();
        c.history.push_back(c.current);
      }
    } else {
      c.current->ended = true;
    }
    c.spec->state = std::move(new_state);
    state_->pod_changed(*state_->find_pod(ns, pod), "MODIFIED");
  }
  state_->changed.notify_all();
}

// Takes effect at the generator's next tick, which reads the settings afresh, so no notify is
// needed. The entry count and the debt carry over.
void TestApiServer::set_generator(const std::string& ns, const std::string& pod,
                                  const std::string& container, LogGenerator generator) {
  std::lock_guard lock(state_->mu);
  state_->container_or_throw(ns, pod, container).spec->generator = std::move(generator);
}

}  // namespace tarnwick::testing
