#include "ui/app_view.h"

#include "config/config.h"
#include "kube/kube_svc.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/toasts.h"
#include "tab_model/save_jobs.h"

namespace tarnwick {

void MsgQueue::push(AppMsg m) {
  std::lock_guard lock(mu_);
  items_.push_back(std::move(m));
}

std::optional<AppMsg> MsgQueue::pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  AppMsg front = std::move(items_.front());
  items_.pop_front();
  return front;
}

AppCtx::AppCtx(std::unique_ptr<KubeSvc> kube_svc, std::shared_ptr<AppConfig> config)
    : kube_svc(std::move(kube_svc)),
      toasts(std::make_unique<Toasts>()),
      save_jobs(std::make_shared<SaveJobs>()),
      file_dialog(make_native_file_dialog()),
      clipboard(make_imgui_clipboard()),
      config(std::move(config)) {}

// Views are gone by now. Dialogs still open are closed without a save; saves
// still running get a bounded time before the runtime goes: then they stop
// and remove their temporary files.
AppCtx::~AppCtx() {
  save_jobs->drop_pending();
  save_jobs->finish_or_stop(SaveJobs::kExitGrace, SaveJobs::kExitCleanup);
}

Subscription AppCtx::subscribe_updates() {
  auto queue = std::make_shared<MsgQueue>();
  ++next_id;
  subscribers[next_id] = queue;
  return Subscription(std::move(queue), next_id);
}

void AppCtx::unsubscribe(std::uint64_t id) {
  subscribers.erase(id);
}

void AppCtx::publish(AppMsg message) {
  for (auto& [id, sender] : subscribers) {
    auto queue = sender.lock();
    if (!queue) {
      LOG_ERROR("tarnwick::app_view", "Failed to publish msg: sending on a closed channel");
      continue;
    }
    queue->push(message);
  }
  // Subscribers take their messages in the frames to come.
  request_repaint();
}

bool TabViewer::on_close(AppView& view) {
  ctx_.publish(msg::ViewClosed{view.view_type()});
  return view.on_close(ctx_);
}

}  // namespace tarnwick
