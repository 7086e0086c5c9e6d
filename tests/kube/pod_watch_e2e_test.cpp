// A tab's pod watch against broken watch answers of the test API server, with
// time that passes only through the back-off (virtual_time_transport.h): half
// a minute of retries takes milliseconds and counts the same on any machine.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "kube/kube_client.h"
#include "kube/kube_test_env.h"
#include "kube/virtual_time_transport.h"
#include "platform/runtime.h"
#include "support/eventually.h"
#include "support/test_api_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ContainerSpec;
using testing::ContainerState;
using testing::eventually;
using testing::Faults;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApiServer;
using testing::VirtualTimeTransport;

constexpr const char* kPodsPath = "/api/v1/namespaces/shop/pods";

Scenario one_running_pod(const VirtualTimeTransport& clock) {
  ContainerSpec app{"app"};
  app.state = ContainerState::running(clock.utc_now() - 1h);
  app.log.push_back({clock.utc_now() - 10s, "started"});
  PodSpec pod;
  pod.namespace_ = "shop";
  pod.name = "web";
  pod.created = clock.utc_now() - 1h;
  pod.containers = {app};
  return Scenario{{"shop"}, {pod}};
}

class PodWatchBackoff : public ::testing::Test {
 protected:
  PodWatchBackoff() {
    testing::TestApiServerOptions options;
    options.clock = [this] { return clock_.utc_now(); };
    server_.emplace(one_running_pod(clock_), options);
    EXPECT_TRUE(
        testing::write_kubeconfig((dir_.path() / "config").string(), server_->kubeconfig()));
  }

  // The product's pacing: 0.5 s doubling to 30 s, a watch healthy after 5 s.
  void start() {
    LogStreamRequest request;
    PodData web;
    web.namespace_ = "shop";
    web.name = "web";
    web.containers = {"app"};
    request.pods = {web};
    request.since_seconds = 600;
    request.make_client = [] { return get_kube_client(std::nullopt, "test"); };
    request.utc_now = [this] { return clock_.utc_now(); };
    request.steady_now = [this] { return clock_.steady_now(); };
    stream_ = start_log_stream(runtime_,
                               std::shared_ptr<StreamTransport>(&clock_, [](StreamTransport*) {}),
                               std::move(request));
  }

  // Lists (not watches) of the namespace, and how many came in the first
  // `window` of the stream's time.
  std::size_t lists() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests_to(kPodsPath)) n += !r.param("watch");
    return n;
  }
  std::size_t lists_within(std::chrono::seconds window) const {
    std::size_t n = 0;
    const auto requests = server_->requests_to(kPodsPath);
    if (requests.empty()) return 0;
    const auto first = requests.front().time;
    for (const auto& r : requests) n += !r.param("watch") && r.time - first < window;
    return n;
  }

  TempDir dir_;
  ScopedEnv kubeconfig_{"KUBECONFIG", (dir_.path() / "config").string()};
  ScopedEnv no_proxy_{"HTTPS_PROXY", std::nullopt};
  Runtime runtime_{Runtime::Options{.workers = 2}};
  VirtualTimeTransport clock_;
  std::optional<TestApiServer> server_;
  LogStreamData stream_;  // first to go: it uses all of the above
};

struct StormCase {
  const char* name;
  Faults::HostileWatch watch;
};

class WatchStorm : public PodWatchBackoff, public ::testing::WithParamInterface<StormCase> {};

// Each watch brings one good event and then fails: the event does not end the
// failure episode, so the lists that follow wait longer each time.
TEST_P(WatchStorm, AtMostTenListsInThirtySeconds) {
  const Faults::HostileWatch watch = GetParam().watch;
  server_->update_faults([watch](Faults& f) { f.hostile_watch = watch; });
  start();
  // A storm runs up lists without moving the clock: stop it there too.
  ASSERT_TRUE(eventually([&] { return clock_.elapsed() > 30s || lists() > 10; }));
  EXPECT_LE(lists_within(30s), 10u);
  // The watch was broken throughout, and it was the only timer.
  EXPECT_GE(lists_within(30s), 4u);
  EXPECT_EQ(clock_.max_pending(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, WatchStorm,
    ::testing::Values(StormCase{"OneEventThenExpired", Faults::HostileWatch::OneEventThenExpired},
                      StormCase{"OneEventThenNotJson", Faults::HostileWatch::OneEventThenNotJson}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
