#include "views/pod_list_view.h"

#include "imgui.h"

namespace tarnwick {

void PodListView::show(AppCtx& /*ctx*/) {
  subscription_.poll();
  ImGui::TextDisabled("Pods");
}

}  // namespace tarnwick
