#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

class AppCtx;

// The context drop-down at the top of the "Context" tab. Its state lives in
// the namespace view; the kubeconfig is read once per instance.
class ClusterSelector {
 public:
  using ContextLister = std::function<Result<std::vector<std::string>>()>;

  // Absent until the first frame; an error until it has been reported once.
  std::optional<Result<std::vector<std::string>>> contexts;
  // The name shown in the drop-down; set on the first frame that has a list.
  std::optional<std::string> selected_context;

  // Everything the selector decides in one frame before it draws: read the
  // list once, report a failed read once (10 s toast) and make the first
  // choice. False when the drop-down is not drawn in this frame.
  bool prepare(AppCtx& ctx, const ContextLister& list_contexts);

  // The user picked `name` in the drop-down. A different name becomes the
  // context of the application, clears the namespace selection, is announced
  // with ContextChanged and remembered in the configuration. True if it changed.
  bool pick(AppCtx& ctx, const std::string& name);

  // prepare, then the drop-down.
  void show(AppCtx& ctx, const ContextLister& list_contexts);

  // The names in the drop-down; empty while there is no list.
  const std::vector<std::string>& names() const;
};

}  // namespace tarnwick
