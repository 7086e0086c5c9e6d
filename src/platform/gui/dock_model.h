#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

// The dock's layout as plain data: surfaces, each a binary tree of nodes stored
// in heap order (children of n are 2n + 1 and 2n + 2), leaves holding tabs.
// Every operation checks its indices and refuses (false / nothing) instead of
// acting on a node that does not exist or is not a leaf.

using NodeIndex = std::size_t;
using SurfaceIndex = std::size_t;

inline constexpr NodeIndex dock_first_child(NodeIndex n) {
  return 2 * n + 1;
}
inline constexpr NodeIndex dock_second_child(NodeIndex n) {
  return 2 * n + 2;
}
inline constexpr NodeIndex dock_parent(NodeIndex n) {
  return (n - 1) / 2;
}

// Where a new leaf goes relative to the leaf being split.
enum class SplitSide : std::uint8_t { Left, Right, Above, Below };

struct DockRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const DockRect&) const = default;
};

struct NodeLocation {
  SurfaceIndex surface = 0;
  NodeIndex node = 0;
  bool operator==(const NodeLocation&) const = default;
};

struct TabLocation {
  SurfaceIndex surface = 0;
  NodeIndex node = 0;
  std::size_t tab = 0;
  bool operator==(const TabLocation&) const = default;
  NodeLocation node_location() const { return {surface, node}; }
};

template <typename Tab>
struct DockNode {
  enum class Kind : std::uint8_t { Empty, Leaf, Horizontal, Vertical };

  Kind kind = Kind::Empty;
  std::vector<Tab> tabs;   // leaves only
  std::size_t active = 0;  // leaves only; < tabs.size()
  float fraction = 0.5f;   // splits only: the share of child 2n + 1

  bool is_empty() const { return kind == Kind::Empty; }
  bool is_leaf() const { return kind == Kind::Leaf; }
  bool is_split() const { return kind == Kind::Horizontal || kind == Kind::Vertical; }
};

// Whether `node` lies in the subtree rooted at `root`; if so, the index it gets
// when that subtree is moved to `new_root`. A node at depth k below the root
// with offset o on its level sits at (root + 1) * 2^k + o - 1.
inline std::optional<NodeIndex> dock_relocate(NodeIndex node, NodeIndex root, NodeIndex new_root) {
  std::size_t path = node + 1;
  int depth = 0;
  while (path > root + 1) {
    path >>= 1;
    ++depth;
  }
  if (path != root + 1) return std::nullopt;
  const std::size_t offset = (node + 1) - ((root + 1) << depth);
  return ((new_root + 1) << depth) + offset - 1;
}

// One surface's tree.
template <typename Tab>
class SurfaceTree {
 public:
  using Node = DockNode<Tab>;

  // Deeper trees would make the heap-ordered array explode; nobody splits that far.
  static constexpr std::size_t kMaxNodes = (std::size_t{1} << 12) - 1;

  SurfaceTree() = default;
  explicit SurfaceTree(std::vector<Tab> tabs) {
    if (tabs.empty()) return;
    nodes_.resize(1);
    nodes_[0].kind = Node::Kind::Leaf;
    nodes_[0].tabs = std::move(tabs);
    focused_ = 0;
  }

  bool empty() const { return nodes_.empty() || nodes_[0].is_empty(); }
  std::size_t size() const { return nodes_.size(); }
  const Node* node(NodeIndex n) const { return n < nodes_.size() ? &nodes_[n] : nullptr; }
  Node* node(NodeIndex n) { return n < nodes_.size() ? &nodes_[n] : nullptr; }
  bool is_leaf(NodeIndex n) const { return n < nodes_.size() && nodes_[n].is_leaf(); }
  Tab* tab(NodeIndex n, std::size_t t) {
    return is_leaf(n) && t < nodes_[n].tabs.size() ? &nodes_[n].tabs[t] : nullptr;
  }

  std::optional<NodeIndex> focused() const { return focused_; }
  bool set_focused(NodeIndex n) {
    if (!is_leaf(n)) return false;
    focused_ = n;
    return true;
  }

  // First leaf in depth-first order, left/top children before right/bottom ones.
  std::optional<NodeIndex> first_leaf() const { return first_leaf_under(0); }

  std::optional<NodeIndex> first_leaf_under(NodeIndex root) const {
    if (root >= nodes_.size()) return std::nullopt;
    const Node& n = nodes_[root];
    if (n.is_leaf()) return root;
    if (!n.is_split()) return std::nullopt;
    if (auto found = first_leaf_under(dock_first_child(root))) return found;
    return first_leaf_under(dock_second_child(root));
  }

  bool can_split(NodeIndex n) const { return is_leaf(n) && dock_second_child(n) < kMaxNodes; }

  // Turns leaf n into a split; the new leaf holding `tabs` becomes focused and
  // its index is returned. `fraction` is the share of child 2n + 1.
  std::optional<NodeIndex> split(NodeIndex n, SplitSide side, float fraction,
                                 std::vector<Tab> tabs) {
    if (!can_split(n) || tabs.empty()) return std::nullopt;
    const bool new_first = side == SplitSide::Left || side == SplitSide::Above;
    const NodeIndex new_leaf = new_first ? dock_first_child(n) : dock_second_child(n);
    const NodeIndex old_contents = new_first ? dock_second_child(n) : dock_first_child(n);
    if (nodes_.size() <= dock_second_child(n)) nodes_.resize(dock_second_child(n) + 1);
    // A leaf has no children, so the old contents are this one node.
    nodes_[old_contents] = std::move(nodes_[n]);
    nodes_[new_leaf] = Node{};
    nodes_[new_leaf].kind = Node::Kind::Leaf;
    nodes_[new_leaf].tabs = std::move(tabs);
    nodes_[n] = Node{};
    nodes_[n].kind = (side == SplitSide::Left || side == SplitSide::Right) ? Node::Kind::Horizontal
                                                                           : Node::Kind::Vertical;
    nodes_[n].fraction = std::clamp(fraction, 0.0f, 1.0f);
    focused_ = new_leaf;
    return new_leaf;
  }

  // Appends to leaf n and makes the tab active.
  bool append_tab(NodeIndex n, Tab tab) { return insert_tab(n, SIZE_MAX, std::move(tab)); }

  // Inserts at `index` (clamped to the end) and makes the tab active.
  bool insert_tab(NodeIndex n, std::size_t index, Tab tab) {
    if (!is_leaf(n)) return false;
    auto& tabs = nodes_[n].tabs;
    index = std::min(index, tabs.size());
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
    nodes_[n].active = index;
    return true;
  }

  void push_to_focused_leaf(Tab tab) {
    if (empty()) {
      *this = SurfaceTree(make_vector(std::move(tab)));
      return;
    }
    if (focused_ && is_leaf(*focused_)) {
      append_tab(*focused_, std::move(tab));
      return;
    }
    // A split or nothing has the focus: the first leaf takes the tab. (An empty
    // node other than the root is never focused; turning one into a leaf could
    // hang a leaf below a leaf.)
    if (auto leaf = first_leaf()) append_tab(*leaf, std::move(tab));
  }

  // Removes tab t of leaf n; a leaf left with no tabs is removed as well and
  // its sibling subtree takes the parent's place.
  std::optional<Tab> remove_tab(NodeIndex n, std::size_t t) {
    auto tab = take_tab(n, t);
    if (tab) collapse_if_empty(n);
    return tab;
  }

  // Moves tab `from` of leaf n to position `to` (clamped) and makes it active.
  bool reorder_tab(NodeIndex n, std::size_t from, std::size_t to) {
    if (!is_leaf(n) || from >= nodes_[n].tabs.size()) return false;
    auto& tabs = nodes_[n].tabs;
    to = std::min(to, tabs.size() - 1);
    Tab moving = std::move(tabs[from]);
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(from));
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
    nodes_[n].active = to;
    return true;
  }

  bool set_active(NodeIndex n, std::size_t t) {
    if (!is_leaf(n) || t >= nodes_[n].tabs.size()) return false;
    nodes_[n].active = t;
    return true;
  }

  bool set_fraction(NodeIndex n, float fraction) {
    if (n >= nodes_.size() || !nodes_[n].is_split()) return false;
    nodes_[n].fraction = std::clamp(fraction, 0.0f, 1.0f);
    return true;
  }

  // Takes a tab out without collapsing its leaf; the caller must follow up with
  // collapse_if_empty once it is done with indices that a collapse would move.
  std::optional<Tab> take_tab(NodeIndex n, std::size_t t) {
    if (!is_leaf(n) || t >= nodes_[n].tabs.size()) return std::nullopt;
    Node& leaf = nodes_[n];
    Tab tab = std::move(leaf.tabs[t]);
    leaf.tabs.erase(leaf.tabs.begin() + static_cast<std::ptrdiff_t>(t));
    if (leaf.active > t) --leaf.active;
    if (leaf.active >= leaf.tabs.size()) leaf.active = leaf.tabs.empty() ? 0 : leaf.tabs.size() - 1;
    return tab;
  }

  void collapse_if_empty(NodeIndex n) {
    if (!is_leaf(n) || !nodes_[n].tabs.empty()) return;
    if (n == 0) {
      nodes_.clear();
      focused_.reset();
      return;
    }
    const bool was_focused = focused_ == n;
    const NodeIndex parent = dock_parent(n);
    const NodeIndex sibling = n % 2 == 1 ? n + 1 : n - 1;
    nodes_[n] = Node{};
    nodes_[parent] = Node{};
    move_subtree(sibling, parent);
    if (was_focused || (focused_ && !is_leaf(*focused_))) focused_ = first_leaf_under(parent);
  }

  // Visits every tab in node index order, then tab order: f(node, tab index, tab).
  template <typename F>
  void for_each_tab(F&& f) {
    for (NodeIndex n = 0; n < nodes_.size(); ++n) {
      if (!nodes_[n].is_leaf()) continue;
      for (std::size_t t = 0; t < nodes_[n].tabs.size(); ++t) f(n, t, nodes_[n].tabs[t]);
    }
  }
  template <typename F>
  void for_each_tab(F&& f) const {
    for (NodeIndex n = 0; n < nodes_.size(); ++n) {
      if (!nodes_[n].is_leaf()) continue;
      for (std::size_t t = 0; t < nodes_[n].tabs.size(); ++t) f(n, t, nodes_[n].tabs[t]);
    }
  }

 private:
  static std::vector<Tab> make_vector(Tab tab) {
    std::vector<Tab> v;
    v.push_back(std::move(tab));
    return v;
  }

  // Moves the subtree rooted at `from` so that it is rooted at `to`, which must
  // be empty along with everything below it that the moved nodes land on. All
  // nodes are taken out before any is placed, so overlapping ranges are fine.
  void move_subtree(NodeIndex from, NodeIndex to) {
    std::vector<std::pair<NodeIndex, Node>> moving;
    for (NodeIndex i = from; i < nodes_.size(); ++i) {
      if (nodes_[i].is_empty()) continue;
      if (auto target = dock_relocate(i, from, to)) {
        moving.emplace_back(*target, std::move(nodes_[i]));
        nodes_[i] = Node{};
      }
    }
    std::optional<NodeIndex> new_focus;
    if (focused_) new_focus = dock_relocate(*focused_, from, to);
    for (auto& [target, node] : moving) {
      if (target >= nodes_.size()) nodes_.resize(target + 1);
      nodes_[target] = std::move(node);
    }
    if (new_focus) focused_ = new_focus;
    while (!nodes_.empty() && nodes_.back().is_empty()) nodes_.pop_back();
  }

  std::vector<Node> nodes_;
  std::optional<NodeIndex> focused_;
};

template <typename Tab>
struct DockSurface {
  std::uint64_t id = 0;  // stable while indices shift; names the floating window
  SurfaceTree<Tab> tree;
  DockRect rect;  // floating surfaces only: position and size on screen
};

// All surfaces: 0 is the main area, the others are floating windows made by
// ejecting a tab. A floating surface whose last tab leaves is removed.
template <typename Tab>
class DockState {
 public:
  using Surface = DockSurface<Tab>;

  DockState() : DockState(std::vector<Tab>{}) {}
  explicit DockState(std::vector<Tab> tabs) {
    surfaces_.push_back(Surface{next_surface_id_++, SurfaceTree<Tab>(std::move(tabs)), {}});
  }

  std::size_t surface_count() const { return surfaces_.size(); }
  Surface* surface(SurfaceIndex s) { return s < surfaces_.size() ? &surfaces_[s] : nullptr; }
  const Surface* surface(SurfaceIndex s) const {
    return s < surfaces_.size() ? &surfaces_[s] : nullptr;
  }
  SurfaceTree<Tab>& main_tree() { return surfaces_[0].tree; }
  const SurfaceTree<Tab>& main_tree() const { return surfaces_[0].tree; }

  std::optional<SurfaceIndex> focused_surface() const { return focused_surface_; }
  std::optional<NodeLocation> focused_leaf() const {
    const SurfaceIndex s = focused_or_main();
    auto n = surfaces_[s].tree.focused();
    if (!n || !surfaces_[s].tree.is_leaf(*n)) return std::nullopt;
    return NodeLocation{s, *n};
  }

  bool set_focused_node_and_surface(NodeLocation at) {
    if (at.surface >= surfaces_.size() || !surfaces_[at.surface].tree.set_focused(at.node)) {
      return false;
    }
    focused_surface_ = at.surface;
    return true;
  }

  bool is_leaf(NodeLocation at) const {
    return at.surface < surfaces_.size() && surfaces_[at.surface].tree.is_leaf(at.node);
  }

  Tab* get(TabLocation at) {
    return at.surface < surfaces_.size() ? surfaces_[at.surface].tree.tab(at.node, at.tab)
                                         : nullptr;
  }

  // The focused surface's focused leaf (the main surface when no surface has the focus).
  void push_to_focused_leaf(Tab tab) {
    surfaces_[focused_or_main()].tree.push_to_focused_leaf(std::move(tab));
  }

  // The main tree's first leaf; an empty main tree gets a root leaf.
  void push_to_first_leaf(Tab tab) {
    SurfaceTree<Tab>& tree = main_tree();
    if (auto leaf = tree.first_leaf()) {
      tree.append_tab(*leaf, std::move(tab));
    } else {
      std::vector<Tab> tabs;
      tabs.push_back(std::move(tab));
      tree = SurfaceTree<Tab>(std::move(tabs));
    }
  }

  std::optional<NodeIndex> split(NodeLocation at, SplitSide side, float fraction,
                                 std::vector<Tab> tabs) {
    if (at.surface >= surfaces_.size()) return std::nullopt;
    auto leaf = surfaces_[at.surface].tree.split(at.node, side, fraction, std::move(tabs));
    if (leaf) focused_surface_ = at.surface;
    return leaf;
  }

  std::optional<Tab> remove_tab(TabLocation at) {
    if (at.surface >= surfaces_.size()) return std::nullopt;
    auto tab = surfaces_[at.surface].tree.remove_tab(at.node, at.tab);
    if (tab) drop_surface_if_empty(at.surface);
    return tab;
  }

  // Moves a tab onto leaf `to` (at `index`, or the end), or into the root of an
  // empty surface tree when `to` is node 0 of one. Within one leaf this reorders.
  bool move_tab(TabLocation from, NodeLocation to, std::optional<std::size_t> index = {}) {
    if (!get(from) || to.surface >= surfaces_.size()) return false;
    SurfaceTree<Tab>& target = surfaces_[to.surface].tree;
    const bool into_empty_tree = target.empty() && to.node == 0;
    if (!into_empty_tree && !target.is_leaf(to.node)) return false;
    if (from.node_location() == to) {
      target.reorder_tab(to.node, from.tab, index.value_or(SIZE_MAX));
      set_focused_node_and_surface(to);
      return true;
    }
    auto tab = surfaces_[from.surface].tree.take_tab(from.node, from.tab);
    if (into_empty_tree) {
      std::vector<Tab> tabs;
      tabs.push_back(std::move(*tab));
      target = SurfaceTree<Tab>(std::move(tabs));
    } else {
      target.insert_tab(to.node, index.value_or(SIZE_MAX), std::move(*tab));
    }
    set_focused_node_and_surface(to);
    // Collapsing the source may move the target's node; the focus follows it.
    surfaces_[from.surface].tree.collapse_if_empty(from.node);
    drop_surface_if_empty(from.surface);
    return true;
  }

  // Splits leaf `to` and moves the tab into the new leaf. Refused when the
  // tab is the only one of that very leaf.
  bool split_with_tab(TabLocation from, NodeLocation to, SplitSide side, float fraction = 0.5f) {
    if (!get(from) || to.surface >= surfaces_.size()) return false;
    SurfaceTree<Tab>& target = surfaces_[to.surface].tree;
    if (!target.can_split(to.node)) return false;
    if (from.node_location() == to && target.node(to.node)->tabs.size() < 2) return false;
    auto tab = surfaces_[from.surface].tree.take_tab(from.node, from.tab);
    std::vector<Tab> tabs;
    tabs.push_back(std::move(*tab));
    // `to` is a leaf, so the split moves no node but `to` itself: `from` keeps its index.
    target.split(to.node, side, fraction, std::move(tabs));
    focused_surface_ = to.surface;
    surfaces_[from.surface].tree.collapse_if_empty(from.node);
    drop_surface_if_empty(from.surface);
    return true;
  }

  // Moves a tab into a new floating surface at `rect`; returns its index.
  std::optional<SurfaceIndex> eject_tab(TabLocation from, DockRect rect) {
    if (!get(from)) return std::nullopt;
    auto tab = surfaces_[from.surface].tree.take_tab(from.node, from.tab);
    std::vector<Tab> tabs;
    tabs.push_back(std::move(*tab));
    surfaces_.push_back(Surface{next_surface_id_++, SurfaceTree<Tab>(std::move(tabs)), rect});
    focused_surface_ = surfaces_.size() - 1;
    surfaces_[from.surface].tree.collapse_if_empty(from.node);
    drop_surface_if_empty(from.surface);
    return surfaces_.size() - 1;
  }

  // Visits every tab: surfaces in order, nodes in index order, tabs in order.
  template <typename F>
  void for_each_tab(F&& f) {
    for (SurfaceIndex s = 0; s < surfaces_.size(); ++s) {
      surfaces_[s].tree.for_each_tab([&](NodeIndex n, std::size_t t, Tab& tab) {
        f(TabLocation{s, n, t}, tab);
      });
    }
  }
  template <typename F>
  void for_each_tab(F&& f) const {
    for (SurfaceIndex s = 0; s < surfaces_.size(); ++s) {
      surfaces_[s].tree.for_each_tab([&](NodeIndex n, std::size_t t, const Tab& tab) {
        f(TabLocation{s, n, t}, tab);
      });
    }
  }

  // The first tab, in for_each_tab order, for which pred(tab) holds.
  template <typename Pred>
  std::optional<TabLocation> find_tab(Pred&& pred) const {
    std::optional<TabLocation> found;
    for_each_tab([&](TabLocation at, const Tab& tab) {
      if (!found && pred(tab)) found = at;
    });
    return found;
  }

  std::size_t tab_count() const {
    std::size_t count = 0;
    for_each_tab([&](TabLocation, const Tab&) { ++count; });
    return count;
  }

 private:
  SurfaceIndex focused_or_main() const {
    return focused_surface_ && *focused_surface_ < surfaces_.size() ? *focused_surface_ : 0;
  }

  void drop_surface_if_empty(SurfaceIndex s) {
    if (s == 0 || s >= surfaces_.size() || !surfaces_[s].tree.empty()) return;
    surfaces_.erase(surfaces_.begin() + static_cast<std::ptrdiff_t>(s));
    if (focused_surface_ == s) {
      focused_surface_.reset();
    } else if (focused_surface_ && *focused_surface_ > s) {
      --*focused_surface_;
    }
  }

  std::vector<Surface> surfaces_;
  std::optional<SurfaceIndex> focused_surface_;
  std::uint64_t next_surface_id_ = 0;
};

}  // namespace tarnwick
