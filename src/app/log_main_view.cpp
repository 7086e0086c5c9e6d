/*
 * Decides where views go in the dock. Changes start with a search of the tree by view type, and
 * the tab found is a reason to stop, an anchor to split beside or a leaf to push into. A side view
 * without a usable anchor goes to the focused leaf. Log views and the placeholder take each
 * other's place, and log_view_count in the context tells when the last log tab closes, so each
 * add_log_tab needs its matching on_log_view_closed.
 */
#include "app/log_main_view.h"

#include <vector>

#include "app/logs_placeholder_view.h"
#include "platform/gui/dock.h"
#include "views/namespace_list_view.h"
#include "views/pod_list_view.h"
#include "views/saved_searches_view.h"

namespace tarnwick {

namespace {

using Tab = std::unique_ptr<AppView>;

// A braced list would copy its elements, which unique_ptr forbids, hence the push_back.
std::vector<Tab> one_tab(Tab tab) {
  std::vector<Tab> tabs;
  tabs.push_back(std::move(tab));
  return tabs;
}

// Splits the anchor's leaf, or falls back to the focused leaf when there is
// no anchor or its leaf cannot be split any deeper.
void place_next_to(DockTree& dock, std::optional<TabLocation> anchor, SplitSide side,
                   float fraction, Tab view) {
  if (anchor) {
    auto* surface = dock.surface(anchor->surface);
    if (surface && surface->tree.can_split(anchor->node)) {
      dock.split(anchor->node_location(), side, fraction, one_tab(std::move(view)));
      return;
    }
  }
  dock.push_to_focused_leaf(std::move(view));
}

class AppTabViewer final : public DockViewer<Tab> {
 public:
  explicit AppTabViewer(AppCtx& ctx) : viewer_(ctx) {}
  std::string title(Tab& tab) override { return viewer_.title(*tab); }
  void ui(Tab& tab) override { viewer_.ui(*tab); }
  bool on_close(Tab& tab) override { return viewer_.on_close(*tab); }

 private:
  TabViewer viewer_;
};

}  // namespace

// An empty pointer is passed over, not dereferenced.
std::optional<TabLocation> find_node_by_type(const DockTree& dock, ViewType type) {
  return dock.find_tab([type](const Tab& tab) { return tab && tab->view_type() == type; });
}

DockTree initial_dock_layout(AppCtx& ctx) {
  auto namespaces = std::make_unique<NamespaceListView>(ctx.subscribe_updates());
  auto pods = std::make_unique<PodListView>(ctx.subscribe_updates());
  DockTree dock(one_tab(std::make_unique<LogsPlaceholderView>()));
  // In the fresh tree the only leaf is node 0 of surface 0. The second split takes the node this
  // one returns, which puts the pods under the namespaces and not under the log area.
  auto left = dock.split({0, 0}, SplitSide::Left, 0.2f, one_tab(std::move(namespaces)));
  dock.split({0, *left}, SplitSide::Below, 0.3f, one_tab(std::move(pods)));
  return dock;
}

void show_context_view(DockTree& dock, AppCtx& ctx) {
  if (find_node_by_type(dock, ViewType::NamespaceList)) return;
  auto view = std::make_unique<NamespaceListView>(ctx.subscribe_updates());
  // Above here and Below in show_pods_view give the same order, whichever of the two panes is
  // reopened.
  place_next_to(dock, find_node_by_type(dock, ViewType::PodList), SplitSide::Above, 0.35f,
                std::move(view));
}

void show_pods_view(DockTree& dock, AppCtx& ctx) {
  if (find_node_by_type(dock, ViewType::PodList)) return;
  auto view = std::make_unique<PodListView>(ctx.subscribe_updates());
  place_next_to(dock, find_node_by_type(dock, ViewType::NamespaceList), SplitSide::Below, 0.35f,
                std::move(view));
}

void show_saved_searches_view(DockTree& dock) {
  if (find_node_by_type(dock, ViewType::SavedSearches)) return;
  place_next_to(dock, find_node_by_type(dock, ViewType::PodList), SplitSide::Above, 0.35f,
                std::make_unique<SavedSearchesView>());
}

void add_log_tab(DockTree& dock, AppCtx& ctx, std::unique_ptr<AppView> view) {
  if (auto log = find_node_by_type(dock, ViewType::Log)) {
    dock.set_focused_node_and_surface(log->node_location());
    dock.push_to_focused_leaf(std::move(view));
  } else if (auto placeholder = find_node_by_type(dock, ViewType::LogsPlaceholder)) {
    // Pushing before removing keeps the leaf from being empty in between.
    dock.set_focused_node_and_surface(placeholder->node_location());
    dock.push_to_focused_leaf(std::move(view));
    // The new tab went to the end of the leaf, so the placeholder's index holds.
    dock.remove_tab(*placeholder);
  } else {
    dock.push_to_first_leaf(std::move(view));
  }
  ++ctx.log_view_count;
}

void on_log_view_closed(DockTree& dock, AppCtx& ctx) {
  // Holds the count before the decrement: closing one of two tabs gives 2 and returns, closing the
  // only one gives 1 and goes on.
  const auto before = ctx.log_view_count--;
  // With others left, the docking area already removed the closed tab.
  if (before > 1) return;
  auto log = find_node_by_type(dock, ViewType::Log);
  if (!log) return;
  dock.set_focused_node_and_surface(log->node_location());
  // Appended behind the log tab, so the location in `log` still points at that tab for the
  // removal.
  dock.push_to_focused_leaf(std::make_unique<LogsPlaceholderView>());
  dock.remove_tab(*log);
}

void show_dock(DockTree& dock, AppCtx& ctx, ImVec2 pos, ImVec2 size) {
  AppTabViewer viewer(ctx);
  draw_dock(dock, viewer, pos, size);
}

}  // namespace tarnwick
