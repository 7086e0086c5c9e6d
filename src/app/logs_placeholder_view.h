#pragma once

#include "ui/app_view.h"

namespace tarnwick {

// Fills the log area while no log tab is open; it cannot be closed.
class LogsPlaceholderView : public AppView {
 public:
  ViewType view_type() const override { return ViewType::LogsPlaceholder; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return "Logs"; }
  bool on_close(AppCtx& /*ctx*/) override { return false; }
};

}  // namespace tarnwick
