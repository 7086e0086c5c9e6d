// What the reading thread spends on each line of a file once it is found: its
// time and content, and the UTF-8 check. The lines sit in one block of the
// size the reader copies a file in, as they do while a file is read. Then
// the reader on its own, finding the lines of a file.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_files.h"
#include "files/line_formats.h"
#include "files/line_reader.h"

namespace tarnwick {
namespace {

// kubectl lines as the open benchmarks write them, about 2 MiB of them.
struct Block {
  std::string text;
  std::vector<std::string_view> lines;
};

const Block& kubectl_block() {
  static const Block block = [] {
    Block b;
    const std::int64_t start_ms = 1'705'312'800'000;
    for (std::int64_t i = 0; b.text.size() < (2 << 20); ++i) {
      const std::int64_t ms = start_ms + i * 2, s = ms / 1000;
      b.text += fmt::format(
          "2024-01-15T{:02}:{:02}:{:02}.{:03}000000Z INFO  request handled path=/api/v1/items/{} "
          "status={} duration={}ms\n",
          s / 3600 % 24, s / 60 % 60, s % 60, ms % 1000, i, i % 97 == 0 ? 500 : 200, i % 977);
    }
    for (std::size_t p = 0; p < b.text.size();) {
      const std::size_t end = b.text.find('\n', p);
      b.lines.emplace_back(b.text.data() + p, end - p);
      p = end + 1;
    }
    return b;
  }();
  return block;
}

void BM_SplitKubectlLine(benchmark::State& state) {
  const Block& block = kubectl_block();
  FileFormat format;
  format.kind = LineFormat::Kubectl;
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (std::string_view line : block.lines) {
      const FileLine split = split_file_line(format, line);
      sum += split.time.value_or(0) + static_cast<std::int64_t>(split.content.size());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block.lines.size()));
}
BENCHMARK(BM_SplitKubectlLine);

void BM_ValidUtf8Line(benchmark::State& state) {
  const Block& block = kubectl_block();
  std::size_t valid = 0;
  for (auto _ : state) {
    for (std::string_view line : block.lines) valid += is_valid_utf8(line);
    benchmark::DoNotOptimize(valid);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block.lines.size()));
}
BENCHMARK(BM_ValidUtf8Line);

// The reader itself over a file in the page cache: the copies, the line ends
// and the UTF-8 check of each line.
void BM_ReadLines(benchmark::State& state) {
  const auto path = bench::kubectl_log_file(200'000);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto reader = LineReader::open(path);
    if (!reader) {
      state.SkipWithError(reader.error().message.c_str());
      return;
    }
    lines = 0;
    while ((*reader)->next(true)) ++lines;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
