/*
 * Draws the drop-down of Kubernetes contexts and keeps the choice in step with the application.
 * Each frame, show runs prepare, which settles the list and a first choice, then draws the names
 * and passes a click to pick. Both prepare and pick set the application's context before
 * publishing ContextChanged; only pick clears the namespaces and records the name in the config.
 */
#include "views/cluster_selector.h"

#include <chrono>

#include "imgui.h"

#include "config/config.h"
#include "platform/gui/toasts.h"
#include "platform/text_limits.h"
#include "ui/app_view.h"

namespace tarnwick {

namespace {
constexpr std::chrono::milliseconds kReadErrorToastDuration{10'000};

std::optional<std::string> remembered_context(const AppCtx& ctx) {
  return ctx.config ? ctx.config->context : std::nullopt;
}

void remember_context(AppCtx& ctx, const std::string& name) {
  if (ctx.config) ctx.config->context = name;
}
}  // namespace

const std::vector<std::string>& ClusterSelector::names() const {
  // Static, so the returned reference stays valid when there is no list. A reference to the real
  // list lasts only until `contexts` is replaced.
  static const std::vector<std::string> kNone;
  return contexts && contexts->has_value() ? **contexts : kNone;
}

bool ClusterSelector::prepare(AppCtx& ctx, const ContextLister& list_contexts) {
  // Failures are stored as well, so the lister is not called again on later frames.
  if (!contexts) {
    Result<std::vector<std::string>> read = list_contexts();
    if (read) {
      contexts = std::move(read);
    } else {
      contexts = Result<std::vector<std::string>>(make_error("Error: " + read.error().message));
    }
  }

  if (!contexts->has_value()) {
    ctx.toasts->error(contexts->error().message,
                      ToastOptions{.duration = kReadErrorToastDuration, .show_progress = true});
    // An empty list from now on, so the toast shows once per view.
    contexts = std::vector<std::string>{};
    return false;
  }

  if (!selected_context) {
    // A remembered name is taken even when the file no longer lists it: the
    // namespace query then reports the problem.
    std::optional<std::string> first = remembered_context(ctx);
    if (!first && !(*contexts)->empty()) first = (*contexts)->front();
    if (first) {
      selected_context = *first;
      ctx.set_kube_ctx(*first);
      ctx.publish(msg::ContextChanged{*first});
    } else {
      // An empty name still counts as a choice made, so this block does not run again each frame.
      selected_context = std::string();
    }
  }
  return true;
}

bool ClusterSelector::pick(AppCtx& ctx, const std::string& name) {
  // Clicking the current context again must not clear the namespace selection or announce a
  // change.
  if (selected_context == name) return false;
  selected_context = name;
  ctx.set_kube_ctx(name);
  ctx.selected_namespaces.reset();
  ctx.publish(msg::ContextChanged{name});
  remember_context(ctx, name);
  return true;
}

void ClusterSelector::show(AppCtx& ctx, const ContextLister& list_contexts) {
  if (!prepare(ctx, list_contexts)) return;

  const float margin = ImGui::GetStyle().WindowPadding.x;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 2.0f * margin);
  const std::string current = selected_context.value_or("");
  // Context names come from the kubeconfig: shown whole, never as label syntax.
  if (ImGui::BeginCombo("##context", label_text(current).c_str())) {
    // Held until the combo is closed, so that the loop finishes with the list and selection it
    // started with.
    std::optional<std::string> picked;
    const std::vector<std::string>& list = names();
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Identified by position, so equal names still get separate ImGui ids.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::RadioButton(label_text(list[i]).c_str(), list[i] == current)) {
        picked = list[i];
        // A radio button, unlike a selectable, does not close the popup by itself.
        ImGui::CloseCurrentPopup();
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
    if (picked) pick(ctx, *picked);
  }
}

}  // namespace tarnwick
