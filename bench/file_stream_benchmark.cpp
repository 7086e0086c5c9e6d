// Opening a log file until every line is in the store: the reader, the format,
// the collector and the merge, without a window. Plain and gzip files of
// kubectl lines, with no search and with the default "Errors" search, and two
// files whose lines interleave in time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bench_files.h"
#include "config/config.h"
#include "files/file_stream.h"
#include "platform/runtime.h"

namespace tarnwick {
namespace {

std::filesystem::path log_file(std::size_t lines, bool gzip, int offset_ms = 0) {
  return bench::kubectl_log_file(lines, gzip, offset_ms);
}

std::vector<std::shared_ptr<Search>> searches(bool with_default) {
  std::vector<std::shared_ptr<Search>> out;
  if (!with_default) return out;
  for (const SavedSearch& s : default_config().saved_searches)
    if (s.default_search)
      out.push_back(std::make_shared<Search>(s.query, random_uuid_v4(),
                                             SearchStyle{s.name, s.color, s.icon}));
  return out;
}

// CPU time of the whole process (all threads), in seconds.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void open_until_stored(benchmark::State& state, std::vector<std::filesystem::path> paths,
                       bool with_default) {
  Runtime runtime;
  std::size_t lines = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_before = process_cpu_seconds();
    FileStreamRequest request;
    request.paths = paths;
    request.searches = searches(with_default);
    auto stream = start_file_stream(runtime, std::move(request));
    while (!stream.status->first_read_stored())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    lines = stream.log_data->read()->size();
    cpu += process_cpu_seconds() - cpu_before;
    state.PauseTiming();
    { auto drop = std::move(stream); }
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(lines);
  // Load from other programs stretches the wall time, not this.
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OpenPlainFile(benchmark::State& state) {
  open_until_stored(state, {log_file(static_cast<std::size_t>(state.range(0)), false)},
                    state.range(1) != 0);
}
BENCHMARK(BM_OpenPlainFile)
    ->ArgNames({"lines", "default_search"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_OpenGzipFile(benchmark::State& state) {
  open_until_stored(state, {log_file(static_cast<std::size_t>(state.range(0)), true)}, false);
}
BENCHMARK(BM_OpenGzipFile)
    ->ArgNames({"lines"})
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Two files whose lines alternate in time: the merge takes each line from the
// file whose next line is earliest.
void BM_OpenTwoInterleavedFiles(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0)) / 2;
  open_until_stored(state, {log_file(lines, false, 0), log_file(lines, false, 1)}, false);
}
BENCHMARK(BM_OpenTwoInterleavedFiles)
    ->ArgNames({"lines"})
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
