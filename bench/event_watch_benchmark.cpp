// What a tab's event watch costs on the HTTP thread per event: watch chunks
// cut into lines, each event read, judged and, when kept, made an occurrence
// for the sink. A storm of 1,000 events a second takes 1,000 times this of
// one core. Cases: repeats of one kept event (each an occurrence), events
// of pods the tab does not hold (dropped), events of pods not known yet
// (held to be judged again), and a relist of 1,000 kept events already
// delivered. Counters: allocations and heap bytes per event.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <map>

#include "counting_allocator.h"
#include "kube/event_watch.h"
#include "platform/runtime.h"
#include "support/api_json.h"
#include "support/api_json_events.h"

namespace tarnwick {
namespace {

using testing::EventSpec;
using testing::SysTime;

// As the workload follower judges: a map of pods looked up by a reused key.
class BenchScope final : public EventScope {
 public:
  BenchScope() {
    for (int i = 0; i < 50; ++i) pods_[fmt::format("shop/web-5d8f7-{:05}", i)] = true;
    for (int i = 0; i < 1000; ++i) pods_[fmt::format("shop/other-6c9d7-{:05}", i)] = false;
  }
  Verdict event_scope(std::string_view ns, const InvolvedObject& o) override {
    key_.assign(ns);
    key_ += '/';
    key_ += o.name;
    const auto it = pods_.find(key_);
    if (it == pods_.end()) return Verdict::Undecided;
    return it->second ? Verdict::Keep : Verdict::Drop;
  }

 private:
  std::map<std::string, bool> pods_;
  std::string key_;
};

class CountingSink final : public EventSink {
 public:
  void on_events(std::vector<EventOccurrence> batch) override { occurrences += batch.size(); }
  void on_events_note(const std::string&, const std::string&) override {}
  std::size_t occurrences = 0;
};

EventSpec spec(const std::string& pod, int count) {
  EventSpec e;
  e.namespace_ = "shop";
  e.name = pod + ".17a8c4b2e3f4d5c6";
  e.uid = testing::make_uid(e.name);
  e.object_name = pod;
  e.object_uid = testing::make_uid("shop/" + pod);
  e.field_path = "spec.containers{app}";
  e.reason = "BackOff";
  e.type = "Warning";
  e.message =
      "Back-off restarting failed container app in pod " + pod + "_shop(" + e.object_uid + ")";
  e.host = "ip-10-0-12-34.eu-west-1.compute.internal";
  e.time = SysTime(std::chrono::seconds(1'800'000'000));
  e.count = count;
  e.last_time = e.time + std::chrono::seconds(count);
  return e;
}

std::string watch_line(const std::string& type, const EventSpec& e, std::uint64_t rv) {
  return testing::watch_event_json(type, testing::event_json(e, std::to_string(rv)));
}

struct Harness {
  Harness()
      : ctx(std::make_shared<StreamContext>(
            StreamContext{runtime,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          0,
                          false,
                          SysTime(std::chrono::seconds(1'700'000'000)),
                          {},
                          StreamTimings{},
                          [] { return SysTime(std::chrono::seconds(1'800'000'000)); },
                          [] { return std::chrono::steady_clock::now(); },
                          nullptr})),
        scope(std::make_shared<BenchScope>()),
        sink(std::make_shared<CountingSink>()),
        events(std::make_shared<EventWatch>(ctx, "shop", scope, sink)),
        watch(std::make_shared<ResourceWatch>(ctx, "Event watch", "shop",
                                              "/api/v1/namespaces/shop/events", events)) {
    watch->watch_response(0, 200);
  }
  Runtime runtime{Runtime::Options{.workers = 1}};
  std::shared_ptr<StreamContext> ctx;
  std::shared_ptr<BenchScope> scope;
  std::shared_ptr<CountingSink> sink;
  std::shared_ptr<EventWatch> events;
  std::shared_ptr<ResourceWatch> watch;
};

// Chunks as a busy server sends them: several events each.
std::vector<std::string> chunks_of(const std::vector<std::string>& lines, std::size_t per_chunk) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); i += per_chunk) {
    std::string chunk;
    for (std::size_t j = i; j < std::min(lines.size(), i + per_chunk); ++j) chunk += lines[j];
    out.push_back(std::move(chunk));
  }
  return out;
}

// Replays the chunks each round; counts what the rounds after the first
// (buffers and the ring at their size) allocate per event.
void run_watch(benchmark::State& state, const std::vector<std::string>& lines) {
  Harness h;
  const auto chunks = chunks_of(lines, 10);
  for (const auto& c : chunks) h.watch->watch_data(0, c);
  const std::size_t warm = h.sink->occurrences;
  const long long allocations = bench::g_heap_allocations.load();
  const long long mark = bench::heap_mark();
  std::size_t events = 0;
  for (auto _ : state) {
    for (const auto& c : chunks) h.watch->watch_data(0, c);
    events += lines.size();
  }
  const auto per_event = [&](double total) { return total / static_cast<double>(events); };
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.counters["allocs/event"] =
      per_event(static_cast<double>(bench::g_heap_allocations.load() - allocations));
  state.counters["peak_heap_KiB"] = static_cast<double>(bench::peak_since(mark)) / 1024.0;
  state.counters["occurrences/event"] = per_event(static_cast<double>(h.sink->occurrences - warm));
}

// One kept event repeating: each MODIFIED a count higher, each an
// occurrence (the whole kept path); the round ends with the event deleted,
// so the next one gives its occurrences again.
void BM_KeptRepeats(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i)
    lines.push_back(watch_line("MODIFIED", spec("web-5d8f7-00001", i + 2), 5000 + i));
  lines.push_back(watch_line("DELETED", spec("web-5d8f7-00001", 101), 5100));
  run_watch(state, lines);
}
BENCHMARK(BM_KeptRepeats);

// Events of 1,000 pods the tab does not hold.
void BM_DroppedUnrelated(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i)
    lines.push_back(watch_line("ADDED", spec(fmt::format("other-6c9d7-{:05}", i), 1), 5000 + i));
  run_watch(state, lines);
}
BENCHMARK(BM_DroppedUnrelated);

// Events of pods nobody told of yet: held in the ring to be judged again.
void BM_UndecidedUnknownPods(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i)
    lines.push_back(watch_line("ADDED", spec(fmt::format("new-8b7c6-{:05}", i), 1), 5000 + i));
  run_watch(state, lines);
}
BENCHMARK(BM_UndecidedUnknownPods);

// A relist of 1,000 kept events whose counts were delivered: nothing new.
void BM_RelistOfDeliveredEvents(benchmark::State& state) {
  Harness h;
  std::string body = R"({"kind":"EventList","apiVersion":"v1","metadata":{"resourceVersion":"9"},)"
                     R"("items":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) body += ',';
    auto item = testing::event_json(spec(fmt::format("web-5d8f7-{:05}", i % 50), 1), "7");
    item["metadata"]["uid"] = testing::make_uid(std::to_string(i));
    body += item.dump();
  }
  body += "]}";
  (void)h.events->take_list(body);
  const long long allocations = bench::g_heap_allocations.load();
  std::size_t events = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.events->take_list(body));
    events += 1000;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.counters["allocs/event"] =
      static_cast<double>(bench::g_heap_allocations.load() - allocations) /
      static_cast<double>(events);
  state.counters["occurrences"] = static_cast<double>(h.sink->occurrences);
}
BENCHMARK(BM_RelistOfDeliveredEvents);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
