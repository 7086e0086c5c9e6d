#pragma once

#include "app/app_view.h"

namespace tarnwick {

// Stand-in until the selection views land: holds its subscription and a title.
class NamespaceListView : public AppView {
 public:
  explicit NamespaceListView(Subscription subscription) : subscription_(std::move(subscription)) {}
  ViewType view_type() const override { return ViewType::NamespaceList; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return "Context"; }
  bool on_close(AppCtx& ctx) override {
    ctx.unsubscribe(subscription_.id);
    return true;
  }
  std::uint64_t subscription_id() const { return subscription_.id; }

 private:
  Subscription subscription_;
};

}  // namespace tarnwick
