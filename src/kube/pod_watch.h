#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kube/pod_info.h"
#include "kube/resource_watch.h"
#include "kube/stream_context.h"

namespace tarnwick {

// The pods of one namespace through a list-then-watch (resource_watch.h), as
// a tab's follower reads them. Runs on the HTTP thread.
class PodWatch : public ResourceWatch::Kind, public std::enable_shared_from_this<PodWatch> {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // Every pod of the namespace, after the first list and after each relist.
    virtual void on_pods_listed(const std::string& ns, std::vector<PodInfo> pods) = 0;
    virtual void on_pod_event(const std::string& ns, WatchEvent event) = 0;
    // Why the watch cannot follow the namespace now; empty once it can again.
    virtual void on_watch_trouble(const std::string& ns, const std::string& reason) = 0;
  };

  PodWatch(std::shared_ptr<const StreamContext> ctx, std::string ns,
           std::weak_ptr<Listener> listener);
  void begin();
  void stop();

  Result<std::string> take_list(std::string_view body) override;
  Result<WatchHead> take_watch_line(std::string_view line) override;
  void trouble(const std::string& reason, long status) override;

 private:
  std::shared_ptr<const StreamContext> ctx_;
  const std::string ns_;
  std::weak_ptr<Listener> listener_;
  std::shared_ptr<ResourceWatch> watch_;
};

}  // namespace tarnwick
