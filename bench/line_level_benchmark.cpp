// What recognising a line's level costs at arrival, on the mix of lines the
// demo cluster writes; compare with the collector's cost per line
// (log_pipeline_benchmark).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "logs/line_level.h"
#include "support/kube_scenario.h"

namespace tarnwick {
namespace {

std::vector<std::string> mixed_lines() {
  using testing::LineKind;
  std::vector<std::string> lines;
  for (LineKind kind : {LineKind::Plain, LineKind::Json, LineKind::Nginx, LineKind::App,
                        LineKind::Klog, LineKind::Colored, LineKind::StackTrace}) {
    for (std::uint64_t n = 0; n < 200; ++n)
      for (auto& line : testing::generate_entry(kind, n, "checkout")) lines.push_back(line);
  }
  return lines;
}

void BM_DetectLineLevel(benchmark::State& state) {
  const auto lines = mixed_lines();
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& line : lines) found += detect_line_level(line) != LineLevel::None;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.counters["with_level"] =
      static_cast<double>(found) / static_cast<double>(state.iterations() * lines.size());
}
BENCHMARK(BM_DetectLineLevel);

// The lines of the collector's own benchmark: a level word first, then
// key=value fields.
void BM_DetectLineLevel_KeyValueLines(benchmark::State& state) {
  std::vector<std::string> lines;
  const char* levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "INFO", "ERROR"};
  for (int i = 0; i < 1400; ++i)
    lines.push_back(std::string(levels[i % 7]) + " request handled path=/api/v1/orders/" +
                    std::to_string(i * 37) + " status=200 duration_ms=" + std::to_string(i % 250) +
                    " user=svc-account");
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& line : lines) found += detect_line_level(line) != LineLevel::None;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_DetectLineLevel_KeyValueLines);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
