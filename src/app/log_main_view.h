#pragma once

#include <memory>
#include <optional>

#include "imgui.h"
#include "platform/gui/dock_model.h"
#include "ui/app_view.h"

namespace tarnwick {

// The dock layout of the application: every open view, owned by its tab.
using DockTree = DockState<std::unique_ptr<AppView>>;

// Tabs in floating windows count as open: a location names its surface, so a
// side view that the user ejected is found and not created a second time, and
// placement (splitting next to an anchor tab, joining the log tabs) happens on
// the surface where the anchor lives. Every placement acts only on a node the
// search just found to be a leaf.

// The first tab whose view has that type: surfaces in order, nodes in index
// order, tabs in order.
std::optional<TabLocation> find_node_by_type(const DockTree& dock, ViewType type);

// The placeholder, with the namespace view split off to the left (0.2) and the
// pod view below it (0.3). Subscribes for the namespace view, then for the pod view.
DockTree initial_dock_layout(AppCtx& ctx);

// Each makes sure its view exists; when it does already, nothing happens and
// no subscription is made.
void show_context_view(DockTree& dock, AppCtx& ctx);
void show_pods_view(DockTree& dock, AppCtx& ctx);
void show_saved_searches_view(DockTree& dock);

// Places a new log view next to the other log tabs, or in the placeholder's
// place, else in the main area's first leaf; counts it in log_view_count.
void add_log_tab(DockTree& dock, AppCtx& ctx, std::unique_ptr<AppView> view);

// On ViewClosed carrying Log: counts the tab out and, when it was the last
// one (its on_close refused), puts the placeholder in its place.
void on_log_view_closed(DockTree& dock, AppCtx& ctx);

// Draws the dock filling (pos, size) through a TabViewer on ctx.
void show_dock(DockTree& dock, AppCtx& ctx, ImVec2 pos, ImVec2 size);

}  // namespace tarnwick
