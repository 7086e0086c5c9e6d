#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/kube_scenario.h"
#include "support/test_api_server.h"

namespace tarnwick::testing {

// What tarnwick-demo-cluster serves: its namespaces, pods and two hours of
// history up to `now`, and the template of each line written by hand there
// (the others come from the line generators).
struct DemoScenario {
  Scenario scenario;
  std::map<std::string, std::string> hand_labels;
};
DemoScenario demo_scenario(SysTime now = std::chrono::system_clock::now());

// What the demo cluster does while it runs, and the events a real cluster
// records for it: the crash-looping worker comes up every minute, logs a
// little and fails again (Pulled, Created, Started, then BackOff again and
// again); every two minutes the hello Deployment rolls out (ScalingReplicaSet,
// SuccessfulCreate, and Scheduled, Pulling, Pulled, Created, Started for the
// new pod), and the old pod goes a few seconds later (Killing,
// SuccessfulDelete, ScalingReplicaSet); the cart API fails its readiness
// probe now and then (Unhealthy). Events go an hour after their last
// occurrence, as the API server's TTL has them go.
class DemoActivity {
 public:
  explicit DemoActivity(std::uint64_t seed = std::random_device{}());
  // Second `n` since the start (1, 2, ...), against the server serving
  // demo_scenario().
  void second(TestApiServer& server, int n);

 private:
  std::string random_name(std::size_t n);
  // Records the event, or repeats it when the object already has one of this
  // reason and message.
  void record(TestApiServer& server, EventSpec e);
  // The API server's --event-ttl: an hour after its last occurrence an event is gone.
  void expire_events(TestApiServer& server);
  static constexpr std::chrono::hours kEventTtl{1};

  std::mt19937 random_;
  bool worker_up_ = false;
  std::string hello_hash_ = "7d8f9c6b5";
  std::string hello_pod_ = "hello-7d8f9c6b5-4kx8p";
  std::string retiring_hash_;
  std::string retiring_;
};

// Every line of the scenario's container logs (previous instances too) with
// its template, in time order as a tab of all its pods would hold them.
// Generated lines are made again with their labels, and must come out
// exactly as stored: std::logic_error when one does not.
std::vector<LabelledLine> demo_labelled_history(const DemoScenario& demo);

}  // namespace tarnwick::testing
