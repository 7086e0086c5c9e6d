// CPU cost of one frame of a log tab (ImGui NewFrame to Render, no GPU) over
// stores of different sizes, following the end.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "imgui.h"
#include "kube/search_svc.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_view.h"

namespace tarnwick {
namespace {

// Every tenth line matched by a live search, so the match dots are drawn too.
struct Fixture {
  std::shared_ptr<Search> errors;
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
};

Fixture& fixture(std::size_t lines) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[lines];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->errors =
        *make_search("error", "Errors", Rgba{255, 0, 0, 255}, U'\u23FA', random_uuid_v4());
    auto source = testing::test_source();
    auto w = slot->store->write();
    w->reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
      LogData::MatchList matches;
      if (i % 10 == 0) matches.push_back(slot->errors);
      w->push_back(testing::make_line(1'700'000'000'000'000'000 + static_cast<std::int64_t>(i),
                                      i % 10 == 0 ? "request failed: error talking to upstream"
                                                  : "GET /api/v1/items 200 in 12ms",
                                      source, std::move(matches)));
    }
  }
  return *slot;
}

void BM_LogViewFrame(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const bool follow = state.range(1) != 0;
  Fixture& f = fixture(lines);
  testing::HeadlessShell shell;
  shell.app().before_frame();
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  auto svc = std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
  AppCtx& ctx = shell.app().ctx();
  LogView view(1, ctx.subscribe_updates(), "web (x)", testing::stream_over(f.store, svc),
               shell.clock().now());
  view.state.follow = follow;
  // Not following: jump to the middle through a "show in log" click, then let
  // its highlight run out.
  if (!follow)
    view.state.pending_event =
        TableEvent{TableEvent::Kind::ShowInLog, (*f.store->read())[lines / 2]->id()};

  auto frame = [&] {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      view.show(ctx);
      ImGui::End();
    });
  };
  for (int i = 0; i < 3; ++i) frame();  // settle the layout
  shell.clock().advance(std::chrono::seconds(3));
  frame();
  for (auto _ : state) frame();
  state.counters["rows_drawn"] =
      static_cast<double>(view.state.last_visible_row - view.state.first_visible_row + 1);
  state.counters["last_row"] = static_cast<double>(view.state.last_visible_row);
}

BENCHMARK(BM_LogViewFrame)
    ->ArgNames({"lines", "follow"})
    ->Args({1'000, 1})
    ->Args({1'000'000, 1})
    ->Args({1'000, 0})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
