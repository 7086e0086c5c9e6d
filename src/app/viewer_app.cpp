#include "app/viewer_app.h"

#include "app/logs_placeholder_view.h"
#include "config/config.h"
#include "imgui.h"
#include "kube/kube_svc.h"
#include "platform/diagnostic_log.h"
#include "platform/fonts.h"
#include "platform/storage.h"
#include "platform/toasts.h"

namespace tarnwick {

ViewerApp::ViewerApp(ShellServices& services) : services_(services) {
  config_ = std::make_shared<AppConfig>();
  native_pixels_per_point_ = services.native_pixels_per_point;
  pixels_per_point_ = native_pixels_per_point_;
  before_frame();
  ImGuiStyle& style = ImGui::GetStyle();
  style.DisplaySafeAreaPadding = ImVec2(5.0f, 5.0f);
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
  return true;
}

void ViewerApp::update(FrameControl& frame) {
  if (auto m = app_subscription_->poll(); m && std::holds_alternative<msg::Exit>(*m)) {
    frame.close();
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
  ImGui::EndMainMenuBar();
}

void ViewerApp::save(Storage& /*storage*/) {}

}  // namespace tarnwick
