#include "views/namespace_list_view.h"

#include "imgui.h"

namespace tarnwick {

void NamespaceListView::show(AppCtx& /*ctx*/) {
  subscription_.poll();
  ImGui::TextDisabled("Context");
}

}  // namespace tarnwick
