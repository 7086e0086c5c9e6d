// Following a tab's workload through the test API server: the lifecycle of
// pods and containers (rollouts, deletions, restarts, crash loops, refused
// containers, cut connections, expired and cut watches) as the stream sees it
// end to end. Not among the ThreadSanitizer files: the in-process server
// library is not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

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
using testing::eventually;
using testing::OwnerObject;
using testing::OwnerRef;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::SysTime;
using testing::TempDir;
using testing::TestApiServer;
using Clock = std::chrono::steady_clock;
using State = ContainerLoad::State;

ContainerSpec container(std::string name, std::vector<std::string> history = {}) {
  ContainerSpec c;
  c.name = std::move(name);
  const SysTime now = std::chrono::system_clock::now();
  c.state = ContainerState::running(now - 1h);
  for (std::size_t i = 0; i < history.size(); ++i)
    c.log.push_back({now - 10s + std::chrono::milliseconds(i), history[i]});
  return c;
}

PodSpec bare_pod(std::string name, std::vector<ContainerSpec> containers) {
  PodSpec p;
  p.namespace_ = "shop";
  p.name = std::move(name);
  p.created = std::chrono::system_clock::now() - 1h;
  p.containers = std::move(containers);
  return p;
}

PodSpec owned_pod(std::string name, std::string kind, std::string owner,
                  std::vector<ContainerSpec> containers) {
  PodSpec p = bare_pod(std::move(name), std::move(containers));
  p.owners.push_back(OwnerRef{kind == "ReplicaSet" ? "apps/v1"
                              : kind == "Job"      ? "batch/v1"
                                                   : "apps/v1",
                              kind, std::move(owner), true});
  return p;
}

// web: a Deployment whose ReplicaSet web-aaa runs web-aaa-x1; api another one.
Scenario shop() {
  Scenario s;
  s.namespaces = {"shop"};
  s.owners = {testing::replica_set("shop", "web", "aaa"),
              testing::replica_set("shop", "api", "aaa")};
  s.pods.push_back(
      owned_pod("web-aaa-x1", "ReplicaSet", "web-aaa", {container("app", {"old pod line"})}));
  s.pods.push_back(owned_pod("api-aaa-q1", "ReplicaSet", "api-aaa", {container("app")}));
  return s;
}

PodData loaded(std::string name, std::vector<std::string> containers) {
  PodData p;
  p.name = std::move(name);
  p.namespace_ = "shop";
  p.containers = std::move(containers);
  return p;
}

// One lifecycle case: a scenario, the pods the tab loads, then what happens.
class Lifecycle {
 public:
  Lifecycle(Scenario scenario, std::vector<PodData> pods) : server(std::move(scenario)) {
    EXPECT_TRUE(testing::write_kubeconfig((dir.path() / "config").string(), server.kubeconfig()));
    LogStreamRequest request;
    request.pods = std::move(pods);
    request.since_seconds = 600;
    request.collector_tick = 20ms;
    request.timings.backoff_initial = 50ms;
    request.timings.backoff_max = 400ms;
    request.timings.short_connection = 500ms;
    request.timings.waiting_recheck = 3s;
    stream = svc.start_stream("test", std::move(request));
  }

  // Log lines (not rows) in store order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The guard must outlive the loop: a range-for would drop it at once.
    auto held = stream.log_data->read();
    for (const auto& l : *held)
      if (!l->is_event()) out.emplace_back(l->content());
    return out;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    // The guard must outlive the loop: a range-for would drop it at once.
    auto held = stream.log_data->read();
    for (const auto& l : *held)
      if (l->is_event()) out.emplace_back(l->content());
    return out;
  }
  bool has_line(const std::string& text) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  bool has_row(const std::string& text) const {
    const auto all = rows();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  std::size_t count(const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }
  std::optional<ContainerLoad> load(const std::string& pod, const std::string& c) const {
    for (const auto& l : stream.load_status->snapshot(Clock::now()))
      if (l.pod == pod && l.container == c) return l;
    return std::nullopt;
  }
  bool state_is(const std::string& pod, const std::string& c, State state) const {
    auto l = load(pod, c);
    return l && l->state == state;
  }
  std::size_t log_requests(const std::string& pod) const {
    return server.requests_to("/api/v1/namespaces/shop/pods/" + pod + "/log").size();
  }
  std::size_t lists() const {
    std::size_t n = 0;
    for (const auto& r : server.requests_to("/api/v1/namespaces/shop/pods")) n += !r.param("watch");
    return n;
  }
  void append(const std::string& pod, const std::string& c, const std::string& text) {
    server.append_log("shop", pod, c, text);
  }
  // Waits until the tab watches the namespace and the loaded pods stream.
  void wait_started(std::size_t streams) {
    ASSERT_TRUE(server.wait_for_watches(1, 10s));
    ASSERT_TRUE(server.wait_for_follow_streams(streams, 10s));
  }

  ScopedLogCapture capture;
  TempDir dir;
  ScopedEnv kubeconfig{"KUBECONFIG", (dir.path() / "config").string()};
  ScopedEnv no_proxy{"HTTPS_PROXY", std::nullopt};
  TestApiServer server;
  KubeSvc svc{Runtime::Options{.workers = 2}};
  LogStreamData stream;
};

PodSpec new_web_pod(const std::string& hash, const std::string& suffix,
                    std::vector<std::string> history) {
  PodSpec p = owned_pod("web-" + hash + "-" + suffix, "ReplicaSet", "web-" + hash,
                        {container("app", std::move(history))});
  p.created = std::chrono::system_clock::now();
  return p;
}

struct LifecycleCase {
  const char* name;
  std::function<void()> body;
};

class WorkloadLifecycle : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(WorkloadLifecycle, Case) {
  GetParam().body();
}

// A rollout: a new ReplicaSet of the same Deployment starts a pod, which joins
// with its history from the first line; the old pod is deleted, its lines
// stay and its container shows as ended. Pods of other workloads stay out, and
// each ReplicaSet is looked up once.
void rollout() {
  Lifecycle t(shop(), {loaded("web-aaa-x1", {"app"})});
  t.wait_started(1);
  ASSERT_TRUE(eventually([&] { return t.has_line("old pod line"); }));
  ASSERT_TRUE(eventually([&] {
    return t.stream.workload->summary().text == "Following deployment/web: 1 pod";
  })) << t.stream.workload->summary().text;
  t.server.add_owner(testing::replica_set("shop", "web", "bbb"));
  t.server.add_pod(new_web_pod("bbb", "y1", {"new pod first line"}));
  t.server.add_pod(owned_pod("api-aaa-q2", "ReplicaSet", "api-aaa", {container("app", {"api"})}));
  ASSERT_TRUE(eventually([&] { return t.has_line("new pod first line"); }));
  EXPECT_TRUE(t.has_row("web-bbb-y1 joined (deployment/web)"));
  t.append("web-bbb-y1", "app", "new pod live line");
  ASSERT_TRUE(eventually([&] { return t.has_line("new pod live line"); }));
  t.server.add_pod(new_web_pod("bbb", "y2", {"second new pod"}));
  ASSERT_TRUE(eventually([&] { return t.has_line("second new pod"); }));
  ASSERT_TRUE(t.server.delete_pod("shop", "web-aaa-x1"));
  ASSERT_TRUE(eventually([&] { return t.has_row("web-aaa-x1 deleted"); }));
  ASSERT_TRUE(eventually([&] { return t.state_is("web-aaa-x1", "app", State::Ended); }));
  EXPECT_EQ(t.load("web-aaa-x1", "app")->reason, "pod deleted");
  EXPECT_TRUE(t.has_line("old pod line"));
  ASSERT_TRUE(eventually([&] {
    return t.stream.workload->summary().text == "Following deployment/web: 2 pods";
  })) << t.stream.workload->summary().text;
  EXPECT_FALSE(t.load("api-aaa-q2", "app").has_value());
  EXPECT_FALSE(t.has_line("api"));
  EXPECT_EQ(t.server.requests_to("/apis/apps/v1/namespaces/shop/replicasets/web-aaa").size(), 1u);
  EXPECT_EQ(t.server.requests_to("/apis/apps/v1/namespaces/shop/replicasets/web-bbb").size(), 1u);
  // The deleted pod is asked for no more.
  const std::size_t asked = t.log_requests("web-aaa-x1");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(t.log_requests("web-aaa-x1"), asked);
  for (const char* line : {"old pod line", "new pod first line", "new pod live line"})
    EXPECT_EQ(t.count(line), 1u) << line;
}

// Off keeps the loaded containers: a new pod waits outside until the toggle
// is on again.
void toggle_off() {
  Lifecycle t(shop(), {loaded("web-aaa-x1", {"app"})});
  t.wait_started(1);
  ASSERT_TRUE(eventually([&] { return t.has_line("old pod line"); }));
  t.stream.workload->set_following(false);
  t.server.add_owner(testing::replica_set("shop", "web", "bbb"));
  t.server.add_pod(new_web_pod("bbb", "y1", {"while off"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(t.has_line("while off"));
  EXPECT_FALSE(t.load("web-bbb-y1", "app").has_value());
  t.append("web-aaa-x1", "app", "loaded pod goes on");
  ASSERT_TRUE(eventually([&] { return t.has_line("loaded pod goes on"); }));
  t.stream.workload->set_following(true);
  ASSERT_TRUE(eventually([&] { return t.has_line("while off"); }));
  EXPECT_TRUE(t.has_row("web-bbb-y1 joined (deployment/web)"));
}

// A new pod's init container is read once it runs, then its main container.
void init_containers_join_once_they_run() {
  Lifecycle t(shop(), {loaded("web-aaa-x1", {"app"})});
  t.wait_started(1);
  PodSpec p = new_web_pod("aaa", "z9", {});
  ContainerSpec init = container("migrate");
  init.state = ContainerState::waiting("PodInitializing");
  p.init_containers.push_back(init);
  p.containers[0].state = ContainerState::waiting("PodInitializing");
  t.server.add_pod(p);
  ASSERT_TRUE(eventually([&] { return t.has_row("web-aaa-z9 joined (deployment/web)"); }));
  ASSERT_TRUE(eventually([&] { return t.state_is("web-aaa-z9", "migrate", State::Waiting); }));
  t.server.set_container_state("shop", "web-aaa-z9", "migrate",
                               ContainerState::running(std::chrono::system_clock::now()));
  t.append("web-aaa-z9", "migrate", "migrating");
  ASSERT_TRUE(eventually([&] { return t.has_line("migrating"); }));
  const SysTime now = std::chrono::system_clock::now();
  t.server.set_container_state(
      "shop", "web-aaa-z9", "migrate",
      ContainerState::terminated(0, "Completed", now - 1s, now, "containerd://migrate-1"));
  t.server.set_container_state("shop", "web-aaa-z9", "app", ContainerState::running(now));
  t.append("web-aaa-z9", "app", "serving");
  ASSERT_TRUE(eventually([&] { return t.has_line("serving"); }));
  ASSERT_TRUE(eventually([&] { return t.state_is("web-aaa-z9", "migrate", State::Ended); }));
  EXPECT_EQ(t.load("web-aaa-z9", "migrate")->reason, "terminated: Completed, exit code 0");
  EXPECT_EQ(t.count("migrating"), 1u);
}

// A deleted pod: its row, its lines stay, its container ends; the other pod
// of the tab goes on.
void deletion() {
  Scenario s;
  s.namespaces = {"shop"};
  s.pods = {bare_pod("solo", {container("c", {"solo line"})}),
            bare_pod("other", {container("c", {"other line"})})};
  Lifecycle t(s, {loaded("solo", {"c"}), loaded("other", {"c"})});
  t.wait_started(2);
  ASSERT_TRUE(eventually([&] { return t.has_line("solo line") && t.has_line("other line"); }));
  ASSERT_TRUE(t.server.delete_pod("shop", "solo"));
  ASSERT_TRUE(eventually([&] { return t.state_is("solo", "c", State::Ended); }));
  EXPECT_TRUE(eventually([&] { return t.has_row("solo deleted"); }));
  t.append("other", "c", "still here");
  ASSERT_TRUE(eventually([&] { return t.has_line("still here"); }));
  EXPECT_TRUE(t.has_line("solo line"));
  EXPECT_LE(t.log_requests("solo"), 2u);
}

// A restart ends the old instance's stream at its end; the new instance is
// read from its first line and the row tells why the old one ended.
void restart_without_cut() {
  Scenario s;
  s.namespaces = {"shop"};
  s.pods = {bare_pod("worker", {container("app", {"first run"})})};
  Lifecycle t(s, {loaded("worker", {"app"})});
  t.wait_started(1);
  ASSERT_TRUE(eventually([&] { return t.has_line("first run"); }));
  t.append("worker", "app", "last words");
  ASSERT_TRUE(eventually([&] { return t.has_line("last words"); }));
  t.server.restart_container("shop", "worker", "app", 137);
  t.append("worker", "app", "second run");
  ASSERT_TRUE(eventually([&] { return t.has_line("second run"); }));
  ASSERT_TRUE(eventually([&] { return t.has_row("worker/app restarted: Error, exit code 137"); }));
  for (const char* line : {"first run", "last words", "second run"})
    EXPECT_EQ(t.count(line), 1u) << line;
  const auto lines = t.lines();
  EXPECT_EQ(lines.back(), "second run");
}

// The stream is cut, the old instance writes on and then restarts before the
// tab gets back: its last lines come from the previous instance, the new
// instance's from the current one, each once.
void restart_with_cut() {
  Scenario s;
  s.namespaces = {"shop"};
  s.pods = {bare_pod("worker", {container("app", {"before cut"})})};
  Lifecycle t(s, {loaded("worker", {"app"})});
  t.wait_started(1);
  ASSERT_TRUE(eventually([&] { return t.has_line("before cut"); }));
  // Requests wait until the restart is done; the open watch still reports it.
  t.server.update_faults([](testing::Faults& f) { f.stall_requests = true; });
  const std::size_t asked = t.log_requests("worker");
  t.server.cut_follow_streams("shop", "worker", "app");
  ASSERT_TRUE(
      t.server.wait_for_requests("/api/v1/namespaces/shop/pods/worker/log", asked + 1, 10s));
  t.append("worker", "app", "after cut 1");
  t.append("worker", "app", "after cut 2");
  t.server.restart_container("shop", "worker", "app", 1);
  t.append("worker", "app", "new instance");
  std::this_thread::sleep_for(100ms);
  t.server.update_faults([](testing::Faults& f) { f.stall_requests = false; });
  ASSERT_TRUE(eventually([&] {
    return t.has_line("after cut 1") && t.has_line("after cut 2") && t.has_line("new instance");
  })) << ::testing::PrintToString(t.lines());
  std::this_thread::sleep_for(300ms);
  for (const char* line : {"before cut", "after cut 1", "after cut 2", "new instance"})
    EXPECT_EQ(t.count(line), 1u) << line;
  EXPECT_FALSE(t.server.requests_to("/api/v1/namespaces/shop/pods/worker/log").empty());
  bool previous_asked = false;
  for (const auto& r : t.server.requests_to("/api/v1/namespaces/shop/pods/worker/log"))
    previous_asked = previous_asked || r.param("previous") == "true";
  EXPECT_TRUE(previous_asked);
}

// A crash loop: rows for the restart and the back-off, the container waits
// (without asking for its log again and again), then runs and is read.
void crash_loop_then_running() {
  Scenario s;
  s.namespaces = {"shop"};
  s.pods = {bare_pod("crashy", {container("app", {"starting"})})};
  Lifecycle t(s, {loaded("crashy", {"app"})});
  t.wait_started(1);
  ASSERT_TRUE(eventually([&] { return t.has_line("starting"); }));
  t.append("crashy", "app", "Traceback: boom");
  ASSERT_TRUE(eventually([&] { return t.has_line("Traceback: boom"); }));
  t.server.crash_container("shop", "crashy", "app", 1, "Error");
  ASSERT_TRUE(eventually([&] { return t.state_is("crashy", "app", State::Waiting); }));
  EXPECT_EQ(t.load("crashy", "app")->reason, "CrashLoopBackOff");
  EXPECT_TRUE(eventually([&] {
    return t.has_row("crashy/app restarted: Error, exit code 1") &&
           t.has_row("crashy/app waiting: CrashLoopBackOff");
  })) << ::testing::PrintToString(t.rows());
  const std::size_t asked = t.log_requests("crashy");
  std::this_thread::sleep_for(1s);
  EXPECT_LE(t.log_requests("crashy"), asked + 1);
  t.server.start_container("shop", "crashy", "app");
  t.append("crashy", "app", "up again");
  ASSERT_TRUE(eventually([&] { return t.has_line("up again"); }));
  ASSERT_TRUE(eventually([&] { return t.state_is("crashy", "app", State::CaughtUp); }));
  for (const char* line : {"starting", "Traceback: boom", "up again"})
    EXPECT_EQ(t.count(line), 1u) << line;
}

// 403 on one container's log: it fails with the server's reason; the other
// container goes on, reconnecting when its stream is closed.
void forbidden_container() {
  Scenario s;
  s.namespaces = {"shop"};
  s.pods = {bare_pod("locked", {container("c")}), bare_pod("open", {container("c", {"one"})})};
  Lifecycle t(s, {loaded("locked", {"c"}), loaded("open", {"c"})});
  t.server.update_faults([](testing::Faults& f) {
    f.forbid_pod_log = {"shop/locked"};
    f.close_follow_after_lines = 2;
    f.follow_fault_streams = 1;
  });
  ASSERT_TRUE(eventually([&] { return t.state_is("locked", "c", State::Failed); }));
  EXPECT_EQ(t.load("locked", "c")->reason,
            "pods \"locked\" is forbidden: User \"test-user\" cannot get resource \"pods/log\" in "
            "API group \"\" in the namespace \"shop\" (HTTP 403)");
  t.append("open", "c", "two");
  t.append("open", "c", "three");
  ASSERT_TRUE(eventually([&] { return t.has_line("three"); }));
  t.append("open", "c", "four");
  ASSERT_TRUE(eventually([&] { return t.has_line("four"); }));
  EXPECT_EQ(t.log_requests("locked"), 1u);
  EXPECT_GE(t.log_requests("open"), 2u);
  for (const char* line : {"one", "two", "three", "four"}) EXPECT_EQ(t.count(line), 1u) << line;
}

// A cut connection resumes from its last line's second; of two equal lines
// stamped the same nanosecond, the one stored before is dropped and the new
// one kept.
void cut_resumes_without_duplicates() {
  Scenario s;
  s.namespaces = {"shop"};
  s.pods = {bare_pod("pair", {container("c")})};
  Lifecycle t(s, {loaded("pair", {"c"})});
  t.wait_started(1);
  const SysTime at = std::chrono::system_clock::now();
  t.server.append_log_at("shop", "pair", "c", at - 20ms, "earlier in that second");
  t.server.append_log_at("shop", "pair", "c", at, "same nanosecond");
  ASSERT_TRUE(eventually([&] { return t.count("same nanosecond") == 1; }));
  t.server.update_faults([](testing::Faults& f) { f.stall_requests = true; });
  t.server.cut_follow_streams("shop", "pair", "c");
  ASSERT_TRUE(t.server.wait_for_requests("/api/v1/namespaces/shop/pods/pair/log", 2, 10s));
  t.server.append_log_at("shop", "pair", "c", at, "same nanosecond");
  t.server.update_faults([](testing::Faults& f) { f.stall_requests = false; });
  ASSERT_TRUE(eventually([&] { return t.count("same nanosecond") == 2; }));
  t.append("pair", "c", "later");
  ASSERT_TRUE(eventually([&] { return t.has_line("later"); }));
  EXPECT_EQ(t.count("same nanosecond"), 2u);
  EXPECT_EQ(t.count("earlier in that second"), 1u);
  const auto second = t.server.requests_to("/api/v1/namespaces/shop/pods/pair/log")[1];
  EXPECT_TRUE(second.param("sinceTime").has_value());
  EXPECT_FALSE(second.param("sinceSeconds").has_value());
}

// A line stamped a year ahead (a node's clock that jumped) and then a cut: the
// resume asks from no later than the server's clock, the line is stored once,
// where its time puts it, and what the container writes afterwards shows.
void future_line_then_cut() {
  Scenario s;
  s.namespaces = {"shop"};
  s.pods = {bare_pod("clock", {container("c", {"before"})})};
  Lifecycle t(s, {loaded("clock", {"c"})});
  t.wait_started(1);
  ASSERT_TRUE(eventually([&] { return t.has_line("before"); }));
  t.server.append_log_at("shop", "clock", "c", std::chrono::system_clock::now() + 365 * 24h,
                         "from next year");
  t.append("clock", "c", "after the jump");
  ASSERT_TRUE(eventually([&] { return t.has_line("after the jump"); }));
  t.server.cut_follow_streams("shop", "clock", "c");
  const std::string path = "/api/v1/namespaces/shop/pods/clock/log";
  ASSERT_TRUE(t.server.wait_for_requests(path, 2, 10s));
  std::vector<std::string> expected = {"before", "after the jump"};
  for (int i = 0; i < 40; ++i) {
    expected.push_back("next " + std::to_string(i));
    t.append("clock", "c", expected.back());
  }
  expected.push_back("from next year");
  ASSERT_TRUE(eventually([&] { return t.lines() == expected; }))
      << ::testing::PrintToString(t.lines());
  const auto resumed = t.server.requests_to(path)[1];
  const auto since = testing::parse_rfc3339(resumed.param("sinceTime").value_or(""));
  ASSERT_TRUE(since) << resumed.target;
  EXPECT_LE(*since, resumed.time);
  EXPECT_TRUE(t.state_is("clock", "c", State::CaughtUp));
}

// The watched version expired (a compaction): the watch answers 410, the tab
// lists again and goes on; a pod added afterwards joins.
void relist_after_410() {
  Lifecycle t(shop(), {loaded("web-aaa-x1", {"app"})});
  t.wait_started(1);
  ASSERT_EQ(t.lists(), 1u);
  t.server.expire_watch_history();
  t.server.cut_watches();
  ASSERT_TRUE(eventually([&] { return t.lists() == 2; }));
  ASSERT_TRUE(t.server.wait_for_watches(1, 10s));
  t.server.add_pod(new_web_pod("aaa", "x2", {"after relist"}));
  ASSERT_TRUE(eventually([&] { return t.has_line("after relist"); }));
}

// A watch cut without its final chunk comes back from the last version seen,
// without a new list.
void watch_reconnects() {
  Lifecycle t(shop(), {loaded("web-aaa-x1", {"app"})});
  t.wait_started(1);
  const auto watches = [&] {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : t.server.requests_to("/api/v1/namespaces/shop/pods"))
      if (r.param("watch")) out.push_back(r);
    return out;
  };
  ASSERT_EQ(watches().size(), 1u);
  EXPECT_EQ(watches()[0].param("allowWatchBookmarks"), "true");
  t.server.cut_watches();
  ASSERT_TRUE(eventually([&] { return watches().size() == 2; }));
  EXPECT_FALSE(watches()[1].param("resourceVersion").value_or("").empty());
  EXPECT_EQ(t.lists(), 1u);
  t.server.add_pod(new_web_pod("aaa", "x3", {"after the cut watch"}));
  ASSERT_TRUE(eventually([&] { return t.has_line("after the cut watch"); }));
}

// A container that terminated for good (its pod succeeded) is ended from the
// pod's status: no stream of reconnections, no line twice.
void terminated_container_ends() {
  Scenario s;
  s.namespaces = {"shop"};
  s.owners = {OwnerObject{"batch/v1", "Job", "shop", "report", {}}};
  s.pods = {owned_pod("report-x1", "Job", "report", {container("main", {"processed 1"})})};
  Lifecycle t(s, {loaded("report-x1", {"main"})});
  t.wait_started(1);
  ASSERT_TRUE(eventually([&] { return t.has_line("processed 1"); }));
  t.append("report-x1", "main", "report written");
  const SysTime now = std::chrono::system_clock::now();
  t.server.set_container_state(
      "shop", "report-x1", "main",
      ContainerState::terminated(0, "Completed", now - 1h, now, "containerd://report-1"));
  ASSERT_TRUE(eventually([&] { return t.state_is("report-x1", "main", State::Ended); }));
  EXPECT_EQ(t.load("report-x1", "main")->reason, "terminated: Completed, exit code 0");
  const std::size_t asked = t.log_requests("report-x1");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(t.log_requests("report-x1"), asked);
  EXPECT_LE(asked, 3u);
  EXPECT_EQ(t.count("processed 1"), 1u);
  EXPECT_EQ(t.count("report written"), 1u);
  EXPECT_TRUE(eventually([&] {
    return t.stream.workload->summary().text == "Following job/report: 1 pod";
  })) << t.stream.workload->summary().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkloadLifecycle,
    ::testing::Values(LifecycleCase{"Rollout", rollout}, LifecycleCase{"ToggleOff", toggle_off},
                      LifecycleCase{"InitContainers", init_containers_join_once_they_run},
                      LifecycleCase{"Deletion", deletion},
                      LifecycleCase{"RestartWithoutCut", restart_without_cut},
                      LifecycleCase{"RestartWithCut", restart_with_cut},
                      LifecycleCase{"CrashLoopThenRunning", crash_loop_then_running},
                      LifecycleCase{"ForbiddenContainer", forbidden_container},
                      LifecycleCase{"CutResumesWithoutDuplicates", cut_resumes_without_duplicates},
                      LifecycleCase{"FutureLineThenCut", future_line_then_cut},
                      LifecycleCase{"RelistAfter410", relist_after_410},
                      LifecycleCase{"WatchReconnects", watch_reconnects},
                      LifecycleCase{"TerminatedContainerEnds", terminated_container_ends}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
