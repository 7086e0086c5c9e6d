#include "app/viewer_app.h"

#include "app/logs_placeholder_view.h"
#include "app/scale_helper.h"
#include "app/util.h"
#include "config/config.h"
#include "config/style.h"
#include "imgui.h"
#include "kube/kube_svc.h"
#include "platform/diagnostic_log.h"
#include "platform/fonts.h"
#include "platform/keys.h"
#include "platform/storage.h"
#include "platform/toasts.h"

namespace tarnwick {

ViewerApp::ViewerApp(ShellServices& services) : services_(services) {
  config_ = std::make_shared<AppConfig>(load_config(services.storage));
  native_pixels_per_point_ = services.native_pixels_per_point;
  pixels_per_point_ = native_pixels_per_point_;
  apply_theme(config_->theme);
  base_style_ = ImGui::GetStyle();
  set_text_styles(TextStyles{kBodyFontPoints, kHeadingFontPoints, kBodyFontPoints});
  before_frame();
  ctx_ = std::make_unique<AppCtx>(std::make_unique<KubeSvc>(), config_);
  ctx_->clock = services.clock;
  ctx_->request_repaint = services.request_repaint;
  ctx_->request_repaint_after = services.request_repaint_after;
  app_subscription_ = ctx_->subscribe_updates();
  placeholder_ = std::make_unique<LogsPlaceholderView>();
  tab_subscription_ = ctx_->subscribe_updates();
}

ViewerApp::~ViewerApp() = default;

bool ViewerApp::before_frame() {
  if (fonts_built_for_ == pixels_per_point_) return false;
  build_fonts(pixels_per_point_);
  fonts_built_for_ = pixels_per_point_;
  set_gui_scale(pixels_per_point_);
  // Sizes from the unscaled style, colours as the theme left them.
  ImGuiStyle& style = ImGui::GetStyle();
  ImGuiStyle scaled = base_style_;
  scaled.ScaleAllSizes(pixels_per_point_);
  std::copy(std::begin(style.Colors), std::end(style.Colors), std::begin(scaled.Colors));
  style = scaled;
  return true;
}

void ViewerApp::update(FrameControl& frame) {
  pixels_per_point_ = scale_ui_with_keyboard_shortcuts(pixels_per_point_, native_pixels_per_point_);
  if (pixels_per_point_ != fonts_built_for_) services_.request_repaint();
  if (auto m = app_subscription_->poll(); m && std::holds_alternative<msg::Exit>(*m)) {
    frame.close();
  }
  if (ImGui::GetIO().KeyAlt && !ImGui::GetIO().KeyCtrl) {
    if (take_key_press(GLFW_KEY_C)) show_side_view(ViewType::NamespaceList);
    if (take_key_press(GLFW_KEY_P)) show_side_view(ViewType::PodList);
    if (take_key_press(GLFW_KEY_S)) show_side_view(ViewType::SavedSearches);
  }
  draw_menu_bar();
  tab_subscription_->poll();

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::Begin("##dock", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
  placeholder_->show(*ctx_);
  ImGui::End();

  if (ctx_->toasts->show(services_.clock->now())) {
    services_.request_repaint_after(std::chrono::milliseconds(100));
  }
}

void ViewerApp::draw_menu_bar() {
  if (!ImGui::BeginMainMenuBar()) return;
  if (ImGui::BeginMenu("File")) {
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
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

void ViewerApp::show_side_view(ViewType type) {
  (void)type;
}

void ViewerApp::save(Storage& storage) { save_config(*config_, storage); }

}  // namespace tarnwick
