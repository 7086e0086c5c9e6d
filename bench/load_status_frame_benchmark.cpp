// CPU cost of a log tab's frame whose load status holds many troubled
// containers: 500 failed, each with a 1 MB Status message (bounded where it
// enters), with and without the pointer over the status (its tooltip drawn),
// against the same tab with every container live.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "imgui.h"
#include "logs/search_svc.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

void BM_LoadStatusFrame(benchmark::State& state) {
  const auto failed = static_cast<std::size_t>(state.range(0));
  const bool hover = state.range(1) != 0;
  constexpr std::size_t kContainers = 500;
  testing::HeadlessShell shell;
  shell.app().before_frame();
  AppCtx& ctx = shell.app().ctx();
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  auto svc = std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
  auto store = testing::make_store(1'000);
  auto status = std::make_shared<StreamLoadStatus>();
  const std::string message(1 << 20, 'm');
  for (std::size_t i = 0; i < kContainers; ++i) {
    const std::size_t slot = status->add("shop-5d8f9-" + std::to_string(i), "app");
    if (i < failed) {
      status->failed(slot, (failed > 1 ? message : std::string("forbidden")) + " (HTTP 400)");
    } else {
      status->line(slot, "2099-01-01T00:00:00.000000000Z live", 0);
    }
  }
  LogStreamData stream = testing::stream_over(store, svc);
  stream.load_status = status;
  LogView view(1, ctx.subscribe_updates(), "shop (x)", std::move(stream), shell.clock().now());
  auto frame = [&] {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      view.show(ctx);
      ImGui::End();
    });
  };
  for (int i = 0; i < 3; ++i) frame();
  // Find the status text in the toolbar, which wraps to more lines when
  // narrow: where the tooltip shows.
  bool tooltip = false;
  if (hover) {
    for (float y = 10; y < 130 && !tooltip; y += 12) {
      for (float x = 10; x < 1600 && !tooltip; x += 20) {
        shell.ui().move_mouse(ImVec2(x, y));
        frame();
        frame();
        const auto& shown = view.load_status_view.shown();
        tooltip = !shown.empty() && shown.back().find("shop-5d8f9-0/app") != std::string::npos;
      }
    }
  } else {
    shell.ui().move_mouse(ImVec2(800, 600));
  }
  for (auto _ : state) frame();
  state.counters["tooltip"] = tooltip ? 1 : 0;
  state.counters["summary_builds"] = static_cast<double>(view.load_status_view.builds());
}

BENCHMARK(BM_LoadStatusFrame)
    ->ArgNames({"failed", "hover"})
    ->Args({0, 0})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({1, 1})  // the floor: a tooltip of one short line
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
