// Opening the line-detail window on hostile JSON lines: the clicked line and
// three more like it after it, rendered and drawn once (one frame), as a click
// in the table does. Time per opening and the peak heap it adds. Baselines of
// the same run: a plain-text line of the same size, and the tree printer the
// window used before (a whole indented copy, cut afterwards) on the worst line.
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <string>

#include "counting_allocator.h"
#include "imgui.h"
#include "support/headless_ui.h"
#include "support/log_lines.h"
#include "tab_model/readable_line.h"
#include "views/log_tab/detail_log_view.h"

namespace tarnwick {
namespace {

constexpr std::size_t kLineBytes = 1 << 20;  // the largest line a store keeps

// An array nested 1,000 deep holding numbers up to 1 MiB.
std::string nested_numbers() {
  std::string s(1000, '[');
  while (s.size() + 1000 + 2 < kLineBytes) s += "1,";
  s += "1";
  s += std::string(1000, ']');
  return s;
}
// Every element an array of its own: 1 MiB of brackets, 512 Ki levels.
std::string bracket_abyss() {
  return std::string(kLineBytes / 2, '[') + std::string(kLineBytes / 2, ']');
}
// Many short members just inside the depth that is still indented.
std::string wide_at_depth() {
  std::string s(kMaxPrettyDepth - 1, '[');
  s += "{";
  for (int i = 0; s.size() + 64 < kLineBytes; ++i) s += "\"k" + std::to_string(i) + "\":[1,2],";
  s += "\"end\":0}";
  s += std::string(kMaxPrettyDepth - 1, ']');
  return s;
}
// One string of escapes.
std::string escaped_string() {
  std::string s = "{\"msg\":\"";
  while (s.size() + 8 < kLineBytes) s += "\\u0041";
  s += "\"}";
  return s;
}
std::string plain_text() {
  std::string s;
  while (s.size() < kLineBytes) s += "GET /api/v1/items 200 in 12ms request-id=4f1c2a ";
  return s.substr(0, kLineBytes);
}

std::string shape(int which) {
  switch (which) {
    case 0:
      return nested_numbers();
    case 1:
      return bracket_abyss();
    case 2:
      return wide_at_depth();
    case 3:
      return escaped_string();
    default:
      return plain_text();
  }
}
const char* shape_name(int which) {
  static const char* names[] = {"nested_1000_deep", "bracket_abyss", "wide_at_depth_32",
                                "escaped_string", "plain_text_baseline"};
  return names[which];
}

void BM_OpenDetail(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(shape_name(which));
  const std::string content = shape(which);
  LogLines lines;
  for (int i = 0; i < 4; ++i)
    lines.push_back(
        testing::make_line(1'700'000'000'000'000'000 + i, content, testing::test_source()));
  testing::HeadlessUi ui;
  DetailLogView detail;
  ui.frame([&] { detail.place(ImVec2(0, 0), ImVec2(1600, 800)); });
  long long worst = 0;
  for (auto _ : state) {
    const long long mark = bench::heap_mark();
    detail.open_on(0, lines);
    ui.frame([&] {
      detail.show(DetailLogView::Input{lines, detail.shown, detail.raw_json, detail.zone});
    });
    worst = std::max(worst, bench::peak_since(mark));
  }
  state.counters["peak_extra_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["text_KB"] = static_cast<double>(detail.text->size()) / 1e3;
  state.counters["line_MB"] = static_cast<double>(content.size()) / 1e6;
}
BENCHMARK(BM_OpenDetail)
    ->ArgName("shape")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The printer this window used before: a tree from simdjson, every element
// indented by its depth, the whole text built before the cut.
void print_tree(const simdjson::dom::element& e, int depth, std::string& out) {
  auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
  if (e.is_object() || e.is_array()) {
    const bool object = e.is_object();
    out += object ? "{\n" : "[\n";
    bool first = true;
    auto item = [&](std::string_view key, const simdjson::dom::element& v) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      if (object) {
        out += '"';
        out += key;
        out += "\": ";
      }
      print_tree(v, depth + 1, out);
    };
    if (object) {
      const simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) item(field.key, field.value);
    } else {
      const simdjson::dom::array values = e.get_array().value_unsafe();
      for (auto v : values) item({}, v);
    }
    out += '\n';
    indent(depth);
    out += object ? '}' : ']';
    return;
  }
  out += simdjson::minify(e);
}

void BM_OpenDetail_TreePrinterBefore(benchmark::State& state) {
  const std::string content = nested_numbers();
  long long worst = 0;
  std::size_t shown = 0;
  for (auto _ : state) {
    const long long mark = bench::heap_mark();
    simdjson::dom::parser parser;
    simdjson::padded_string padded(content);
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) state.SkipWithError("not parsed");
    std::string out;
    print_tree(doc, 0, out);
    out.resize(std::min(out.size(), DetailLogView::kMaxLineBytes));
    shown = out.size();
    worst = std::max(worst, bench::peak_since(mark));
  }
  state.SetLabel("nested_1000_deep, one line");
  state.counters["peak_extra_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["text_KB"] = static_cast<double>(shown) / 1e3;
}
BENCHMARK(BM_OpenDetail_TreePrinterBefore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
