#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "logs/search_svc.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/toasts.h"
#include "support/eventually.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessShell;

// A log tab over 200 lines, every tenth matched by an "Errors" search, in an
// 800 x 600 window at the top left of the 1600 x 800 display.
class TabPopups : public ::testing::Test {
 protected:
  TabPopups() {
    ImGui::SetCurrentContext(shell.ui().context());
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    shell.app().before_frame();
    search_svc =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{errors});
    store->read()->arena()->set_search_slots(search_svc->read()->slots());
    const unsigned slot = *search_svc->read()->slot_of(errors->id);
    {
      auto lines = store->write();
      auto svc = search_svc->write();
      LogLines& found = svc->slot_matches(slot);
      found.attach(lines->arena());
      for (int i = 0; i < 200; ++i) {
        const bool error = i % 10 == 0;
        const LineRef line = lines->push_back(testing::make_line(
            1'700'000'000'000'000'000 + i * 1'000'000LL, error ? "ERROR failed" : "INFO ok",
            testing::test_source(), error ? MatchMask{1} << slot : MatchMask{0}));
        if (error) found.push_back(line);
      }
    }
    view = std::make_unique<LogView>(7, ctx().subscribe_updates(), "web (x)",
                                     testing::stream_over(store, search_svc), shell.clock().now());
  }

  AppCtx& ctx() { return shell.app().ctx(); }
  ImGuiContext& g() { return *ImGui::GetCurrentContext(); }

  // One frame; `before` runs in the tab's window and its identity, before the view draws.
  void frame(const std::function<void()>& before = {}) {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("tab", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      if (before) {
        ImGui::PushID(static_cast<int>(view->state.view_number));
        before();
        ImGui::PopID();
      }
      view->show(ctx());
      ImGui::End();
    });
  }
  // Opens a popup of the toolbar as its button does.
  void open_popup(const char* name) {
    frame([&] { ImGui::OpenPopup(name); });
    frame();
  }
  void press(int key) {
    shell.ui().key(key, true);
    frame();
    shell.ui().key(key, false);
    frame();
  }
  void ctrl_g() {
    shell.ui().mods(true, false);
    press(GLFW_KEY_G);
    shell.ui().mods(false, false);
    frame();
  }
  ImGuiWindow* window(const std::string& name) { return ImGui::FindWindowByName(name.c_str()); }
  ImVec2 centre(const ImGuiWindow* w) {
    return ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.5f);
  }
  // The detail window below the tab, out of the way of the pointer.
  void open_detail() {
    view->state.detail.open_on(5, *store->read());
    frame();
    ImGui::SetWindowPos(view->state.detail.window_id.c_str(), ImVec2(0, 620));
    ImGui::SetWindowSize(view->state.detail.window_id.c_str(), ImVec2(700, 170));
    frame();
  }
  // The detail window, then the findings window, side by side below the tab.
  void open_both_windows() {
    open_detail();
    view->findings.click_chip(errors->id);
    frame();
    ImGui::SetWindowPos(findings_id().c_str(), ImVec2(820, 620));
    ImGui::SetWindowSize(findings_id().c_str(), ImVec2(700, 170));
    frame();
  }
  std::string findings_id() { return view->findings.window_for(*errors).window_id; }
  bool findings_open() { return view->findings.window_for(*errors).open; }

  HeadlessShell shell;
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  std::shared_ptr<Search> errors =
      *make_search("ERROR", "Errors", Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
  SharedSearchSvc search_svc;
  std::unique_ptr<LogView> view;
  const ImVec2 over_tab{400, 300};
};

// Each menu of the toolbar, and the go-to field once it has told an error,
// closes on Escape, with the pointer on it or elsewhere; the detail window
// open behind stays: one Escape closes one thing.
TEST_F(TabPopups, EscapeClosesTheMenusAndTheGoToFieldAfterAnError) {
  open_detail();
  struct Case {
    const char* name;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"level", [&] { open_popup("level_filter"); }},
      {"containers", [&] { open_popup("containers_filter"); }},
      {"columns", [&] { open_popup("columns_menu"); }},
      {"go to after an error",
       [&] {
         ctrl_g();
         shell.ui().type_text("soon");
         frame();
         press(GLFW_KEY_ENTER);
         ASSERT_TRUE(g().ActiveId != 0);  // the field has the keys again
       }},
  };
  for (const Case& c : cases) {
    for (const bool pointer_on_it : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (pointer_on_it ? ", pointer on it" : ", pointer away"));
      shell.ui().move_mouse(over_tab);
      frame();
      c.open();
      ASSERT_EQ(g().OpenPopupStack.Size, 1);
      if (pointer_on_it) {
        ImGuiWindow* popup = g().OpenPopupStack[0].Window;
        ASSERT_NE(popup, nullptr);
        shell.ui().move_mouse(ImVec2(popup->Pos.x + 4.0f, popup->Pos.y + 4.0f));
        frame();
      }
      press(GLFW_KEY_ESCAPE);
      EXPECT_EQ(g().OpenPopupStack.Size, 0);
      EXPECT_TRUE(view->state.detail.open);
    }
  }
}

TEST_F(TabPopups, EscapeClosesTheWindowUnderThePointerElseTheOneOpenedLast) {
  open_both_windows();
  ASSERT_TRUE(view->state.detail.open);
  ASSERT_TRUE(findings_open());
  // On the detail window, opened first: it closes, the findings window stays.
  shell.ui().move_mouse(centre(window(view->state.detail.window_id)));
  frame();
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(view->state.detail.open);
  EXPECT_TRUE(findings_open());

  // Opened again, the detail window is the last opened: with the pointer over
  // the tab, it closes first, then the findings window.
  view->state.detail.open_on(5, *store->read());
  shell.ui().move_mouse(over_tab);
  frame();
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(view->state.detail.open);
  EXPECT_TRUE(findings_open());
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(findings_open());
  EXPECT_FALSE(view->findings.selected_search.has_value());
}

TEST_F(TabPopups, EscapeInTheSearchBoxLeavesTheBoxAndTheWindowsOpen) {
  open_both_windows();
  shell.ui().move_mouse(over_tab);
  shell.ui().mods(false, true);
  press(GLFW_KEY_F);
  shell.ui().mods(false, false);
  frame();
  ASSERT_NE(g().ActiveId, 0u);
  press(GLFW_KEY_ESCAPE);
  EXPECT_TRUE(view->state.detail.open);
  EXPECT_TRUE(findings_open());
  EXPECT_EQ(g().ActiveId, 0u);
}

TEST_F(TabPopups, APickedLevelClosesItsMenu) {
  open_popup("level_filter");
  ASSERT_EQ(g().OpenPopupStack.Size, 1);
  const ImGuiWindow* menu = g().OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  // The fourth choice, "Warning": its radio button.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row = ImGui::GetFrameHeight() + style.ItemSpacing.y;
  const ImVec2 warning(
      menu->Pos.x + style.WindowPadding.x + ImGui::GetFrameHeight() * 0.5f,
      menu->Pos.y + style.WindowPadding.y + row * 3.0f + ImGui::GetFrameHeight() * 0.5f);
  shell.ui().click(warning, [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view->show(ctx());
    ImGui::End();
  });
  EXPECT_EQ(view->state.rows.filters.min_level, LineLevel::Warn);
  EXPECT_EQ(g().OpenPopupStack.Size, 0);
}

// A 10,000-character input: the error quotes a part of it, wrapped at the
// field's width inside the popup.
TEST_F(TabPopups, ALongGoToErrorWrapsInsideThePopup) {
  shell.ui().move_mouse(over_tab);
  frame();
  ctrl_g();
  const std::string typed = "14:05" + std::string(9995, 'x');
  shell.ui().type_text(typed.c_str());
  frame();
  press(GLFW_KEY_ENTER);
  frame();
  ASSERT_EQ(g().OpenPopupStack.Size, 1);
  const ImGuiWindow* popup = g().OpenPopupStack[0].Window;
  ASSERT_NE(popup, nullptr);
  const float field = pt(220.0f);
  const float padding = ImGui::GetStyle().WindowPadding.x * 2.0f;
  // No wider than the field, whatever the text; every line of it inside.
  EXPECT_LE(popup->Size.x, field + padding + 1.0f);
  EXPECT_LE(popup->ContentSize.x, popup->Size.x);
  EXPECT_LT(popup->Size.y, 200.0f);
  EXPECT_TRUE(view->state.view.follow);  // nothing moved
}

// A clipboard that takes `max` bytes at most, or refuses with `refusal`.
class SmallClipboard : public Clipboard {
 public:
  std::size_t max_bytes() const override { return max; }
  Result<void> set_text(std::string text) override {
    if (refusal) return make_error(*refusal);
    held = std::move(text);
    return {};
  }
  std::string text() override { return held; }

  std::size_t max = kMaxClipboardBytes;
  std::optional<std::string> refusal;
  std::string held = "held before";
};

// A copy the clipboard cannot take is told before the clipboard changes, and
// the popup saves the selected lines instead.
TEST_F(TabPopups, ARefusedCopyIsToldAndTheSelectedLinesCanBeSaved) {
  struct Case {
    const char* name;
    std::size_t max;
    std::optional<std::string> refusal;
    const char* told;
  };
  const Case cases[] = {
      {"more than it takes", 50, std::nullopt,
       "The selected lines make more than 50 bytes, more than the clipboard takes: nothing was "
       "copied."},
      {"refused by the clipboard", kMaxClipboardBytes, "another program keeps the clipboard",
       "The selected lines were not copied: another program keeps the clipboard."},
  };
  const fs::path dir =
      fs::temp_directory_path() / ("tw_copy_refused_" + random_uuid_v4().to_string());
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clipboard = std::make_shared<SmallClipboard>();
    clipboard->max = c.max;
    clipboard->refusal = c.refusal;
    ctx().clipboard = clipboard;
    const fs::path path = dir / (std::string(c.name) + ".log");
    ctx().file_dialog = std::make_shared<FixedFileDialog>(
        FileDialogAnswer{FileDialogAnswer::Kind::Chosen, path, ""});
    ctx().toasts = std::make_unique<Toasts>();
    // Lines 10 to 19 selected.
    {
      auto lines = store->read();
      view->state.selection.select_only(*lines, (*lines)[10]);
      view->state.selection.extend_to(19, *lines, nullptr);
    }
    shell.ui().move_mouse(over_tab);
    frame();
    shell.ui().mods(true, false);
    press(GLFW_KEY_C);
    shell.ui().mods(false, false);
    frame();
    EXPECT_EQ(clipboard->held, "held before");
    EXPECT_TRUE(ctx().toasts->items().empty());
    EXPECT_EQ(view->copy_refused(), c.told);
    ASSERT_EQ(g().OpenPopupStack.Size, 1);
    const ImGuiWindow* popup = g().OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    // "Save selected lines…", the first button of the last row.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 save(
        popup->Pos.x + style.WindowPadding.x + 10.0f,
        popup->Pos.y + popup->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
    shell.ui().click(save, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("tab", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      view->show(ctx());
      ImGui::End();
    });
    EXPECT_EQ(g().OpenPopupStack.Size, 0);
    ctx().save_jobs->poll_pending();
    std::string expected;
    for (int i = 10; i < 20; ++i) expected += i % 10 == 0 ? "ERROR failed\n" : "INFO ok\n";
    auto written = [&] {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(testing::eventually([&] {
      return ctx().save_jobs->running() == 0 && written() == expected;
    })) << written();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick
