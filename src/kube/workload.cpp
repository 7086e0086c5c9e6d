/*
 * Keeps one record per pod and decides from it which containers are read, which lifecycle rows are
 * written and which events belong to the tab. Pod watches deliver lists and events; each pod is
 * merged into its record, its controller is resolved, if need be by asking the server for the
 * owner, and pods of a followed controller then join. Each such step ends by refreshing the
 * summary, and the event watches are started or told of the new scope where it may have changed.
 * The state has no lock: callbacks from elsewhere are posted to the HTTP thread first and hold
 * weak pointers.
 */
#include "kube/workload.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "kube/kube_api.h"
#include "kube/names.h"
#include "logs/log_data.h"
#include "platform/diagnostic_log.h"

namespace tarnwick {

namespace {

constexpr const char* kWorkloadLog = "tarnwick::kube_svc";
// An owner object is a few kilobytes.
constexpr std::size_t kMaxOwnerBytes = 4 << 20;
// Controllers named in the toggle's tooltip; the rest are counted.
constexpr std::size_t kShownControllers = 5;

// "ns\0deployment/web": followed controllers are told apart by namespace.
std::string controller_key(const std::string& ns, std::string_view kind, std::string_view name) {
  std::string key = ns;
  key += '\0';
  // Lower case, so that a kind compares equal however it is spelled; namespace and name keep their
  // case.
  key += ascii_lower(kind);
  key += '/';
  key += name;
  return key;
}

std::string shown_controller(const std::string& key) {
  const auto zero = key.find('\0');
  // "shop\0deployment/web" is shown as "deployment/web".
  return bounded_text(zero == std::string::npos ? key : key.substr(zero + 1), 120);
}

std::string pod_key(const std::string& ns, const std::string& name) {
  return ns + "/" + name;
}

bool crash_looping(const ContainerStatusInfo& s) {
  return s.state == ContainerStatusInfo::State::Waiting && s.reason == "CrashLoopBackOff";
}

}  // namespace

Workload::Workload(std::shared_ptr<const StreamContext> ctx, std::vector<PodData> pods,
                   std::shared_ptr<WorkloadFollow> follow)
    : ctx_(std::move(ctx)), loaded_(std::move(pods)), follow_(std::move(follow)) {}

// The object must already be held by a shared_ptr: the watches and callbacks set up here get
// weak_from_this(), which would otherwise be empty.
void Workload::begin() {
  std::set<std::string> namespaces;
  for (const PodData& pod : loaded_) {
    PodState& st = pods_[pod_key(pod.namespace_, pod.name)];
    st.namespace_ = pod.namespace_;
    st.name = pod.name;
    st.loaded = true;
    for (const std::string& container : pod.containers) {
      auto worker = std::make_shared<ContainerWorker>(
          ctx_, pod.namespace_, pod.name, container,
          ctx_->previous ? ReadFrom::Previous : ReadFrom::LookBack);
      st.workers[container] = worker;
      worker->begin();
    }
    // The set gives pods of one namespace a single watch. A namespace with an invalid name gets
    // none, though its workers have been started.
    if (check_namespace_name(pod.namespace_)) namespaces.insert(pod.namespace_);
  }
  // Reading previous instances is a one-off: without watches no pod joins and no lifecycle row is
  // written.
  if (!ctx_->previous) {
    for (const std::string& ns : namespaces) {
      auto watch = std::make_shared<PodWatch>(ctx_, ns, weak_from_this());
      watches_[ns] = watch;
      watch->begin();
    }
    // follow_ is owned by this object, so a strong pointer in its callback would keep both alive.
    // The weak one is locked after the post, on the HTTP thread.
    std::weak_ptr<Workload> weak = weak_from_this();
    std::shared_ptr<StreamTransport> transport = ctx_->transport;
    follow_->on_change([weak, transport] {
      transport->post([weak] {
        if (auto self = weak.lock()) {
          self->join_new_pods();
          self->update_summary();
          self->events_scope_changed();
        }
      });
    });
  }
  update_summary();
}

void Workload::stop() {
  // Set before the watches are stopped, so that a late list, event or owner answer returns early
  // instead of changing the state or starting watches again.
  stopped_ = true;
  for (auto& [ns, watch] : watches_) watch->stop();
  watches_.clear();
  for (auto& [ns, watch] : event_watches_) watch->stop();
  event_watches_.clear();
  rows_.clear();
  follow_->on_change({});
}

void Workload::on_pods_listed(const std::string& ns, std::vector<PodInfo> pods) {
  if (stopped_) return;
  const bool first = listed_.insert(ns).second;
  std::set<std::string> present;
  // The names are gathered before the loop below moves the pods away.
  for (const PodInfo& p : pods) present.insert(p.name);
  // Gone while nobody watched (a relist after 410, or before the first list).
  for (auto& [key, st] : pods_)
    if (st.namespace_ == ns && !st.deleted && !present.contains(st.name)) pod_gone(st);
  for (PodInfo& p : pods) {
    // What runs when the tab is loaded is not new: only pods started later join.
    if (first) {
      auto it = pods_.find(pod_key(ns, p.name));
      if (it == pods_.end()) {
        PodState& st = pods_[pod_key(ns, p.name)];
        st.namespace_ = ns;
        st.name = p.name;
        // The mark belongs to this record: a later pod of the same name but another uid gets a new
        // record in take_pod and may join.
        st.existed = true;
      }
    }
    take_pod(std::move(p));
  }
  // Joining waits until the whole list is taken. A new pod may be listed before the loaded pod
  // whose controller makes it followed.
  join_new_pods();
  update_summary();
  start_event_watches();
  events_scope_changed();
}

void Workload::on_pod_event(const std::string& ns, WatchEvent event) {
  if (stopped_ || event.pod.namespace_ != ns) return;
  // The key is built first because take_pod moves the pod out of the event.
  const std::string key = pod_key(ns, event.pod.name);
  if (event.type == WatchEvent::Type::Deleted) {
    // The last status is taken before the pod is marked deleted, since take_pod ignores news of a
    // deleted pod. The record is then looked up again, as take_pod may have replaced it or refused
    // the name.
    take_pod(std::move(event.pod));
    if (auto it = pods_.find(key); it != pods_.end()) pod_gone(it->second);
  } else {
    take_pod(std::move(event.pod));
    join_new_pods();
  }
  update_summary();
  events_scope_changed();
}

void Workload::on_watch_trouble(const std::string& ns, const std::string& reason) {
  // An empty reason means the watch has recovered.
  if (reason.empty())
    trouble_.erase(ns);
  else
    trouble_[ns] = reason;
  update_summary();
  // A namespace the tab cannot list still has the events of its loaded pods.
  start_event_watches();
}

void Workload::take_pod(PodInfo info) {
  // A hostile or broken server may send anything as a name.
  if (!check_namespace_name(info.namespace_) || !check_pod_name(info.name)) {
    LOG_DEBUG(kWorkloadLog, "Pod with an invalid name ignored");
    return;
  }
  const std::string key = pod_key(info.namespace_, info.name);
  auto it = pods_.find(key);
  if (it != pods_.end()) {
    PodState& old = it->second;
    // Two known uids that differ mean another pod; a missing uid counts as the same one. If the
    // old record never had any info, its being deleted decides: what comes next under that name is
    // taken as new.
    const bool other_pod =
        old.info ? !old.info->uid.empty() && !info.uid.empty() && old.info->uid != info.uid
                 : old.deleted;
    if (old.deleted && !other_pod) return;  // late news of a pod already gone
    if (other_pod) {
      // The same name again (a StatefulSet's pod comes back): a new pod.
      pod_gone(old);
      // The new record starts with neither loaded nor existed set, so it joins through its
      // controller like any pod started later. pod_gone ran first because erasing drops the old
      // workers' entries.
      pods_.erase(it);
      it = pods_.end();
    }
  }
  if (it == pods_.end()) {
    PodState st;
    st.namespace_ = info.namespace_;
    st.name = info.name;
    it = pods_.emplace(key, std::move(st)).first;
  }
  PodState& st = it->second;
  // The earlier observation is kept aside for rows_for_changes, which needs both. On first sight
  // there is nothing to compare, so no row is written.
  std::optional<PodInfo> before = std::move(st.info);
  st.info = std::move(info);
  if (!st.controller && !st.resolving) resolve_controller(st);
  if (before && (st.loaded || st.joined)) rows_for_changes(st, *before, *st.info);
  for (const ContainerInfo& c : st.info->containers) {
    auto w = st.workers.find(c.name);
    if (w != st.workers.end()) {
      if (c.status) w->second->on_status(*c.status, st.info->will_restart(c));
    } else if (st.joined) {
      // A container that appeared after the pod joined. A loaded pod keeps to the containers it
      // was loaded with.
      start_worker(st, c, ReadFrom::FirstLine);
    }
  }
}

void Workload::pod_gone(PodState& pod) {
  if (pod.deleted) return;
  // The record is marked, not erased: on_pods_listed is looping over pods_ when it calls this,
  // take_pod needs the mark to ignore late news, and event_scope still judges the pod's events by
  // it. The mark also keeps the row from being written twice.
  pod.deleted = true;
  if (pod.loaded || pod.joined) emit_row(pod, "", ctx_->now_nanos(), pod.name + " deleted");
  for (auto& [name, worker] : pod.workers) worker->on_pod_deleted();
}

// Needs pod.info. Either calls resolved at once or leaves the pod resolving until owner_answer
// settles it.
void Workload::resolve_controller(PodState& pod) {
  const std::optional<OwnerReference>& ref = pod.info->controller;
  if (!ref) {
    // A pod without a controller counts as its own, so one created again under the same name has
    // the same key and can join.
    resolved(pod, controller_key(pod.namespace_, "pod", pod.name));
    return;
  }
  // A Deployment owns its pods through ReplicaSets, a CronJob through Jobs:
  // the owner's own controller is what a rollout or a schedule keeps.
  const bool replica_set = ref->kind == "ReplicaSet" && ref->api_version.starts_with("apps/");
  const bool job = ref->kind == "Job" && ref->api_version.starts_with("batch/");
  if (!replica_set && !job) {
    resolved(pod, controller_key(pod.namespace_, ref->kind, ref->name));
    return;
  }
  std::string cache_key = pod.namespace_;
  cache_key += '\0';
  cache_key += ref->kind;
  cache_key += '\0';
  cache_key += ref->name;
  // One lookup serves all pods of an owner. Of three pods of a new ReplicaSet, the first inserts
  // the entry and starts the request and the other two wait; a fourth seen after the answer takes
  // the stored key at once.
  auto [it, inserted] = owners_.try_emplace(cache_key);
  if (!it->second.pending) {
    resolved(pod, it->second.key);
    return;
  }
  // The pod is queued and marked before the lookup starts, because look_up_owner answers an
  // invalid name within the call and would otherwise leave this pod waiting.
  it->second.waiting_pods.push_back(pod_key(pod.namespace_, pod.name));
  pod.resolving = true;
  if (inserted) look_up_owner(pod.namespace_, *ref);
}

void Workload::look_up_owner(const std::string& ns, const OwnerReference& ref) {
  // Counted before any answer, also the immediate one below, since owner_answer takes one off.
  // While it is above zero, event_scope leaves unknown controllers undecided.
  ++owner_lookups_;
  std::string cache_key = ns + '\0' + ref.kind + '\0' + ref.name;
  // The name comes from the server and would become part of a request path.
  if (!check_object_name(ascii_lower(ref.kind), ref.name)) {
    owner_answer(cache_key, ns, ref, 0, make_error("invalid owner name"));
    return;
  }
  const std::string path = ref.kind == "Job" ? "/apis/batch/v1/namespaces/" + percent_encode(ns) +
                                                   "/jobs/" + percent_encode(ref.name)
                                             : "/apis/apps/v1/namespaces/" + percent_encode(ns) +
                                                   "/replicasets/" + percent_encode(ref.name);
  std::weak_ptr<Workload> weak = weak_from_this();
  make_request_then(ctx_, path, [weak, cache_key, ns, ref](Result<HttpRequest> request) {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    if (!request) {
      self->owner_answer(cache_key, ns, ref, 0, std::unexpected(request.error()));
      return;
    }
    // Limits a stalled answer: pods wait for it, and a loaded one holds back the event watch of
    // its namespace.
    request->idle_timeout = std::chrono::seconds(60);
    self->ctx_->transport->start(
        std::move(*request),
        std::make_shared<BodyCollector>(
            kMaxOwnerBytes, [weak, cache_key, ns, ref](long status, Result<std::string> body,
                                                       std::optional<std::string>) {
              if (auto s = weak.lock())
                s->owner_answer(cache_key, ns, ref, status, std::move(body));
            }));
  });
}

// Settles an owner whatever the outcome. A failure is stored like a success, so the same owner is
// not asked about again.
void Workload::owner_answer(const std::string& cache_key, const std::string& ns,
                            const OwnerReference& ref, long status, Result<std::string> body) {
  if (stopped_) return;
  if (owner_lookups_ > 0) --owner_lookups_;
  // Without an answer the owner itself is followed: its pods still join,
  // those of a later rollout do not.
  std::string key = controller_key(ns, ref.kind, ref.name);
  if (body && status == 200) {
    // The outer check is for an answer that cannot be decoded, the inner one for an owner without
    // a controller. A ReplicaSet "web-7d9" controlled by Deployment "web" yields
    // "ns\0deployment/web"; a controller of another kind leaves the ReplicaSet itself followed.
    if (auto controller = controller_of_object(*body); controller && *controller) {
      const OwnerReference& top = **controller;
      if (top.kind == "Deployment" || top.kind == "CronJob")
        key = controller_key(ns, top.kind, top.name);
    }
  } else {
    const std::string why =
        !body ? body.error().message : decode_api_error(HttpResponse{status, "", *body}).message;
    LOG_WARN(kWorkloadLog, "Cannot read {} {}/{}: {}; following it alone", ref.kind, ns, ref.name,
             bounded_text(why, kMaxReasonBytes));
  }
  Owner& owner = owners_[cache_key];
  owner.pending = false;
  owner.key = key;
  // Pods wait by key because take_pod may have erased or replaced the record meanwhile; the
  // resolving check skips those no longer waiting.
  for (const std::string& waiting : std::exchange(owner.waiting_pods, {})) {
    auto it = pods_.find(waiting);
    if (it != pods_.end() && it->second.resolving) resolved(it->second, key);
  }
  join_new_pods();
  update_summary();
  start_event_watches();
  events_scope_changed();
}

void Workload::resolved(PodState& pod, std::string key) {
  pod.resolving = false;
  // Only loaded pods add to what is followed; a joined pod matched a key already there. The insert
  // copies the key before it is moved below.
  if (pod.loaded) followed_.insert(key);
  pod.controller = std::move(key);
  if (pod.loaded) add_event_objects(pod);
}

bool Workload::followed(const PodState& pod) const {
  return pod.controller && followed_.contains(*pod.controller);
}

void Workload::join_new_pods() {
  // Nothing is lost while following is off: candidates stay in pods_, and the callback set in
  // begin runs this again when the setting changes.
  if (stopped_ || !follow_->following()) return;
  for (auto& [key, st] : pods_) {
    if (!st.loaded && !st.joined && !st.existed && !st.deleted && st.info && followed(st)) join(st);
  }
}

// join_new_pods has made sure that the info and the controller are set; both are used here
// unchecked.
void Workload::join(PodState& pod) {
  pod.joined = true;
  add_event_objects(pod);
  LOG_INFO(kWorkloadLog, "Pod {}/{} joined ({})", pod.namespace_, pod.name,
           shown_controller(*pod.controller));
  // Dated to the pod's creation, before its containers can have written anything, or to now if
  // that is unknown.
  emit_row(pod, "", pod.info->created_nanos.value_or(ctx_->now_nanos()),
           fmt::format("{} joined ({})", pod.name, shown_controller(*pod.controller)));
  for (const ContainerInfo& c : pod.info->containers) start_worker(pod, c, ReadFrom::FirstLine);
}

void Workload::start_worker(PodState& pod, const ContainerInfo& container, ReadFrom from) {
  auto worker =
      std::make_shared<ContainerWorker>(ctx_, pod.namespace_, pod.name, container.name, from);
  pod.workers[container.name] = worker;
  if (container.status) worker->on_status(*container.status, pod.info->will_restart(container));
  // A container without a status counts as not started and waits with the general text; one with a
  // reason, such as "ContainerCreating", shows that.
  if (container.status && container_started(*container.status)) {
    worker->begin();
  } else {
    // Init containers and containers still being created: read once they run.
    worker->begin_waiting(container.status && !container.status->reason.empty()
                              ? container.status->reason
                              : std::string("waiting to start"));
  }
}

void Workload::rows_for_changes(const PodState& pod, const PodInfo& before, const PodInfo& after) {
  for (const ContainerInfo& c : after.containers) {
    // A container without a worker is not shown by the tab, so its changes make no row.
    if (!c.status || !pod.workers.contains(c.name)) continue;
    const ContainerInfo* old = before.container(c.name);
    if (!old || !old->status) continue;
    const ContainerStatusInfo& a = *old->status;
    const ContainerStatusInfo& b = *c.status;
    using State = ContainerStatusInfo::State;
    // Either the count went up, or both observations are running under different known ids, which
    // catches a restart the count does not show. A count going from 2 to 5 still gives one row,
    // about the last exit, such as "web-1/app restarted: OOMKilled, exit code 137".
    const bool restarted =
        b.restart_count > a.restart_count ||
        (a.state == State::Running && b.state == State::Running && !a.container_id.empty() &&
         !b.container_id.empty() && a.container_id != b.container_id);
    std::int64_t at = ctx_->now_nanos();
    if (restarted) {
      std::string text = fmt::format("{}/{} restarted", pod.name, c.name);
      if (b.last_terminated) {
        text += ": ";
        if (!b.last_reason.empty()) text += b.last_reason + ", ";
        text += fmt::format("exit code {}", b.last_exit_code);
      }
      // After the old instance's last lines, which end within that second.
      if (b.last_finished_nanos) at = *b.last_finished_nanos + 999'999'999;
      emit_row(pod, c.name, at, std::move(text));
    }
    // Written on entering the state, not on each update within it. One update can bring both this
    // row and the restart row.
    if (crash_looping(b) && !crash_looping(a)) {
      // A restart row can lie slightly in the future: an instance that finished at 10:00:05 dates
      // it 10:00:05.999999999. At 10:00:05.2 the later of the two times keeps this row from coming
      // before it.
      emit_row(pod, c.name, std::max(at, ctx_->now_nanos()),
               fmt::format("{}/{} waiting: {}", pod.name, c.name, b.reason));
    }
  }
}

void Workload::emit_row(const PodState& pod, const std::string& container, std::int64_t nanos,
                        std::string text) {
  std::string source_container = container;
  if (source_container.empty()) {
    // A row about the pod takes its first container's colour.
    if (pod.info && !pod.info->containers.empty())
      source_container = pod.info->containers.front().name;
    else if (!pod.workers.empty())
      source_container = pod.workers.begin()->first;
  }
  // Rows go through the queue even when the channel has room, so they cannot overtake those still
  // waiting.
  rows_.push_back(
      EventMsg{intern_log_source(pod.name, source_container), nanos, bounded_text(text, 1024)});
  flush_rows();
}

void Workload::flush_rows() {
  while (!rows_.empty() && !waiting_room_) {
    // The message is a copy, so the row stays at the front of the queue if the channel is full.
    WorkerMsg msg{rows_.front()};
    switch (ctx_->channel->try_send(msg, kWorkerSendLimit)) {
      case WorkerChannel::TrySend::Sent:
        rows_.pop_front();
        break;
      case WorkerChannel::TrySend::Closed:
        // The receiver has ended, so the rows can no longer be delivered.
        rows_.clear();
        return;
      case WorkerChannel::TrySend::Full: {
        // Set before asking, because notify_when_room may run the callback at once. While it is
        // set, new rows just queue up and no second callback is registered.
        waiting_room_ = true;
        std::weak_ptr<Workload> weak = weak_from_this();
        std::shared_ptr<StreamTransport> transport = ctx_->transport;
        // The callback may run on the receiving thread, so it posts back to the HTTP thread, where
        // rows_ and the flag are used.
        ctx_->channel->notify_when_room(kWorkerSendLimit, [weak, transport] {
          transport->post([weak] {
            if (auto self = weak.lock()) {
              self->waiting_room_ = false;
              self->flush_rows();
            }
          });
        });
        return;
      }
    }
  }
}

void Workload::update_summary() {
  if (ctx_->previous) return;
  std::size_t pods = 0;
  for (const auto& [key, st] : pods_) pods += (st.loaded || st.joined) && !st.deleted;
  std::string text = "Following ";
  std::size_t shown = 0;
  // The set is ordered, so the text stays stable between calls. Seven controllers show as the
  // first five " and 2 more".
  for (const std::string& key : followed_) {
    if (shown == kShownControllers) break;
    text += (shown++ > 0 ? ", " : "") + shown_controller(key);
  }
  if (followed_.size() > kShownControllers)
    text += fmt::format(" and {} more", followed_.size() - kShownControllers);
  if (followed_.empty()) text += "the loaded pods";
  text += fmt::format(": {} {}", pods, pods == 1 ? "pod" : "pods");
  if (!trouble_.empty()) {
    // With trouble in several namespaces, the first in order is shown.
    const auto& [ns, reason] = *trouble_.begin();
    text += fmt::format("\nPod watch of {}: {}", ns, reason);
  }
  // This runs after every pod event, so an unchanged text is not passed on. The pod count is part
  // of the text, so a new count is not missed.
  if (text == summary_) return;
  summary_ = text;
  follow_->set_summary(std::move(text), pods);
}

void Workload::add_event_objects(const PodState& pod) {
  if (pod.info && pod.info->controller) {
    const OwnerReference& ref = *pod.info->controller;
    // A Deployment's pod adds two keys, its ReplicaSet here and the Deployment below. For a
    // StatefulSet's pod both are the same and the set keeps one.
    event_objects_.insert(controller_key(pod.namespace_, ref.kind, ref.name));
  }
  if (pod.controller) event_objects_.insert(*pod.controller);
}

void Workload::start_event_watches() {
  if (stopped_ || !ctx_->event_sink) return;
  for (const auto& [ns, pod_watch] : watches_) {
    // May be called after any step that could settle a namespace: one that already has its watch
    // is skipped, as is one neither listed nor in trouble.
    if (event_watches_.contains(ns) || (!listed_.contains(ns) && !trouble_.contains(ns))) continue;
    // While the owner of a loaded pod is being looked up, its events could not be judged yet;
    // owner_answer calls this again.
    const bool resolving = std::any_of(pods_.begin(), pods_.end(), [&](const auto& kv) {
      return kv.second.loaded && kv.second.resolving && kv.second.namespace_ == ns;
    });
    if (resolving) continue;
    auto watch = std::make_shared<EventWatch>(ctx_, ns, weak_from_this(), ctx_->event_sink);
    event_watches_[ns] = watch;
    watch->begin();
  }
}

void Workload::events_scope_changed() {
  // Verdicts may have changed, above all for events that were undecided.
  for (auto& [ns, watch] : event_watches_) watch->scope_changed();
}

EventScope::Verdict Workload::event_scope(std::string_view ns, const InvolvedObject& object) {
  if (stopped_) return Verdict::Drop;
  // Reuses the buffer of earlier calls instead of allocating a key for each event.
  scratch_.assign(ns);
  if (iequals_ascii(object.kind, "Pod")) {
    scratch_ += '/';
    scratch_ += object.name;
    const auto it = pods_.find(scratch_);
    // Not told of by the pod watch yet: it may be a pod that joins.
    if (it == pods_.end()) return Verdict::Undecided;
    const PodState& pod = it->second;
    const std::string_view uid = pod.info ? std::string_view(pod.info->uid) : std::string_view();
    // The uids are compared when both are known; otherwise the name decides.
    if (!uid.empty() && !object.uid.empty() && uid != object.uid) {
      // Another pod of the same name: a newer one may still come.
      return pod.deleted ? Verdict::Undecided : Verdict::Drop;
    }
    if (pod.loaded || pod.joined) return Verdict::Keep;
    // Once its info and controller are known, a pod that is neither loaded nor joined is outside
    // the tab.
    return !pod.info || pod.resolving ? Verdict::Undecided : Verdict::Drop;
  }
  // As controller_key writes it, without a copy per event.
  scratch_ += '\0';
  for (const char c : object.kind) scratch_ += to_ascii_lower(c);
  scratch_ += '/';
  scratch_ += object.name;
  if (event_objects_.contains(scratch_)) return Verdict::Keep;
  // Any answer still under way may add this controller to the scope, so it is too early to drop
  // the event.
  if (owner_lookups_ > 0) return Verdict::Undecided;
  // A new ReplicaSet or Job of a followed controller is known once its first
  // pod joins, soon after it starts.
  if ((iequals_ascii(object.kind, "ReplicaSet") || iequals_ascii(object.kind, "Job")) &&
      follow_->following())
    return Verdict::Undecided;
  return Verdict::Drop;
}

}  // namespace tarnwick
