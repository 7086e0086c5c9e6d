// CPU cost of one frame of a log tab (ImGui NewFrame to Render, no GPU) over
// stores of different sizes, following the end, and while a million lines
// arrive on other threads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "imgui.h"
#include "logs/collector.h"
#include "logs/search_svc.h"
#include "platform/runtime.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

// Every tenth line matched by a live search, so the match dots are drawn too.
struct Fixture {
  std::shared_ptr<Search> errors;
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  std::vector<std::size_t> error_rows;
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
      if (i % 10 == 0) slot->error_rows.push_back(i);
      w->push_back(testing::make_line(1'700'000'000'000'000'000 + static_cast<std::int64_t>(i),
                                      i % 10 == 0 ? "request failed: error talking to upstream"
                                                  : "GET /api/v1/items 200 in 12ms",
                                      source));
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
  testing::activate(*svc->write(), *f.store->read(), f.errors, f.error_rows);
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

double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Frames of a following tab while a producer thread pushes 1,000,000 lines of
// 20 containers (running up to 30,000 lines apart) through the channel and the
// collector runs on the runtime as in the program. Reports the slowest frame
// and the 99th percentile after the first, in CPU time of the GUI thread and
// in wall time (which includes waiting for the store's lock).
void BM_LogViewFrame_WhileMillionLinesArrive(benchmark::State& state) {
  constexpr std::size_t kContainers = 20, kLines = 1'000'000, kApart = 30'000;
  std::vector<const LogSource*> from;
  for (std::size_t c = 0; c < kContainers; ++c)
    from.push_back(intern_log_source("shop-5d8f9-" + std::to_string(c), "app"));
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (std::size_t g = 0; g < kLines; ++g)
    order.emplace_back(g + (g % kContainers) * kApart / (kContainers - 1), g);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LineMsg> msgs;
  msgs.reserve(kLines);
  for (const auto& [key, g] : order) {
    const auto ms = static_cast<std::int64_t>(g) * 3;
    msgs.push_back(LineMsg{from[g % kContainers],
                           fmt::format("2024-03-01T{:02}:{:02}:{:02}.{:03}000000Z INFO request "
                                       "handled path=/api/v1/orders/{} status=200 error={}",
                                       ms / 3'600'000 % 24, ms / 60'000 % 60, ms / 1000 % 60,
                                       ms % 1000, g, g % 10 == 0)});
  }

  for (auto _ : state) {
    testing::HeadlessShell shell;
    shell.app().before_frame();
    AppCtx& ctx = shell.app().ctx();
    auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
    auto store = std::make_shared<LogStore>();
    auto errors =
        *make_search("error=true", "Errors", Rgba{255, 0, 0, 255}, U'\u23FA', random_uuid_v4());
    auto svc =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{errors});
    LogView view(1, ctx.subscribe_updates(), "shop (x)", testing::stream_over(store, svc),
                 shell.clock().now());
    auto frame = [&] {
      shell.ui().frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
        view.show(ctx);
        ImGui::End();
      });
    };
    frame();  // the first frame builds the layout

    Runtime runtime(Runtime::Options{.workers = 2});
    spawn_collector(runtime, std::make_shared<Collector>(channel, store, svc, [] {}));
    auto to_send = msgs;
    std::thread producer([&] {
      for (auto& m : to_send) {
        WorkerMsg msg{std::move(m)};
        while (channel->try_send(msg, kWorkerSendLimit) == WorkerChannel::TrySend::Full)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<double> cpu, wall;
    const double start = wall_ms();
    while (store->read()->size() < kLines && wall_ms() - start < 300'000) {
      const double c0 = thread_cpu_ms(), w0 = wall_ms();
      frame();
      cpu.push_back(thread_cpu_ms() - c0);
      wall.push_back(wall_ms() - w0);
      shell.clock().advance(std::chrono::milliseconds(16));
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const double took = wall_ms() - start;
    producer.join();
    svc->read()->stop();
    auto pct = [](std::vector<double> v, double q) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    state.counters["frames"] = static_cast<double>(cpu.size());
    state.counters["cpu_max_ms"] = pct(cpu, 1.0);
    state.counters["cpu_p99_ms"] = pct(cpu, 0.99);
    state.counters["wall_max_ms"] = pct(wall, 1.0);
    state.counters["wall_p99_ms"] = pct(wall, 0.99);
    state.counters["lines_stored"] = static_cast<double>(store->read()->size());
    state.counters["ingest_s"] = took / 1e3;
  }
}
BENCHMARK(BM_LogViewFrame_WhileMillionLinesArrive)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
