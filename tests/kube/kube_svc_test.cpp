#include "kube/kube_svc.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kube/kube_test_env.h"
#include "platform/diagnostic_log.h"
#include "platform/http_engine.h"
#include "support/test_api_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ContainerSpec;
using testing::ContainerState;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApiServer;

constexpr const char* kTarget = "tarnwick::kube_svc";

template <typename T>
T wait(Promise<T> promise, std::chrono::seconds limit = 20s) {
  T* value = promise.wait_for(limit);
  if (!value) {
    ADD_FAILURE() << "no value within " << limit.count() << " s";
    return make_error("timeout");
  }
  return *value;
}

PodSpec pod(std::string ns, std::string name, std::vector<ContainerSpec> containers = {{"app"}}) {
  PodSpec p;
  p.namespace_ = std::move(ns);
  p.name = std::move(name);
  p.containers = std::move(containers);
  return p;
}

ContainerSpec container(std::string name, ContainerState state) {
  ContainerSpec c;
  c.name = std::move(name);
  c.state = std::move(state);
  return c;
}

// A service and a kubeconfig whose context "test" points at `server`.
class KubeSvcTest : public ::testing::Test {
 protected:
  void use(const TestApiServer& server, const std::string& token = "test-token",
           const std::string& ns = "") {
    config_path_ = dir_.path() / "config";
    ASSERT_TRUE(testing::write_kubeconfig(config_path_.string(), server.kubeconfig(token, ns)));
  }

  TempDir dir_;
  std::filesystem::path config_path_ = dir_.path() / "config";
  ScopedEnv kubeconfig_{"KUBECONFIG", (dir_.path() / "config").string()};
  ScopedEnv no_proxy_{"HTTPS_PROXY", std::nullopt};
  KubeSvc svc_{Runtime::Options{.workers = 2}};
};

std::vector<std::string> names(const std::vector<NamespaceData>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.display_name + (r.is_all ? "*" : "") + "=" + r.name);
  return out;
}

std::vector<std::string> names(const std::vector<PodData>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.namespace_ + "/" + r.name);
  return out;
}

TEST_F(KubeSvcTest, NamespacesComeAfterTheAllRow) {
  TestApiServer server(Scenario{{"default", "kube-system", "shop"}, {}});
  use(server);
  ScopedLogCapture log(LogLevel::Info);
  auto rows = wait(svc_.get_namespaces("test"));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"All*=", "default=default",
                                                    "kube-system=kube-system", "shop=shop"}));
  EXPECT_EQ(log.count(LogLevel::Info, kTarget, "Loading namespaces in context 'test'"), 1u);
  // One list request, without a page limit or a selector.
  auto requests = server.requests_to("/api/v1/namespaces");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].query.empty());
}

TEST_F(KubeSvcTest, NoVisibleNamespacesGiveOnlyTheAllRow) {
  TestApiServer server(Scenario{});
  use(server);
  auto rows = wait(svc_.get_namespaces("test"));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"All*="}));
}

TEST_F(KubeSvcTest, ForbiddenNamespaceListFallsBackToTheContextNamespace) {
  TestApiServer server(Scenario{{"default", "shop"}, {}});
  server.update_faults([](testing::Faults& f) { f.forbid_namespace_list = true; });
  const std::string forbidden =
      "namespaces is forbidden: User \"test-user\" cannot list resource \"namespaces\" in API "
      "group \"\" at the cluster scope";

  use(server, "test-token", "shop");
  ScopedLogCapture log(LogLevel::Info);
  auto rows = wait(svc_.get_namespaces("test"));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"shop=shop"}));
  EXPECT_EQ(log.count(LogLevel::Info, kTarget, "Loading namespaces failed: " + forbidden), 1u);

  // Without a namespace in the context the 403 reaches the caller.
  use(server, "test-token", "");
  rows = wait(svc_.get_namespaces("test"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, forbidden);
}

TEST_F(KubeSvcTest, OtherErrorsHaveNoFallbackAndEveryQueryReadsTheKubeconfigAgain) {
  TestApiServer server(Scenario{{"default"}, {}});
  use(server, "wrong-token", "default");
  auto rows = wait(svc_.get_namespaces("test"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "Unauthorized");

  use(server, "test-token", "default");
  rows = wait(svc_.get_namespaces("test"));
  ASSERT_TRUE(rows) << rows.error().message;

  rows = wait(svc_.get_namespaces("nope"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "context \"nope\" does not exist");
}

TEST_F(KubeSvcTest, ContextsOfTwoKubeconfigFilesCanBeUsed) {
  TestApiServer server(Scenario{{"default"}, {}});
  auto first = server.kubeconfig();
  first.contexts[0].name = "first";
  auto second = server.kubeconfig();
  second.clusters[0].name = "second-cluster";
  second.contexts[0].name = "second";
  second.contexts[0].cluster = "second-cluster";
  const auto a = (dir_.path() / "a").string(), b = (dir_.path() / "b").string();
  ASSERT_TRUE(testing::write_kubeconfig(a, first));
  ASSERT_TRUE(testing::write_kubeconfig(b, second));
  ScopedEnv env("KUBECONFIG", a + ":" + b);
  auto rows = wait(svc_.get_namespaces("second"));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(KubeSvcTest, PodsOfTwoNamespacesInTheGivenOrder) {
  TestApiServer server(Scenario{
      {"a", "b", "c"},
      {pod("a", "a-1"), pod("b", "b-1"), pod("a", "a-2"), pod("b", "b-2"), pod("c", "c-1")}});
  use(server);
  ScopedLogCapture log(LogLevel::Info);
  auto pods = wait(svc_.get_pods("test", {{"b", "b"}, {"a", "a"}}));
  ASSERT_TRUE(pods) << pods.error().message;
  EXPECT_EQ(names(*pods), (std::vector<std::string>{"b/b-1", "b/b-2", "a/a-1", "a/a-2"}));
  EXPECT_EQ(
      log.count(LogLevel::Info, kTarget, "Loading pods for namespaces 'b, a' in context 'test'"),
      1u);
  auto requests = server.requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/api/v1/namespaces/b/pods", "/api/v1/namespaces/a/pods"}));

  // The all-namespaces row lists every pod.
  auto all = wait(svc_.get_pods("test", {{"All", "", false, true}}));
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->size(), 5u);
  EXPECT_EQ(log.count(LogLevel::Info, kTarget, "Loading pods for namespaces '' in context 'test'"),
            1u);
}

TEST_F(KubeSvcTest, AFailureOnTheSecondNamespaceFailsTheWholeQuery) {
  TestApiServer server(Scenario{{"a", "b"}, {pod("a", "a-1"), pod("b", "b-1")}});
  server.update_faults([](testing::Faults& f) { f.forbid_pod_list_namespaces = {"b"}; });
  use(server);
  auto pods = wait(svc_.get_pods("test", {{"a", "a"}, {"b", "b"}}));
  ASSERT_FALSE(pods);
  EXPECT_EQ(pods.error().message,
            "pods is forbidden: User \"test-user\" cannot list resource \"pods\" in API group \"\" "
            "in the namespace \"b\"");
}

TEST_F(KubeSvcTest, PodPhasesFromTheServer) {
  const auto t = std::chrono::system_clock::now() - 1h;
  auto no_statuses = pod("ns", "unscheduled");
  no_statuses.has_container_statuses = false;
  no_statuses.node_name = "";
  TestApiServer server(Scenario{
      {"ns"},
      {pod("ns", "image-pull",
           {container("app", ContainerState::running(t)),
            container("side", ContainerState::waiting("ImagePullBackOff"))}),
       pod("ns", "running", {container("app", ContainerState::running(t))}),
       pod("ns", "job-ok",
           {container("app", ContainerState::terminated(0, "Completed", t, t, "containerd://1"))}),
       pod("ns", "job-failed",
           {container("app", ContainerState::terminated(1, "Error", t, t, "containerd://2"))}),
       no_statuses}});
  use(server);
  auto pods = wait(svc_.get_pods("test", {{"ns", "ns"}}));
  ASSERT_TRUE(pods) << pods.error().message;
  std::map<std::string, PodPhase> phases;
  for (const auto& p : *pods) phases[p.name] = p.phase;
  EXPECT_EQ(phases, (std::map<std::string, PodPhase>{{"image-pull", PodPhase::Pending},
                                                     {"running", PodPhase::Running},
                                                     {"job-ok", PodPhase::Succeeded},
                                                     {"job-failed", PodPhase::Terminating},
                                                     {"unscheduled", PodPhase::Undefined}}));
  for (const auto& p : *pods) {
    EXPECT_TRUE(p.created.has_value()) << p.name;
    EXPECT_EQ(p.namespace_, "ns");
  }
}

TEST_F(KubeSvcTest, WrongCertificateAuthorityFailsTheQuery) {
  TestApiServer server(Scenario{{"default"}, {}});
  testing::TestCa other;
  auto config = server.kubeconfig();
  config.clusters[0].ca_pem = other.cert_pem();
  ASSERT_TRUE(testing::write_kubeconfig(config_path_.string(), config));
  auto rows = wait(svc_.get_namespaces("test"));
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message.find("certificate"), std::string::npos) << rows.error().message;
}

TEST_F(KubeSvcTest, DroppingTheServiceWithAQueryInFlightReturnsAtOnce) {
  TestApiServer server(Scenario{{"default"}, {}});
  server.update_faults([](testing::Faults& f) { f.stall_requests = true; });
  use(server);
  auto svc = std::make_unique<KubeSvc>(Runtime::Options{.workers = 1});
  auto rows = svc->get_namespaces("test");
  for (int i = 0; i < 2000 && server.requests().empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(server.requests().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  svc.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(rows.ready());
  server.update_faults([](testing::Faults& f) { f.stall_requests = false; });
}

// The one slow test: a connect that is never answered ends after the query's
// 10-second connect timeout.
TEST_F(KubeSvcTest, UnreachableServerFailsAfterTheConnectTimeout) {
  testing::HangingListener hanging;
  testing::Kubeconfig config;
  config.clusters.push_back(
      {.name = "test", .server = hanging.url("https"), .insecure_skip_tls_verify = true});
  config.users.push_back({.name = "test-user", .token = "t"});
  config.contexts.push_back({});
  ASSERT_TRUE(testing::write_kubeconfig(config_path_.string(), config));
  const auto start = std::chrono::steady_clock::now();
  auto rows = wait(svc_.get_namespaces("test"), 30s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(rows);
  EXPECT_GE(elapsed, 9500ms);
  EXPECT_LT(elapsed, 15s);
  EXPECT_NE(rows.error().message.find("imeout"), std::string::npos) << rows.error().message;
}

TEST_F(KubeSvcTest, SpawnAsyncDeliversTheJobsValue) {
  auto p = svc_.spawn_async([] { return 42; });
  auto* v = p.wait_for(5s);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 42);
}

}  // namespace
}  // namespace tarnwick
