// The tab model's answers on a store of ten million lines:
//   BM_SelectAll: Ctrl+A over every line, its time and the heap it takes
//     (selection_bytes: the most bytes the selection added while selecting).
//   BM_SelectAllThenCopy: Ctrl+A then Ctrl+C, the copy refused once it passes
//     the clipboard's 512 MB as the tab refuses it.
//   BM_ShowInLog: the frame of a log tab that serves a "show in log" click
//     onto a line in the middle of the store (it scrolls there), against the
//     frame with nothing to serve (event=0).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "counting_allocator.h"
#include "imgui.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

constexpr std::size_t kLines = 10'000'000;

std::shared_ptr<LogStore> store_of(std::size_t count) {
  static std::shared_ptr<LogStore> store;
  if (!store) {
    store = std::make_shared<LogStore>();
    auto lines = store->write();
    lines->reserve(count);
    const LogSource* source = testing::test_source();
    for (std::size_t i = 0; i < count; ++i)
      lines->push_back(testing::make_line(
          1'700'000'000'000'000'000 + static_cast<std::int64_t>(i) * 1000,
          "GET /api/v1/items?page=7 200 in 12ms request-id=4f1c2a user-agent=kube-probe/1.29",
          source));
  }
  return store;
}

void BM_SelectAll(benchmark::State& state) {
  auto store = store_of(kLines);
  auto lines = store->read();
  long long most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto selection = std::make_unique<LineSelection>();
    const long long mark = bench::heap_mark();
    state.ResumeTiming();
    selection->select_all(*lines, nullptr);
    state.PauseTiming();
    most = std::max(most, bench::peak_since(mark));
    benchmark::DoNotOptimize(selection->size());
    selection.reset();
    state.ResumeTiming();
  }
  state.counters["selection_bytes"] = static_cast<double>(most);
  state.counters["lines"] = static_cast<double>(lines->size());
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);

void BM_SelectAllThenCopy(benchmark::State& state) {
  auto store = store_of(kLines);
  auto lines = store->read();
  bool refused = false;
  for (auto _ : state) {
    LineSelection selection;
    selection.select_all(*lines, nullptr);
    std::size_t count = 0;
    auto text = selection.copy_text_up_to(std::size_t{512} << 20, *lines, nullptr, {},
                                          TimeZoneChoice::Utc, count);
    refused = !text;
    benchmark::DoNotOptimize(text);
  }
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_SelectAllThenCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShowInLog(benchmark::State& state) {
  const bool event = state.range(0) != 0;
  auto store = store_of(kLines);
  testing::HeadlessShell shell;
  shell.app().before_frame();
  AppCtx& ctx = shell.app().ctx();
  LogView view(1, ctx.subscribe_updates(), "web (x)",
               testing::stream_over(store, std::make_shared<RwLock<SearchSvc>>(
                                               std::make_shared<WorkerChannel>(kChannelCapacity),
                                               std::vector<std::shared_ptr<Search>>{})),
               shell.clock().now());
  view.state.view.follow = false;
  auto frame = [&] {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      view.show(ctx);
      ImGui::End();
    });
  };
  for (int i = 0; i < 4; ++i) frame();
  // Two lines far apart, so that every click moves the view.
  const LogData* targets[2];
  {
    auto lines = store->read();
    targets[0] = (*lines)[kLines / 3];
    targets[1] = (*lines)[2 * kLines / 3];
  }
  std::size_t k = 0;
  for (auto _ : state) {
    if (event) view.state.pending_event = TableEvent{TableEvent::Kind::ShowInLog, targets[k++ % 2]};
    frame();
  }
  state.counters["first_row"] = static_cast<double>(view.state.view.first_visible_row);
}
BENCHMARK(BM_ShowInLog)->ArgName("event")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
