// CPU cost of a frame drawing the timeline (ImGui NewFrame to Render, no GPU)
// over 31 days of minutes and five searches, 1600 points wide: fully zoomed
// out, and zoomed to one hour. Also the cost of rebuilding its bars when the
// counts change, and of an update that takes only the minutes a batch of the
// collector changed.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "imgui.h"
#include "logs/search_svc.h"
#include "platform/gui/plot.h"
#include "support/headless_ui.h"
#include "views/log_tab/timeline_view.h"

namespace tarnwick {
namespace {

constexpr std::int64_t kMinutes = 44'640;  // 31 days
constexpr int kSearches = 5;
constexpr std::int64_t kStart = 1'700'000'040;  // a whole minute

struct Fixture {
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::unique_ptr<SearchSvc> svc;
  Fixture() {
    std::vector<std::shared_ptr<Search>> searches;
    for (int s = 0; s < kSearches; ++s)
      searches.push_back(*make_search("e" + std::to_string(s), "Search " + std::to_string(s),
                                      Rgba{static_cast<std::uint8_t>(50 * s), 120, 200, 255},
                                      kSearchIcon, random_uuid_v4()));
    svc = std::make_unique<SearchSvc>(channel, searches);
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> count(0, 40);
    for (std::int64_t m = 0; m < kMinutes; ++m) {
      const std::int64_t minute = kStart + 60 * m;
      svc->minutes.insert(svc->minutes.end(), minute);
      for (const auto& s : searches) {
        const std::uint32_t c = count(rng);
        if (c > 10) svc->histograms[s->id].emplace_hint(svc->histograms[s->id].end(), minute, c);
      }
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// range(0): 0 = every minute in view, 1 = one hour in view.
void BM_TimelineFrame(benchmark::State& state) {
  Fixture& f = fixture();
  testing::HeadlessUi ui(ImVec2(1700.0f, 800.0f));
  TimelineView timeline;
  ImGuiID plot_id = 0;
  auto frame = [&] {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1600.0f + 2.0f * ImGui::GetStyle().WindowPadding.x, 400));
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      benchmark::DoNotOptimize(timeline.show(*f.svc, Clock::SteadyTime{}));
      plot_id = ImGui::GetID("Timeline");
      ImGui::End();
    });
  };
  ui.move_mouse(ImVec2(800, 90));  // hovering: readout and tooltip drawn too
  frame();
  if (state.range(0) == 1) {
    plot::PlotState* plot = plot::find_plot_state(plot_id);
    const double middle = static_cast<double>(kStart + 60 * (kMinutes / 2));
    plot->x = plot::Range{middle, middle + 3600.0};
    plot->fit_x = false;
  }
  frame();
  for (auto _ : state) frame();
  state.counters["groups"] = static_cast<double>(timeline.last_plot().groups_drawn);
  state.counters["segments"] = static_cast<double>(timeline.last_plot().segments_drawn);
}
BENCHMARK(BM_TimelineFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same frame with nothing in the window: what ImGui costs by itself.
void BM_EmptyFrame(benchmark::State& state) {
  testing::HeadlessUi ui(ImVec2(1700.0f, 800.0f));
  auto frame = [&] {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1616, 400));
      ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::End();
    });
  };
  frame();
  for (auto _ : state) frame();
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

// Rebuilding the bars after the counts changed.
void BM_TimelineRebuild(benchmark::State& state) {
  Fixture& f = fixture();
  TimelineView timeline;
  for (auto _ : state) {
    ++f.svc->counts_generation;
    benchmark::DoNotOptimize(timeline.refresh(*f.svc));
  }
}
BENCHMARK(BM_TimelineRebuild)->Unit(benchmark::kMicrosecond);

// One batch of the collector seen by the timeline: matches in the newest
// minute and in one a lagging container is still in, both for two searches;
// every 60th batch opens a new minute at the end, every 1000th one before all
// others (a container far behind: every bar moves). Arg 1: every batch opens
// one before all others, the worst an update meets.
void BM_TimelineUpdate(benchmark::State& state) {
  Fixture f;
  SearchSvc& svc = *f.svc;
  std::vector<std::shared_ptr<Search>> searches = svc.searches;
  TimelineView timeline;
  timeline.refresh(svc);
  std::int64_t newest = kStart + 60 * (kMinutes - 1);
  std::int64_t batches = 0;
  std::size_t rebuilds = 0;
  auto count = [&](std::int64_t minute, const std::shared_ptr<Search>& s) {
    if (svc.minutes.insert(minute).second) svc.count_changes.record(svc.counts_generation, minute);
    ++svc.histograms[s->id][minute];
    svc.count_changes.record(svc.counts_generation, minute);
  };
  for (auto _ : state) {
    state.PauseTiming();
    ++batches;
    ++svc.counts_generation;
    if (batches % 60 == 0) newest += 60;
    count(newest, searches[0]);
    count(newest, searches[3]);
    count(newest - 600, searches[0]);
    count(newest - 600, searches[1]);
    if (batches % (state.range(0) == 1 ? 1 : 1000) == 0) count(kStart - 60 * batches, searches[2]);
    state.ResumeTiming();
    if (!timeline.apply_changes(svc)) {
      timeline.refresh(svc);
      ++rebuilds;
    }
  }
  state.counters["minutes"] = static_cast<double>(timeline.minutes().size());
  state.counters["rebuilds"] = static_cast<double>(rebuilds);
}
BENCHMARK(BM_TimelineUpdate)
    ->ArgName("prepend_each")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
