// Building the font atlas at start-up (and on every zoom): the three fonts
// with their glyph ranges, the merged symbols and the FreeType-rasterised
// symbols above U+FFFF, at the interface's scale.
#include <benchmark/benchmark.h>

#include "imgui.h"
#include "platform/gui/fonts.h"
#include "support/headless_ui.h"

namespace tarnwick {
namespace {

void BM_BuildFonts(benchmark::State& state) {
  const float scale = static_cast<float>(state.range(0)) / 100.0f;
  testing::HeadlessUi ui;
  for (auto _ : state) build_fonts(scale);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  state.counters["atlas_w"] = w;
  state.counters["atlas_h"] = h;
}
BENCHMARK(BM_BuildFonts)
    ->ArgName("scale_percent")
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
