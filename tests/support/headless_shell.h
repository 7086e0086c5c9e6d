#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/viewer_app.h"
#include "headless_ui.h"
#include "platform/clock.h"
#include "platform/gui/shell.h"
#include "platform/storage.h"

namespace tarnwick::testing {

// Drives ViewerApp frame by frame with no window: storage in memory, a manual
// clock, and repaint requests recorded instead of waking an event loop.
class HeadlessShell {
 public:
  // `files`: as given on the command line.
  explicit HeadlessShell(std::unique_ptr<Storage> storage = std::make_unique<MemoryStorage>(),
                         std::vector<std::filesystem::path> files = {});
  ~HeadlessShell();

  // One frame of the application, with `extra` drawn after it if given.
  void frame(const std::function<void()>& extra = {});
  // Saves as the shell does at exit, then destroys the application.
  void close();

  ViewerApp& app() { return *app_; }
  HeadlessUi& ui() { return ui_; }
  ManualClock& clock() { return clock_; }
  Storage& storage() { return *storage_; }
  bool close_requested() const { return close_requested_; }
  int repaint_requests() const { return repaint_requests_->load(); }
  const std::vector<std::chrono::milliseconds>& timed_repaints() const { return timed_repaints_; }

 private:
  HeadlessUi ui_;
  ManualClock clock_;
  std::unique_ptr<Storage> storage_;
  std::shared_ptr<std::atomic<int>> repaint_requests_ = std::make_shared<std::atomic<int>>(0);
  std::vector<std::chrono::milliseconds> timed_repaints_;
  ShellServices services_;
  std::unique_ptr<ViewerApp> app_;
  bool close_requested_ = false;
};

}  // namespace tarnwick::testing
