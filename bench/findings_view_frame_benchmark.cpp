// CPU cost of one frame of a log tab with a findings window open (ImGui
// NewFrame to Render, no GPU), over stores of different sizes where a search
// matches every fourth line (up to 10,000,000 lines); and the cost of one F3
// step over such a store.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "imgui.h"
#include "logs/search_svc.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

struct Fixture {
  std::shared_ptr<Search> search;
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  std::vector<std::size_t> matches;  // rows
};

Fixture& fixture(std::size_t lines) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[lines];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->search =
        *make_search("error", "Errors", Rgba{255, 0, 0, 255}, U'\u23FA', random_uuid_v4());
    auto source = testing::test_source();
    auto w = slot->store->write();
    w->reserve(lines);
    slot->matches.reserve(lines / 4);
    for (std::size_t i = 0; i < lines; ++i) {
      const bool hit = i % 4 == 0;
      w->push_back(testing::make_line(
          1'700'000'000'000'000'000 + static_cast<std::int64_t>(i),
          hit ? "request failed: error talking to upstream" : "GET /api/v1/items 200 in 12ms",
          source));
      if (hit) slot->matches.push_back(i);
    }
  }
  return *slot;
}

struct Tab {
  explicit Tab(Fixture& f) {
    shell.app().before_frame();
    auto svc_ptr =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
    testing::activate(*svc_ptr->write(), *f.store->read(), f.search, f.matches);
    AppCtx& ctx = shell.app().ctx();
    view = std::make_unique<LogView>(1, ctx.subscribe_updates(), "web (x)",
                                     testing::stream_over(f.store, svc_ptr), shell.clock().now());
    view->findings.click_chip(f.search->id);
    view->findings.window_for(*f.search).open = true;
  }
  void frame() {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      view->show(shell.app().ctx());
      ImGui::End();
    });
  }
  testing::HeadlessShell shell;
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::unique_ptr<LogView> view;
};

void BM_FindingsWindowFrame(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  Fixture& f = fixture(lines);
  Tab tab(f);
  for (int i = 0; i < 3; ++i) tab.frame();  // settle the layout
  for (auto _ : state) tab.frame();
  state.counters["matches"] = static_cast<double>(f.matches.size());
  state.counters["window_open"] = tab.view->findings.windows.begin()->second.open ? 1.0 : 0.0;
  // The same amount drawn at every size: rows of the main table, and vertices in all.
  const auto& main = tab.view->state;
  state.counters["main_rows"] =
      static_cast<double>(main.view.last_visible_row - main.view.first_visible_row + 1);
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}

// One F3 step from the middle of the store: the next match by store position.
void BM_FindingsNextMatch(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  Fixture& f = fixture(lines);
  Tab tab(f);
  tab.view->state.view.last_visible_line = lines / 2;
  for (auto _ : state) {
    tab.view->findings.f3_line.reset();
    auto locked = f.store->read();
    benchmark::DoNotOptimize(tab.view->findings.step_match(*locked, tab.view->state, true));
  }
}

BENCHMARK(BM_FindingsWindowFrame)
    ->ArgName("lines")
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindingsNextMatch)
    ->ArgName("lines")
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
