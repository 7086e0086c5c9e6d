// Working with the lines of a log tab, on a store as a live tab holds it: 20
// containers interleaved (their lines out of order on arrival, merged by
// time), lines of about 120 bytes, some JSON, some with colour codes.
//   BM_GoToTime: Ctrl+G's work on 1,000,000 lines, without and with a filter
//     (one container switched off): parse, binary search, row of the table.
//   BM_CopySelected: Ctrl+C of 100,000 selected rows with every column, to the
//     clipboard: all of a 100,000-line tab (Ctrl+A), and a Shift+click range
//     in the middle of a 1,000,000-line tab. This is the frame's whole work.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imgui.h"
#include "platform/gui/clipboard.h"
#include "support/headless_ui.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

constexpr std::int64_t kStart = 1'765'807'530'000'000'000;  // 2025-12-15 14:05:30 UTC
constexpr int kContainers = 20;

std::shared_ptr<LogStore> make_store(std::size_t count) {
  const std::string contents[] = {
      "GET /api/v1/items?page=7 200 in 12ms request-id=4f1c2a user-agent=kube-probe/1.29 xxxxxxxx",
      R"({"level":"info","ts":"2025-12-15T14:05:30Z","msg":"reconciled","object":"web-7d4b9c","ms":4})",
      "\x1b[32mINFO\x1b[0m \x1b[1mworker\x1b[0m processed batch 8841 of 12000 in 31ms, queue depth "
      "17, ok",
  };
  std::vector<const LogSource*> sources;
  for (int c = 0; c < kContainers; ++c)
    sources.push_back(
        testing::test_source("web-7d4b9c-" + std::to_string(c), "app-" + std::to_string(c)));
  // Every container writes a line every 20 ms, each a few ms off the others.
  auto store = std::make_shared<LogStore>();
  std::vector<LineRef> batch;
  batch.reserve(count);
  std::mt19937 rng(7);
  {
    auto lines = store->write();
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t jitter = static_cast<std::int64_t>(rng() % 5'000'000);
      batch.push_back(lines->arena()->add(
          testing::make_line(kStart + static_cast<std::int64_t>(i) * 1'000'000 + jitter,
                             contents[i % 3], sources[i % kContainers])));
    }
  }
  merge_log_batch(*store, batch);
  return store;
}

std::unique_ptr<LogView> make_view(const std::shared_ptr<LogStore>& store) {
  auto view = std::make_unique<LogView>(
      1, Subscription(std::make_shared<MsgQueue>(), 1), "t",
      testing::stream_over(store, std::make_shared<RwLock<SearchSvc>>(
                                      std::make_shared<WorkerChannel>(kChannelCapacity),
                                      std::vector<std::shared_ptr<Search>>{})),
      Clock::SteadyTime{});
  for (LogColumn c : {LogColumn::Timestamp, LogColumn::Pod, LogColumn::Container})
    view->state.columns.show(c, true);
  return view;
}

void BM_GoToTime(benchmark::State& state) {
  const bool filtered = state.range(0) != 0;
  auto store = make_store(1'000'000);
  auto view = make_view(store);
  auto lines = store->read();
  if (filtered) {
    RowFilter filter;
    filter.hidden_sources = {&(*lines)[0]->source()};
    LogFrame frame;
    view->update_rows(*lines, filter, frame);
  }
  // Times spread over the tab's 1,000 seconds.
  const char* targets[] = {"2025-12-15 14:05:31.5", "2025-12-15 14:12:00.250",
                           "2025-12-15T14:18:45.123456789Z", "2025-12-15 14:21:10"};
  std::size_t k = 0;
  for (auto _ : state) {
    auto outcome = view->go_to_time(targets[k++ % 4], *lines, LogFrame{});
    benchmark::DoNotOptimize(outcome);
  }
  state.SetLabel(filtered ? "1M lines, one container off" : "1M lines");
}
BENCHMARK(BM_GoToTime)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CopySelected(benchmark::State& state) {
  const auto store_lines = static_cast<std::size_t>(state.range(0));
  testing::HeadlessUi ui;  // the clipboard
  ImGui::SetCurrentContext(ui.context());
  auto store = make_store(store_lines);
  auto view = make_view(store);
  auto lines = store->read();
  // 100,000 rows: the whole tab, or a range from its middle.
  const std::size_t first = (store_lines - 100'000) / 2;
  view->state.selection.select_only(*lines, (*lines)[first]);
  view->state.selection.extend_to(first + 99'999, *lines, nullptr);
  // The copy goes to a clipboard of its own: without one it is refused
  // before a line is written.
  const std::unique_ptr<Clipboard> clipboard = make_imgui_clipboard();
  LogFrame frame;
  frame.clipboard = clipboard.get();
  std::size_t bytes = 0;
  for (auto _ : state) {
    view->copy_selection(*lines, frame);
    bytes = clipboard->text().size();
  }
  state.counters["rows"] = static_cast<double>(view->state.selection.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CopySelected)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
