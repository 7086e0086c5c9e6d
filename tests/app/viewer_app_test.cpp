/*
 * Drives the whole viewer through a headless shell and checks what a user or the stored state
 * would show: open tabs, theme, scale, closing and error toasts. Input set on the shell's UI is
 * followed by a frame before the app's state is read back, so the order of input, frame and
 * expectation matters. Storage is handed over at construction, so stored settings must be in place
 * by then.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/log_main_view.h"
#include "config/config.h"
#include "imgui.h"
#include "platform/gui/toasts.h"
#include "platform/storage.h"
#include "support/headless_shell.h"

namespace tarnwick {
namespace {

using testing::HeadlessShell;

// Counts instead of testing for presence, so a view opened twice shows up as 2.
int count_tabs(DockTree& dock, ViewType type) {
  int n = 0;
  dock.for_each_tab([&](const TabLocation&, std::unique_ptr<AppView>& view) {
    if (view->view_type() == type) ++n;
  });
  return n;
}

TEST(ViewerApp, FreshStartHasTheInitialLayoutAndSubscriptionOrder) {
  HeadlessShell shell;
  AppCtx& ctx = shell.app().ctx();
  // app 1, namespace view 2, pod view 3, tab subscription 4
  EXPECT_EQ(ctx.next_id, 4u);
  for (std::uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(ctx.subscribers.contains(id)) << id;
  shell.frame();
  DockTree& dock = shell.app().dock_state();
  EXPECT_EQ(count_tabs(dock, ViewType::NamespaceList), 1);
  EXPECT_EQ(count_tabs(dock, ViewType::PodList), 1);
  EXPECT_EQ(count_tabs(dock, ViewType::LogsPlaceholder), 1);
  EXPECT_EQ(count_tabs(dock, ViewType::SavedSearches), 0);
  EXPECT_EQ(shell.app().config().theme, Theme::Light);
}

TEST(ViewerApp, ExitFromTheBusClosesWithinTheNextFrameAndStoresTheConfiguration) {
  auto storage = std::make_unique<MemoryStorage>();
  // Taken before the move, which leaves `storage` empty. The shell owns the object from then on,
  // so the pointer is used only while the shell lives.
  MemoryStorage* raw = storage.get();
  HeadlessShell shell(std::move(storage));
  shell.frame();
  shell.app().ctx().publish(msg::Exit{});
  // Publishing alone must not close anything: the request appears only once the next frame has
  // run.
  EXPECT_FALSE(shell.close_requested());
  shell.frame();
  EXPECT_TRUE(shell.close_requested());
  shell.close();
  auto stored = raw->get_string("config");
  ASSERT_TRUE(stored.has_value());
  auto decoded = decode_config(*stored);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->saved_searches.size(), 2u);
}

TEST(ViewerApp, AltShortcutsOpenSideViewsOnlyOnce) {
  HeadlessShell shell;
  shell.frame();
  shell.ui().mods(false, true);
  // S is released and pressed again with the modifier still held, and a frame runs after each
  // change, so the app sees two separate presses instead of one held key.
  shell.ui().key(GLFW_KEY_S, true);
  shell.frame();
  shell.ui().key(GLFW_KEY_S, false);
  shell.frame();
  shell.ui().key(GLFW_KEY_S, true);
  shell.frame();
  shell.ui().key(GLFW_KEY_S, false);
  shell.ui().mods(false, false);
  shell.frame();
  EXPECT_EQ(count_tabs(shell.app().dock_state(), ViewType::SavedSearches), 1);
  // Compared again below, because a view created and then thrown away could leave a subscriber
  // behind while the tab count stays at 1.
  const auto subscriptions = shell.app().ctx().subscribers.size();
  // Alt + P with the pod view open changes nothing and subscribes nobody.
  shell.ui().mods(false, true);
  shell.ui().key(GLFW_KEY_P, true);
  shell.frame();
  shell.ui().key(GLFW_KEY_P, false);
  shell.ui().mods(false, false);
  shell.frame();
  EXPECT_EQ(count_tabs(shell.app().dock_state(), ViewType::PodList), 1);
  EXPECT_EQ(shell.app().ctx().subscribers.size(), subscriptions);
}

TEST(ViewerApp, CorruptStoredConfigurationStartsWithDefaults) {
  auto storage = std::make_unique<MemoryStorage>();
  // Neither the list nor the outer parenthesis is closed, so this cannot be decoded and the two
  // default searches must appear instead.
  storage->set_string("config", "(saved_searches:[");
  HeadlessShell shell(std::move(storage));
  EXPECT_EQ(shell.app().config().saved_searches.size(), 2u);
  EXPECT_EQ(shell.app().config().saved_searches[0].name, "Errors");
}

TEST(ViewerApp, StoredThemeIsAppliedAtStart) {
  AppConfig config = default_config();
  config.theme = Theme::Mocha;
  auto storage = std::make_unique<MemoryStorage>();
  storage->set_string("config", encode_config(config));
  HeadlessShell shell(std::move(storage));
  shell.frame();
  EXPECT_EQ(shell.app().config().theme, Theme::Mocha);
  // Mocha's base #1e1e2e as the window background.
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // 0x1e is 30, and 30 / 255 is about 0.118. The tolerance of 0.01 covers about two and a half
  // steps of a byte channel.
  EXPECT_NEAR(bg.x, 0x1e / 255.0f, 0.01f);
  EXPECT_NEAR(bg.z, 0x2e / 255.0f, 0.01f);
}

TEST(ViewerApp, ScaleShortcutChangesTheFactorFromTheNextFrame) {
  HeadlessShell shell;
  shell.frame();
  EXPECT_FLOAT_EQ(shell.app().gui_scale(), 1.0f);
  shell.ui().mods(true, false);
  shell.ui().key(GLFW_KEY_EQUAL, true);
  shell.frame();
  shell.ui().key(GLFW_KEY_EQUAL, false);
  shell.ui().mods(false, false);
  shell.frame();
  EXPECT_FLOAT_EQ(shell.app().gui_scale(), 1.1f);
  // 14 * 1.1 is 15.4. The tolerance of 0.6 admits a size rounded to 15 and still rejects the
  // unscaled 14.
  EXPECT_NEAR(ImGui::GetFontSize(), 14.0f * 1.1f, 0.6f);
}

// Storage whose flush fails while `failure` is set, as a full or read-only
// data directory makes it.
class FailingStorage : public MemoryStorage {
 public:
  // The base flush runs first even when a failure is set, so `flush_count()` includes the failed
  // attempts.
  Result<void> flush() override {
    (void)MemoryStorage::flush();
    if (failure) return make_error(*failure);
    return {};
  }
  std::optional<std::string> failure;
};

TEST(ViewerApp, SettingsThatCannotBeStoredGiveOneToastPerCause) {
  auto storage = std::make_unique<FailingStorage>();
  FailingStorage* raw = storage.get();
  HeadlessShell shell(std::move(storage));
  shell.frame();
  auto error_toasts = [&] {
    std::vector<std::string> texts;
    for (const Toast& toast : shell.app().ctx().toasts->items()) {
      if (toast.level == ToastLevel::Error) texts.push_back(toast.text);
    }
    return texts;
  };
  const std::string full = "could not write /data/app.ron: No space left on device";
  const std::string read_only = "could not write /data/app.ron: Read-only file system";

  raw->failure = full;
  for (int save = 0; save < 3; ++save) save_and_flush(shell.app(), raw);  // 90 s of saves
  EXPECT_EQ(error_toasts(), std::vector<std::string>{"Failed to store the settings: " + full});

  raw->failure = read_only;
  save_and_flush(shell.app(), raw);
  save_and_flush(shell.app(), raw);
  EXPECT_EQ(error_toasts().size(), 2u);
  EXPECT_EQ(error_toasts().back(), "Failed to store the settings: " + read_only);

  // Stored again, then the first cause comes back: told again.
  raw->failure.reset();
  save_and_flush(shell.app(), raw);
  raw->failure = full;
  save_and_flush(shell.app(), raw);
  EXPECT_EQ(error_toasts().size(), 3u);
  // 3 + 2 + 1 + 1 saves. Each one reached the storage, so the silence about a repeated cause does
  // not come from skipping the flush.
  EXPECT_EQ(raw->flush_count(), 7);
}

}  // namespace
}  // namespace tarnwick
