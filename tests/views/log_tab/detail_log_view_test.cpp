#include "views/log_tab/detail_log_view.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/text_limits.h"
#include "support/headless_ui.h"
#include "support/log_lines.h"
#include "tab_model/readable_line.h"

#include <algorithm>

namespace tarnwick {
namespace {

// 2024-01-31 09:15:02.123456789 UTC
constexpr std::int64_t kStamped = 1'706'692'502'123'456'789;

LogData::Fields line(std::string_view content, bool stamped) {
  LogData::Fields f;
  f.time_nanos = kStamped;
  f.has_timestamp = stamped;
  f.source = testing::test_source("web-1", "app");
  f.content = content;
  return f;
}

std::string fmt_line(int i) {
  return "line " + std::to_string(i);
}

struct RenderCase {
  const char* name;
  bool pod, container, timestamp;
  const char* stamped;    // "GET /x" with a timestamp
  const char* unstamped;  // "panic" without one
};
class DetailRenderTest : public ::testing::TestWithParam<RenderCase> {};
TEST_P(DetailRenderTest, ExactText) {
  const RenderCase& c = GetParam();
  DetailLogView detail;
  detail.show_pod = c.pod;
  detail.show_container = c.container;
  detail.show_timestamp = c.timestamp;
  const LogLines lines{line("GET /x", true), line("panic", false)};
  detail.open_on(0, lines);
  EXPECT_EQ(*detail.text, std::string(c.stamped) + c.unstamped);
}
INSTANTIATE_TEST_SUITE_P(
    Flags, DetailRenderTest,
    ::testing::Values(RenderCase{"None", false, false, false, "GET /x\n", "panic\n"},
                      RenderCase{"Pod", true, false, false, "web-1  GET /x\n", "web-1  panic\n"},
                      RenderCase{"Container", false, true, false, "app  GET /x\n", "app  panic\n"},
                      RenderCase{"Timestamp", false, false, true,
                                 "2024-01-31 09:15:02.123456789 UTC  GET /x\n", " panic\n"},
                      RenderCase{"PodAndTimestamp", true, false, true,
                                 "web-1 2024-01-31 09:15:02.123456789 UTC  GET /x\n",
                                 "web-1  panic\n"},
                      RenderCase{"All", true, true, true,
                                 "web-1 app 2024-01-31 09:15:02.123456789 UTC  GET /x\n",
                                 "web-1 app  panic\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetailRender, JsonIsIndentedAndTerminalColoursGo) {
  DetailLogView detail;
  const LogLines lines{line(R"({"level":"info","msg":"ready","port":8080})", false),
                       line("\x1b[31mERROR\x1b[0m failed", false), line("{not json", false)};
  detail.open_on(0, lines);
  EXPECT_EQ(*detail.text,
            "{\n  \"level\": \"info\",\n  \"msg\": \"ready\",\n  \"port\": 8080\n}\n"
            "ERROR failed\n{not json\n");
  // Raw JSON: the line as it came.
  detail.raw_json = true;
  detail.open_on(0, lines);
  EXPECT_EQ(detail.text->substr(0, 43), R"({"level":"info","msg":"ready","port":8080})"
                                        "\n");
}

TEST(DetailRender, LongLineIsCutOnACharacterWithTheBytesLeftOut) {
  // "é" straddles the cut: the cut moves before it.
  std::string content(DetailLogView::kMaxLineBytes - 1, 'a');
  content += "\xC3\xA9";
  content += std::string(10, 'b');
  DetailLogView detail;
  detail.open_on(0, {line(content, false)});
  EXPECT_EQ(*detail.text,
            std::string(DetailLogView::kMaxLineBytes - 1, 'a') + " [\u2026 12 bytes left out]\n");

  // Exactly at the bound: kept whole.
  detail.open_on(0, {line(std::string(DetailLogView::kMaxLineBytes, 'c'), false)});
  EXPECT_EQ(detail.text->size(), DetailLogView::kMaxLineBytes + 1);
}

TEST(DetailRender, LongPodAndContainerNamesAreCut) {
  LogData::Fields f;
  f.time_nanos = kStamped;
  f.source = testing::test_source(std::string(1 << 20, 'p'), std::string(1 << 20, 'c'));
  f.content = "x";
  DetailLogView detail;
  detail.show_pod = detail.show_container = true;
  detail.open_on(0, {f});
  EXPECT_EQ(*detail.text, std::string(kMaxDrawnNameBytes, 'p') + "\u2026 " +
                              std::string(kMaxDrawnNameBytes, 'c') + "\u2026  x\n");
}

TEST(DetailRender, HostileJsonIsPrintedOnlyUpToTheLineBound) {
  // An array nested 1,000 deep around a mebibyte of numbers: indented down to
  // the depth bound, then as it stands, and cut at the line bound.
  std::string json(1000, '[');
  while (json.size() < (1u << 20)) json += "1,";
  json += "1" + std::string(1000, ']');
  DetailLogView detail;
  detail.open_on(0, {line(json, false)});
  const std::string& text = *detail.text;
  EXPECT_EQ(text.substr(0, 8), "[\n  [\n  ");
  const std::string deepest = "\n" + std::string(kMaxPrettyDepth * 2, ' ') + "[[[[";
  EXPECT_NE(text.find(deepest), std::string::npos);
  EXPECT_LE(text.size(), DetailLogView::kMaxLineBytes + 64);
  EXPECT_NE(text.find(" bytes left out]\n"), std::string::npos);
}

TEST(DetailRender, TheWholeTextIsBoundedAndStopsLoading) {
  LogLines lines;
  const std::string huge(100'000, 'x');
  for (int i = 0; i < 40; ++i) lines.push_back(line(huge, true));
  DetailLogView detail;
  detail.open_on(0, lines);
  EXPECT_LE(detail.text->size(), DetailLogView::kMaxTextBytes + 200);
  EXPECT_TRUE(detail.text_full());
  EXPECT_EQ(detail.rendered_lines(), 15u);
  EXPECT_NE(detail.text->find("[Only 15 lines fit into 1024 KiB"), std::string::npos);
  EXPECT_FALSE(detail.has_more(lines.size()));
  EXPECT_FALSE(detail.load_more(lines.size()));
}

TEST(DetailRender, RowsPastTheEndRenderNothingLoadingCountsWhatFollows) {
  LogLines lines;
  for (int i = 0; i < 250; ++i) lines.push_back(line("l" + std::to_string(i), true));
  DetailLogView detail;
  detail.open_on(300, lines);
  EXPECT_EQ(*detail.text, "");
  EXPECT_FALSE(detail.has_more(lines.size()));

  // The last line: one line, nothing follows.
  detail.open_on(249, lines);
  EXPECT_EQ(*detail.text, "l249\n");
  EXPECT_FALSE(detail.has_more(lines.size()));

  detail.open_on(0, lines);
  EXPECT_EQ(detail.rendered_lines(), 100u);
  EXPECT_TRUE(detail.load_more(lines.size()));
  EXPECT_TRUE(detail.load_more(lines.size()));
  EXPECT_FALSE(detail.load_more(lines.size()));  // 250 - 0 > 300 no more
  EXPECT_EQ(detail.line_count, 300u);
}

TEST(DetailAnchor, LinesMergedInBeforeTheClickedOneDoNotMoveIt) {
  // Three lines share the clicked line's key; the one clicked is the second.
  const auto* source = testing::test_source("web-1", "app");
  LogLines lines;
  for (int i = 0; i < 6; ++i) lines.push_back(testing::make_line(1000 + i, fmt_line(i), source));
  for (int i = 0; i < 3; ++i)
    lines.push_back(testing::make_line(2000, "same " + std::to_string(i), source));
  for (int i = 0; i < 4; ++i)
    lines.push_back(testing::make_line(3000 + i, fmt_line(10 + i), source));
  DetailLogView detail;
  detail.open_on(7, lines);
  ASSERT_EQ(detail.text->substr(0, 7), "same 1\n");

  // A lagging container's lines arrive: older ones, and one with the same key
  // (after those already there, as the store keeps arrival order).
  const auto* lagging = testing::test_source("web-2", "app");
  const std::vector<LineRef>& was = lines.refs();
  LogLines merged(lines.arena());
  std::vector<LineRef>& refs = merged.mutable_refs();
  refs.assign(was.begin(), was.begin() + 2);
  for (int i = 0; i < 5; ++i) merged.push_back(testing::make_line(1001, "late", lagging));
  refs.insert(refs.end(), was.begin() + 2, was.begin() + 9);
  merged.push_back(testing::make_line(2000, "late same", lagging));
  refs.insert(refs.end(), was.begin() + 9, was.end());

  // "Show pod" ticked: the text renders again from the clicked line.
  detail.show_pod = true;
  detail.set_detail_log_data(merged);
  EXPECT_EQ(detail.row, 12u);
  EXPECT_EQ(detail.text->substr(0, 14), "web-1  same 1\n");
  EXPECT_EQ(detail.rendered_lines(), merged.size() - 12);

  // Lines without a timestamp key sort first and are found as well.
  LogLines unkeyed;
  for (int i = 0; i < 3; ++i) {
    LogData::Fields f;
    f.source = source;
    const std::string content = "bare " + std::to_string(i);
    f.content = content;
    unkeyed.push_back(f);
  }
  detail.open_on(2, unkeyed);
  std::vector<LineRef>& order = unkeyed.mutable_refs();
  std::swap(order[0], order[1]);  // "bare 1", "bare 0", "bare 2"
  unkeyed.push_back(testing::make_line(5, "keyed", lagging));
  detail.set_detail_log_data(unkeyed);
  EXPECT_EQ(detail.row, 2u);
  EXPECT_EQ(detail.text->substr(0, 14), "web-1  bare 2\n");
  // The line moved behind: found there too.
  std::swap(order[0], order[2]);
  detail.set_detail_log_data(unkeyed);
  EXPECT_EQ(detail.row, 0u);
}

// ---- The window, drawn headless ----

class DetailUi : public ::testing::Test {
 protected:
  DetailUi() {
    for (int i = 0; i < 350; ++i) lines.push_back(line("line " + std::to_string(i), true));
    ui.move_mouse(ImVec2(1500, 780));
  }
  void frame() {
    ui.frame([&] {
      detail.place(ImVec2(0, 0), ImVec2(1600, 800));
      detail.show(DetailLogView::Input{lines, detail.shown, detail.raw_json, detail.zone});
    });
  }
  // Scrolls the window's text area to its end, as a user reading on would.
  void scroll_to_end() {
    ImGuiWindow* window = ImGui::FindWindowByName(detail.window_id.c_str());
    ASSERT_NE(window, nullptr);
    for (ImGuiWindow* child : ImGui::GetCurrentContext()->Windows)
      if (child->ParentWindow == window) ImGui::SetScrollY(child, 1e9f);  // clamped
  }
  testing::HeadlessUi ui;
  LogLines lines;
  DetailLogView detail;
};

TEST_F(DetailUi, CentredOnTheAreaAndNothingBeforeTheFirstOpening) {
  frame();
  EXPECT_EQ(ImGui::FindWindowByName(detail.window_id.c_str()), nullptr);
  EXPECT_EQ(detail.default_size.x, 1000.0f);
  EXPECT_EQ(detail.default_size.y, 400.0f);
  EXPECT_EQ(detail.default_pos.x, 300.0f);
  EXPECT_EQ(detail.default_pos.y, 200.0f);
  // Placed once: a later area changes nothing.
  detail.place(ImVec2(0, 0), ImVec2(100, 100));
  EXPECT_EQ(detail.default_pos.x, 300.0f);
}

TEST_F(DetailUi, LoadingKeptInViewGrowsByAHundredUntilTheEnd) {
  detail.open_on(0, lines);
  frame();
  frame();
  // At the top the label is out of view: nothing loads.
  EXPECT_EQ(detail.line_count, 100u);
  // Scrolled to the end every frame. The scroll range follows the text one
  // frame late, so a load can take two frames.
  std::uint32_t previous = detail.line_count;
  for (int i = 0; i < 10; ++i) {
    scroll_to_end();
    frame();
    EXPECT_TRUE(detail.line_count == previous || detail.line_count == previous + 100)
        << detail.line_count;
    previous = detail.line_count;
  }
  EXPECT_EQ(detail.line_count, 400u);
  EXPECT_EQ(detail.rendered_lines(), 350u);
  EXPECT_EQ(detail.text->substr(detail.text->size() - 9), "line 349\n");
}

TEST_F(DetailUi, EscapeClosesWithThePointerElsewhereAndAClickReopens) {
  detail.open_on(10, lines);
  frame();
  ASSERT_NE(ImGui::FindWindowByName(detail.window_id.c_str()), nullptr);
  EXPECT_TRUE(ImGui::FindWindowByName(detail.window_id.c_str())->Active);
  ui.press_key(GLFW_KEY_ESCAPE, [&] {
    detail.place(ImVec2(0, 0), ImVec2(1600, 800));
    detail.show(DetailLogView::Input{lines, detail.shown, detail.raw_json, detail.zone});
  });
  EXPECT_FALSE(detail.open);
  frame();
  EXPECT_FALSE(ImGui::FindWindowByName(detail.window_id.c_str())->Active);

  detail.line_count = 300;
  detail.open_on(20, lines);
  EXPECT_TRUE(detail.open);
  EXPECT_EQ(detail.line_count, 100u);
  EXPECT_EQ(detail.text->substr(0, 8), "line 20\n");
}

TEST_F(DetailUi, TheWheelOverPrettyJsonReachesLoading) {
  // Each line prints as 12 lines of text: far more text than rows.
  lines.mutable_refs().clear();
  const std::string json = R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})";
  for (int i = 0; i < 250; ++i) lines.push_back(line(json, true));
  detail.open_on(0, lines);
  EXPECT_EQ(detail.text_lines(), 100u * 12u + 1u);
  frame();
  // The pointer over the text; the wheel turned until the end of the text.
  ui.move_mouse(ImVec2(800, 400));
  for (int i = 0; i < 400 && detail.line_count == 100u; ++i) {
    ui.wheel(-5.0f);
    frame();
  }
  EXPECT_EQ(detail.line_count, 200u);
  // The field itself never scrolls: the one scroll area is around it.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(w->Name).find("detail_text") != std::string_view::npos) {
      EXPECT_EQ(w->ScrollMax.y, 0.0f) << w->Name;
    }
  }
}

}  // namespace
}  // namespace tarnwick
