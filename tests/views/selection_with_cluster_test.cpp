// The cluster selector, the namespace list and the pod list against the test
// API server, through the real KubeSvc and kubeconfig reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "config/config.h"
#include "kube/kube_svc.h"
#include "kube/kube_test_env.h"
#include "logged_text.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/toasts.h"
#include "support/eventually.h"
#include "support/headless_ui.h"
#include "support/test_api_server.h"
#include "views/namespace_list_view.h"
#include "views/pod_list_view.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApiServer;

// Gives the pod one container, "app", the name that the load test expects back in its request.
// Other fields keep their defaults.
PodSpec cluster_pod(std::string ns, std::string name) {
  PodSpec p;
  p.namespace_ = std::move(ns);
  p.name = std::move(name);
  p.containers = {{.name = "app"}};
  return p;
}

// Draws the namespace and pod panes side by side on one AppCtx. Each pane has its own
// subscription, and the observer holds a third, so a test can read what the panes publish without
// taking messages from them. Tests act by calling the panes directly between frames.
class SelectionWithClusterTest : public ::testing::Test {
 protected:
  SelectionWithClusterTest()
      : ctx(std::make_unique<KubeSvc>(Runtime::Options{.workers = 2}),
            std::make_shared<AppConfig>()),
        observer(ctx.subscribe_updates()) {}

  // Contexts "test" (the server's) and "second" (same cluster), in that order.
  void use(const TestApiServer& server) {
    // The server's own context is already in this list, so appending "second" keeps "test" first,
    // which is the one picked when nothing is remembered.
    testing::Kubeconfig config = server.kubeconfig();
    testing::KubeconfigContext second;
    second.name = "second";
    config.contexts.push_back(second);
    // A failed ASSERT in a helper returns from the helper only; the calling test runs on.
    ASSERT_TRUE(testing::write_kubeconfig(config_path.string(), config));
  }

  // The windows cover x from 0 to 400 and from 400 to 1200, so they do not overlap. Both texts are
  // replaced on each frame and describe the latest one only.
  void frame() {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 700));
      ImGui::Begin("Context");
      namespace_text = testing::logged_text([&] { namespaces.show(ctx); });
      ImGui::End();
      ImGui::SetNextWindowPos(ImVec2(400, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 700));
      ImGui::Begin("Pods");
      pod_text = testing::logged_text([&] { pods.show(ctx); });
      ImGui::End();
    });
  }

  // Draws frames until `done` holds; the answers come from other threads.
  bool frames_until(const std::function<bool()>& done) {
    // Each try draws first and checks afterwards, so `done` sees the panes as that frame left
    // them.
    return testing::eventually([&] {
      frame();
      return done();
    });
  }

  // Empties the observer's queue: a second call returns only what was published since the first.
  std::vector<AppMsg> published() {
    std::vector<AppMsg> out;
    while (auto m = observer.poll()) out.push_back(*m);
    return out;
  }

  // Members are built in this order and destroyed in reverse. The directory and KUBECONFIG are
  // therefore in place before ctx creates its KubeSvc, and they outlast it; the panes come after
  // ctx because they subscribe to it.
  TempDir dir;
  std::filesystem::path config_path = dir.path() / "config";
  ScopedEnv kubeconfig_env{"KUBECONFIG", config_path.string()};
  ScopedEnv no_proxy{"HTTPS_PROXY", std::nullopt};
  testing::HeadlessUi ui;
  AppCtx ctx;
  Subscription observer;
  NamespaceListView namespaces{ctx.subscribe_updates()};
  PodListView pods{ctx.subscribe_updates()};
  std::string namespace_text;  // what each pane showed in the last frame
  std::string pod_text;
};

// Parameter: the previous-logs button instead of "Load logs".
class SelectionWithClusterLoadTest : public SelectionWithClusterTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(SelectionWithClusterLoadTest, FromTheFirstContextToLoadPods) {
  // The kube-system pod sits between the two default ones, so the later check shows both that it
  // is left out and that the order is kept.
  TestApiServer server(Scenario{{"default", "kube-system"},
                                {cluster_pod("default", "api-1"), cluster_pod("kube-system", "dns"),
                                 cluster_pod("default", "api-2")}});
  use(server);

  frame();
  EXPECT_EQ(ctx.kube_ctx, "test");
  EXPECT_EQ(published(), std::vector<AppMsg>{msg::ContextChanged{"test"}});
  ASSERT_TRUE(frames_until([&] { return namespaces.rows() != nullptr; }));
  EXPECT_EQ(server.requests_to("/api/v1/namespaces").size(), 1u);
  std::vector<std::string> rows;
  for (const auto& row : *namespaces.rows()) rows.push_back(row.display_name);
  EXPECT_EQ(rows, (std::vector<std::string>{"All", "default", "kube-system"}));

  // Row 0 is "All", so index 1 is "default".
  namespaces.toggle_namespace(ctx, 1);
  ASSERT_TRUE(frames_until([&] { return pods.pods_mut() != nullptr; }));
  std::vector<std::string> names;
  for (const auto& p : *pods.pods_mut()) names.push_back(p.namespace_ + "/" + p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default/api-1", "default/api-2"}));

  const bool previous = GetParam();
  pods.set_select_all(true);
  frame();
  ASSERT_TRUE(pods.selected_pods());
  // Discards what the earlier steps published, so the single message counted below comes from
  // on_load_logs.
  published();
  pods.on_load_logs(ctx, previous);
  const std::vector<AppMsg> messages = published();
  ASSERT_EQ(messages.size(), 1u);
  const auto& data = std::get<msg::LoadPods>(messages[0]).data;
  EXPECT_EQ(data.context, "test");
  // 1800 seconds is 30 minutes, the range used when the test sets none.
  EXPECT_EQ(data.since_seconds, 1800);
  EXPECT_EQ(data.previous, previous);
  ASSERT_EQ(data.pods.size(), 2u);
  EXPECT_EQ(data.pods[1].name, "api-2");
  EXPECT_EQ(data.pods[1].containers, std::vector<std::string>{"app"});
  // Loading also clears the selection.
  EXPECT_FALSE(pods.selected_pods());
}

// The suffix makes names such as FromTheFirstContextToLoadPods/PreviousLogs. GoogleTest needs each
// suffix to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Buttons, SelectionWithClusterLoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PreviousLogs" : "LoadLogs";
                         });

TEST_F(SelectionWithClusterTest, UnreadableKubeconfigToastsOncePerTabInstance) {
  // The open bracket is never closed, so the YAML does not parse. The temporary stream closes at
  // the end of this statement, which puts the text on disk before the first frame.
  std::ofstream(config_path) << "contexts: [\n";
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(ctx.toasts->items().size(), 1u);
  EXPECT_TRUE(ctx.toasts->items()[0].text.starts_with("Error: ")) << ctx.toasts->items()[0].text;
  EXPECT_EQ(ctx.toasts->items()[0].options.duration, 10s);
  EXPECT_FALSE(ctx.kube_ctx);

  namespaces.on_close(ctx);
  // A new instance has not reported the error yet, so it adds a second toast to the one still in
  // the list.
  namespaces = NamespaceListView(ctx.subscribe_updates());
  frame();
  EXPECT_EQ(ctx.toasts->items().size(), 2u);
}

TEST_F(SelectionWithClusterTest, FailedNamespaceQueryToastsOnceAndRefreshRetries) {
  TestApiServer server(Scenario{{"default"}, {}});
  // Set before the first frame, so the very first query is refused.
  server.update_faults([](testing::Faults& f) { f.forbid_namespace_list = true; });
  use(server);
  ScopedLogCapture log;

  frame();
  ASSERT_TRUE(frames_until([&] { return namespaces.query_error() != nullptr; }));
  // Further frames must neither repeat the toast nor the log line, both counted below.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(namespaces.rows(), nullptr);
  // The server's Status message, in the pane.
  EXPECT_NE(namespace_text.find("Failed to load namespaces"), std::string::npos) << namespace_text;
  EXPECT_NE(namespace_text.find("namespaces is forbidden"), std::string::npos) << namespace_text;
  ASSERT_EQ(ctx.toasts->items().size(), 1u);
  EXPECT_EQ(ctx.toasts->items()[0].text, "Failed to load namespaces");
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::namespace_list_view",
                      "Failed to load namespaces: namespaces is forbidden"),
            1u);

  // Lifting the fault is not enough by itself: the pane asks again when refresh is called.
  server.update_faults([](testing::Faults& f) { f.forbid_namespace_list = false; });
  namespaces.refresh(ctx);
  ASSERT_TRUE(frames_until([&] { return namespaces.rows() && !namespaces.rows()->empty(); }));
  // One refused request and one retry make 2, so the frames drawn in between sent none.
  EXPECT_EQ(server.requests_to("/api/v1/namespaces").size(), 2u);
  EXPECT_EQ(ctx.toasts->items().size(), 1u);
}

TEST_F(SelectionWithClusterTest, RememberedContextMissingFromTheFileFailsInTheQuery) {
  TestApiServer server(Scenario{{"default"}, {}});
  use(server);
  // The file offers only "test" and "second". The remembered name is still taken and announced,
  // and the error appears once the query runs.
  ctx.config->context = "gone";
  frame();
  EXPECT_EQ(ctx.kube_ctx, "gone");
  EXPECT_EQ(published(), std::vector<AppMsg>{msg::ContextChanged{"gone"}});
  ASSERT_TRUE(frames_until([&] { return !ctx.toasts->items().empty(); }));
  EXPECT_EQ(ctx.toasts->items()[0].text, "Failed to load namespaces");
  // The query failed before any namespace request reached the server.
  EXPECT_TRUE(server.requests_to("/api/v1/namespaces").empty());
}

TEST_F(SelectionWithClusterTest, FailedPodQueryIsLoggedOnceAndShownInThePane) {
  TestApiServer server(Scenario{{"default"}, {cluster_pod("default", "api-1")}});
  // Only pod listing in "default" is refused; the namespace list still loads, which the toggle
  // below needs.
  server.update_faults([](testing::Faults& f) { f.forbid_pod_list_namespaces = {"default"}; });
  use(server);
  ASSERT_TRUE(frames_until([&] { return namespaces.rows() != nullptr; }));
  ScopedLogCapture log;
  namespaces.toggle_namespace(ctx, 1);
  ASSERT_TRUE(frames_until([&] { return pods.query_error() != nullptr; }));
  for (int i = 0; i < 3; ++i) frame();
  // The expected text stops after the colon; the server's reason is looked for in the pane
  // instead.
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::pod_list_view", "Failed to load pods: "), 1u);
  EXPECT_NE(pod_text.find("Failed to load pods"), std::string::npos) << pod_text;
  EXPECT_NE(pod_text.find("forbidden"), std::string::npos) << pod_text;
  EXPECT_EQ(pods.pods_mut(), nullptr);
  EXPECT_TRUE(ctx.toasts->items().empty()) << "pod failures are only logged";
}

}  // namespace
}  // namespace tarnwick
