#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/progress.h"

namespace tarnwick {

enum class ToastLevel { Info, Error };

// Progress of background work, written by its thread and read by the toast.
using ToastProgress = WorkProgress;

struct ToastOptions {
  std::chrono::milliseconds duration{3500};
  bool show_progress = true;
  // Set: the bar follows the work instead of counting down the display time,
  // and the toast stays until the work is done.
  std::shared_ptr<const ToastProgress> progress;
};

struct Toast {
  ToastLevel level = ToastLevel::Info;
  std::string text;
  ToastOptions options;
  // Set when the toast is first drawn, so time spent queued does not count.
  std::optional<std::chrono::steady_clock::time_point> shown_at;
};

// Notifications drawn at the top right of the window on top of everything.
class Toasts {
 public:
  void add(ToastLevel level, std::string text, ToastOptions options = {});
  void info(std::string text, ToastOptions options = {}) {
    add(ToastLevel::Info, std::move(text), options);
  }
  void error(std::string text, ToastOptions options = {}) {
    add(ToastLevel::Error, std::move(text), options);
  }

  // Draws the live toasts into the current ImGui frame and drops expired ones.
  // Returns true while any toast is left (the caller keeps repainting).
  bool show(std::chrono::steady_clock::time_point now);

  const std::vector<Toast>& items() const { return items_; }

 private:
  std::vector<Toast> items_;
};

}  // namespace tarnwick
