#include "views/saved_searches_view.h"

#include "imgui.h"

namespace tarnwick {

void SavedSearchesView::show(AppCtx& /*ctx*/) {
  ImGui::TextDisabled("Saved searches");
}

}  // namespace tarnwick
