#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/log_main_view.h"
#include "app/update_notifier.h"
#include "imgui.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/shell.h"
#include "ui/app_view.h"

namespace tarnwick {

struct AppConfig;

// The style as the theme and our tweaks leave it at scale 1; each scale change
// starts again from it so repeated zooming does not accumulate rounding.
using ImGuiStyleSizes = ImGuiStyle;

// Owns every piece of GUI state; the shell drives it once per frame.
class ViewerApp : public ShellApp {
 public:
  // `files`: opened as one log tab at start (the command line).
  explicit ViewerApp(ShellServices& services, std::vector<std::filesystem::path> files = {});
  ~ViewerApp() override;

  bool before_frame() override;
  void update(FrameControl& frame) override;
  void save(Storage& storage) override;
  // A failed save becomes an error toast, once per cause until a save succeeds.
  void saved(const Result<void>& flushed) override;
  // Dropped files open as one log tab.
  void files_dropped(std::vector<std::filesystem::path> paths) override;

  // A log tab over the files, placed like a tab of pods.
  void open_files(const std::vector<std::filesystem::path>& paths);
  // File > "Open log file…": asks for files without blocking the frames.
  void ask_for_files();

  AppCtx& ctx() { return *ctx_; }
  DockTree& dock_state() { return dock_state_; }
  AppConfig& config() { return *config_; }
  float gui_scale() const { return pixels_per_point_; }
  UpdateNotifier& update_notifier() { return update_notifier_; }

 private:
  // Returns the menu bar's height.
  float draw_menu_bar();
  void handle_tab_message();
  void show_side_view(ViewType type);
  void poll_open_dialog();

  ShellServices services_;
  std::shared_ptr<AppConfig> config_;
  std::unique_ptr<AppCtx> ctx_;
  std::optional<Subscription> app_subscription_;
  UpdateNotifier update_notifier_;
  std::optional<Subscription> tab_subscription_;
  DockTree dock_state_;
  ImGuiStyleSizes base_style_;
  float native_pixels_per_point_ = 1.0f;
  float pixels_per_point_ = 1.0f;
  float fonts_built_for_ = 0.0f;
  bool exit_requested_ = false;
  std::optional<std::string> save_error_shown_;
  std::unique_ptr<FileDialogRequest> open_request_;
};

}  // namespace tarnwick
