// Mining patterns: a million lines of twenty containers interleaved (service
// lines, lines of the demo's generators, lines in the style of Loghub's
// systems), mined on one core by one miner as a tab's collector would; the
// tokenizer alone on the same lines; and the worst case, lines of which none
// is like another (every one a new pattern until the most, then "other").
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "patterns/pattern_miner.h"
#include "support/demo_scenario.h"
#include "support/kube_scenario.h"
#include "support/labelled_corpora.h"

namespace tarnwick {
namespace {

constexpr std::size_t kLines = 1'000'000;
constexpr std::size_t kContainers = 20;

const std::vector<std::string>& mixed_lines() {
  static const std::vector<std::string> lines = [] {
    const std::size_t each = kLines / kContainers;
    std::vector<std::vector<std::string>> containers;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
      std::vector<std::string> texts;
      for (auto& l : testing::generate_corpus(testing::service_templates(), each, seed))
        texts.push_back(std::move(l.text));
      containers.push_back(std::move(texts));
    }
    const std::vector<std::vector<testing::LineKind>> demo_kinds{
        {testing::LineKind::App, testing::LineKind::App, testing::LineKind::StackTrace},
        {testing::LineKind::Json},
        {testing::LineKind::Nginx},
        {testing::LineKind::Klog, testing::LineKind::Colored, testing::LineKind::PythonTrace}};
    for (std::size_t k = 0; k < demo_kinds.size(); ++k) {
      std::vector<std::string> texts;
      for (std::uint64_t n = 0; texts.size() < each; ++n)
        for (auto& t : testing::generate_entry(demo_kinds[k][n % demo_kinds[k].size()], n,
                                               fmt::format("app-{}", k)))
          texts.push_back(std::move(t));
      texts.resize(each);
      containers.push_back(std::move(texts));
    }
    const auto& systems = testing::loghub_style_templates();
    for (std::size_t k = 0; containers.size() < kContainers; ++k) {
      std::vector<std::string> texts;
      for (auto& l : testing::generate_corpus(systems[k * 2 % systems.size()], each, 100 + k))
        texts.push_back(std::move(l.text));
      containers.push_back(std::move(texts));
    }
    // Interleaved as containers write at once: each next line from one of them at random.
    std::vector<std::string> out;
    out.reserve(kLines);
    std::vector<std::size_t> next(kContainers, 0);
    std::mt19937_64 random(42);
    while (out.size() < kLines) {
      const std::size_t c = random() % kContainers;
      if (next[c] < containers[c].size()) out.push_back(containers[c][next[c]++]);
    }
    return out;
  }();
  return lines;
}

void BM_MineMixedContainers(benchmark::State& state) {
  const auto& lines = mixed_lines();
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  std::size_t patterns = 0;
  std::size_t memory = 0;
  for (auto _ : state) {
    PatternMiner miner;
    for (const std::string& line : lines) benchmark::DoNotOptimize(miner.add(line));
    patterns = miner.pattern_count();
    memory = miner.memory_bytes();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["patterns"] = static_cast<double>(patterns);
  state.counters["miner_bytes"] = static_cast<double>(memory);
  state.counters["miner_bytes_per_pattern"] = static_cast<double>(memory) / patterns;
  // A line's own cost is its 4-byte cluster id, kept by the caller.
  state.counters["cluster_id_bytes"] = sizeof(ClusterId);
  state.counters["bytes_per_line"] = static_cast<double>(bytes) / static_cast<double>(lines.size());
}
BENCHMARK(BM_MineMixedContainers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TokenizeMixedContainers(benchmark::State& state) {
  const auto& lines = mixed_lines();
  LineTokens tokens;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      tokenize_line(line, tokens);
      benchmark::DoNotOptimize(tokens.count);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_TokenizeMixedContainers)->Unit(benchmark::kMillisecond)->Iterations(3);

// The demo cluster's two hours of history, every pod in one tab: longer
// lines (access logs, JSON) than the mix above.
void BM_MineDemoHistory(benchmark::State& state) {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> texts;
    const auto demo = testing::demo_scenario(testing::SysTime(std::chrono::seconds(1'767'000'000)));
    for (auto& l : testing::demo_labelled_history(demo)) texts.push_back(std::move(l.text));
    return texts;
  }();
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state) {
    PatternMiner miner;
    for (const std::string& line : lines) benchmark::DoNotOptimize(miner.add(line));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_line"] = static_cast<double>(bytes) / static_cast<double>(lines.size());
}
BENCHMARK(BM_MineDemoHistory)->Unit(benchmark::kMillisecond);

// Lines that share nothing: words made of a counter, so each is a new
// template, up to the most patterns and then "other".
void BM_MineUniqueLines(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> lines;
  std::mt19937_64 random(7);
  const auto word = [&] {
    std::string w;
    for (int i = 0; i < 6; ++i) w += static_cast<char>('a' + random() % 26);
    return w;
  };
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back(
        fmt::format("{} {} {} {} {} {}", word(), word(), word(), word(), word(), word()));
  std::size_t memory = 0;
  std::uint64_t other = 0;
  for (auto _ : state) {
    PatternMiner miner;
    for (const std::string& line : lines) benchmark::DoNotOptimize(miner.add(line));
    memory = miner.memory_bytes();
    other = miner.other_lines();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.counters["miner_bytes"] = static_cast<double>(memory);
  state.counters["other_lines"] = static_cast<double>(other);
}
BENCHMARK(BM_MineUniqueLines)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
