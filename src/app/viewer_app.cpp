/*
 * Runs the main window's frame: shortcuts first, then the menu bar, the answers and messages that
 * add tabs, the dock, and last the toasts. Menu items and shortcuts end in the same methods, and
 * tabs from pods, dropped files or the file dialog all go through add_log_tab. A scale change
 * spans two frames, since update() only records the new factor and before_frame() rebuilds fonts
 * and sizes for it. Work that finishes without input, such as an open dialog, keeps itself going
 * by asking for repaints.
 */
#include "app/viewer_app.h"

#include <algorithm>

#include "app/scale_helper.h"
#include "config/config.h"
#include "imgui.h"
#include "kube/kube_svc.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/fonts.h"
#include "platform/gui/keys.h"
#include "platform/gui/toasts.h"
#include "platform/storage.h"
#include "tab_model/save_jobs.h"
#include "ui/save_toasts.h"
#include "ui/theme.h"
#include "ui/util.h"
#include "views/log_tab/file_tab.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {

namespace {
// Long enough to read a path and a reason.
constexpr std::chrono::milliseconds kSaveFailureToastDuration{10'000};

}  // namespace

// The order matters: the theme needs the configuration, the unscaled style is captured after the
// theme but before any scaling, and the dock layout needs the context.
ViewerApp::ViewerApp(ShellServices& services, std::vector<std::filesystem::path> files)
    : services_(services) {
  config_ = std::make_shared<AppConfig>(load_config(services.storage));
  native_pixels_per_point_ = services.native_pixels_per_point;
  pixels_per_point_ = native_pixels_per_point_;
  apply_theme(config_->theme);
  base_style_ = ImGui::GetStyle();
  set_text_styles(TextStyles{kBodyFontPoints, kHeadingFontPoints, kBodyFontPoints});
  // fonts_built_for_ starts at 0, so this first call builds the fonts and scales the style.
  before_frame();
  ctx_ = std::make_unique<AppCtx>(std::make_unique<KubeSvc>(), config_);
  // The save dialog stays above the main window.
  ctx_->file_dialog = make_native_file_dialog(services.x11_window);
  if (services.clipboard) ctx_->clipboard = services.clipboard;
  ctx_->clock = services.clock;
  ctx_->request_repaint = services.request_repaint;
  ctx_->request_repaint_after = services.request_repaint_after;
  app_subscription_ = ctx_->subscribe_updates();
  update_notifier_.start(ctx_->kube_svc->http(), configured_update_site(),
                         services.request_repaint);
  dock_state_ = initial_dock_layout(*ctx_);
  // A second subscription beside app_subscription_: update() polls that one for Exit,
  // handle_tab_message() polls this one for tab messages.
  tab_subscription_ = ctx_->subscribe_updates();
  // Last, since opening a tab uses both the context and the dock layout.
  if (!files.empty()) open_files(files);
}

ViewerApp::~ViewerApp() = default;

bool ViewerApp::before_frame() {
  // An exact float comparison is enough, because fonts_built_for_ is only ever a copy of
  // pixels_per_point_.
  if (fonts_built_for_ == pixels_per_point_) return false;
  build_fonts(pixels_per_point_);
  fonts_built_for_ = pixels_per_point_;
  set_gui_scale(pixels_per_point_);
  // Sizes from the unscaled style, colours as the theme left them.
  ImGuiStyle& style = ImGui::GetStyle();
  // Scaling starts from the base each time: a size of 8 becomes 12 at 1.5 and is 8 again at 1.0.
  // The colours come from the live style instead, or a theme picked since the start would be
  // undone by the next zoom.
  ImGuiStyle scaled = base_style_;
  scaled.ScaleAllSizes(pixels_per_point_);
  std::copy(std::begin(style.Colors), std::end(style.Colors), std::begin(scaled.Colors));
  style = scaled;
  return true;
}

void ViewerApp::update(FrameControl& frame) {
  pixels_per_point_ = scale_ui_with_keyboard_shortcuts(pixels_per_point_, native_pixels_per_point_);
  // This frame is still drawn with the old fonts; the repaint brings the before_frame() that
  // replaces them.
  if (pixels_per_point_ != fonts_built_for_) services_.request_repaint();
  if (auto m = app_subscription_->poll(); m && std::holds_alternative<msg::Exit>(*m)) {
    frame.close();
  }
  update_notifier_.show(*config_, ctx_->toasts.get());
  // Keys are taken only while the modifiers match, so a plain "c" still reaches a text field.
  // Ctrl+Alt together triggers none of the shortcuts here.
  if (ImGui::GetIO().KeyAlt && !ImGui::GetIO().KeyCtrl) {
    if (take_key_press(GLFW_KEY_C)) show_side_view(ViewType::NamespaceList);
    if (take_key_press(GLFW_KEY_P)) show_side_view(ViewType::PodList);
    if (take_key_press(GLFW_KEY_S)) show_side_view(ViewType::SavedSearches);
  }
  if (ImGui::GetIO().KeyCtrl && !ImGui::GetIO().KeyAlt && take_key_press(GLFW_KEY_O))
    ask_for_files();
  const float menu_height = draw_menu_bar();
  poll_open_dialog();
  // Runs before the dock is drawn, as does the dialog poll, so a tab added by either is in the
  // layout for this same frame.
  handle_tab_message();

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The dock gets what the menu bar leaves. A window 10 high under a bar of 20 gives height 0, not
  // -10.
  show_dock(dock_state_, *ctx_, ImVec2(0.0f, menu_height),
            ImVec2(display.x, std::max(0.0f, display.y - menu_height)));

  // Save dialogs are serviced whatever tab is shown, also after their tab closed.
  ctx_->save_jobs->poll_pending();
  // Notices are drained before the toasts are drawn, so a save's outcome can appear in this frame.
  drain_save_notices(*ctx_->save_jobs, *ctx_->toasts);
  if (ctx_->toasts->show(services_.clock->now())) {
    services_.request_repaint_after(std::chrono::milliseconds(100));
  }
}

float ViewerApp::draw_menu_bar() {
  if (!ImGui::BeginMainMenuBar()) return 0.0f;
  // The viewport's work area lags a frame behind the menu bar in this ImGui.
  const float height = ImGui::GetWindowHeight();
  if (ImGui::BeginMenu("File")) {
    if (ImGui::MenuItem("Open log file\u2026", "Ctrl+O")) ask_for_files();
    ImGui::Separator();
    // Only publishes; update() closes the frame once its own poll returns the message.
    if (ImGui::MenuItem("Exit")) ctx_->publish(msg::Exit{});
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("View")) {
    if (ImGui::MenuItem("Context", "Alt+C")) show_side_view(ViewType::NamespaceList);
    if (ImGui::MenuItem("Pods", "Alt+P")) show_side_view(ViewType::PodList);
    if (ImGui::MenuItem("Saved searches", "Alt+S")) show_side_view(ViewType::SavedSearches);
    if (ImGui::BeginMenu("Theme")) {
      draw_theme_menu_items(*config_);
      ImGui::EndMenu();
    }
    ImGui::Separator();
    // Stored with the settings; every log tab reads it each frame.
    if (ImGui::MenuItem("Local time", nullptr, config_->local_time)) config_->local_time = true;
    if (ImGui::MenuItem("UTC", nullptr, !config_->local_time)) config_->local_time = false;
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
  return height;
}

// Handles at most one message per frame; kinds other than the two below are taken and dropped.
void ViewerApp::handle_tab_message() {
  auto message = tab_subscription_->poll();
  if (!message) return;
  if (auto* load = std::get_if<msg::LoadPods>(&*message)) {
    add_log_tab(dock_state_, *ctx_, LogView::load_logs(load->data, *ctx_));
    return;
  }
  if (auto* closed = std::get_if<msg::ViewClosed>(&*message)) {
    if (closed->view_type == ViewType::Log) on_log_view_closed(dock_state_, *ctx_);
  }
}

void ViewerApp::show_side_view(ViewType type) {
  switch (type) {
    case ViewType::NamespaceList:
      show_context_view(dock_state_, *ctx_);
      break;
    case ViewType::PodList:
      show_pods_view(dock_state_, *ctx_);
      break;
    case ViewType::SavedSearches:
      show_saved_searches_view(dock_state_);
      break;
    default:
      break;
  }
}

void ViewerApp::open_files(const std::vector<std::filesystem::path>& paths) {
  // An empty list opens no tab, so callers need not check a drop or a dialog answer themselves.
  if (paths.empty()) return;
  LOG_INFO("tarnwick::viewer_app", "Opening {} files in a log tab", paths.size());
  add_log_tab(dock_state_, *ctx_, open_file_tab(paths, *ctx_));
  services_.request_repaint();
}

void ViewerApp::files_dropped(std::vector<std::filesystem::path> paths) {
  open_files(paths);
}

void ViewerApp::ask_for_files() {
  // A second ask while the dialog is open would stack dialogs.
  if (open_request_ || !ctx_->file_dialog) return;
  open_request_ = ctx_->file_dialog->ask_open_paths(OpenDialogOptions{});
}

void ViewerApp::poll_open_dialog() {
  if (!open_request_) return;
  auto answer = open_request_->poll();
  if (!answer) {
    // The dialog lives on frames: GLib's context is iterated in each poll.
    services_.request_repaint_after(std::chrono::milliseconds(16));
    return;
  }
  // Released before the answer is handled, so that ask_for_files() works again after a failure or
  // a cancelled dialog too. An answer neither Failed nor Chosen ends here silently.
  open_request_.reset();
  if (answer->kind == FileDialogAnswer::Kind::Failed) {
    LOG_ERROR("tarnwick::viewer_app", "Failed to show the file dialog: {}", answer->error);
    ctx_->toasts->error("Cannot show the file dialog: " + answer->error);
    return;
  }
  if (answer->kind == FileDialogAnswer::Kind::Chosen) {
    std::vector<std::filesystem::path> paths = answer->paths;
    // The single path counts only when the list is empty, so no file is opened twice.
    if (paths.empty() && !answer->path.empty()) paths.push_back(answer->path);
    open_files(paths);
  }
}

void ViewerApp::save(Storage& storage) {
  save_config(*config_, storage);
}

void ViewerApp::saved(const Result<void>& flushed) {
  if (flushed) {
    save_error_shown_.reset();
    return;
  }
  // Every 30 seconds the same cause would toast again; the text says the
  // cause, so a different one is shown.
  if (save_error_shown_ == flushed.error().message) return;
  // Only the latest cause is kept: failures A, A, B, A give three toasts, and a success in between
  // lets the same cause show again.
  save_error_shown_ = flushed.error().message;
  ctx_->toasts->error("Failed to store the settings: " + flushed.error().message,
                      ToastOptions{.duration = kSaveFailureToastDuration, .show_progress = true});
  services_.request_repaint();
}

}  // namespace tarnwick
