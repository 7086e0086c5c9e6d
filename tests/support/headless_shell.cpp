/*
 * Wires the service table to this object's own members, builds the application on it and runs it
 * one frame at a time. before_frame runs outside the ImGui frame, while update and `extra` run
 * inside it. A close request is latched and stays set.
 */
#include "headless_shell.h"

namespace tarnwick::testing {

HeadlessShell::HeadlessShell(std::unique_ptr<Storage> storage,
                             std::vector<std::filesystem::path> files)
    : storage_(std::move(storage)) {
  services_.storage = storage_.get();
  services_.clock = &clock_;
  services_.request_repaint = [counter = repaint_requests_] { ++*counter; };
  services_.request_repaint_after = [this](std::chrono::milliseconds delay) {
    timed_repaints_.push_back(delay);
  };
  services_.native_pixels_per_point = 1.0f;
  app_ = std::make_unique<ViewerApp>(services_, std::move(files));
}

// Destroys the application while the storage and clock it points to still exist.
HeadlessShell::~HeadlessShell() {
  app_.reset();
}

void HeadlessShell::frame(const std::function<void()>& extra) {
  app_->before_frame();
  ui_.frame([&] {
    FrameControl control;
    app_->update(control);
    if (control.close_requested()) close_requested_ = true;
    if (extra) extra();
  });
}

void HeadlessShell::close() {
  if (!app_) return;
  app_->save(*storage_);
  (void)storage_->flush();
  app_.reset();
}

}  // namespace tarnwick::testing
