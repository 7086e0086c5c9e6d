// Cost of diagnostic log calls on the calling thread.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "platform/diagnostic_log.h"

namespace tarnwick {
namespace {

class NullSink : public LogSink {
 public:
  void write(std::string_view bytes, std::chrono::system_clock::time_point) override {
    benchmark::DoNotOptimize(bytes.data());
  }
};

// Holds the writer inside its first write until destroyed, so the queue stays full.
class StuckSink : public LogSink {
 public:
  explicit StuckSink(std::shared_ptr<std::mutex> mu) : mu_(std::move(mu)) {}
  void write(std::string_view, std::chrono::system_clock::time_point) override {
    std::lock_guard lock(*mu_);
  }

 private:
  std::shared_ptr<std::mutex> mu_;
};

std::optional<LogGuard> g_installed;
std::uint64_t g_dropped_before = 0;

// The baseline: formatting the message, which every enabled call pays anyway.
void BM_FormatMessageOnly(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::string s = fmt::format("Received {} lines from pod {}", ++i, "web-7d9f");
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_FormatMessageOnly);

// The line layout alone (clock read, timestamp, level, thread, target, message).
void BM_FormatLineOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::string line;
    format_log_line(line, std::chrono::system_clock::now(), LogLevel::Info, 1, "tarnwick::kube_svc",
                    "Received 12345 lines from pod web-7d9f");
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_FormatLineOnly);

// LOG_INFO that passes the filter: format the line, queue it; the writer drains
// into a sink that discards. Dropped lines are reported so a full queue shows.
void BM_LogCallWriterRunning(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    LOG_INFO("tarnwick::kube_svc", "Received {} lines from pod {}", ++i, "web-7d9f");
  }
  if (state.thread_index() == 0) {
    g_installed->flush();
    state.counters["dropped"] = double(g_installed->dropped() - g_dropped_before);
    g_dropped_before = g_installed->dropped();
  }
}
BENCHMARK(BM_LogCallWriterRunning)->Threads(1)->Threads(2)->UseRealTime();

// LOG_DEBUG under an INFO filter: the level check alone.
void BM_FilteredOutByLevel(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    LOG_DEBUG("tarnwick::kube_svc", "Received {} lines from pod {}", ++i, "web-7d9f");
  }
}
BENCHMARK(BM_FilteredOutByLevel)->Threads(1)->Threads(2)->UseRealTime();

// LOG_INFO on a target a more specific directive turns down: the target lookup.
void BM_FilteredOutByTarget(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    LOG_INFO("tarnwick::components::log_data_table", "Received {} lines from pod {}", ++i,
             "web-7d9f");
  }
}
BENCHMARK(BM_FilteredOutByTarget);

// A full queue: each call formats and then drops its line.
void BM_FullQueueDrop(benchmark::State& state) {
  auto mu = std::make_shared<std::mutex>();
  std::unique_lock stuck(*mu);
  auto guard = start_log_writer(std::make_unique<StuckSink>(mu),
                                {.filter = "info", .queue_capacity = 1000, .install = false});
  for (int i = 0; i < 1001; ++i) guard->write(LogLevel::Info, "t", "fill");
  std::string message = "Received 12345 lines from pod web-7d9f";
  for (auto _ : state) {
    guard->write(LogLevel::Info, "tarnwick::kube_svc", message);
  }
  state.counters["dropped"] = double(guard->dropped());
  stuck.unlock();
}
BENCHMARK(BM_FullQueueDrop);

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  name_current_thread("main");
  auto guard =
      start_log_writer(std::make_unique<NullSink>(), {.filter = "info,tarnwick::components=warn"});
  if (!guard) return 1;
  g_installed.emplace(std::move(*guard));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_installed.reset();
  return 0;
}
