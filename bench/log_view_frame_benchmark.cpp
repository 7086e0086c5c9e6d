// CPU cost of one frame of a log tab (ImGui NewFrame to Render, no GPU) over
// stores of different sizes up to ten million lines, following the end or
// standing in the middle, filtered or not; the frame after a filter is
// switched; ingest with and without a filter; and frames while a million
// lines arrive on other threads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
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

// A log tab over `store` on the headless application, drawn over the whole
// display.
struct TabUnderTest {
  testing::HeadlessShell shell;
  AppCtx& ctx;
  LogView view;

  TabUnderTest(std::shared_ptr<LogStore> store, std::shared_ptr<RwLock<SearchSvc>> svc,
               const char* title)
      : ctx((shell.app().before_frame(), shell.app().ctx())),
        view(1, ctx.subscribe_updates(), title,
             testing::stream_over(std::move(store), std::move(svc)), shell.clock().now()) {}

  void frame() {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      view.show(ctx);
      ImGui::End();
    });
  }
};

// Show only the errors (every tenth line) with two lines of context.
void filter_errors(LogView& view, const Fixture& f) {
  view.state.rows.search_modes[f.errors->id] = SearchMode::ShowOnly;
  view.state.rows.filters.context_lines = 2;
}

void BM_LogViewFrame(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const bool follow = state.range(1) != 0;
  const bool filtered = state.range(2) != 0;
  Fixture& f = fixture(lines);
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  auto svc = std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
  testing::activate(*svc->write(), *f.store->read(), f.errors, f.error_rows);
  TabUnderTest tab(f.store, svc, "web (x)");
  LogView& view = tab.view;
  auto frame = [&] { tab.frame(); };
  view.state.view.follow = follow;
  if (filtered) filter_errors(view, f);
  // Not following: jump to the middle through a "show in log" click, then let
  // its highlight run out.
  if (!follow)
    view.state.pending_event =
        TableEvent{TableEvent::Kind::ShowInLog, (*f.store->read())[lines / 2]};

  // Settle the layout (and, filtered, let the rows be worked out).
  for (int i = 0; i < 8; ++i) frame();
  tab.shell.clock().advance(std::chrono::seconds(3));
  frame();
  for (auto _ : state) frame();
  state.counters["rows_drawn"] =
      static_cast<double>(view.state.view.last_visible_row - view.state.view.first_visible_row + 1);
  state.counters["last_row"] = static_cast<double>(view.state.view.last_visible_row);
  if (filtered) {
    state.counters["table_rows"] = static_cast<double>(view.state.view.table_rows);
    state.counters["index_bytes_per_line"] =
        static_cast<double>(view.state.rows.shown.memory_bytes()) / static_cast<double>(lines);
  }
}

BENCHMARK(BM_LogViewFrame)
    ->ArgNames({"lines", "follow", "filtered"})
    ->Args({1'000, 1, 0})
    ->Args({1'000'000, 1, 0})
    ->Args({10'000'000, 1, 0})
    ->Args({1'000, 0, 0})
    ->Args({1'000'000, 0, 0})
    ->Args({10'000'000, 0, 0})
    ->Args({1'000'000, 1, 1})
    ->Args({1'000'000, 0, 1})
    ->Unit(benchmark::kMicrosecond);

// The frame after a filter is switched on (on=1) or off (on=0) over a store:
// on, the shown rows are worked out from the first line; at most
// LogView::kFilterLinesPerFrame lines a frame, so a larger store takes more
// frames (frames_to_filter) and the toolbar shows the progress meanwhile.
void BM_LogViewFrame_FilterSwitched(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const bool on = state.range(1) != 0;
  Fixture& f = fixture(lines);
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  auto svc = std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
  testing::activate(*svc->write(), *f.store->read(), f.errors, f.error_rows);
  TabUnderTest tab(f.store, svc, "web (x)");
  LogView& view = tab.view;
  auto frame = [&] { tab.frame(); };
  auto set = [&](bool filtered) {
    if (filtered)
      filter_errors(view, f);
    else
      FiltersView::clear(view.state);
  };
  for (int i = 0; i < 3; ++i) frame();
  std::size_t frames_to_filter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set(!on);
    while (view.state.rows.filtering && !view.state.rows.shown.complete()) frame();
    frame();
    set(on);
    state.ResumeTiming();
    frame();
    state.PauseTiming();
    std::size_t frames = 1;
    while (view.state.rows.filtering && !view.state.rows.shown.complete()) {
      frame();
      ++frames;
    }
    frames_to_filter = frames;
    state.ResumeTiming();
  }
  state.counters["frames_to_filter"] = static_cast<double>(frames_to_filter);
  state.counters["shown_lines"] =
      static_cast<double>(view.state.rows.filtering ? view.state.rows.shown.shown_lines() : lines);
}
BENCHMARK(BM_LogViewFrame_FilterSwitched)
    ->ArgNames({"lines", "on"})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 0})
    ->Args({10'000'000, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

double thread_cpu_ms();

// 1,000,000 lines of 20 containers running up to 30,000 lines apart (so most
// batches merge lines in behind the newest ones) through the collector, with
// what a frame does for the tab's rows: filtered, bring the shown rows up to
// date. filter=0: none; 1: errors only
// with three lines of context; 2: warnings and up with five of the containers
// switched off. frames=0: a frame after every batch of 5,000 (the worst case:
// each frame judges again the lines behind the lagging containers); 1: a frame
// after every 50 ms of work, as often as a draining collector asks for one.
void BM_Ingest_Interleaved20Containers(benchmark::State& state) {
  constexpr std::size_t kContainers = 20, kApart = 30'000, kBatch = 5'000;
  // Fewer lines for a run under callgrind: TW_BENCH_LINES_PER_CONTAINER.
  const char* per_container_env = std::getenv("TW_BENCH_LINES_PER_CONTAINER");
  const std::size_t kPerContainer =
      per_container_env ? std::strtoul(per_container_env, nullptr, 10) : 50'000;
  const int filter_kind = static_cast<int>(state.range(0));
  const bool paced = state.range(1) != 0;
  std::vector<const LogSource*> from;
  for (std::size_t c = 0; c < kContainers; ++c)
    from.push_back(intern_log_source("shop-5d8f9-" + std::to_string(c), "app"));
  static const char* kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "INFO", "ERROR"};
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (std::size_t g = 0; g < kContainers * kPerContainer; ++g)
    order.emplace_back(g + (g % kContainers) * kApart / (kContainers - 1), g);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LineMsg> arrivals;
  arrivals.reserve(order.size());
  for (const auto& [key, g] : order) {
    const auto ms = static_cast<std::int64_t>(g) * 3;
    arrivals.push_back(LineMsg{
        from[g % kContainers],
        fmt::format("2024-03-01T{:02}:{:02}:{:02}.{:03}000000Z {} request handled "
                    "path=/api/v1/orders/{} status={} upstream call {}",
                    ms / 3'600'000 % 24, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000,
                    kLevels[g * 7919 % 7], g, g % 13 ? 200 : 503, g % 9 ? "ok" : "failed")});
  }

  std::size_t shown_lines = 0, index_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
    auto store = std::make_shared<LogStore>();
    auto errors = *make_search(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)", "Errors",
                               Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
    auto svc =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{errors});
    auto collector = std::make_unique<Collector>(channel, store, svc, [] {});
    LogTabState tab(1, std::nullopt, {});
    if (filter_kind == 1) {
      tab.rows.search_modes[errors->id] = SearchMode::ShowOnly;
      tab.rows.filters.context_lines = 3;
    } else if (filter_kind == 2) {
      tab.rows.filters.min_level = LineLevel::Warn;
      tab.rows.filters.hidden_sources.assign(from.begin(), from.begin() + 5);
    }
    RowFilter filter;
    {
      auto locked = svc->read();
      filter = FiltersView::compile(tab, *locked);
    }
    auto msgs = arrivals;
    auto frame_work = [&] {
      if (!filter.active()) return;
      auto lines = store->read();
      tab.rows.shown.update(*lines, filter);
    };
    state.ResumeTiming();
    double last_frame = thread_cpu_ms();
    for (std::size_t at = 0; at < msgs.size();) {
      const std::size_t end = std::min(msgs.size(), at + kBatch);
      for (; at < end; ++at) {
        WorkerMsg msg{std::move(msgs[at])};
        if (channel->try_send(msg) != WorkerChannel::TrySend::Sent) std::abort();
      }
      collector->tick();
      if (!paced || thread_cpu_ms() - last_frame >= 50.0) {
        frame_work();
        last_frame = thread_cpu_ms();
      }
    }
    frame_work();
    state.PauseTiming();
    shown_lines = filter.active() ? tab.rows.shown.shown_lines() : store->read()->size();
    index_bytes = tab.rows.shown.memory_bytes();
    collector.reset();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * arrivals.size()));
  state.counters["shown_lines"] = static_cast<double>(shown_lines);
  state.counters["index_bytes_per_line"] =
      static_cast<double>(index_bytes) / static_cast<double>(arrivals.size());
}
BENCHMARK(BM_Ingest_Interleaved20Containers)
    ->ArgNames({"filter", "frames"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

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

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Frames of a following tab, one every 16 ms, while `feed` sends lines
// through the channel from a thread of its own and the collector runs on a
// runtime as in the program, until `all_in(lines stored)` holds once `feed`
// has returned (or `limit_ms` has passed). Counters: the 99th percentile and
// the slowest frame after the first, in CPU time of the GUI thread and in wall
// time; the wait for the store's read lock just before each frame; the lines
// stored and the seconds until then.
void frames_while_fed(benchmark::State& state, const char* title,
                      const std::function<void(WorkerChannel&)>& feed,
                      const std::function<bool(std::size_t)>& all_in, double limit_ms) {
  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  auto store = std::make_shared<LogStore>();
  auto errors =
      *make_search("error=true", "Errors", Rgba{255, 0, 0, 255}, U'\u23FA', random_uuid_v4());
  auto svc =
      std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{errors});
  TabUnderTest tab(store, svc, title);
  tab.frame();  // the first frame builds the layout

  Runtime runtime(Runtime::Options{.workers = 2});
  spawn_collector(runtime, std::make_shared<Collector>(channel, store, svc, [] {}));
  std::atomic<bool> fed{false};
  const double start = wall_ms();
  std::thread producer([&] {
    feed(*channel);
    fed = true;
  });
  std::vector<double> cpu, wall, lock_wait;
  while (!(fed && all_in(store->read()->size())) && wall_ms() - start < limit_ms) {
    const double l0 = wall_ms();
    { auto probe = store->read(); }
    lock_wait.push_back(wall_ms() - l0);
    const double c0 = thread_cpu_ms(), w0 = wall_ms();
    tab.frame();
    cpu.push_back(thread_cpu_ms() - c0);
    wall.push_back(wall_ms() - w0);
    tab.shell.clock().advance(std::chrono::milliseconds(16));
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  const double took = wall_ms() - start;
  producer.join();
  svc->read()->stop();
  state.counters["frames"] = static_cast<double>(cpu.size());
  state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
  state.counters["cpu_max_ms"] = percentile(cpu, 1.0);
  state.counters["wall_p99_ms"] = percentile(wall, 0.99);
  state.counters["wall_max_ms"] = percentile(wall, 1.0);
  state.counters["lock_wait_p99_ms"] = percentile(lock_wait, 0.99);
  state.counters["lock_wait_max_ms"] = percentile(lock_wait, 1.0);
  state.counters["lines_stored"] = static_cast<double>(store->read()->size());
  state.counters["stored_s"] = took / 1e3;
}

// Sends `msg`, waiting while the channel is full as workers do.
void send_waiting(WorkerChannel& channel, WorkerMsg msg) {
  while (channel.try_send(msg, kWorkerSendLimit) == WorkerChannel::TrySend::Full)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// 1,000,000 lines of 20 containers (running up to 30,000 lines apart).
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
    auto to_send = msgs;
    frames_while_fed(
        state, "shop (x)",
        [&](WorkerChannel& channel) {
          for (auto& m : to_send) send_waiting(channel, WorkerMsg{std::move(m)});
        },
        [](std::size_t stored) { return stored >= kLines; }, 300'000);
  }
}
BENCHMARK(BM_LogViewFrame_WhileMillionLinesArrive)->Iterations(1)->Unit(benchmark::kSecond);

// 200 containers each write a line every millisecond (200,000 lines a second)
// for TW_BENCH_FLOOD_SECONDS (10 by default): each container's lines of the
// elapsed milliseconds are sent one container after the other, as reads of
// their streams would bring them.
void BM_LogViewFrame_Flood200Containers(benchmark::State& state) {
  constexpr std::size_t kContainers = 200;
  const char* seconds_env = std::getenv("TW_BENCH_FLOOD_SECONDS");
  const double seconds = seconds_env ? std::strtod(seconds_env, nullptr) : 10.0;
  std::vector<const LogSource*> from;
  for (std::size_t c = 0; c < kContainers; ++c)
    from.push_back(intern_log_source("flood-7c9d4-" + std::to_string(c % 40),
                                     "app-" + std::to_string(c / 40)));

  for (auto _ : state) {
    std::atomic<std::size_t> sent{0};
    auto feed = [&](WorkerChannel& channel) {
      const double start = wall_ms();
      std::int64_t next_ms = 0;  // the next millisecond every container writes
      const auto total_ms = static_cast<std::int64_t>(seconds * 1000.0);
      while (next_ms < total_ms) {
        const auto now_ms = std::min(total_ms, static_cast<std::int64_t>(wall_ms() - start) + 1);
        if (now_ms <= next_ms) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          continue;
        }
        for (std::size_t c = 0; c < kContainers; ++c) {
          for (std::int64_t ms = next_ms; ms < now_ms; ++ms) {
            const std::int64_t at = 1'700'000'000'000 + ms;
            send_waiting(channel,
                         WorkerMsg{LineMsg{
                             from[c], fmt::format("2023-11-14T22:{:02}:{:02}.{:03}000000Z INFO GET "
                                                  "/api/v1/items/{} status=200 error={}",
                                                  at / 60'000 % 60, at / 1000 % 60, at % 1000, ms,
                                                  ms % 97 == 0)}});
          }
        }
        sent += kContainers * static_cast<std::size_t>(now_ms - next_ms);
        next_ms = now_ms;
      }
    };
    frames_while_fed(
        state, "flood (x)", feed, [&](std::size_t stored) { return stored >= sent; }, 600'000);
  }
}
BENCHMARK(BM_LogViewFrame_Flood200Containers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
