// Saving a log tab to a file: 1,000,000 and 10,000,000 lines of 120 bytes with
// all three columns, from the click to the renamed, fsynced file. Beside it a GUI thread
// takes the store's read lock once a millisecond and a collector inserts a line
// once a millisecond, as in a live tab; the counters give the longest time the
// GUI thread waited for the lock and how long the click held it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/log_lines.h"
#include "views/log_tab/save_log_data_view.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kContentBytes = 120;

std::shared_ptr<LogStore> make_store(std::size_t count) {
  static const std::string content = [] {
    std::string text = "GET /api/v1/items?page=7 200 in 12ms request-id=4f1c2a ";
    while (text.size() < kContentBytes) text += 'x';
    text.resize(kContentBytes);
    return text;
  }();
  auto store = std::make_shared<LogStore>();
  auto source = testing::test_source("web-api-7d4b9c-xk2p", "app");
  auto lines = store->write();
  lines->reserve(count + 100'000);
  for (std::size_t i = 0; i < count; ++i)
    lines->push_back(testing::make_line(
        1'706'692'502'123'456'789 + static_cast<std::int64_t>(i) * 1'000'000, content, source));
  return store;
}

void BM_SaveAllColumns(benchmark::State& state) {
  auto store = make_store(static_cast<std::size_t>(state.range(0)));
  char tmpl[] = "/var/tmp/tw_save_bench_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path path = dir / "bench.log";

  double click_hold_us = 0;
  double click_hold_min_us = 1e12;
  double gui_max_wait_us = 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> max_wait_ns{0};
    std::thread gui([&] {
      while (running) {
        const auto before = Clock::now();
        { auto lines = store->read(); }
        const auto waited = (Clock::now() - before).count();
        std::int64_t seen = max_wait_ns.load();
        while (waited > seen && !max_wait_ns.compare_exchange_weak(seen, waited)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::thread collector([&, n = std::int64_t{0}]() mutable {
      auto source = testing::test_source("web-api-7d4b9c-xk2p", "app");
      while (running) {
        insert_log_data(*store, testing::make_line(2'000'000'000'000'000'000 + n++,
                                                   "a line from the collector", source));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });

    const auto start = Clock::now();
    LineSnapshot snapshot;
    {
      auto lines = store->read();  // the click, on the GUI thread
      snapshot = snapshot_lines(store, *lines);
    }
    const auto clicked = Clock::now();
    auto written = write_log_file(path, snapshot.lines, {true, true, true}, SaveFileOptions{});
    const auto end = Clock::now();

    running = false;
    gui.join();
    collector.join();
    if (!written) {
      state.SkipWithError(written.error().reason.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    const double hold = std::chrono::duration<double, std::micro>(clicked - start).count();
    click_hold_us = std::max(click_hold_us, hold);
    click_hold_min_us = std::min(click_hold_min_us, hold);
    gui_max_wait_us = std::max(gui_max_wait_us, max_wait_ns.load() / 1000.0);
    bytes = fs::file_size(path);
  }
  state.counters["click_lock_hold_max_us"] = click_hold_us;
  state.counters["click_lock_hold_min_us"] = click_hold_min_us;
  state.counters["gui_max_lock_wait_us"] = gui_max_wait_us;
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveAllColumns)
    ->ArgName("lines")
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The click alone: the copy of the store's list that runs on the GUI thread
// under the read lock the frame already holds.
void BM_ClickSnapshotMillionLines(benchmark::State& state) {
  static auto store = make_store(1'000'000);
  for (auto _ : state) {
    auto lines = store->read();
    LineSnapshot snapshot = snapshot_lines(store, *lines);
    benchmark::DoNotOptimize(snapshot.lines.refs().data());
  }
}
BENCHMARK(BM_ClickSnapshotMillionLines)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
