#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kube/kube_types.h"
#include "platform/clock.h"

namespace tarnwick {

class Clipboard;
class FileDialog;
class KubeSvc;
class SaveJobs;
class Toasts;
struct AppConfig;

// The kind of a dockable view; the dock helpers find tabs by it.
enum class ViewType : std::uint8_t {
  SavedSearches = 1,
  PodList = 2,
  NamespaceList = 3,
  LogsPlaceholder = 4,
  Log = 5,
};

// Payload of LoadPods.
struct LoadPodsData {
  std::vector<PodData> pods;
  std::string context;
  std::int64_t since_seconds = 0;
  bool previous = false;

  bool operator==(const LoadPodsData&) const = default;
};

namespace msg {
struct ContextChanged {
  std::string context;
  bool operator==(const ContextChanged&) const = default;
};
struct NamespacesChanged {
  bool operator==(const NamespacesChanged&) const = default;
};
struct LoadPods {
  LoadPodsData data;
  bool operator==(const LoadPods&) const = default;
};
struct ViewClosed {
  ViewType view_type;
  bool operator==(const ViewClosed&) const = default;
};
struct Exit {
  bool operator==(const Exit&) const = default;
};
}  // namespace msg

// Application message; the alternatives are in declaration order.
using AppMsg = std::variant<msg::ContextChanged, msg::NamespacesChanged, msg::LoadPods,
                            msg::ViewClosed, msg::Exit>;

// Unbounded FIFO shared by one subscriber and the bus registry.
class MsgQueue {
 public:
  void push(AppMsg m);
  std::optional<AppMsg> pop();

 private:
  std::mutex mu_;
  std::deque<AppMsg> items_;  // guarded by mu_
};

// A subscriber's receiving end. Dropping it does not unregister it: call
// AppCtx::unsubscribe with `id` first.
class Subscription {
 public:
  Subscription(std::shared_ptr<MsgQueue> queue, std::uint64_t id)
      : queue_(std::move(queue)), id(id) {}

  // Oldest queued message, or nothing. Never waits.
  std::optional<AppMsg> poll() { return queue_->pop(); }

 private:
  std::shared_ptr<MsgQueue> queue_;

 public:
  std::uint64_t id;
};

// Shared by every view; lives on the GUI thread only.
class AppCtx {
 public:
  AppCtx(std::unique_ptr<KubeSvc> kube_svc, std::shared_ptr<AppConfig> config);
  ~AppCtx();
  AppCtx(const AppCtx&) = delete;
  AppCtx& operator=(const AppCtx&) = delete;

  Subscription subscribe_updates();
  void unsubscribe(std::uint64_t id);
  // Copies the message into every registered queue; logs an ERROR for a queue
  // whose subscriber is gone and goes on with the others.
  void publish(AppMsg message);
  void set_kube_ctx(std::string name) { kube_ctx = std::move(name); }

  std::unique_ptr<KubeSvc> kube_svc;
  std::unique_ptr<Toasts> toasts;
  // Saves to files: they may outlive their tab, so their notices come here.
  std::shared_ptr<SaveJobs> save_jobs;
  // The save dialog; tests put a fixed answer here.
  std::shared_ptr<FileDialog> file_dialog;
  // Where copies go: the system's, or ImGui's own without a window.
  std::shared_ptr<Clipboard> clipboard;
  // Sending ends: weak, so a dropped Subscription shows up as a closed channel.
  std::unordered_map<std::uint64_t, std::weak_ptr<MsgQueue>> subscribers;
  std::shared_ptr<AppConfig> config;
  std::uint64_t next_id = 0;
  std::optional<std::string> kube_ctx;
  std::optional<std::vector<NamespaceData>> selected_namespaces;
  std::int32_t log_view_count = 0;

  // Shell services the views need: "now" for spinners, ages and countdowns, and
  // repaint requests (thread-safe; background work asks for a frame through them).
  const Clock* clock = &SystemClock::instance();
  std::function<void()> request_repaint = [] {};
  std::function<void(std::chrono::milliseconds)> request_repaint_after = [](auto) {};
};

// Everything shown as a tab in the dock area.
class AppView {
 public:
  virtual ~AppView() = default;
  virtual ViewType view_type() const = 0;
  // Draws into the current ImGui window (the tab body).
  virtual void show(AppCtx& ctx) = 0;
  virtual std::string title() const = 0;
  // True: the tab may be removed.
  virtual bool on_close(AppCtx& /*ctx*/) { return true; }
  virtual void update(AppMsg /*message*/) {}
};

// The dock area's adapter for one drawing of the dock.
class TabViewer {
 public:
  explicit TabViewer(AppCtx& ctx) : ctx_(ctx) {}
  std::string title(AppView& view) { return view.title(); }
  void ui(AppView& view) { view.show(ctx_); }
  // Publishes ViewClosed before asking the view, so it is sent even when the view refuses.
  bool on_close(AppView& view);

 private:
  AppCtx& ctx_;
};

}  // namespace tarnwick
