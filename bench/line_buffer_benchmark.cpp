// One log line without a newline for a long time: the stream's line buffer must
// stay linear in the bytes received (every byte looked at once) and hold only
// the bound of one line, however many chunks the line comes in.
#include <benchmark/benchmark.h>

#include <string>

#include "kube/log_stream.h"

namespace tarnwick {
namespace {

void BM_OneHugeLineIn64KChunks(benchmark::State& state) {
  const std::size_t line_bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string chunk(64 * 1024, 'x');
  std::size_t held = 0;
  for (auto _ : state) {
    LineBuffer buffer;
    for (std::size_t sent = 0; sent < line_bytes; sent += chunk.size()) buffer.append(chunk);
    held = buffer.held_bytes();
    buffer.append("\n");
    benchmark::DoNotOptimize(buffer.front()->cut_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line_bytes));
  state.counters["held_bytes"] = static_cast<double>(held);
}
// Time per byte stays flat from 12.5 to 50 MB (quadratic would grow 4x per step).
BENCHMARK(BM_OneHugeLineIn64KChunks)->Arg(12)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_OrdinaryLinesIn64KChunks(benchmark::State& state) {
  std::string body;
  while (body.size() < 64 * 1024 * 16) {
    body += "2024-01-31T09:15:02.123456789Z GET /api/v1/items?page=3 200 12ms user=alice\n";
  }
  for (auto _ : state) {
    LineBuffer buffer;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
      buffer.append(std::string_view(body).substr(at, 64 * 1024));
      while (buffer.front()) {
        buffer.pop();
        ++lines;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_OrdinaryLinesIn64KChunks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
