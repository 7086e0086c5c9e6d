// Lifecycle rows in the log table: drawn unlike a log line (dimmed, slanted,
// behind a symbol), with no match dot, and clickable like any row.
#include <gtest/gtest.h>

#include <string_view>

#include "components/log_data_table.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "support/headless_ui.h"
#include "support/log_lines.h"
#include "support/table_owner.h"

namespace tarnwick {
namespace {

using testing::HeadlessUi;
using testing::make_line;
using testing::test_source;

LogData::Fields event_row(std::int64_t nanos, std::string_view text) {
  LogData::Fields fields;
  fields.time_nanos = nanos;
  fields.has_timestamp = true;
  fields.event = true;
  fields.source = test_source();
  fields.content = text;
  return fields;
}

class LifecycleRow : public ::testing::Test {
 protected:
  LifecycleRow() : ui(ImVec2(1600.0f, 600.0f)) {}

  // The vertices the table drew this frame.
  std::vector<ImDrawVert> frame() {
    std::vector<ImDrawVert> out;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("host", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      table.show(lines, nullptr, clock.now());
      if (ImGuiTable* t = find_table()) {
        for (const ImDrawVert& v : t->InnerWindow->DrawList->VtxBuffer) out.push_back(v);
        table_top = t->OuterRect.Min.y;
        content_x = t->Columns[t->ColumnsCount - 1].MinX + 20.0f;
      }
      ImGui::End();
    });
    return out;
  }
  // The table lives in a window of its own inside the host.
  static ImGuiTable* find_table() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int n = 0; n < g.Tables.GetMapSize(); ++n)
      if (ImGuiTable* t = g.Tables.TryGetMapData(n))
        if (std::string_view(t->OuterWindow->Name).find("/log_table_") != std::string_view::npos)
          return t;
    return nullptr;
  }
  static bool uses(const std::vector<ImDrawVert>& verts, ImU32 colour) {
    for (const ImDrawVert& v : verts)
      if (v.col == colour) return true;
    return false;
  }

  HeadlessUi ui;
  ManualClock clock;
  LogLines lines;
  testing::TableOwner table;
  float table_top = 0.0f;
  float content_x = 0.0f;
};

TEST_F(LifecycleRow, DimmedAndSlantedWithoutADot) {
  const ImU32 no_match_grey = IM_COL32(55, 56, 60, 60);
  lines.push_back(event_row(1, "web-5d8f7-bbbbb joined (deployment/web)"));
  std::vector<ImDrawVert> verts = frame();
  verts = frame();
  const ImU32 dimmed = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  EXPECT_TRUE(uses(verts, dimmed));
  EXPECT_FALSE(uses(verts, no_match_grey));
  // Glyph quads lean right: each quad's top corners sit right of its bottom ones.
  int slanted = 0;
  for (std::size_t i = 0; i + 3 < verts.size(); i += 4) {
    const bool all_dimmed = verts[i].col == dimmed && verts[i + 3].col == dimmed;
    if (all_dimmed && verts[i].pos.x > verts[i + 3].pos.x + 0.5f) ++slanted;
  }
  EXPECT_GT(slanted, 10);

  // A log line next to it has the grey "no match" dot and plain text.
  lines.push_back(make_line(2, "GET / 200", test_source()));
  verts = frame();
  EXPECT_TRUE(uses(verts, no_match_grey));
  EXPECT_TRUE(uses(verts, text));
}

TEST_F(LifecycleRow, AClickSelectsTheRowLikeAnyOther) {
  lines.push_back(make_line(1, "GET / 200", test_source()));
  lines.push_back(event_row(2, "worker/app restarted: OOMKilled, exit code 137"));
  frame();
  const float stride = 22.0f;
  ui.click(ImVec2(content_x, table_top + stride + stride * 1.5f), [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    table.show(lines, nullptr, clock.now());
    ImGui::End();
  });
  ASSERT_TRUE(table.event.has_value());
  EXPECT_EQ(table.event->kind, TableEvent::Kind::Selected);
  EXPECT_EQ(table.event->line, lines[1]);
}

}  // namespace
}  // namespace tarnwick
