// CPU cost of one frame of a log tab over a file (ImGui NewFrame to Render, no
// GPU), opened as the program opens it (format, default search, file status),
// at 1,000,000 and 10,000,000 lines: following the end, and scrolled to the
// middle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench_files.h"
#include "imgui.h"
#include "support/headless_shell.h"
#include "views/log_tab/file_tab.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

void BM_FileTabFrame(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const bool follow = state.range(1) != 0;
  const auto path = bench::kubectl_log_file(lines);
  testing::HeadlessShell shell;
  shell.app().before_frame();
  AppCtx& ctx = shell.app().ctx();
  auto view = open_file_tab({path}, ctx);
  auto frame = [&] {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      view->show(ctx);
      ImGui::End();
    });
  };
  while (!view->state.stream->file_status->first_read_stored())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  view->state.view.follow = follow;
  if (!follow)
    view->state.pending_event =
        TableEvent{TableEvent::Kind::ShowInLog, (*view->state.stream->log_data->read())[lines / 2]};
  for (int i = 0; i < 3; ++i) frame();  // settle the layout
  shell.clock().advance(std::chrono::seconds(3));
  frame();
  for (auto _ : state) frame();
  state.counters["rows"] = static_cast<double>(view->state.row_count());
  state.counters["last_row"] = static_cast<double>(view->state.view.last_visible_row);
}

BENCHMARK(BM_FileTabFrame)
    ->ArgNames({"lines", "follow"})
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 1})
    ->Args({1'000'000, 0})
    ->Args({10'000'000, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
