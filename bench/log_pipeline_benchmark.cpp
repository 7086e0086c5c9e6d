// The collector's cost per line against its RE2 baseline, the memory of a
// million stored lines, adding a search to a million lines, and one stream
// fanned out over 500 containers of the test API server.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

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

#include "kube/collector.h"
#include "kube/kube_svc.h"
#include "kube/search_svc.h"
#include "platform/http_engine.h"
#include "support/test_api_server.h"
#include "support/test_kubeconfig.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* kErrors = R"(.*\s((?i)error|fatal|failed(?-i))\s.*)";
constexpr const char* kWarnings = R"(.*\s((?i)warn(?-i))\s.*)";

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

struct Pipeline {
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  SharedSearchSvc svc = std::make_shared<RwLock<SearchSvc>>(channel, default_searches());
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

std::size_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Resident memory added by 1,000,000 stored lines with 120-byte contents. Only
// the first run in a process means anything (freed memory is not given back):
// run it alone, without repetitions.
void BM_Memory_MillionLines120Bytes(benchmark::State& state) {
  const auto from = sources();
  for (auto _ : state) {
    auto pipe = std::make_unique<Pipeline>();
    const std::size_t before = rss_bytes();
    std::vector<LineMsg> batch;
    for (std::size_t done = 0; done < 1'000'000; done += kBatch) {
      auto lines = realistic_lines(kBatch, 120, done);
      batch.clear();
      for (std::size_t i = 0; i < kBatch; ++i) {
        batch.push_back(LineMsg{from[i % from.size()], std::move(lines[i])});
      }
      for (auto& msg : batch) pipe->collector.process_line(msg);
    }
    batch.clear();
    batch.shrink_to_fit();
    const std::size_t after = rss_bytes();
    state.counters["lines"] = static_cast<double>(pipe->store->read()->size());
    state.counters["rss_growth_MB"] = static_cast<double>(after - before) / 1e6;
    state.counters["content_MB"] = 120.0;
  }
}
BENCHMARK(BM_Memory_MillionLines120Bytes)->Iterations(1)->Unit(benchmark::kMillisecond);

// From a new search's message to its matches in the tables, over 1,000,000 lines.
void BM_AddSearch_MillionLines(benchmark::State& state) {
  const auto from = sources();
  Pipeline pipe;
  {
    auto lines = realistic_lines(1'000'000);
    LineMsg msg;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      msg = LineMsg{from[i % from.size()], std::move(lines[i])};
      pipe.collector.process_line(msg);
    }
  }
  const char* pattern = state.range(0) == 0 ? kErrors : "payments";
  std::size_t found = 0;
  for (auto _ : state) {
    auto search = *make_search(pattern, "s", Rgba{}, kSearchIcon, random_uuid_v4());
    pipe.collector.process_search_added(search);
    state.PauseTiming();
    found = pipe.svc->read()->matches.at(search->id).size();
    pipe.svc->write()->remove_search(*search);
    state.ResumeTiming();
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_AddSearch_MillionLines)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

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
