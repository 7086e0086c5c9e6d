// What the demo cluster records while it runs: a rollout's events from
// ScalingReplicaSet to Started, the old pod's Killing, the crash loop's
// growing BackOff and now and then an Unhealthy readiness probe.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/demo_scenario.h"

namespace tarnwick::testing {
namespace {

const EventSpec* find(const std::vector<EventSpec>& events, const std::string& object,
                      const std::string& reason) {
  for (const EventSpec& e : events)
    if (e.object_name == object && e.reason == reason) return &e;
  return nullptr;
}

TEST(DemoActivity, RecordsWhatARealClusterWouldForEachChange) {
  TestApiServer server(demo_scenario().scenario);
  const auto before = server.events("payments");
  const std::string worker = "payments-worker-6c9d7f5b8-vk9sj";
  ASSERT_NE(find(before, worker, "BackOff"), nullptr);
  const int backoffs = find(before, worker, "BackOff")->count;
  const int starts = find(before, worker, "Started")->count;

  DemoActivity activity(7);
  for (int second = 1; second <= 140; ++second) activity.second(server, second);

  // One rollout (at 30 s) and its old pod's end (at 35 s).
  const auto events = server.events("default");
  const EventSpec* created = nullptr;
  for (const EventSpec& e : events)
    if (e.reason == "SuccessfulCreate") created = &e;
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->object_kind, "ReplicaSet");
  const std::string pod = created->message.substr(std::string("Created pod: ").size());
  std::vector<std::string> of_new_pod;
  for (const EventSpec& e : events)
    if (e.object_name == pod) of_new_pod.push_back(e.reason);
  EXPECT_EQ(of_new_pod,
            (std::vector<std::string>{"Scheduled", "Pulling", "Pulled", "Created", "Started"}));
  EXPECT_TRUE(find(events, pod, "Scheduled")->new_api);
  EXPECT_EQ(find(events, pod, "Started")->field_path, "spec.containers{hello}");
  const EventSpec* killing = find(events, "hello-7d8f9c6b5-4kx8p", "Killing");
  ASSERT_NE(killing, nullptr);
  EXPECT_EQ(killing->message, "Stopping container hello");
  std::vector<std::string> scaling;
  for (const EventSpec& e : events)
    if (e.object_kind == "Deployment" && e.reason == "ScalingReplicaSet")
      scaling.push_back(e.message);
  ASSERT_EQ(scaling.size(), 2u);
  EXPECT_TRUE(scaling[0].starts_with("Scaled up replica set hello-")) << scaling[0];
  EXPECT_EQ(scaling[1], "Scaled down replica set hello-7d8f9c6b5 to 0 from 1");
  EXPECT_NE(find(events, "hello-7d8f9c6b5", "SuccessfulDelete"), nullptr);

  // The worker came up at 60 s and 120 s and waited in between: its events
  // are repeats of the ones it had, not new objects.
  const auto payments = server.events("payments");
  EXPECT_EQ(payments.size(), before.size());
  const EventSpec* backoff = find(payments, worker, "BackOff");
  EXPECT_EQ(backoff->type, "Warning");
  EXPECT_GT(backoff->count, backoffs + 5);
  EXPECT_EQ(find(payments, worker, "Started")->count, starts + 2);

  const auto shop = server.events("shop");
  const EventSpec* unhealthy = find(shop, "cart-api-6b8d5f7c9-qh2rt", "Unhealthy");
  ASSERT_NE(unhealthy, nullptr);
  EXPECT_EQ(unhealthy->type, "Warning");
  EXPECT_EQ(unhealthy->count, 3);  // at 15, 60 and 105 s
  EXPECT_EQ(unhealthy->message, "Readiness probe failed: HTTP probe failed with statuscode: 503");
}

}  // namespace
}  // namespace tarnwick::testing
