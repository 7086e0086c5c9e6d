// One frame of the window with the Context and Pods panes beside a log tab
// (ImGui NewFrame to Render, no GPU), the pointer moving over the pod list.
// Hostile sizes: 10,000 pods in 200 namespaces, 100 of them with 1 MB names,
// and a tab whose 500 containers failed with 1 MB reasons. Baseline of the
// same run: the same layout with 50 pods of short names (enough to fill the
// pane) and no failures beside the log tab's 1,000 lines. The two hostile
// parts are also measured alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "kube/log_stream.h"
#include "logs/search_svc.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/kube_queries.h"
#include "views/log_tab/log_view.h"
#include "views/namespace_list_view.h"
#include "views/pod_list_view.h"

namespace tarnwick {
namespace {

struct Sizes {
  std::size_t pods;
  std::size_t long_names;
  std::size_t failed;
};

std::string name(std::string_view prefix, std::size_t i, bool hostile) {
  std::string n = std::string(prefix) + "-" + std::to_string(i);
  if (hostile) n += std::string(1 << 20, 'x');
  return n;
}

void BM_SelectionAndTabFrame(benchmark::State& state) {
  static const Sizes kSizes[] = {{50, 0, 0}, {10'000, 100, 0}, {50, 0, 500}, {10'000, 100, 500}};
  static const char* kLabels[] = {"baseline: 50 pods, no failures", "10k pods, 100 with 1 MB names",
                                  "500 containers failed with 1 MB reasons", "both"};
  const Sizes sizes = kSizes[state.range(0)];
  state.SetLabel(kLabels[state.range(0)]);
  testing::HeadlessShell shell;
  shell.app().before_frame();
  AppCtx& ctx = shell.app().ctx();

  std::vector<NamespaceData> namespaces{
      NamespaceData{.display_name = "All", .name = "", .selected = false, .is_all = true}};
  for (std::size_t i = 0; i < 200; ++i) {
    const std::string n = name("team", i, false);
    namespaces.push_back(NamespaceData{.display_name = n, .name = n});
  }
  std::vector<PodData> pods;
  for (std::size_t i = 0; i < sizes.pods; ++i) {
    pods.push_back(PodData{.name = name("checkout-api", i, i < sizes.long_names),
                           .namespace_ = namespaces[1 + i % 200].name,
                           .containers = {"app"},
                           .phase = PodPhase::Running});
  }
  KubeQueries queries{
      .list_contexts =
          [] { return Result<std::vector<std::string>>(std::vector<std::string>{"c"}); },
      .get_namespaces =
          [&](AppCtx&, std::string) {
            auto [promise, sender] = make_promise<Result<std::vector<NamespaceData>>>();
            sender.send(namespaces);
            return std::move(promise);
          },
      .get_pods =
          [&](AppCtx&, std::string, std::vector<NamespaceData>) {
            auto [promise, sender] = make_promise<Result<std::vector<PodData>>>();
            sender.send(pods);
            return std::move(promise);
          },
  };
  NamespaceListView context_view(ctx.subscribe_updates(), queries);
  PodListView pod_view(ctx.subscribe_updates(), queries);
  ctx.selected_namespaces = std::vector<NamespaceData>{namespaces[0]};

  auto store = testing::make_store(1'000);
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  auto svc = std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
  LogStreamData stream = testing::stream_over(store, svc);
  stream.load_status = std::make_shared<StreamLoadStatus>();
  for (std::size_t i = 0; i < sizes.failed; ++i) {
    const std::size_t slot = stream.load_status->add(name("batch-job", i, false), "worker");
    stream.load_status->failed(slot, name("container \"worker\" is waiting to start", i, true));
  }
  for (std::size_t i = sizes.failed; i < 20; ++i)
    stream.load_status->add(name("web", i, false), "app");
  LogView tab(1, ctx.subscribe_updates(), "checkout-api (x)", std::move(stream),
              shell.clock().now());

  auto pane = [](const char* title, ImVec2 pos, ImVec2 size, const auto& body) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
  };
  int step = 0;
  auto frame = [&] {
    // Down the pod list and back, a row or so per frame.
    const float y = 60.0f + static_cast<float>(step++ % 60) * 12.0f;
    shell.ui().move_mouse(ImVec2(120.0f, 400.0f + y * 0.5f));
    shell.ui().frame([&] {
      pane("Context", ImVec2(0, 0), ImVec2(400, 400), [&] { context_view.show(ctx); });
      pane("Pods", ImVec2(0, 400), ImVec2(400, 400), [&] { pod_view.show(ctx); });
      pane("Tab", ImVec2(400, 0), ImVec2(1200, 800), [&] { tab.show(ctx); });
    });
  };
  for (int i = 0; i < 5; ++i) frame();  // the lists arrive, the layout settles
  for (auto _ : state) frame();
  state.counters["pods_listed"] =
      pod_view.pods_mut() ? static_cast<double>(pod_view.pods_mut()->size()) : 0.0;
}
BENCHMARK(BM_SelectionAndTabFrame)
    ->ArgName("case")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
