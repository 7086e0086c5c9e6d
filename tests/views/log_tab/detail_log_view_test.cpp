#include "views/log_tab/detail_log_view.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "support/headless_ui.h"
#include "support/log_lines.h"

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
      detail.show(lines);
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
    detail.show(lines);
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

}  // namespace
}  // namespace tarnwick
