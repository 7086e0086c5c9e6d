// What a line's fields cost: recognising them in each form, testing a field
// filter, and counting fields and one field's values, per line on one core,
// with the heap allocations per line. Compare with the collector's cost per
// line (log_pipeline_benchmark) and the memory per line (no field is stored).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "counting_allocator.h"
#include "fields/field_filter.h"
#include "fields/field_reader.h"
#include "fields/field_stats.h"
#include "logs/collector.h"
#include "logs/search_svc.h"
#include "support/kube_scenario.h"

namespace tarnwick {
namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A slog line of about 150 bytes, as services of the demo cluster write them.
std::string logfmt_line(std::uint64_t n) {
  const std::uint64_t r = mix(n);
  static const char* kPaths[] = {"/api/cart", "/api/checkout", "/api/users/me", "/healthz"};
  static const char* kStatus[] = {"200", "200", "200", "201", "404", "500"};
  return fmt::format(
      "time=2025-12-15T14:05:{:02}.{:03}Z level=INFO msg=\"request handled\" path={} "
      "status={} duration_ms={} request_id={:016x}",
      n % 60, r % 1000, kPaths[r % 4], kStatus[(r >> 8) % 6], (r >> 16) % 900, r);
}

enum Form { kJson, kLogfmt, kAccessLog, kKlog, kPlain };

std::vector<std::string> lines_of(Form form, std::size_t count) {
  using testing::LineKind;
  std::vector<std::string> out;
  for (std::uint64_t n = 0; out.size() < count; ++n) {
    switch (form) {
      case kJson:
        out.push_back(testing::generate_entry(LineKind::Json, n, "checkout")[0]);
        break;
      case kLogfmt:
        out.push_back(logfmt_line(n));
        break;
      case kAccessLog:
        out.push_back(testing::generate_entry(LineKind::Nginx, n, "web")[0]);
        break;
      case kKlog:
        out.push_back(testing::generate_entry(LineKind::Klog, n, "proxy")[0]);
        break;
      case kPlain:
        out.push_back(testing::generate_entry(LineKind::App, n, "worker")[0]);
        break;
    }
  }
  return out;
}

// Twenty containers, half writing JSON and half key=value, interleaved.
std::vector<std::string> mixed_lines(std::size_t count) {
  const auto json = lines_of(kJson, count / 2 + 1);
  const auto logfmt = lines_of(kLogfmt, count / 2 + 1);
  std::vector<std::string> out;
  std::size_t j = 0, k = 0;
  for (std::size_t i = 0; i < count; ++i) out.push_back((i % 20) < 10 ? json[j++] : logfmt[k++]);
  return out;
}

double average_bytes(const std::vector<std::string>& lines) {
  double bytes = 0;
  for (const auto& l : lines) bytes += static_cast<double>(l.size());
  return bytes / static_cast<double>(lines.size());
}

// Runs `per_line` over `lines` as the benchmark's loop; counts allocations.
template <typename Fn>
void run_lines(benchmark::State& state, const std::vector<std::string>& lines, Fn&& per_line) {
  for (const auto& l : lines) per_line(l);  // buffers grown before the count
  const long long allocations = bench::g_heap_allocations.load();
  for (auto _ : state)
    for (const auto& l : lines) per_line(l);
  const auto done = static_cast<double>(state.iterations() * lines.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(done));
  state.counters["allocs_per_line"] =
      static_cast<double>(bench::g_heap_allocations.load() - allocations) / done;
  state.counters["bytes_per_line"] = average_bytes(lines);
}

void BM_ReadFields(benchmark::State& state) {
  const auto lines = lines_of(static_cast<Form>(state.range(0)), 2000);
  FieldReader reader;
  std::size_t fields = 0;
  run_lines(state, lines, [&](const std::string& l) {
    reader.read(l, RecordFields{LineLevel::Info, "checkout-7f9c6d5b8-x2", "app"},
                [&](const Field& f) {
                  fields += f.value.size() != 0;
                  return true;
                });
  });
  benchmark::DoNotOptimize(fields);
  state.counters["fields_per_line"] =
      static_cast<double>(fields) / static_cast<double>((state.iterations() + 1) * lines.size());
}
BENCHMARK(BM_ReadFields)
    ->ArgName("form")
    ->Arg(kJson)
    ->Arg(kLogfmt)
    ->Arg(kAccessLog)
    ->Arg(kKlog)
    ->Arg(kPlain);

// A field filter over the mixed lines: every kind of term.
void BM_FilterMatch(benchmark::State& state) {
  static const char* kFilters[] = {"status=500", "duration_ms>500", "path~^/api/c",
                                   "has:request_id", "level=error duration_ms>=100 n!=3"};
  const auto lines = mixed_lines(2000);
  const FieldFilter filter = FieldFilter::compile(kFilters[state.range(0)]);
  if (!filter.messages().empty()) state.SkipWithError(filter.messages()[0].text.c_str());
  FieldReader reader;
  std::size_t passed = 0;
  run_lines(state, lines, [&](const std::string& l) {
    passed +=
        filter.matches(l, RecordFields{LineLevel::Info, "checkout-7f9c6d5b8-x2", "app"}, reader);
  });
  state.SetLabel(kFilters[state.range(0)]);
  state.counters["passed"] =
      static_cast<double>(passed) / static_cast<double>((state.iterations() + 1) * lines.size());
}
BENCHMARK(BM_FilterMatch)->DenseRange(0, 4);

// The field list of the mixed lines, as lines arrive.
void BM_FieldStats(benchmark::State& state) {
  const auto lines = mixed_lines(2000);
  FieldReader reader;
  FieldStats stats;
  run_lines(state, lines, [&](const std::string& l) {
    stats.add_line(l, RecordFields{LineLevel::Info, "checkout-7f9c6d5b8-x2", "app"}, reader);
  });
  state.counters["fields"] = static_cast<double>(stats.list().fields.size());
}
BENCHMARK(BM_FieldStats);

// The work of fields in use at once, from one read of each line: the field
// list, one field's values and a field filter.
void BM_FieldsInUse(benchmark::State& state) {
  const auto lines = mixed_lines(2000);
  FieldReader reader;
  FieldStats fields;
  ValueStats values("status");
  const FieldFilter filter = FieldFilter::compile("status=500");
  std::size_t passed = 0;
  const RecordFields record{LineLevel::Info, "checkout-7f9c6d5b8-x2", "app"};
  run_lines(state, lines, [&](const std::string& l) {
    fields.begin_line();
    values.begin_line();
    FieldFilter::LineTest test(filter);
    test.begin_line(l);
    reader.read(l, record, [&](const Field& f) {
      fields.add_field(f.key);
      values.add_field(f);
      test.add_field(f);
      return true;
    });
    passed += test.passed();
  });
  benchmark::DoNotOptimize(passed);
}
BENCHMARK(BM_FieldsInUse);

// One field's values over the mixed lines: a field of few values (status), a
// number (duration_ms), and one whose every value is new (request_id over
// 500,000 distinct ids, past the exact table).
void BM_ValueStats(benchmark::State& state) {
  static const char* kKeys[] = {"status", "duration_ms", "request_id"};
  const auto lines = mixed_lines(state.range(0) == 2 ? 500'000 : 2000);
  FieldReader reader;
  ValueStats stats(kKeys[state.range(0)]);
  run_lines(state, lines, [&](const std::string& l) {
    stats.add_line(l, RecordFields{LineLevel::Info, "checkout-7f9c6d5b8-x2", "app"}, reader);
  });
  const ValueSummary s = stats.summary();
  state.SetLabel(kKeys[state.range(0)]);
  state.counters["distinct"] = static_cast<double>(s.distinct);
}
BENCHMARK(BM_ValueStats)->DenseRange(0, 2);

// Reading the summary the panel shows, after 1,000,000 lines of a number field
// (past the exact numbers) and of a field of ten values.
void BM_ValueSummary(benchmark::State& state) {
  FieldReader reader;
  ValueStats stats(state.range(0) ? "duration_ms" : "status");
  const auto lines = mixed_lines(20'000);
  for (int round = 0; round < 50; ++round)
    for (const auto& l : lines) stats.add_line(l, {}, reader);
  for (auto _ : state) benchmark::DoNotOptimize(stats.summary());
  state.SetLabel(stats.key());
}
BENCHMARK(BM_ValueSummary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Memory a ValueStats keeps for a field with a million distinct values.
void BM_ValueStatsMemory(benchmark::State& state) {
  FieldReader reader;
  for (auto _ : state) {
    const long long mark = bench::heap_mark();
    ValueStats stats("request_id");
    for (std::uint64_t n = 0; n < 1'000'000; ++n)
      stats.add_line(fmt::format("request_id={:016x} duration_ms={}", mix(n), n % 900), {}, reader);
    state.counters["peak_bytes"] = static_cast<double>(bench::peak_since(mark));
    state.counters["distinct_estimate"] = static_cast<double>(stats.summary().distinct);
  }
}
BENCHMARK(BM_ValueStatsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ingest of 1,000,000 lines of 20 containers, 10 writing JSON and 10
// key=value, up to 30,000 lines apart, through channel, collector (two
// searches) and store, as log_pipeline_benchmark's interleaved case:
//   fields:0  without fields;
//   fields:1  with the work of fields in use done on the collector's thread
//             after each batch: the field list, one field's values and a
//             field filter over every new line (the worst place for it);
//   fields:N  (N >= 2) the same work on N - 1 threads beside the collector
//             over the same lines meanwhile, each with every (N - 1)-th line,
//             their counts merged at the end: workers beside the collector.
void BM_Ingest(benchmark::State& state) {
  constexpr std::size_t kContainers = 20, kPerContainer = 50'000, kApart = 30'000;
  std::vector<const LogSource*> from;
  for (std::size_t c = 0; c < kContainers; ++c)
    from.push_back(intern_log_source("shop-5d8f9-" + std::to_string(c), "app"));
  const auto json = lines_of(kJson, kContainers * kPerContainer / 2);
  const auto logfmt = lines_of(kLogfmt, kContainers * kPerContainer / 2);
  std::vector<std::string> lines;
  lines.reserve(kContainers * kPerContainer);
  for (std::size_t g = 0; g < kContainers * kPerContainer; ++g) {
    const std::int64_t ms = static_cast<std::int64_t>(g) * 3;
    const std::string& content = g % kContainers < kContainers / 2 ? json[g / 2] : logfmt[g / 2];
    lines.push_back(fmt::format("2025-12-15T{:02}:{:02}:{:02}.{:03}000000Z {}", ms / 3'600'000 % 24,
                                ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, content));
  }
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (std::size_t g = 0; g < lines.size(); ++g)
    order.emplace_back(g + (g % kContainers) * kApart / (kContainers - 1), g);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const int mode = static_cast<int>(state.range(0));
  const FieldFilter filter = FieldFilter::compile("status=500");
  constexpr std::size_t kContentFrom = 31;  // after the timestamp and its space
  struct FieldsWork {
    FieldReader reader;
    FieldStats fields;
    ValueStats values{"status"};
    std::size_t passed = 0;
    // One read of the line for the three uses.
    void add(std::string_view content, const LogSource* source, const FieldFilter& filter) {
      const RecordFields record{LineLevel::Info, source->pod, source->container};
      fields.begin_line();
      values.begin_line();
      FieldFilter::LineTest test(filter);
      test.begin_line(content);
      reader.read(content, record, [&](const Field& f) {
        fields.add_field(f.key);
        values.add_field(f);
        test.add_field(f);
        return true;
      });
      passed += test.passed();
    }
    void merge(const FieldsWork& other) {
      fields.merge(other.fields);
      values.merge(other.values);
      passed += other.passed;
    }
  };
  std::size_t passed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
    auto store = std::make_shared<LogStore>();
    auto svc = std::make_shared<RwLock<SearchSvc>>(
        channel, std::vector<std::shared_ptr<Search>>{
                     *make_search(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)", "Errors",
                                  Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4()),
                     *make_search(R"(.*\s((?i)warn(?-i))\s.*)", "Warnings", Rgba{207, 111, 57, 255},
                                  kSearchIcon, random_uuid_v4())});
    auto collector = std::make_unique<Collector>(channel, store, svc, [] {});
    std::vector<LineMsg> msgs;
    msgs.reserve(order.size());
    for (const auto& [key, g] : order) msgs.push_back(LineMsg{from[g % kContainers], lines[g]});
    const std::size_t threads = mode >= 2 ? static_cast<std::size_t>(mode - 1) : 0;
    std::vector<std::unique_ptr<FieldsWork>> parts;
    for (std::size_t t = 0; t < std::max<std::size_t>(threads, 1); ++t)
      parts.push_back(std::make_unique<FieldsWork>());
    FieldsWork* work = parts[0].get();
    state.ResumeTiming();
    std::vector<std::thread> beside;
    for (std::size_t t = 0; t < threads; ++t)
      beside.emplace_back([&, t] {
        FieldsWork& mine = *parts[t];
        for (std::size_t i = t; i < order.size(); i += threads) {
          const std::size_t g = order[i].second;
          mine.add(std::string_view(lines[g]).substr(kContentFrom), from[g % kContainers], filter);
        }
      });
    for (std::size_t at = 0; at < msgs.size();) {
      const std::size_t end = std::min(msgs.size(), at + 5000);
      for (; at < end; ++at) {
        const LogSource* source = msgs[at].source;
        if (mode == 1)
          work->add(std::string_view(msgs[at].line).substr(kContentFrom), source, filter);
        WorkerMsg msg{std::move(msgs[at])};
        if (channel->try_send(msg) != WorkerChannel::TrySend::Sent) std::abort();
      }
      collector->tick();
    }
    while (channel->size() > 0) collector->tick();
    for (auto& t : beside) t.join();
    for (std::size_t t = 1; t < threads; ++t) work->merge(*parts[t]);
    state.PauseTiming();
    if (store->read()->size() != order.size()) state.SkipWithError("lines lost");
    passed = work->passed;
    collector.reset();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * order.size()));
  state.counters["filter_passed"] = static_cast<double>(passed);
}
BENCHMARK(BM_Ingest)->ArgName("fields")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(5)->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
