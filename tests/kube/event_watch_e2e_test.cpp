// A tab's events through the test API server: which events it keeps (its
// pods, their controllers, pods that join later), repeats as occurrences of
// their own, both time fields, 403 for events alone, and neither doubled nor
// lost occurrences across a relist after 410 or a cut watch. Not among the
// ThreadSanitizer files: the in-process server library is not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "kube/event_tracker.h"
#include "kube/kube_svc.h"
#include "kube/kube_test_env.h"
#include "platform/diagnostic_log.h"
#include "support/eventually.h"
#include "support/test_api_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ContainerSpec;
using testing::ContainerState;
using testing::EventSpec;
using testing::eventually;
using testing::OwnerRef;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::SysTime;
using testing::TempDir;
using testing::TestApiServer;

// Collects what the stream reports. The stream delivers from its own threads while the test polls,
// so both sides take the mutex, and the readers return copies so that no reference is used outside
// the lock.
class RecordingSink final : public EventSink {
 public:
  void on_events(std::vector<EventOccurrence> batch) override {
    std::lock_guard lock(mu_);
    // Batches are appended in arrival order; the history case compares texts() unsorted and
    // depends on that.
    for (auto& e : batch) got_.push_back(std::move(e));
  }
  void on_events_note(const std::string& ns, const std::string& note) override {
    std::lock_guard lock(mu_);
    // A later note replaces the earlier one for its namespace. An empty note withdraws it, and
    // note() gives the same empty string for a namespace that had none.
    notes_[ns] = note;
  }
  std::vector<EventOccurrence> occurrences() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::vector<std::string> texts() const {
    // The lock is held only while occurrences() copies; the texts are built outside it and do not
    // hold up a delivery.
    std::vector<std::string> out;
    for (const auto& e : occurrences()) out.push_back(event_text(e));
    return out;
  }
  // Compares whole rows, count included: a row ending in "×2" is not found by the text without it.
  bool has(const std::string& text) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  std::string note(const std::string& ns) const {
    std::lock_guard lock(mu_);
    auto it = notes_.find(ns);
    return it == notes_.end() ? std::string() : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::vector<EventOccurrence> got_;          // guarded by mu_
  std::map<std::string, std::string> notes_;  // guarded by mu_
};

SysTime now() {
  return std::chrono::system_clock::now();
}

std::int64_t nanos(SysTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Names follow the chain of ownership: "web", "aaa" and "x1" give pod web-aaa-x1, owned by
// ReplicaSet web-aaa. The owner's name must match a set given to the server through
// testing::replica_set, or the way from the pod to its Deployment breaks. The one log line is five
// seconds old and so lies inside the look-back.
PodSpec pod_of(const std::string& deployment, const std::string& hash, const std::string& suffix) {
  PodSpec p;
  p.namespace_ = "shop";
  p.name = deployment + "-" + hash + "-" + suffix;
  p.created = now() - 1h;
  p.owners.push_back(OwnerRef{"apps/v1", "ReplicaSet", deployment + "-" + hash, true});
  ContainerSpec app;
  app.name = "app";
  app.state = ContainerState::running(now() - 1h);
  app.log.push_back({now() - 5s, deployment + " line"});
  p.containers.push_back(app);
  return p;
}

// Leaves the type at its default, which shows as "ℹ"; cases that need a warning set it afterwards.
// The container matters only for pods, and an empty one leaves the field path unset, as for a
// Scheduled event, which concerns the whole pod.
EventSpec event(const std::string& kind, const std::string& object, const std::string& reason,
                const std::string& message, SysTime at, const std::string& container = "app") {
  EventSpec e;
  e.namespace_ = "shop";
  e.object_kind = kind;
  e.object_name = object;
  e.reason = reason;
  e.message = message;
  e.time = at;
  if (kind == "Pod" && !container.empty()) e.field_path = "spec.containers{" + container + "}";
  return e;
}

// web: a Deployment whose ReplicaSet web-aaa runs web-aaa-x1, the pod the
// tab loads; api another Deployment's pod, unrelated.
Scenario shop() {
  Scenario s;
  s.namespaces = {"shop"};
  // Both sets carry the same hash, so only the workload's name and the owner links tell their pods
  // apart.
  s.owners = {testing::replica_set("shop", "web", "aaa"),
              testing::replica_set("shop", "api", "aaa")};
  s.pods = {pod_of("web", "aaa", "x1"), pod_of("api", "aaa", "q1")};
  return s;
}

// One tab of web-aaa-x1 looking back ten minutes, its events into a sink.
class EventTab {
 public:
  // `setup` changes the server before the tab opens.
  explicit EventTab(Scenario scenario, bool follow = true,
                    const std::function<void(TestApiServer&)>& setup = {})
      : server(std::move(scenario)) {
    // Has to run before the stream starts; otherwise the first list could be answered before a
    // fault is in place.
    if (setup) setup(server);
    // The members are built by now, so KUBECONFIG already names this path. The file itself must be
    // there before the stream starts.
    EXPECT_TRUE(testing::write_kubeconfig((dir.path() / "config").string(), server.kubeconfig()));
    LogStreamRequest request;
    PodData web;
    web.namespace_ = "shop";
    web.name = "web-aaa-x1";
    web.containers = {"app"};
    request.pods = {web};
    // Ten minutes: an event from 4 minutes ago is inside the look-back, one from 20 minutes ago is
    // not.
    request.since_seconds = 600;
    request.collector_tick = 20ms;
    request.follow_workload = follow;
    // Short delays let refused or cut requests be tried again many times within the tests' waits:
    // the first after about 50 ms, later ones at most 400 ms apart.
    request.timings.backoff_initial = 50ms;
    request.timings.backoff_max = 400ms;
    request.timings.short_connection = 500ms;
    request.event_sink = sink;
    stream = svc.start_stream("test", std::move(request));
  }
  // Ends the stream while the sink, the service and the server still exist, so nothing is
  // delivered or requested after they are gone.
  ~EventTab() { stream = LogStreamData(); }

  // A request for events without the watch parameter is a list. This count tells a watch that was
  // resumed (still 1) from one that had to start over (2).
  std::size_t lists() const {
    std::size_t n = 0;
    for (const auto& r : server.requests_to(kEvents)) n += !r.param("watch");
    return n;
  }
  std::vector<testing::RecordedRequest> watches() const {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : server.requests_to(kEvents))
      if (r.param("watch")) out.push_back(r);
    return out;
  }
  bool has_line(const std::string& text) const {
    // Keeps what read() returned alive for as long as the loop walks through it.
    auto held = stream.log_data->read();
    for (const auto& l : *held)
      if (l->content() == text) return true;
    return false;
  }
  // Each occurrence's text once: a repeat is told apart by its count.
  bool each_once() const {
    // Sorting puts equal texts side by side, where adjacent_find can see them. This works as long
    // as the events of a case differ in reason or message.
    auto texts = sink->texts();
    std::sort(texts.begin(), texts.end());
    return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
  }

  static constexpr const char* kEvents = "/api/v1/namespaces/shop/events";
  // The order of these members matters. The directory comes before the variable that holds its
  // path, and the server before the service that talks to it. Destruction runs the other way
  // round, so the service goes first and the directory later.
  ScopedLogCapture capture;
  TempDir dir;
  ScopedEnv kubeconfig{"KUBECONFIG", (dir.path() / "config").string()};
  ScopedEnv no_proxy{"HTTPS_PROXY", std::nullopt};
  TestApiServer server;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  KubeSvc svc{Runtime::Options{.workers = 2}};
  LogStreamData stream;
};

struct EventCase {
  const char* name;
  std::function<void()> body;
};

class EventWatchE2e : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventWatchE2e, Case) {
  // A failed ASSERT inside a body returns from that function only. Nothing follows the call here,
  // so the case ends there as well.
  GetParam().body();
}

// What the server keeps inside the look-back comes first: the loaded pod's,
// its ReplicaSet's and its Deployment's events, not those of another
// workload's pod nor those older than the look-back. New ones follow as
// they happen.
void history_then_live() {
  Scenario s = shop();
  const SysTime t0 = now();
  // Recorded out of time order; the tab must give the oldest first: the Deployment's from 4
  // minutes ago, the ReplicaSet's from 3, the pod's from 2. The Created event is 20 minutes old
  // and falls outside the look-back, and the last one belongs to api.
  s.events = {
      event("Pod", "web-aaa-x1", "Pulled", "Container image \"web:1\" already present", t0 - 2min),
      event("Pod", "web-aaa-x1", "Created", "Created container app", t0 - 20min),
      event("ReplicaSet", "web-aaa", "SuccessfulCreate", "Created pod: web-aaa-x1", t0 - 3min),
      event("Deployment", "web", "ScalingReplicaSet", "Scaled up replica set web-aaa to 1",
            t0 - 4min),
      event("Pod", "api-aaa-q1", "Started", "Started container app", t0 - 1min)};
  EventTab t(s);
  // Waits for at least three, not exactly three, so that a wrongly admitted event shows up in the
  // comparison below with its text.
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() >= 3; }));
  EXPECT_EQ(t.sink->texts(),
            (std::vector<std::string>{
                "ℹ deployment/web · ScalingReplicaSet: Scaled up replica set web-aaa to 1",
                "ℹ replicaset/web-aaa · SuccessfulCreate: Created pod: web-aaa-x1",
                "ℹ pod/web-aaa-x1 app · Pulled: Container image \"web:1\" already present"}));
  const auto first = t.sink->occurrences();
  EXPECT_EQ(first[2].pod, "web-aaa-x1");
  EXPECT_EQ(first[2].container, "app");
  // Only an event about a pod carries a pod name; the Deployment's event leaves it empty.
  EXPECT_EQ(first[0].pod, "");
  // The older event shape stores whole seconds, so an event at 10:00:00.7 comes back as 10:00:00
  // and the expectation is rounded down too.
  EXPECT_EQ(first[2].time_nanos, nanos(std::chrono::floor<std::chrono::seconds>(t0 - 2min)));
  // Once the watch is open, what is recorded next has to arrive through it and cannot be part of
  // the first list.
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  // Recorded before the event that is waited for. If it were let through, it would be in the sink
  // by then and the count of four below would fail.
  t.server.record_event(event("Pod", "api-aaa-q1", "Killing", "Stopping container app", now()));
  auto unhealthy = event("Pod", "web-aaa-x1", "Unhealthy",
                         "Readiness probe failed: HTTP probe failed with statuscode: 503", now());
  unhealthy.type = "Warning";
  t.server.record_event(unhealthy);
  ASSERT_TRUE(eventually([&] {
    return t.sink->has(
        "⚠ pod/web-aaa-x1 app · Unhealthy: Readiness probe failed: HTTP probe failed with "
        "statuscode: 503");
  }));
  EXPECT_EQ(t.sink->occurrences().size(), 4u) << ::testing::PrintToString(t.sink->texts());
  EXPECT_TRUE(eventually([&] { return t.has_line("web line"); }));
}

// A rollout: the new ReplicaSet's and the new pod's events join with it,
// also those recorded before the pod watch told of the pod. Another
// workload's new pod stays out.
void pod_that_joins_later() {
  EventTab t(shop());
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  // The sets are added ahead of their pods, so that the owners of a new pod can be looked up as
  // soon as the pod appears.
  t.server.add_owner(testing::replica_set("shop", "web", "bbb"));
  t.server.add_owner(testing::replica_set("shop", "api", "bbb"));
  auto scheduled = event("Pod", "web-bbb-y1", "Scheduled",
                         "Successfully assigned shop/web-bbb-y1 to node-1", now(), "");
  // Written in the newer API's shape and without a container, so its row names the pod alone.
  scheduled.new_api = true;
  scheduled.component = "default-scheduler";
  t.server.record_event(scheduled);
  // The tab has not yet been told of web-bbb-y1 or web-bbb. Events like this one cannot be judged
  // on arrival, and dropping them at once would lose the start of the rollout.
  t.server.record_event(
      event("ReplicaSet", "web-bbb", "SuccessfulCreate", "Created pod: web-bbb-y1", now()));
  t.server.record_event(event("Pod", "api-bbb-z1", "Started", "Started container app", now()));
  t.server.add_pod(pod_of("web", "bbb", "y1"));
  t.server.add_pod(pod_of("api", "bbb", "z1"));
  t.server.record_event(event("Pod", "web-bbb-y1", "Started", "Started container app", now()));
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() >= 3; }));
  // Whatever is judged after these comes after an event recorded later.
  t.server.record_event(event("Pod", "web-aaa-x1", "Pulled", "barrier", now()));
  ASSERT_TRUE(eventually([&] { return t.sink->has("ℹ pod/web-aaa-x1 app · Pulled: barrier"); }));
  std::vector<std::string> texts = t.sink->texts();
  // Three events of the new web pod and its set, plus the barrier. One of api's events would make
  // it five.
  ASSERT_EQ(texts.size(), 4u) << ::testing::PrintToString(texts);
  std::erase(texts, "ℹ pod/web-aaa-x1 app · Pulled: barrier");
  // The test does not fix the order between events that had to wait for their pod and those that
  // came after it, so the rows are compared sorted.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "ℹ pod/web-bbb-y1 app · Started: Started container app",
                "ℹ pod/web-bbb-y1 · Scheduled: Successfully assigned shop/web-bbb-y1 to node-1",
                "ℹ replicaset/web-bbb · SuccessfulCreate: Created pod: web-bbb-y1"}));
  for (const auto& e : t.sink->occurrences())
    if (e.object_kind == "Pod" && e.message != "barrier") {
      EXPECT_EQ(e.pod, "web-bbb-y1");
    }
}

// With "follow the workload" off, the loaded pod and its controllers only.
void follow_off_keeps_the_loaded_pods() {
  // The false turns following off. The new pod below belongs to the same Deployment and would
  // otherwise join.
  EventTab t(shop(), false);
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  t.server.add_owner(testing::replica_set("shop", "web", "bbb"));
  t.server.add_pod(pod_of("web", "bbb", "y1"));
  t.server.record_event(event("Pod", "web-bbb-y1", "Started", "Started container app", now()));
  // Admitted although it speaks of the new set: its object is the Deployment, which controls the
  // loaded pod.
  t.server.record_event(
      event("Deployment", "web", "ScalingReplicaSet", "Scaled up replica set web-bbb to 1", now()));
  // Recorded last, so once it has arrived the two events before it have been judged, and the count
  // of two below is final.
  t.server.record_event(event("Pod", "web-aaa-x1", "Killing", "Stopping container app", now()));
  ASSERT_TRUE(eventually(
      [&] { return t.sink->has("ℹ pod/web-aaa-x1 app · Killing: Stopping container app"); }));
  EXPECT_TRUE(
      t.sink->has("ℹ deployment/web · ScalingReplicaSet: Scaled up replica set web-bbb to 1"));
  EXPECT_EQ(t.sink->occurrences().size(), 2u) << ::testing::PrintToString(t.sink->texts());
}

// A repeat is an occurrence of its own at the repeat's time with its count,
// in either API's shape.
void repeats() {
  EventTab t(shop());
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  // Whole seconds, because the older shape drops fractions and the times are compared exactly.
  // Starting 30 s back keeps the last repeat, just after t0 + 21 s, in the past.
  const SysTime t0 = std::chrono::floor<std::chrono::seconds>(now()) - 30s;
  auto backoff = event("Pod", "web-aaa-x1", "BackOff",
                       "Back-off restarting failed container app in pod web-aaa-x1_shop(1)", t0);
  backoff.type = "Warning";
  // The server chooses the event's name. A repeat uses that name to change the same event object
  // and does not create a second one.
  const std::string name = t.server.record_event(backoff);
  t.server.repeat_event("shop", name, t0 + 10s);
  t.server.repeat_event("shop", name, t0 + 20s);
  // The newer shape carries microseconds, so the 250 us here and the 500 us of its repeat must
  // survive.
  auto probe =
      event("Pod", "web-aaa-x1", "Unhealthy", "Liveness probe failed: timeout", t0 + 1s + 250us);
  probe.new_api = true;
  probe.type = "Warning";
  const std::string probe_name = t.server.record_event(probe);
  t.server.repeat_event("shop", probe_name, t0 + 21s + 500us);
  // Three occurrences of BackOff and two of Unhealthy.
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() == 5; }))
      << ::testing::PrintToString(t.sink->texts());
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& e : t.sink->occurrences())
    got.emplace_back(e.reason + " " + std::to_string(e.count), e.time_nanos);
  // All of BackOff was recorded before Unhealthy, so arrival order is not time order. Sorted by
  // time, the two events interleave.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.second < b.second; });
  using Got = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(got, (Got{{"BackOff 1", nanos(t0)},
                      {"Unhealthy 1", nanos(t0 + 1s + 250us)},
                      {"BackOff 2", nanos(t0 + 10s)},
                      {"BackOff 3", nanos(t0 + 20s)},
                      {"Unhealthy 2", nanos(t0 + 21s + 500us)}}));
  EXPECT_TRUE(
      t.sink->has("⚠ pod/web-aaa-x1 app · BackOff: Back-off restarting failed container "
                  "app in pod web-aaa-x1_shop(1) ×3"));
  const auto all = t.sink->occurrences();
  const auto third = std::find_if(all.begin(), all.end(), [](auto& e) { return e.count == 3; });
  ASSERT_NE(third, all.end());
  // A repeat keeps the time of the first occurrence: the third has t0 as its first time and t0 +
  // 20 s as its last, which is also its own time.
  EXPECT_EQ(third->first_nanos, nanos(t0));
  EXPECT_EQ(third->last_nanos, nanos(t0 + 20s));
  EXPECT_EQ(third->reporting_component, "kubelet");
  EXPECT_EQ(third->reporting_instance, "node-1");
}

// An event written through the newer API has only eventTime; one of an old
// recorder only lastTimestamp; one with no time at all shows when it came.
void time_fields() {
  EventTab t(shop());
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  // Whole seconds again, so that t0 + 5 s survives being written as a lastTimestamp, while the
  // microseconds added to the first event show that eventTime keeps them.
  const SysTime t0 = std::chrono::floor<std::chrono::seconds>(now()) - 20s;
  auto scheduled = event("Pod", "web-aaa-x1", "Scheduled", "assigned", t0 + 123456us, "");
  scheduled.new_api = true;
  t.server.record_event(scheduled);
  const std::string last_only = testing::format_rfc3339(t0 + 5s);
  // Here lastTimestamp is the only time. It becomes the time of the occurrence, and the first time
  // must stay empty instead of being filled in from it.
  t.server.record_event_json(
      "shop", R"({"kind":"Event","apiVersion":"v1","metadata":{"name":"a.1","namespace":"shop",)"
              R"("uid":"u-last"},"involvedObject":{"kind":"Pod","name":"web-aaa-x1"},)"
              R"("reason":"Pulled","message":"pulled","firstTimestamp":null,"lastTimestamp":")" +
                  last_only + R"(","type":"Normal","eventTime":null})");
  // Taken before the event without a time is sent, so its time of arrival cannot be earlier than
  // this.
  const SysTime before = now();
  t.server.record_event_json(
      "shop", R"({"metadata":{"name":"a.2","uid":"u-none"},)"
              R"("involvedObject":{"kind":"Pod","name":"web-aaa-x1"},"reason":"Timeless"})");
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() == 3; }));
  // The three reasons differ, so no entry overwrites another. The wait above makes sure all three
  // exist, as operator[] would add an empty occurrence for a missing one.
  std::map<std::string, EventOccurrence> by_reason;
  for (const auto& e : t.sink->occurrences()) by_reason[e.reason] = e;
  EXPECT_EQ(by_reason["Scheduled"].time_nanos, nanos(t0 + 123456us));
  EXPECT_EQ(by_reason["Scheduled"].first_nanos, nanos(t0 + 123456us));
  EXPECT_EQ(by_reason["Pulled"].time_nanos, nanos(t0 + 5s));
  EXPECT_EQ(by_reason["Pulled"].first_nanos, std::nullopt);
  EXPECT_EQ(by_reason["Pulled"].last_nanos, nanos(t0 + 5s));
  EXPECT_GE(by_reason["Timeless"].time_nanos, nanos(before));
  EXPECT_EQ(event_text(by_reason["Timeless"]), "ℹ pod/web-aaa-x1 · Timeless");
}

// Broken fields cost nothing but themselves: null, missing and mistyped
// fields read as absent, a long message is cut where it enters.
void hostile_fields() {
  EventTab t(shop());
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  // Only the object's kind and name are readable here, and they are enough to tie the event to the
  // loaded pod. It must still appear as a bare row.
  t.server.record_event_json(
      "shop",
      R"({"metadata":null,"involvedObject":{"kind":"Pod","name":"web-aaa-x1","uid":7},)"
      R"("reason":null,"message":["no"],"count":"many","type":{"x":1},)"
      R"("firstTimestamp":5,"lastTimestamp":"yesterday","series":null,"source":"kubelet"})");
  // Without an object there is nothing to match against the tab's pods, so this event is left out
  // and the wait below expects two, not three.
  t.server.record_event_json("shop", R"({"metadata":{"name":"n.1"},"involvedObject":null,)"
                                     R"("reason":"NoObject","message":"dropped"})");
  // 1,048,576 bytes of text, sent as one event message.
  const std::string huge(1 << 20, 'x');
  t.server.record_event_json(
      "shop", R"({"metadata":{"name":"n.2","uid":"u-huge"},"involvedObject":)"
              R"({"kind":"Pod","name":"web-aaa-x1","fieldPath":"spec.containers{app}"},)"
              R"("reason":"Huge","type":"Warning","count":2,"message":")" +
                  huge + R"("})");
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() == 2; }))
      << ::testing::PrintToString(t.sink->occurrences().size());
  const auto all = t.sink->occurrences();
  // Only the first event has no readable reason, which is how it is found.
  const auto broken =
      std::find_if(all.begin(), all.end(), [](auto& e) { return e.reason.empty(); });
  ASSERT_NE(broken, all.end());
  EXPECT_EQ(event_text(*broken), "ℹ pod/web-aaa-x1");
  // The count "many" is not a number and reads as 1, so the row has no "×"; the mistyped type
  // likewise falls back to "ℹ".
  EXPECT_EQ(broken->count, 1);
  const auto huge_one =
      std::find_if(all.begin(), all.end(), [](auto& e) { return e.reason == "Huge"; });
  ASSERT_NE(huge_one, all.end());
  // The mark for the cut, U+2026, takes three bytes in UTF-8 and is added on top of the limit.
  EXPECT_LE(huge_one->message.size(), kMaxEventMessageBytes + 3);
  EXPECT_TRUE(huge_one->message.ends_with("\u2026"));
  EXPECT_TRUE(event_text(*huge_one).starts_with("⚠ pod/web-aaa-x1 app · Huge: xxx"));
  EXPECT_TRUE(event_text(*huge_one).ends_with("\u2026 ×2"));
  // The watch went on: a later event still arrives, none was read twice.
  t.server.record_event(event("Pod", "web-aaa-x1", "Started", "Started container app", now()));
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() == 3; }));
  // A single list shows that none of these events made the tab give up its watch and start over.
  EXPECT_EQ(t.lists(), 1u);
}

// May read logs, may not list events: no events, a note for the load
// status, and the logs stream.
void forbidden_events() {
  Scenario s = shop();
  s.events = {event("Pod", "web-aaa-x1", "Pulled", "pulled", now() - 1min)};
  // The refusal is set up before the tab opens, so even its first list of events is turned down.
  EventTab t(s, true, [](TestApiServer& server) {
    server.update_faults([](testing::Faults& f) { f.forbid_events = true; });
  });
  ASSERT_TRUE(eventually([&] { return t.sink->note("shop") == "events: not allowed"; }));
  // Appended after the note has appeared. Its arrival shows that the log stream goes on after the
  // refusal and did not merely finish what it had.
  t.server.append_log("shop", "web-aaa-x1", "app", "a line after the refusal");
  ASSERT_TRUE(
      eventually([&] { return t.has_line("web line") && t.has_line("a line after the refusal"); }));
  EXPECT_TRUE(t.sink->occurrences().empty());
  // No watch may follow a list that was refused.
  EXPECT_TRUE(t.watches().empty());
  // Allowed again: the events come and the note goes.
  t.server.update_faults([](testing::Faults& f) { f.forbid_events = false; });
  // Nothing prompts the tab here: it has to keep trying by itself. The event from a minute ago
  // then comes with the first list that succeeds, and only once.
  ASSERT_TRUE(eventually([&] { return t.sink->note("shop").empty(); }));
  ASSERT_TRUE(eventually([&] { return t.sink->has("ℹ pod/web-aaa-x1 app · Pulled: pulled"); }));
  EXPECT_EQ(t.sink->occurrences().size(), 1u);
}

// The watched version expired: the tab lists again; what it had is not
// given again, what changed meanwhile is given once.
void relist_after_410() {
  Scenario s = shop();
  s.events = {event("Pod", "web-aaa-x1", "Pulled", "pulled", now() - 1min),
              event("Pod", "web-aaa-x1", "Created", "unchanged", now() - 1min)};
  EventTab t(s);
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() == 2; }));
  // The server chose the names, so the one to repeat is looked up by its reason.
  std::string name;
  for (const auto& e : t.server.events("shop"))
    if (e.reason == "Pulled") name = e.name;
  // The history goes first and the connection second: when the tab reconnects from the version it
  // last saw, that version is already gone and it must list again. The repeat and the new event
  // follow the cut, so they reach the tab through that list or the watch after it.
  t.server.expire_watch_history();
  t.server.cut_watches();
  t.server.repeat_event("shop", name, now());
  t.server.record_event(event("Pod", "web-aaa-x1", "Started", "started", now()));
  ASSERT_TRUE(eventually([&] { return t.lists() == 2; }));
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  // Repeated only once the new watch is open. A list shows just the current state of an event, so
  // with both repeats made before it, ×3 would arrive and ×2 would be missing.
  t.server.repeat_event("shop", name, now());
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() >= 5; }));
  t.server.record_event(event("Pod", "web-aaa-x1", "Killing", "last", now()));
  ASSERT_TRUE(eventually([&] { return t.sink->has("ℹ pod/web-aaa-x1 app · Killing: last"); }));
  // Two from the start, the ×2 and ×3 repeats of Pulled, Started and Killing make six. The
  // unchanged Created event was in both lists; given twice, it would make seven.
  EXPECT_EQ(t.sink->texts().size(), 6u) << ::testing::PrintToString(t.sink->texts());
  EXPECT_TRUE(t.sink->has("ℹ pod/web-aaa-x1 app · Pulled: pulled ×3"));
  EXPECT_TRUE(t.sink->has("ℹ pod/web-aaa-x1 app · Started: started"));
  EXPECT_TRUE(t.each_once());
}

// A watch cut without its final chunk comes back from the last version
// seen, without a list: what happened during the cut comes once.
void cut_watch_resumes() {
  EventTab t(shop());
  ASSERT_TRUE(t.server.wait_for_event_watches(1, 10s));
  const std::string name =
      t.server.record_event(event("Pod", "web-aaa-x1", "BackOff", "back-off", now()));
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() == 1; }));
  t.server.cut_watches();
  // These five repeats bring the counts ×2 to ×6 while the watch is down. A new list would show
  // only ×6, so the arrival of all five proves that the watch went back to the version before the
  // cut.
  for (int i = 0; i < 5; ++i) t.server.repeat_event("shop", name, now());
  t.server.record_event(event("Pod", "web-aaa-x1", "Pulled", "during the cut", now()));
  ASSERT_TRUE(eventually([&] { return t.watches().size() >= 2; }));
  // The first BackOff, its five repeats and the Pulled event are seven; the Killing event recorded
  // next is the eighth and shows that nothing more was on its way.
  ASSERT_TRUE(eventually([&] { return t.sink->occurrences().size() >= 7; }));
  t.server.record_event(event("Pod", "web-aaa-x1", "Killing", "after", now()));
  ASSERT_TRUE(eventually([&] { return t.sink->has("ℹ pod/web-aaa-x1 app · Killing: after"); }));
  EXPECT_EQ(t.sink->texts().size(), 8u) << ::testing::PrintToString(t.sink->texts());
  for (int count = 2; count <= 6; ++count)
    EXPECT_TRUE(t.sink->has("ℹ pod/web-aaa-x1 app · BackOff: back-off ×" + std::to_string(count)))
        << count;
  EXPECT_TRUE(t.each_once());
  EXPECT_EQ(t.lists(), 1u);
  // The second watch is the one opened after the cut. It must name a version to resume from, since
  // no list came before it to supply a new one.
  EXPECT_FALSE(t.watches()[1].param("resourceVersion").value_or("").empty());
}

// The names end up in the test names, so they are limited to letters, digits and underscores and
// must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventWatchE2e,
    ::testing::Values(EventCase{"HistoryThenLive", history_then_live},
                      EventCase{"PodThatJoinsLater", pod_that_joins_later},
                      EventCase{"FollowOffKeepsTheLoadedPods", follow_off_keeps_the_loaded_pods},
                      EventCase{"Repeats", repeats}, EventCase{"TimeFields", time_fields},
                      EventCase{"HostileFields", hostile_fields},
                      EventCase{"ForbiddenEvents", forbidden_events},
                      EventCase{"RelistAfter410", relist_after_410},
                      EventCase{"CutWatchResumes", cut_watch_resumes}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
