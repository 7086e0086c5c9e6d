#pragma once

#include "ui/app_view.h"

namespace tarnwick {

// Stand-in until the saved-searches view lands.
class SavedSearchesView : public AppView {
 public:
  ViewType view_type() const override { return ViewType::SavedSearches; }
  void show(AppCtx& ctx) override;
  std::string title() const override { return "Saved searches"; }
};

}  // namespace tarnwick
