#include "platform/gui/toasts.h"

#include <gtest/gtest.h>

#include "imgui.h"
#include "support/headless_ui.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(Toasts, ProgressToastStaysUntilTheWorkIsDoneOthersCountDown) {
  testing::HeadlessUi ui;
  Toasts toasts;
  auto progress = std::make_shared<ToastProgress>();
  ToastOptions with_progress;
  with_progress.progress = progress;
  toasts.info("Saving", with_progress);
  toasts.info("Saved");
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  auto show_at = [&](std::chrono::steady_clock::duration t) {
    bool left = false;
    ui.frame([&] { left = toasts.show(start + t); });
    return left;
  };
  EXPECT_TRUE(show_at(0s));
  progress->fraction = 0.5f;
  EXPECT_TRUE(show_at(10s));
  ASSERT_EQ(toasts.items().size(), 1u) << "the countdown toast expired, the progress one stays";
  EXPECT_EQ(toasts.items()[0].text, "Saving");
  progress->done = true;
  EXPECT_FALSE(show_at(11s));
  EXPECT_TRUE(toasts.items().empty());
}

}  // namespace
}  // namespace tarnwick
