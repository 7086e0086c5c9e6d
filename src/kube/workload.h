#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kube/container_worker.h"
#include "kube/event_watch.h"
#include "kube/kube_types.h"
#include "kube/pod_watch.h"
#include "kube/stream_context.h"

namespace tarnwick {

// What one stream reads: the containers it was loaded with, and, while the
// tab follows the workload, the pods that the loaded pods' controllers start
// later. One pod watch per namespace tells it of new pods, restarts and
// deletions; it starts and ends container workers and writes the lifecycle
// rows. Lives on the HTTP thread.
//
// It is also the scope of the stream's events: those of its pods (loaded or
// joined, by uid, or by name while the uid is unknown) and of their
// controllers. A namespace's event watch starts once the namespace is
// settled (listed, and its loaded pods' controllers known), so the events it
// lists are judged against what the tab holds.
class Workload : public PodWatch::Listener,
                 public EventScope,
                 public std::enable_shared_from_this<Workload> {
 public:
  Workload(std::shared_ptr<const StreamContext> ctx, std::vector<PodData> pods,
           std::shared_ptr<WorkloadFollow> follow);

  void begin();
  void stop();

  void on_pods_listed(const std::string& ns, std::vector<PodInfo> pods) override;
  void on_pod_event(const std::string& ns, WatchEvent event) override;
  void on_watch_trouble(const std::string& ns, const std::string& reason) override;
  Verdict event_scope(std::string_view ns, const InvolvedObject& object) override;

 private:
  struct PodState {
    std::string namespace_;
    std::string name;
    std::optional<PodInfo> info;
    bool loaded = false;   // chosen by the user
    bool joined = false;   // started later by a followed controller
    bool existed = false;  // there before the tab's first list: never joins
    bool deleted = false;
    std::optional<std::string> controller;  // "ns\0kind/name" once known
    bool resolving = false;
    std::map<std::string, std::shared_ptr<ContainerWorker>> workers;
  };
  struct Owner {
    bool pending = true;
    std::string key;  // resolved controller
    std::vector<std::string> waiting_pods;
  };

  void take_pod(PodInfo info);
  void pod_gone(PodState& pod);
  void resolve_controller(PodState& pod);
  void resolved(PodState& pod, std::string key);
  void look_up_owner(const std::string& ns, const OwnerReference& ref);
  void owner_answer(const std::string& cache_key, const std::string& ns, const OwnerReference& ref,
                    long status, Result<std::string> body);
  void join_new_pods();
  void join(PodState& pod);
  void start_worker(PodState& pod, const ContainerInfo& container, ReadFrom from);
  void rows_for_changes(const PodState& pod, const PodInfo& before, const PodInfo& after);
  void emit_row(const PodState& pod, const std::string& container, std::int64_t nanos,
                std::string text);
  void flush_rows();
  void update_summary();
  bool followed(const PodState& pod) const;
  // The pod's controllers join the events' scope (its own, and the one it is
  // followed by).
  void add_event_objects(const PodState& pod);
  void start_event_watches();
  void events_scope_changed();

  std::shared_ptr<const StreamContext> ctx_;
  std::vector<PodData> loaded_;
  std::shared_ptr<WorkloadFollow> follow_;
  bool stopped_ = false;
  std::map<std::string, PodState> pods_;  // by "ns/name"
  std::set<std::string> followed_;        // controller keys of the loaded pods
  std::map<std::string, Owner> owners_;   // "ns\0Kind\0name" -> its controller
  std::map<std::string, std::shared_ptr<PodWatch>> watches_;
  std::set<std::string> listed_;  // namespaces listed at least once
  std::map<std::string, std::string> trouble_;
  std::deque<EventMsg> rows_;  // waiting for room in the channel
  bool waiting_room_ = false;
  std::string summary_;
  std::map<std::string, std::shared_ptr<EventWatch>> event_watches_;
  // "ns\0kind/name" of the controllers whose events the tab keeps.
  std::set<std::string, std::less<>> event_objects_;
  std::size_t owner_lookups_ = 0;  // under way
  std::string scratch_;            // a key being looked up
};

}  // namespace tarnwick
