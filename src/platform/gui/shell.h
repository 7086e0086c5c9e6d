#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"

namespace tarnwick {

class Clipboard;
class Storage;

// What the shell hands to the application when it creates it.
struct ShellServices {
  Storage* storage = nullptr;  // absent when the shell has no storage
  const Clock* clock = &SystemClock::instance();
  // Thread-safe: asks for a frame as soon as possible.
  std::function<void()> request_repaint;
  // GUI thread: asks for a frame after `delay` (animations, countdowns).
  std::function<void(std::chrono::milliseconds delay)> request_repaint_after;
  // The display's native points-per-pixel factor (the window's content scale).
  float native_pixels_per_point = 1.0f;
  // The X11 id of the main window, for dialogs of other toolkits to stay
  // above it; 0 without one (headless, or not on X11).
  std::uint64_t x11_window = 0;
  // The system clipboard; none headless (ImGui's own serves then).
  std::shared_ptr<Clipboard> clipboard;
};

// Per-frame handle of the shell.
class FrameControl {
 public:
  // Closes the window after this frame.
  void close() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

 private:
  bool close_requested_ = false;
};

class ShellApp {
 public:
  virtual ~ShellApp() = default;
  // Runs before ImGui's NewFrame. Returns true when the font atlas was rebuilt,
  // so the renderer uploads it again.
  virtual bool before_frame() { return false; }
  // One frame, between NewFrame and Render.
  virtual void update(FrameControl& frame) = 0;
  // Every 30 seconds and once when the window closes.
  virtual void save(Storage& storage) = 0;
  // After each save: whether the storage could make it durable.
  virtual void saved(const Result<void>& flushed) { (void)flushed; }
  // Files dropped on the window, before the next frame.
  virtual void files_dropped(std::vector<std::filesystem::path> paths) { (void)paths; }
};

// One save as the shell does it: the app's values into the storage, the
// storage flushed, the outcome logged on failure and handed to `saved`.
void save_and_flush(ShellApp& app, Storage* storage);

using AppFactory = std::function<std::unique_ptr<ShellApp>(ShellServices& services)>;

struct WindowOptions {
  std::string title;
  int width = 1600;
  int height = 800;
  // RGBA8 pixels of the window icon.
  std::vector<unsigned char> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
};

inline constexpr std::chrono::seconds kAutoSaveInterval{30};

// Opens the window and runs the event loop on the calling thread until the window
// closes. Draws only when something happened or a repaint was requested, so an
// idle window uses no CPU. Saves every 30 seconds and at exit, then destroys the app.
Result<void> run_native_shell(const WindowOptions& options, std::unique_ptr<Storage> storage,
                              const AppFactory& factory);

// Thread-safe, also before the window exists or after it has gone: ends the
// event loop as a close request of the app does (the exit save still runs).
// For termination signals.
void request_native_shell_exit();

}  // namespace tarnwick
