// Log streams through KubeSvc, the HTTP engine and the test API server. Not
// among the ThreadSanitizer files (tests/CMakeLists.txt): the in-process server
// library is not instrumented and reports races of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <thread>

#include "kube/kube_svc.h"
#include "kube/kube_test_env.h"
#include "platform/diagnostic_log.h"
#include "platform/http_engine.h"
#include "platform/process_limits.h"
#include "support/eventually.h"
#include "support/test_api_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ContainerSpec;
using testing::eventually;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApiServer;
using Clock = std::chrono::steady_clock;

// Each test describes pods in a Scenario, serves them from a TestApiServer, opens a stream through
// KubeSvc and then changes the server's pods or logs. Outcomes are read from several sides: the
// stored lines, the load status, the captured diagnostic log and the server's record of requests
// and open follow streams. Connections and storage run on other threads, so a test polls with
// eventually before it checks a settled state. use() must run before the stream starts, because it
// writes the config that KUBECONFIG names.
constexpr const char* kLogStreamE2eTestLog = "tarnwick::kube_svc";

// Server side of a pod: what the API server holds. Tests give pod_data the same names, since the
// stream requests exactly the containers listed there.
PodSpec default_pod(std::string name, std::vector<std::string> containers) {
  PodSpec p;
  p.namespace_ = "default";
  p.name = std::move(name);
  for (auto& c : containers) p.containers.push_back(ContainerSpec{std::move(c)});
  return p;
}

PodData pod_data(std::string name, std::vector<std::string> containers) {
  PodData p;
  p.name = std::move(name);
  p.namespace_ = "default";
  p.containers = std::move(containers);
  return p;
}

// Member order matters: kubeconfig_ needs dir_ for its path, and both environment overrides are in
// place before svc_ is built. Destruction runs in reverse, so svc_ goes while the log capture and
// directory still exist.
class KubeSvcLogStream : public ::testing::Test {
 protected:
  void use(const TestApiServer& server) {
    ASSERT_TRUE(testing::write_kubeconfig((dir_.path() / "config").string(), server.kubeconfig()));
  }
  LogStreamData start(std::vector<PodData> pods, bool previous = false) {
    return svc_.get_log_stream("test", std::move(pods), 600, previous, {}, [] {});
  }
  // The read guard is a temporary that ends with the return statement, so polling this doesn't
  // hold the store against its writer.
  static std::size_t size(const LogStreamData& s) { return s.log_data->read()->size(); }

  ScopedLogCapture capture_;
  TempDir dir_;
  ScopedEnv kubeconfig_{"KUBECONFIG", (dir_.path() / "config").string()};
  ScopedEnv no_proxy_{"HTTPS_PROXY", std::nullopt};
  KubeSvc svc_{Runtime::Options{.workers = 2}};
};

TEST_F(KubeSvcLogStream, ThreeContainersThreeConnectionsAndTheirLines) {
  TestApiServer server(Scenario{{"default"}, {default_pod("web", {"app", "proxy", "sidecar"})}});
  use(server);
  auto stream = start({pod_data("web", {"app", "proxy", "sidecar"})});
  ASSERT_TRUE(server.wait_for_follow_streams(3, 10s));
  // The text stops at "web/", so one count covers all three containers in whatever order they
  // connect.
  ASSERT_TRUE(eventually([&] {
    return capture_.count(LogLevel::Info, kLogStreamE2eTestLog,
                          "Starting stream for pod/container: web/") == 3;
  }));
  const auto requests = server.requests_to("/api/v1/namespaces/default/pods/web/log");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.param("follow"), "true");
    EXPECT_EQ(r.param("timestamps"), "true");
    EXPECT_EQ(r.param("sinceSeconds"), "600");
    // These parameters must be absent: a live stream is bounded by sinceSeconds alone.
    EXPECT_FALSE(r.param("previous"));
    EXPECT_FALSE(r.param("tailLines"));
  }
  // proxy writes first although app is listed first, so index 0 shows that lines follow time, not
  // container order.
  server.append_log("default", "web", "proxy", "GET / 200");
  server.append_log("default", "web", "app", "started");
  ASSERT_TRUE(eventually([&] { return size(stream) == 2; }));
  auto lines = stream.log_data->read();
  EXPECT_TRUE((*lines)[0]->timestamp().has_value());
  EXPECT_EQ((*lines)[0]->content(), "GET / 200");
  EXPECT_EQ((*lines)[1]->container(), "app");
}

TEST_F(KubeSvcLogStream, DroppingTheHandleClosesEveryConnectionAtOnce) {
  TestApiServer server(Scenario{{"default"}, {default_pod("busy", {"a", "b", "c"})}});
  use(server);
  auto stream = start({pod_data("busy", {"a", "b", "c"})});
  ASSERT_TRUE(server.wait_for_follow_streams(3, 10s));
  // A large burst makes it likely that lines are still in flight when the handle is dropped.
  server.append_burst("default", "busy", "a", 3000);
  ASSERT_TRUE(eventually([&] { return size(stream) > 0; }));
  // This shared copy keeps the store readable after the handle is gone.
  auto store = stream.log_data;
  // Taken just before the handle moves into a block-scoped local, whose end destroys it.
  const auto dropped_at = Clock::now();
  { auto gone = std::move(stream); }
  EXPECT_TRUE(eventually([&] { return svc_.http().active_transfers() == 0; }, 1s));
  EXPECT_LT(Clock::now() - dropped_at, 100ms);
  // Lines queued before the stop still go in; then the collector ends.
  EXPECT_TRUE(eventually([&] {
    // Compares the whole message, because the per-container "Closing stream for pod/container"
    // entries begin with the same words.
    for (const auto& e : capture_.events())
      if (e.message == "Closing stream") return true;
    return false;
  }));
  // The size is final only once the collector has ended, so it is read after that wait.
  const std::size_t final_size = store->read()->size();
  // The server learns of a closed connection only when its writes fail.
  EXPECT_TRUE(eventually([&] {
    for (const char* c : {"a", "b", "c"}) server.append_log("default", "busy", c, "too late");
    std::this_thread::sleep_for(20ms);
    return server.active_follow_streams() == 0;
  }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(store->read()->size(), final_size);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST_F(KubeSvcLogStream, HugeLineKeepsItsFirstMegabyteAndTheNextLineArrivesWhole) {
  TestApiServer server(Scenario{{"default"}, {default_pod("web", {"app"})}});
  use(server);
  // The runtime splits lines at 16 KiB; a hostile server need not.
  constexpr std::size_t kHuge = 5'000'000;
  const std::string ts = "2024-01-31T09:15:02.123456789Z ";
  // The body must be in place before start(), as it answers the next log request.
  server.update_faults([&](testing::Faults& f) {
    f.next_log_body = ts + std::string(kHuge, 'x') + "\n" + ts + "after\n";
  });
  auto stream = start({pod_data("web", {"app"})});
  ASSERT_TRUE(eventually([&] { return size(stream) == 2; }, 30s)) << size(stream);
  auto lines = stream.log_data->read();
  const std::string_view cut = (*lines)[0]->content();
  // The marker's start is also the number of content bytes kept. Searching from the end finds the
  // appended marker.
  const auto marker = cut.rfind(" \u2026 [");
  ASSERT_NE(marker, std::string_view::npos);
  ASSERT_TRUE(cut.ends_with(" bytes cut]"));
  const std::size_t dropped = std::stoul(std::string(cut.substr(marker + 6)));
  // What was kept and what was dropped make up the whole line.
  EXPECT_EQ(cut.find_first_not_of('x'), marker);
  EXPECT_EQ(marker + dropped, kHuge);
  // The bound covers the raw line, so the 31 bytes of timestamp and space count too: kMaxLineBytes
  // - 31 bytes of content remain.
  EXPECT_EQ(ts.size() + marker, kMaxLineBytes);
  EXPECT_LE(marker, kMaxLineBytes);
  EXPECT_TRUE((*lines)[0]->timestamp().has_value());
  EXPECT_EQ((*lines)[1]->content(), "after");
  EXPECT_EQ(
      capture_.count(LogLevel::Warn, kLogStreamE2eTestLog, "Cut a line of pod/container web/app"),
      1u);
}

TEST_F(KubeSvcLogStream, NoConnectionIsOpenedWhenDescriptorsRunLow) {
  TestApiServer server(Scenario{{"default"}, {default_pod("web", {"app"})}});
  use(server);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // open returns the lowest unused number, which shows where new descriptors would start.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit low = saved;
  // Leaves at most half the reserve free. Only the soft limit changes, so the saved value can be
  // restored without privileges.
  low.rlim_cur = static_cast<rlim_t>(lowest_free + kDescriptorReserve / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto stream = start({pod_data("web", {"app"})});
  // Kept in a variable rather than asserted, so the process-wide limit is restored even when the
  // wait fails.
  const bool refused = eventually([&] {
    return capture_.count(LogLevel::Error, kLogStreamE2eTestLog,
                          "Failed to load stream for pod/container web/app: too few file "
                          "descriptors left") == 1;
  });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(server.requests_to("/api/v1/namespaces/default/pods/web/log").empty());
  // The tab shows the container as failed, with the reason.
  const auto loads = stream.load_status->snapshot(std::chrono::steady_clock::now());
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].state, ContainerLoad::State::Failed);
  EXPECT_EQ(loads[0].reason, "too few file descriptors left");
}

// A burst of pods, more than the tab streams at once: the first ones stream,
// the others wait for a turn, and as the pods finish the rest follow. Never
// more log connections than the limit; every line of every pod once.
TEST_F(KubeSvcLogStream, ABurstOfPodsStreamsWithinTheLimitAndEveryLineArrivesOnce) {
  constexpr int kPods = 1000;
  constexpr std::size_t kLimit = 50;
  const auto now = std::chrono::system_clock::now();
  Scenario scenario{{"default"}, {}};
  std::vector<PodData> pods;
  for (int i = 0; i < kPods; ++i) {
    const std::string name = fmt::format("job-{:04}", i);
    PodSpec pod = default_pod(name, {"main"});
    pod.restart_policy = "Never";
    pod.containers[0].state = testing::ContainerState::running(now - 2min);
    // Both lines lie inside the 600 s window, and the pod name makes each text unique across the
    // run.
    pod.containers[0].log = {{now - 90s, name + " first"}, {now - 80s, name + " second"}};
    scenario.pods.push_back(std::move(pod));
    pods.push_back(pod_data(name, {"main"}));
  }
  TestApiServer server(std::move(scenario));
  use(server);
  LogStreamRequest request;
  request.pods = std::move(pods);
  request.since_seconds = 600;
  request.max_log_streams = kLimit;
  request.timings.backoff_initial = 20ms;
  request.timings.backoff_max = 200ms;
  auto stream = svc_.start_stream("test", std::move(request));
  const auto count = [&](ContainerLoad::State state) {
    std::size_t n = 0;
    for (const auto& c : stream.load_status->snapshot(Clock::now())) n += c.state == state;
    return n;
  };
  ASSERT_TRUE(server.wait_for_follow_streams(kLimit, 30s));
  // With 50 of 1000 pods streaming, 950 must be queued.
  EXPECT_TRUE(eventually([&] { return count(ContainerLoad::State::Queued) == kPods - kLimit; }))
      << count(ContainerLoad::State::Queued);
  EXPECT_EQ(server.active_follow_streams(), kLimit);

  // Terminates every pod, including those still queued, which must get a turn and deliver their
  // lines before they end.
  for (int i = 0; i < kPods; ++i) {
    const std::string name = fmt::format("job-{:04}", i);
    server.set_container_state(
        "default", name, "main",
        testing::ContainerState::terminated(0, "Completed", now - 2min, now, "cid://" + name));
  }
  ASSERT_TRUE(eventually([&] { return count(ContainerLoad::State::Ended) == kPods; }, 120s))
      << count(ContainerLoad::State::Ended);
  // Accepts more than 2000 so that a duplicate reaches the per-line check below, which names it.
  EXPECT_TRUE(eventually([&] { return size(stream) >= 2u * kPods; })) << size(stream);
  // The server's peak also covers moments between polls, such as one pod handing its turn to the
  // next.
  EXPECT_LE(server.peak_follow_streams(), kLimit);
  std::map<std::string, int> seen;
  {
    auto lines = stream.log_data->read();
    for (const auto& l : *lines) ++seen[std::string(l->content())];
  }
  // A lost line makes the map smaller than 2000; a repeated one shows as a count above 1.
  EXPECT_EQ(seen.size(), 2u * kPods);
  for (const auto& [text, n] : seen) EXPECT_EQ(n, 1) << text;
}

}  // namespace
}  // namespace tarnwick
