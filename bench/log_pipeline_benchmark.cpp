// The collector's cost per line against its RE2 baseline, containers running
// far apart with 2 and 20 searches, a stream arriving newest first, the memory
// of a million stored lines, adding a search to 1 and 10 million lines, and one
// stream fanned out over 500 containers of the test API server.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "kube/kube_svc.h"
#include "logs/collector.h"
#include "logs/search_matcher.h"
#include "logs/search_svc.h"
#include "platform/http_engine.h"
#include "support/test_api_server.h"
#include "support/test_kubeconfig.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* kErrors = R"((?:^|.*\s)((?i)error|fatal|failed(?-i))\s.*)";
constexpr const char* kWarnings = R"((?:^|.*\s)((?i)warn(?-i))\s.*)";

std::vector<const LogSource*> sources() {
  std::vector<const LogSource*> out;
  for (int i = 0; i < 6; ++i)
    out.push_back(intern_log_source("checkout-7f9c6d5b8-" + std::to_string(i),
                                    i % 2 ? "istio-proxy" : "app"));
  return out;
}

// Realistic lines of several containers: time order, some levels, ~176 bytes.
// `first` numbers the first line, so later calls continue the clock.
std::vector<std::string> realistic_lines(std::size_t n, std::size_t content_bytes = 0,
                                         std::size_t first = 0) {
  static const char* kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "INFO", "ERROR"};
  static const char* kTexts[] = {
      "request handled path=/api/v1/orders/%d status=200 duration_ms=%d user=svc-account",
      "cache refresh finished keys=%d evicted=%d region=eu-west-1 shard=primary",
      "upstream call failed retry=%d backoff_ms=%d target=payments.internal:8443",
      "slow query detected table=orders rows=%d elapsed_ms=%d plan=seq_scan",
  };
  std::mt19937 rng(42);
  std::vector<std::string> out;
  out.reserve(n);
  const auto base = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1);
  for (std::size_t i = first; i < first + n; ++i) {
    const auto t = base + std::chrono::milliseconds(i * 3);
    char text[256];
    std::snprintf(text, sizeof text, kTexts[rng() % 4], static_cast<int>(rng() % 100000),
                  static_cast<int>(rng() % 5000));
    std::string content = fmt::format("{} {}", kLevels[rng() % 7], text);
    if (content_bytes) content.resize(content_bytes, 'x');
    out.push_back(fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:09}Z {}",
                              std::chrono::floor<std::chrono::seconds>(t),
                              (i * 3 % 1000) * 1'000'000, content));
  }
  return out;
}

std::vector<std::shared_ptr<Search>> default_searches() {
  return {
      *make_search(kErrors, "Errors", Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4()),
      *make_search(kWarnings, "Warnings", Rgba{207, 111, 57, 255}, kSearchIcon, random_uuid_v4())};
}

// The two default searches and 18 more as users type them: the toolbar's
// case-insensitive words and a few regular expressions.
std::vector<std::shared_ptr<Search>> twenty_searches() {
  auto out = default_searches();
  for (const char* p :
       {"(?i)timeout", "(?i)connection refused", R"(status=5\d\d)", R"(duration_ms=\d{4,})",
        R"(user=svc-\w+)", "(?i)payments", "region=eu-west-[0-9]", "(?i)slow query", "orders/1234",
        R"(retry=[3-9])", "(?i)oom|out of memory", "shard=(primary|replica)", "(?i)panic",
        R"(rows=\d{5})", R"(evicted=0\s)", "(?i)deadline exceeded", "plan=seq_scan",
        "(?i)unauthorized|forbidden"})
    out.push_back(*make_search(p, p, Rgba{}, kSearchIcon, random_uuid_v4()));
  return out;
}

struct Pipeline {
  explicit Pipeline(std::vector<std::shared_ptr<Search>> searches = default_searches())
      : svc(std::make_shared<RwLock<SearchSvc>>(channel, std::move(searches))) {}
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  SharedSearchSvc svc;
  Collector collector{channel, store, svc, [] {}};
};

constexpr std::size_t kBatch = 5000;

// Baseline: the same lines tested against the same two patterns with RE2.
void BM_Baseline_Re2TwoDefaultSearches(benchmark::State& state) {
  const auto lines = realistic_lines(kBatch);
  const RE2 errors(kErrors), warnings(kWarnings);
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      hits += RE2::PartialMatch(l, errors);
      hits += RE2::PartialMatch(l, warnings);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_Baseline_Re2TwoDefaultSearches)->Unit(benchmark::kMicrosecond);

// The collector's matcher over the same lines: the two default searches, and
// the twenty (arg 20) answered in one pass.
void BM_Matcher(benchmark::State& state) {
  const auto lines = realistic_lines(kBatch);
  const auto searches = state.range(0) == 20 ? twenty_searches() : default_searches();
  std::vector<SearchMatcher::Entry> entries;
  for (unsigned i = 0; i < searches.size(); ++i) entries.push_back({i, searches[i]->query});
  SearchMatcher matcher(std::move(entries));
  std::size_t hits = 0;
  for (auto _ : state)
    for (const auto& l : lines) hits += std::popcount(matcher.match(l));
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_Matcher)->ArgName("searches")->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

// Lines that neither default search matches, as most lines of a big log are:
// the literal-piece filter alone decides each, 32 bytes a step where the
// processor can (arg 0) and 16 (arg 1).
void BM_Matcher_QuietLines(benchmark::State& state) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kBatch; ++i)
    lines.push_back(
        fmt::format("INFO  request handled path=/api/v1/items/{} status=200 duration={}ms",
                    i * 7919 % 1000000, i % 977));
  const auto searches = default_searches();
  std::vector<SearchMatcher::Entry> entries;
  for (unsigned i = 0; i < searches.size(); ++i) entries.push_back({i, searches[i]->query});
  SearchMatcher matcher(std::move(entries), state.range(0) == 0 ? SearchMatcher::Vectors::kBest
                                                                : SearchMatcher::Vectors::kNarrow);
  std::size_t hits = 0;
  for (auto _ : state)
    for (const auto& l : lines) hits += std::popcount(matcher.match(l));
  if (hits != 0) state.SkipWithError("a quiet line matched");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_Matcher_QuietLines)->ArgName("narrow")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The collector's work per line: match, parse, statistics, insert. The store is
// renewed every 200 batches so it stays within a realistic size.
void BM_Collector_Batch5000(benchmark::State& state) {
  const auto from = sources();
  auto pipe = std::make_unique<Pipeline>();
  std::vector<LineMsg> batch;
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (++round % 200 == 0) pipe = std::make_unique<Pipeline>();
    auto lines = realistic_lines(kBatch, 0, round * kBatch);
    batch.clear();
    for (std::size_t i = 0; i < kBatch; ++i)
      batch.push_back(LineMsg{from[i % from.size()], std::move(lines[i])});
    state.ResumeTiming();
    for (auto& msg : batch) pipe->collector.process_line(msg);
    batch.clear();  // the collector frees the raw lines too
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_Collector_Batch5000)->Unit(benchmark::kMicrosecond);

// Feeds `msgs` through the channel in turns of one batch and lets the
// collector take each: the path of the real stream without its timer.
void feed_and_collect(Pipeline& pipe, std::vector<LineMsg>& msgs) {
  for (std::size_t at = 0; at < msgs.size();) {
    const std::size_t end = std::min(msgs.size(), at + kBatch);
    for (; at < end; ++at) {
      WorkerMsg msg{std::move(msgs[at])};
      if (pipe.channel->try_send(msg) != WorkerChannel::TrySend::Sent) std::abort();
    }
    pipe.collector.tick();
  }
  while (pipe.channel->size() > 0) pipe.collector.tick();
}

// `per_container` lines of each of `containers` containers, one clock for all
// (3 ms apart in merged order), arriving as if container c were (c / (n-1)) *
// `max_apart` merged lines behind the first: back-pressure lets one container
// deliver thousands of lines before another.
std::vector<LineMsg> interleaved_arrivals(std::size_t containers, std::size_t per_container,
                                          std::size_t max_apart) {
  std::vector<const LogSource*> from;
  for (std::size_t c = 0; c < containers; ++c)
    from.push_back(intern_log_source("shop-5d8f9-" + std::to_string(c), "app"));
  auto lines = realistic_lines(containers * per_container, 100);
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (arrival key, merged index)
  order.reserve(lines.size());
  for (std::size_t g = 0; g < lines.size(); ++g) {
    const std::size_t c = g % containers;
    order.emplace_back(g + c * max_apart / (containers - 1), g);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LineMsg> out;
  out.reserve(lines.size());
  for (const auto& [key, g] : order) out.push_back(LineMsg{from[g % containers], lines[g]});
  return out;
}

// 1,000,000 lines of 20 containers up to 30,000 lines apart through channel,
// collector and store (per_line=0), and the same lines stored one insert per
// line (per_line=1), the way the store used to take them; with the two default
// searches or 20 searches.
void BM_Collector_Interleaved20Containers(benchmark::State& state) {
  const auto arrivals = interleaved_arrivals(20, 50'000, 30'000);
  const bool per_line = state.range(0) == 1;
  const bool twenty = state.range(1) == 20;
  std::size_t matches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pipe = std::make_unique<Pipeline>(twenty ? twenty_searches() : default_searches());
    auto msgs = arrivals;
    state.ResumeTiming();
    if (per_line) {
      for (auto& m : msgs) pipe->collector.process_line(m);
    } else {
      feed_and_collect(*pipe, msgs);
    }
    state.PauseTiming();
    {
      const auto lines = pipe->store->read();
      if (lines->size() != arrivals.size()) state.SkipWithError("lines lost");
      for (std::size_t i = 1; i < lines->size(); ++i)
        if (compare_log_data(*(*lines)[i - 1], *(*lines)[i]) > 0) {
          state.SkipWithError("store out of order");
          break;
        }
      matches = 0;
      for (const auto& [id, found] : pipe->svc->read()->matches) matches += found.size();
    }
    pipe.reset();  // freeing a million lines is not the collector's cost
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * arrivals.size()));
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_Collector_Interleaved20Containers)
    ->ArgNames({"per_line", "searches"})
    ->Args({0, 2})
    ->Args({0, 20})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

// 400,000 lines of one container in time order (0) and newest first (1), as a
// container replaying a backlog would send them.
void BM_Collector_400kLines(benchmark::State& state) {
  const auto from = sources();
  auto lines = realistic_lines(400'000, 100);
  if (state.range(0) == 1) std::reverse(lines.begin(), lines.end());
  for (auto _ : state) {
    state.PauseTiming();
    auto pipe = std::make_unique<Pipeline>();
    std::vector<LineMsg> msgs;
    msgs.reserve(lines.size());
    for (const auto& l : lines) msgs.push_back(LineMsg{from[0], l});
    state.ResumeTiming();
    feed_and_collect(*pipe, msgs);
    state.PauseTiming();
    pipe.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_Collector_400kLines)
    ->ArgName("newest_first")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

std::size_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t heap_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Memory added by 1,000,000 stored lines with 120-byte contents, through the
// channel and the collector's batches, the default searches matching about a
// third of them: resident memory, and the heap in use plus the store's arena
// blocks (exact, and holds across repetitions). Only the first run in a process
// means anything for the resident figure (freed memory is not given back).
void BM_Memory_MillionLines120Bytes(benchmark::State& state) {
  const auto from = sources();
  for (auto _ : state) {
    auto pipe = std::make_unique<Pipeline>();
    const std::size_t before = rss_bytes();
    const std::size_t heap_before = heap_bytes();
    std::vector<LineMsg> batch;
    for (std::size_t done = 0; done < 1'000'000; done += kBatch) {
      auto lines = realistic_lines(kBatch, 120, done);
      batch.clear();
      for (std::size_t i = 0; i < kBatch; ++i) {
        batch.push_back(LineMsg{from[i % from.size()], std::move(lines[i])});
      }
      feed_and_collect(*pipe, batch);
    }
    batch.clear();
    batch.shrink_to_fit();
    const std::size_t after = rss_bytes();
    const std::size_t heap_after = heap_bytes();
    const auto lines = pipe->store->read();
    const double n = static_cast<double>(lines->size());
    std::size_t matched = 0;
    for (const auto* l : *lines) matched += l->match_mask() != 0;
    const double arena = static_cast<double>(lines->arena()->reserved_bytes());
    state.counters["lines"] = n;
    state.counters["matched_fraction"] = static_cast<double>(matched) / n;
    state.counters["rss_growth_MB"] = static_cast<double>(after - before) / 1e6;
    state.counters["content_MB"] = 120.0;
    state.counters["rss_per_line_over_content"] = static_cast<double>(after - before) / n - 120.0;
    state.counters["heap_and_arena_per_line_over_content"] =
        (static_cast<double>(heap_after - heap_before) + arena) / n - 120.0;
  }
}
BENCHMARK(BM_Memory_MillionLines120Bytes)->Iterations(1)->Unit(benchmark::kMillisecond);

// From a new search's message to its matches in the tables, over 1,000,000 and
// 10,000,000 lines of six containers; the default "Errors" search (a third of
// the lines) and a word (a quarter).
void BM_AddSearch(benchmark::State& state) {
  const auto from = sources();
  Pipeline pipe;
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<LineMsg> batch;
  for (std::size_t done = 0; done < count; done += 100'000) {
    auto lines = realistic_lines(100'000, 0, done);
    batch.clear();
    for (std::size_t i = 0; i < lines.size(); ++i)
      batch.push_back(LineMsg{from[i % from.size()], std::move(lines[i])});
    feed_and_collect(pipe, batch);
  }
  const char* pattern = state.range(1) == 0 ? kErrors : "payments";
  std::size_t found = 0;
  for (auto _ : state) {
    auto search = *make_search(pattern, "s", Rgba{}, kSearchIcon, random_uuid_v4());
    pipe.collector.process_search_added(search);
    state.PauseTiming();
    found = pipe.svc->read()->matches.at(search->id).size();
    pipe.svc->write()->remove_search(*search);
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(pipe.store->read()->size());
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_AddSearch)
    ->ArgNames({"lines", "pattern"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 0})
    ->Args({10'000'000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// One stream over 500 containers of the test API server; every line must arrive.
void BM_FanOut_500Containers(benchmark::State& state) {
  constexpr int kPods = 100, kContainers = 5, kLinesEach = 40;
  using namespace tarnwick::testing;
  Scenario scenario;
  scenario.namespaces = {"default"};
  std::vector<PodData> pods;
  const auto now = std::chrono::system_clock::now();
  for (int p = 0; p < kPods; ++p) {
    PodSpec spec;
    spec.name = "pod-" + std::to_string(p);
    PodData data;
    data.name = spec.name;
    data.namespace_ = "default";
    for (int c = 0; c < kContainers; ++c) {
      ContainerSpec container;
      container.name = "c" + std::to_string(c);
      container.state = ContainerState::running(now - 1h);
      fill_history(container, spec.name, kLinesEach, now - 10min, now - 1min);
      spec.containers.push_back(container);
      data.containers.push_back(container.name);
    }
    scenario.pods.push_back(spec);
    pods.push_back(data);
  }
  TestApiServer server(scenario);
  const auto dir =
      std::filesystem::temp_directory_path() / ("tw-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  write_kubeconfig((dir / "config").string(), server.kubeconfig());
  ::setenv("KUBECONFIG", (dir / "config").c_str(), 1);

  const std::size_t expected = static_cast<std::size_t>(kPods * kContainers * kLinesEach);
  for (auto _ : state) {
    KubeSvc svc(Runtime::Options{.workers = 2});
    const std::size_t threads_before = thread_count();
    auto stream = svc.get_log_stream("test", pods, 3600, false, default_searches(), [] {});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (stream.log_data->read()->size() < expected &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    state.PauseTiming();
    // Steady state: the in-process server holds one thread per open stream
    // (counted by it); every other new thread is the client's.
    std::this_thread::sleep_for(200ms);
    const std::size_t added = thread_count() - threads_before;
    const std::size_t server_threads = server.active_follow_streams();
    state.counters["lines_arrived"] = static_cast<double>(stream.log_data->read()->size());
    state.counters["lines_expected"] = static_cast<double>(expected);
    state.counters["connections"] = static_cast<double>(svc.http().active_transfers());
    state.counters["threads_added"] = static_cast<double>(added);
    state.counters["server_stream_threads"] = static_cast<double>(server_threads);
    state.counters["client_threads_added"] =
        static_cast<double>(added > server_threads ? added - server_threads : 0);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FanOut_500Containers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
