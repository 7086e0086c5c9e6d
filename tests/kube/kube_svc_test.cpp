/*
 * Drives the Kubernetes query service end to end against an in-process API server: a test
 * describes a cluster and the faults to inject, writes a kubeconfig that points at the server,
 * starts a query and waits on the returned promise. The results, the error text, the requests the
 * server recorded and the captured log lines are then compared with exact values. The kubeconfig
 * has to be on disk before a query starts, because the service is given only a context name and
 * finds the file through KUBECONFIG. Tests that destroy the service or give it a size bound build
 * their own instance; the rest share the fixture's.
 */
#include "kube/kube_svc.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "kube/kube_test_env.h"
#include "kube/kubeconfig.h"
#include "platform/diagnostic_log.h"
#include "platform/http_engine.h"
#include "support/eventually.h"
#include "support/test_api_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ContainerSpec;
using testing::ContainerState;
using testing::eventually;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApiServer;

constexpr const char* kKubeSvcTestLog = "tarnwick::kube_svc";

// Blocks until the promise has a value or the limit runs out. A null pointer from wait_for means
// no value came in time; the test is then marked failed and an error result is returned, so the
// caller's own checks still run instead of dereferencing null. T therefore has to be constructible
// from make_error, and a promise of a plain int is waited on directly with wait_for.
template <typename T>
T wait(Promise<T> promise, std::chrono::seconds limit = 20s) {
  T* value = promise.wait_for(limit);
  if (!value) {
    ADD_FAILURE() << "no value within " << limit.count() << " s";
    return make_error("timeout");
  }
  // Copied out because the promise is a by-value parameter and ends with this call.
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
  // Overwrites the one config file KUBECONFIG points at, so a test can call it again to change the
  // token or namespace under a running service. The ASSERT inside returns from this helper only,
  // not from the calling test.
  void use(const TestApiServer& server, const std::string& token = "test-token",
           const std::string& ns = "") {
    config_path_ = dir_.path() / "config";
    ASSERT_TRUE(testing::write_kubeconfig(config_path_.string(), server.kubeconfig(token, ns)));
  }

  // Declaration order matters: the directory must exist before the members below build paths from
  // it. Destruction runs in reverse, so the service stops while the environment settings and the
  // directory are still there.
  TempDir dir_;
  std::filesystem::path config_path_ = dir_.path() / "config";
  ScopedEnv kubeconfig_{"KUBECONFIG", (dir_.path() / "config").string()};
  // Given no value, so that a proxy configured on the machine does not decide how the local test
  // server is reached.
  ScopedEnv no_proxy_{"HTTPS_PROXY", std::nullopt};
  KubeSvc svc_{Runtime::Options{.workers = 2}};
};

// Flattens each row to "display=name", with "*" after the display name of the all-namespaces row.
// That row has an empty name, so it reads "All*=", while an ordinary one reads "shop=shop".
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
  // The capture has to exist before the query starts, or the "Loading" line would be missed.
  ScopedLogCapture log(LogLevel::Info);
  auto rows = wait(svc_.get_namespaces("test"));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"All*=", "default=default",
                                                    "kube-system=kube-system", "shop=shop"}));
  EXPECT_EQ(log.count(LogLevel::Info, kKubeSvcTestLog, "Loading namespaces in context 'test'"), 1u);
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

// Listing namespaces needs a cluster-wide permission that many users lack. The context's own
// namespace then stands in as the single row, without the all-namespaces row.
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
  // The fallback hides the 403 from the caller, so the log is where it stays visible.
  EXPECT_EQ(log.count(LogLevel::Info, kKubeSvcTestLog, "Loading namespaces failed: " + forbidden),
            1u);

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

  // The same service instance succeeds after nothing but the file changed, which shows that
  // neither the old token nor the old failure was kept.
  use(server, "test-token", "default");
  rows = wait(svc_.get_namespaces("test"));
  ASSERT_TRUE(rows) << rows.error().message;

  rows = wait(svc_.get_namespaces("nope"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "context \"nope\" does not exist");
}

TEST_F(KubeSvcTest, ContextsOfTwoKubeconfigFilesCanBeUsed) {
  TestApiServer server(Scenario{{"default"}, {}});
  // Both configs reach the same server; renaming the cluster and the context keeps the entries of
  // the two files apart when they are merged.
  auto first = server.kubeconfig();
  first.contexts[0].name = "first";
  auto second = server.kubeconfig();
  second.clusters[0].name = "second-cluster";
  second.contexts[0].name = "second";
  second.contexts[0].cluster = "second-cluster";
  const auto a = (dir_.path() / "a").string(), b = (dir_.path() / "b").string();
  ASSERT_TRUE(testing::write_kubeconfig(a, first));
  ASSERT_TRUE(testing::write_kubeconfig(b, second));
  // Overrides the fixture's KUBECONFIG for this scope with a colon-separated list. The context
  // asked for is in the second file, so reading just the first would fail.
  ScopedEnv env("KUBECONFIG", a + ":" + b);
  auto rows = wait(svc_.get_namespaces("second"));
  ASSERT_TRUE(rows) << rows.error().message;
  // The all-namespaces row plus "default".
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(KubeSvcTest, PodsOfTwoNamespacesInTheGivenOrder) {
  TestApiServer server(Scenario{
      {"a", "b", "c"},
      {pod("a", "a-1"), pod("b", "b-1"), pod("a", "a-2"), pod("b", "b-2"), pod("c", "c-1")}});
  use(server);
  ScopedLogCapture log(LogLevel::Info);
  // The server holds the pods of a and b interleaved, and b is asked for first. The result is
  // grouped by the order of the request: b-1, b-2, then a-1, a-2.
  auto pods = wait(svc_.get_pods("test", {{"b", "b"}, {"a", "a"}}));
  ASSERT_TRUE(pods) << pods.error().message;
  EXPECT_EQ(names(*pods), (std::vector<std::string>{"b/b-1", "b/b-2", "a/a-1", "a/a-2"}));
  EXPECT_EQ(log.count(LogLevel::Info, kKubeSvcTestLog,
                      "Loading pods for namespaces 'b, a' in context 'test'"),
            1u);
  // Taken before the second query, so the paths compared below belong to the first one alone.
  auto requests = server.requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/api/v1/namespaces/b/pods", "/api/v1/namespaces/a/pods"}));

  // The all-namespaces row lists every pod.
  auto all = wait(svc_.get_pods("test", {{"All", "", false, true}}));
  ASSERT_TRUE(all) << all.error().message;
  // Two pods in a, two in b and one in c, which the first query left out.
  EXPECT_EQ(all->size(), 5u);
  EXPECT_EQ(log.count(LogLevel::Info, kKubeSvcTestLog,
                      "Loading pods for namespaces '' in context 'test'"),
            1u);
}

// Namespace a can be listed, yet its pod is not returned as a partial result: the caller gets just
// the error of b.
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

// A namespace named ".." would make the pod query GET /api/v1/pods: the whole
// cluster's pods under "..". It is refused, with the reason for the pane.
TEST_F(KubeSvcTest, NamespacesThatAreNoNamesAreRefusedBeforeAnyRequest) {
  TestApiServer server(Scenario{{"a"}, {pod("a", "a-1")}});
  use(server);
  // The valid namespace comes first on purpose. If names were checked one at a time as the
  // requests go out, a's pods would already have been fetched when ".." was refused.
  auto pods = wait(svc_.get_pods("test", {{"a", "a"}, {"..", ".."}}));
  ASSERT_FALSE(pods);
  EXPECT_TRUE(pods.error().message.starts_with("invalid namespace name \"..\""))
      << pods.error().message;
  EXPECT_TRUE(server.requests_to("/api/v1/pods").empty());
  EXPECT_TRUE(server.requests_to("/api/v1/namespaces/a/pods").empty());
}

TEST_F(KubeSvcTest, PodPhasesFromTheServer) {
  const auto t = std::chrono::system_clock::now() - 1h;
  // A pod without container statuses or a node gives no state to judge by and is expected to be
  // Undefined.
  auto no_statuses = pod("ns", "unscheduled");
  no_statuses.has_container_statuses = false;
  no_statuses.node_name = "";
  // The phase is worked out from all containers together: in "image-pull" one container runs, but
  // the waiting one makes the pod Pending. For ended containers the exit code decides, 0 giving
  // Succeeded and 1 giving Terminating.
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
  // Keyed by pod name, so this check does not depend on the order of the rows.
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
  // A second, unrelated authority: the kubeconfig is well formed, but the server's certificate
  // does not chain to it. Just the word "certificate" is looked for, as the rest of the wording is
  // left open.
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
  // The request must have reached the server before the service is dropped; otherwise the test
  // might destroy a service that had not sent anything yet.
  eventually([&] { return !server.requests().empty(); });
  ASSERT_EQ(server.requests().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  svc.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The promise outlives its service and stays without a value; it is not completed with an error.
  EXPECT_FALSE(rows.ready());
  // Lifts the stall before the server itself is destroyed at the end of the scope.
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
  // The defaults of a context entry are relied on to name context "test", cluster "test" and user
  // "test-user", matching the entries above.
  config.contexts.push_back({});
  ASSERT_TRUE(testing::write_kubeconfig(config_path_.string(), config));
  const auto start = std::chrono::steady_clock::now();
  // The limit is raised above the helper's usual 20 s to leave room for the slow connect.
  auto rows = wait(svc_.get_namespaces("test"), 30s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(rows);
  // The lower bound sits half a second under the 10 s timeout for timer slack; it also rules out
  // an immediate refusal passing as a timeout.
  EXPECT_GE(elapsed, 9500ms);
  EXPECT_LT(elapsed, 15s);
  // Leaving off the first letter matches both "Timeout" and "timeout".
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

namespace tarnwick {
namespace {

TEST_F(KubeSvcTest, ListAnswersPastTheBoundFailTheQueryNamingTheBound) {
  TestApiServer server(Scenario{{"default"}, {}});
  use(server);
  // 1 << 20 is 1048576, the number the error message must contain.
  constexpr std::size_t kBound = 1 << 20;
  KubeSvc svc(Runtime::Options{.workers = 2}, kBound);
  const std::function<void(testing::Faults&)> faults[] = {
      [](testing::Faults& f) { f.endless_namespace_list = true; },
      // About 64 KB on the wire, 64 MiB once expanded.
      [](testing::Faults& f) { f.namespace_list_gzip_bomb_bytes = std::size_t{64} << 20; },
  };
  // The first fault has no end and the second is small until expanded, so the bound has to apply
  // to decompressed bytes while they arrive. Faults are cleared before each one is set, so that
  // they act one at a time.
  for (const auto& fault : faults) {
    server.update_faults([](testing::Faults& f) { f = {}; });
    server.update_faults(fault);
    auto rows = wait(svc.get_namespaces("test"));
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().message.find("larger than 1048576 bytes"), std::string::npos)
        << rows.error().message;
  }
  // The same answer below the bound is read whole.
  server.update_faults([](testing::Faults& f) {
    f = {};
    f.namespace_list_gzip_bomb_bytes = 512 * 1024;
  });
  auto rows = wait(svc.get_namespaces("test"));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(names(*rows), std::vector<std::string>{"All*="});
}

// Collects what the log writer would put in the file.
class StringSink final : public LogSink {
 public:
  // The sink is handed over to the log writer, so the text is shared to let the test read it
  // afterwards.
  explicit StringSink(std::shared_ptr<std::string> out) : out_(std::move(out)) {}
  void write(std::string_view bytes, std::chrono::system_clock::time_point) override {
    out_->append(bytes);
  }

 private:
  std::shared_ptr<std::string> out_;
};

TEST_F(KubeSvcTest, ServerTextCannotForgeDiagnosticLogLines) {
  TestApiServer server(Scenario{{"default"}, {}});
  use(server);
  // Holds a line break followed by a plausible log line, colour codes, a carriage return, a window
  // title sequence and U+009B, the one-character form of ESC [, as UTF-8. The literal is split
  // before "2J" because a hex escape takes in every hex digit that follows, so the 2 would
  // otherwise join \x9b.
  const std::string forged =
      "boom\n2026-01-01T00:00:00.000000Z \x1b[31mERROR\x1b[0m ThreadId(01) tarnwick: fake\r\n"
      "\x1b]0;title\x07\xc2\x9b"
      "2J";
  server.update_faults([&](testing::Faults& f) { f.namespace_list_status_message = forged; });
  auto text = std::make_shared<std::string>();
  auto log =
      start_log_writer(std::make_unique<StringSink>(text), LogOptions{.filter = "tarnwick=info"});
  ASSERT_TRUE(log) << log.error().message;

  auto rows = wait(svc_.get_namespaces("test"));
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().message.find("boom\n2026"), std::string::npos);  // the window shows it
  // The text is read only after the flush, once pending lines have reached the sink.
  ASSERT_TRUE(log->flush());

  std::size_t lines = 0, failures = 0;
  // Cuts the output at raw line feeds, and the last line must end in one too. An unescaped line
  // feed in the message would start an extra line here, one that has "fake" in it but not "Loading
  // namespaces failed".
  for (std::size_t start = 0; start < text->size();) {
    const auto end = text->find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text->substr(start, end - start);
    ++lines;
    if (line.find("Loading namespaces failed") != std::string::npos) {
      ++failures;
      EXPECT_NE(line.find("boom\\n2026-01-01"), std::string::npos) << line;
      EXPECT_NE(line.find("\\x1b]0;title\\x07\\u{9b}2J"), std::string::npos) << line;
    }
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
    EXPECT_EQ(line.find("\x1b]"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
    if (line.find("Loading namespaces failed") == std::string::npos) {
      EXPECT_EQ(line.find("fake"), std::string::npos) << "a forged line: " << line;
    }
    start = end + 1;
  }
  EXPECT_EQ(failures, 1u);
  EXPECT_GE(lines, 2u);  // "Loading namespaces in context" came first
}

// A plugin that never answers: records its runs, leaves a helper in its process
// group and writes both process ids next to itself.
constexpr const char* kHangingPlugin =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "echo run >> \"$dir/runs\"\n"
    "sleep 1000 &\n"
    "echo $$ $! > \"$dir/pids.tmp\" && mv \"$dir/pids.tmp\" \"$dir/pids\"\n"
    "wait\n";

// True once the process has no /proc entry or is a zombie, meaning it has ended but its parent has
// not collected it yet. The state letter follows the command name, which is in parentheses and may
// contain some itself, hence the search from the end. In "42 (sh) Z 1" the last ")" is at index 6
// and the state at index 8.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(KubeSvcTest, HangingCredentialPluginRunsOnceAndNeitherHoldsUpExitNorOutlivesIt) {
  TestApiServer server(Scenario{{"default"}, {pod("default", "web")}});
  const std::string plugin = dir_.write("plugin/hang", kHangingPlugin, true);
  // Lands on the path KUBECONFIG already names, so use() is not needed. The user entry has an exec
  // plugin instead of a token.
  dir_.write("config", testing::one_context_config(
                           "server: " + server.url() +
                               "\ncertificate-authority-data: " + encode_base64(server.ca_pem()),
                           "exec:\n  command: " + plugin +
                               "\n  apiVersion: client.authentication.k8s.io/v1beta1"));
  auto svc = std::make_unique<KubeSvc>(Runtime::Options{.workers = 2});
  // Three callers, two queries and a log stream, need the same credentials at about the same time
  // and are expected to share one plugin run.
  auto namespaces = svc->get_namespaces("ctx");
  auto pods = svc->get_pods("ctx", {NamespaceData{"default", "default"}});
  PodData web;
  web.name = "web";
  web.namespace_ = "default";
  web.containers = {"app"};
  auto stream =
      std::make_unique<LogStreamData>(svc->get_log_stream("ctx", {web}, 60, false, {}, [] {}));

  const auto pids_file = dir_.path() / "plugin" / "pids";
  // The script writes "pids" after "runs", so once this file exists the first run has been
  // recorded.
  eventually([&] { return std::filesystem::exists(pids_file); });
  ASSERT_TRUE(std::filesystem::exists(pids_file));
  pid_t plugin_pid = 0, helper_pid = 0;
  std::ifstream(pids_file) >> plugin_pid >> helper_pid;
  ASSERT_GT(plugin_pid, 0);
  ASSERT_GT(helper_pid, 0);
  // Give the other two callers time to start a second instance, if they would.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(dir_.read("plugin/runs"), "run\n");
  EXPECT_FALSE(namespaces.ready());
  EXPECT_FALSE(pods.ready());

  // The tab goes, then the program exits: neither waits for the plugin.
  std::atomic<bool> done{false};
  // Teardown runs on its own thread so that a blocked exit shows up as a failed check and not as a
  // hung test.
  std::thread exiting([&] {
    stream.reset();
    svc.reset();
    done = true;
  });
  // The plugin never ends: any bound tells waiting from not waiting.
  EXPECT_TRUE(eventually([&] { return done.load(); }, 5s)) << "exit waited for the plugin";
  if (!done) {
    ::kill(plugin_pid, SIGKILL);  // lets the stuck exit finish
    ::kill(helper_pid, SIGKILL);
  }
  // Needed on every path: destroying a std::thread that is still joinable ends the program.
  exiting.join();

  // Ending a process takes effect with a delay, so both ids are polled first and then checked one
  // by one to show which of them survived.
  eventually([&] { return process_gone(plugin_pid) && process_gone(helper_pid); });
  EXPECT_TRUE(process_gone(plugin_pid));
  EXPECT_TRUE(process_gone(helper_pid)) << "the plugin's helper outlived it";
  // Without credentials from the plugin, the namespace query must not have been sent at all.
  EXPECT_EQ(server.requests_to("/api/v1/namespaces").size(), 0u);
}

}  // namespace
}  // namespace tarnwick
