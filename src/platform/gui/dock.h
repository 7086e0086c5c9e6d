#pragma once

#include <optional>
#include <string>
#include <vector>

#include "imgui.h"
#include "platform/gui/dock_model.h"

namespace tarnwick {

// How the dock reaches the tabs it draws.
template <typename Tab>
class DockViewer {
 public:
  virtual ~DockViewer() = default;
  virtual std::string title(Tab& tab) = 0;
  // Draws the tab's body into the current ImGui window.
  virtual void ui(Tab& tab) = 0;
  // Asked when the user closes the tab; true removes and destroys it in the
  // same drawing, false keeps it.
  virtual bool on_close(Tab& tab) = 0;
};

struct DockBox {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool contains(ImVec2 p) const {
    return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y;
  }
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// Sizes and colours of the dock, derived from the current ImGui style every
// frame so themes and the GUI scale apply, with the dock's own spacing.
struct DockStyle {
  float separator_size = 4.0f;  // gap between the two children of a split
  float tab_height = 0.0f;
  ImVec2 tab_padding;
  float tab_gap = 1.0f;
  float close_size = 0.0f;
  float tab_min_width = 0.0f;
  float tab_rounding = 0.0f;
  ImVec2 body_padding;
  ImVec2 floating_padding;
  float min_fraction = 0.05f;  // a split bar cannot squeeze a side below this share
  float drag_threshold = 6.0f;
  ImU32 bar_bg = 0;
  ImU32 tab = 0;
  ImU32 tab_hovered = 0;
  ImU32 tab_active = 0;
  ImU32 tab_active_unfocused = 0;
  ImU32 text = 0;
  ImU32 close_hovered = 0;
  ImU32 separator = 0;
  ImU32 separator_hovered = 0;
  ImU32 separator_active = 0;
  ImU32 drop_fill = 0;
  ImU32 drop_border = 0;

  static DockStyle from_current();
};

enum class DockDropZone : std::uint8_t { Centre, Left, Right, Top, Bottom };

// Geometry, shared by drawing and by tests that aim the mouse.
// The two children of a split and the bar between them.
struct DockSplitBoxes {
  DockBox first;
  DockBox bar;
  DockBox second;
};
DockSplitBoxes dock_split_boxes(DockBox box, bool horizontal, float fraction,
                                const DockStyle& style);
DockBox dock_tab_bar_box(DockBox leaf, const DockStyle& style);
DockBox dock_body_box(DockBox leaf, const DockStyle& style);
// Needs the current ImGui font (call inside a frame).
std::vector<DockBox> dock_tab_boxes(DockBox bar, const std::vector<std::string>& titles,
                                    const DockStyle& style);
DockBox dock_close_box(DockBox tab, const DockStyle& style);
// The outer quarters of a leaf's body split it, the middle joins it.
DockDropZone dock_drop_zone(DockBox body, ImVec2 point);

// Where node n of `tree` is drawn when the tree fills `area`.
template <typename Tab>
std::optional<DockBox> dock_node_box(const SurfaceTree<Tab>& tree, NodeIndex n, DockBox area,
                                     const DockStyle& style) {
  if (!tree.node(n) || tree.node(n)->is_empty()) return std::nullopt;
  if (n == 0) return area;
  auto parent = dock_node_box(tree, dock_parent(n), area, style);
  const auto* split = tree.node(dock_parent(n));
  if (!parent || !split->is_split()) return std::nullopt;
  const bool horizontal = split->kind == DockNode<Tab>::Kind::Horizontal;
  const auto boxes = dock_split_boxes(*parent, horizontal, split->fraction, style);
  return n == dock_first_child(dock_parent(n)) ? boxes.first : boxes.second;
}

// A structural change asked for while drawing; applied once everything is drawn.
struct DockAction {
  enum class Kind : std::uint8_t { None, Close, Eject, Move, Split };
  Kind kind = Kind::None;
  TabLocation tab;
  NodeLocation target;
  std::optional<std::size_t> index;
  SplitSide side = SplitSide::Left;
  DockRect rect;
};

// The ImGui side of one drawing of the dock; the template below walks the
// model and calls into it. Surfaces must be begun in index order.
class DockFrame {
 public:
  DockFrame();
  DockFrame(const DockFrame&) = delete;
  DockFrame& operator=(const DockFrame&) = delete;

  const DockStyle& style() const { return style_; }

  // Both return the area the surface's tree fills; end_surface must follow either.
  DockBox begin_main(ImVec2 pos, ImVec2 size, bool empty_tree);
  DockBox begin_floating(std::uint64_t id, DockRect& rect, const std::string& title,
                         bool empty_tree);
  void end_surface();

  // Returns the new fraction while the bar is dragged.
  std::optional<float> split_bar(NodeIndex n, DockBox box, bool horizontal, float fraction);

  struct LeafEvents {
    std::optional<std::size_t> activate;
    bool focus = false;
  };
  LeafEvents tab_bar(NodeIndex n, DockBox leaf, const std::vector<std::string>& titles,
                     std::size_t active, bool focused);
  // begin_body returns whether to draw the body; end_body must follow it and
  // returns true when the leaf was clicked.
  bool begin_body(NodeIndex n, std::size_t active, DockBox leaf);
  bool end_body(DockBox leaf);

  // Resolves a tab dropped this frame, draws the drop overlay while dragging.
  DockAction finish();

 private:
  struct SurfaceInfo {
    bool hovered = false;
    bool empty_tree = false;
    DockBox area;
  };
  struct LeafInfo {
    NodeLocation at;
    DockBox box;
    DockBox bar;
    std::vector<DockBox> tabs;
  };
  struct DropTarget {
    DockAction action;
    DockBox highlight;
    bool line = false;  // an insertion mark in a tab bar rather than an area
  };

  void begin_surface_common(bool empty_tree, DockBox area);
  std::optional<DropTarget> drop_target(TabLocation dragged) const;
  DockRect eject_rect(DockBox leaf) const;

  DockStyle style_;
  std::vector<SurfaceInfo> surfaces_;
  std::vector<LeafInfo> leaves_;
  std::optional<TabLocation> dragging_;
  std::string dragged_title_;
  std::optional<TabLocation> dropped_;
  DockAction requested_;
  bool body_begun_ = false;
};

namespace dock_detail {

template <typename Tab>
void draw_node(DockState<Tab>& state, SurfaceIndex s, NodeIndex n, DockBox box,
               DockViewer<Tab>& viewer, DockFrame& frame) {
  SurfaceTree<Tab>& tree = state.surface(s)->tree;
  const auto* node = tree.node(n);
  if (!node || node->is_empty()) return;
  if (node->is_split()) {
    const bool horizontal = node->kind == DockNode<Tab>::Kind::Horizontal;
    if (auto fraction = frame.split_bar(n, box, horizontal, node->fraction)) {
      tree.set_fraction(n, *fraction);
    }
    const auto boxes = dock_split_boxes(box, horizontal, tree.node(n)->fraction, frame.style());
    draw_node(state, s, dock_first_child(n), boxes.first, viewer, frame);
    draw_node(state, s, dock_second_child(n), boxes.second, viewer, frame);
    return;
  }
  if (node->tabs.empty()) return;
  std::vector<std::string> titles;
  titles.reserve(node->tabs.size());
  for (std::size_t t = 0; t < node->tabs.size(); ++t)
    titles.push_back(viewer.title(*tree.tab(n, t)));
  const bool focused = state.focused_leaf() == NodeLocation{s, n};
  const auto events = frame.tab_bar(n, box, titles, node->active, focused);
  if (events.activate) tree.set_active(n, *events.activate);
  if (events.focus) state.set_focused_node_and_surface({s, n});
  // Nothing structural happens until the frame is finished, so `n` is still this leaf.
  const std::size_t active = tree.node(n)->active;
  if (frame.begin_body(n, active, box)) viewer.ui(*tree.tab(n, active));
  if (frame.end_body(box)) state.set_focused_node_and_surface({s, n});
}

template <typename Tab>
std::string floating_title(SurfaceTree<Tab>& tree, DockViewer<Tab>& viewer) {
  auto leaf = tree.first_leaf();
  if (!leaf) return {};
  Tab* tab = tree.tab(*leaf, tree.node(*leaf)->active);
  return tab ? viewer.title(*tab) : std::string();
}

template <typename Tab>
void apply(DockState<Tab>& state, DockViewer<Tab>& viewer, const DockAction& action) {
  switch (action.kind) {
    case DockAction::Kind::None:
      break;
    case DockAction::Kind::Close:
      if (Tab* tab = state.get(action.tab); tab && viewer.on_close(*tab)) {
        state.remove_tab(action.tab);
      }
      break;
    case DockAction::Kind::Eject:
      state.eject_tab(action.tab, action.rect);
      break;
    case DockAction::Kind::Move:
      state.move_tab(action.tab, action.target, action.index);
      break;
    case DockAction::Kind::Split:
      state.split_with_tab(action.tab, action.target, action.side, 0.5f);
      break;
  }
}

}  // namespace dock_detail

// Draws the main surface filling the rectangle (pos, size) and every floating
// surface as its own window, then applies what the user did: closing (through
// viewer.on_close), ejecting, moving and splitting happen after all drawing of
// this call, so indices stay valid while drawing.
template <typename Tab>
void draw_dock(DockState<Tab>& state, DockViewer<Tab>& viewer, ImVec2 pos, ImVec2 size) {
  DockFrame frame;
  for (SurfaceIndex s = 0; s < state.surface_count(); ++s) {
    auto& surface = *state.surface(s);
    const bool empty = surface.tree.empty();
    const DockBox area =
        s == 0 ? frame.begin_main(pos, size, empty)
               : frame.begin_floating(surface.id, surface.rect,
                                      dock_detail::floating_title(surface.tree, viewer), empty);
    dock_detail::draw_node(state, s, 0, area, viewer, frame);
    frame.end_surface();
  }
  dock_detail::apply(state, viewer, frame.finish());
}

}  // namespace tarnwick
