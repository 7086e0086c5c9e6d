/*
 * Tests a docking layout made of surfaces, each with a binary tree of splits and of leaves that
 * hold tabs. Surface 0 is the main area and the others float. Nodes are numbered as in a binary
 * heap, with the children of n at 2n+1 and 2n+2, so splitting or emptying a leaf moves tabs to
 * other indexes. The tests apply operations and mainly compare describe()'s text with the expected
 * layout, which checks structure, active tabs and focus together. A location is written as
 * {surface, node, tab} and holds only until the next change of shape.
 */
#include "platform/gui/dock_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

namespace tarnwick {
namespace {

using Tree = SurfaceTree<std::string>;
using State = DockState<std::string>;

std::vector<std::string> tabs(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

// "0:H0.20 1:[a* b] 2:[c]": node index, kind (H/V with fraction, leaf with its
// tabs, the active one starred); empty nodes left out; "!" marks the focus.
std::string describe(const Tree& tree) {
  std::string out;
  // Goes by index, not depth first, so the text shows where each node is stored.
  for (NodeIndex n = 0; n < tree.size(); ++n) {
    const auto* node = tree.node(n);
    if (node->is_empty()) continue;
    if (!out.empty()) out += ' ';
    // focused() is an optional, and an empty one equals no index, so a tree without focus gets no
    // mark.
    out += fmt::format("{}{}:", tree.focused() == n ? "!" : "", n);
    if (node->is_split()) {
      // Two decimals hide float noise, so 0.3f reads as 0.30.
      out += fmt::format("{}{:.2f}", node->kind == Tree::Node::Kind::Horizontal ? 'H' : 'V',
                         node->fraction);
      continue;
    }
    out += '[';
    for (std::size_t t = 0; t < node->tabs.size(); ++t) {
      if (t > 0) out += ' ';
      out += node->tabs[t] + (node->active == t ? "*" : "");
    }
    out += ']';
  }
  return out;
}

// Wraps each tree in braces and marks the focused surface outside them. In "{!0:[a*]} !{!0:[b*]}"
// both trees remember a focused leaf, but surface 1 has the focus.
std::string describe(const State& state) {
  std::string out;
  for (SurfaceIndex s = 0; s < state.surface_count(); ++s) {
    out += fmt::format("{}{}{{{}}}", s == 0 ? "" : " ", state.focused_surface() == s ? "!" : "",
                       describe(state.surface(s)->tree));
  }
  return out;
}

// 0:H, 1:[a], 2:V, 5:[b], 6:H, 13:[c], 14:[d] -- a deep right-hand subtree.
Tree deep_tree() {
  Tree tree(tabs({"a"}));
  tree.split(0, SplitSide::Right, 0.25f, tabs({"b"}));
  // Leaf 2 becomes the split, b moves down to 5 and c goes to 6, so the next split has to name 6.
  tree.split(2, SplitSide::Below, 0.4f, tabs({"c"}));
  tree.split(6, SplitSide::Right, 0.6f, tabs({"d"}));
  // The third split put c in 13 and d in 14.
  return tree;
}

// The fraction is stored as given on all four sides: 0.3 stays 0.30 for Right and Below, where the
// new leaf is the second child.
struct SplitCase {
  SplitSide side;
  const char* expected;
};

class DockSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DockSplit, NewLeafGoesToItsSideAndTakesFocus) {
  Tree tree(tabs({"old", "other"}));
  // Makes the second tab active, to show that the old leaf keeps its active tab when it moves to a
  // child slot.
  tree.set_active(0, 1);
  auto leaf = tree.split(0, GetParam().side, 0.3f, tabs({"new"}));
  ASSERT_TRUE(leaf.has_value());
  EXPECT_EQ(tree.focused(), leaf);
  EXPECT_EQ(describe(tree), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, DockSplit,
    ::testing::Values(SplitCase{SplitSide::Left, "0:H0.30 !1:[new*] 2:[old other*]"},
                      SplitCase{SplitSide::Right, "0:H0.30 1:[old other*] !2:[new*]"},
                      SplitCase{SplitSide::Above, "0:V0.30 !1:[new*] 2:[old other*]"},
                      SplitCase{SplitSide::Below, "0:V0.30 1:[old other*] !2:[new*]"}));

TEST(DockTree, SplittingAnInnerLeafKeepsTheRestInPlace) {
  Tree tree(tabs({"logs"}));
  tree.split(0, SplitSide::Left, 0.2f, tabs({"ns"}));
  // Node 1 turns into a split with ns at 3 and pods at 4, while logs stays at 2.
  tree.split(1, SplitSide::Below, 0.3f, tabs({"pods"}));
  EXPECT_EQ(describe(tree), "0:H0.20 1:V0.30 2:[logs*] 3:[ns*] !4:[pods*]");
  EXPECT_EQ(describe(deep_tree()), "0:H0.25 1:[a*] 2:V0.40 5:[b*] 6:H0.60 13:[c*] !14:[d*]");
}

TEST(DockTree, RefusesToActOnAnythingButAnExistingLeaf) {
  Tree tree = deep_tree();
  // Every call below must return false or an empty result and also leave this text unchanged.
  const std::string before = describe(tree);
  EXPECT_FALSE(tree.split(0, SplitSide::Left, 0.5f, tabs({"x"})));   // a split
  EXPECT_FALSE(tree.split(3, SplitSide::Left, 0.5f, tabs({"x"})));   // empty slot
  EXPECT_FALSE(tree.split(99, SplitSide::Left, 0.5f, tabs({"x"})));  // out of range
  EXPECT_FALSE(tree.split(1, SplitSide::Left, 0.5f, {}));            // nothing to put there
  EXPECT_FALSE(tree.append_tab(2, "x"));
  EXPECT_FALSE(tree.append_tab(1000, "x"));
  EXPECT_FALSE(tree.remove_tab(0, 0));
  EXPECT_FALSE(tree.remove_tab(1, 1));  // tab index out of range
  EXPECT_FALSE(tree.set_focused(6));
  EXPECT_FALSE(tree.set_active(1, 3));
  EXPECT_FALSE(tree.set_fraction(1, 0.5f));  // a leaf has no fraction
  // Leaf 5 holds one tab, so the source index 1 is out of range.
  EXPECT_FALSE(tree.reorder_tab(5, 1, 0));
  EXPECT_EQ(describe(tree), before);
}

TEST(DockTree, SplitStopsAtTheDepthLimit) {
  Tree tree(tabs({"x"}));
  NodeIndex leaf = 0;
  int splits = 0;
  // Splitting below puts the new leaf in the second child, so the chain runs 2, 6, 14 and so on,
  // reaching 4094 after eleven splits. That takes 4,095 slots, and a twelfth split would need
  // 8,191.
  while (auto next = tree.split(leaf, SplitSide::Below, 0.5f, tabs({"y"}))) {
    leaf = *next;
    ++splits;
  }
  EXPECT_EQ(splits, 11);
  EXPECT_LE(tree.size(), Tree::kMaxNodes);
}

TEST(DockTree, AppendAndInsertMakeTheTabActive) {
  Tree tree(tabs({"a", "b"}));
  tree.append_tab(0, "c");
  EXPECT_EQ(describe(tree), "!0:[a b c*]");
  tree.insert_tab(0, 1, "d");
  EXPECT_EQ(describe(tree), "!0:[a d* b c]");
  // A target past the end is clamped: a is taken out, leaving d b c, and goes back in last as the
  // active tab.
  tree.reorder_tab(0, 0, 99);
  EXPECT_EQ(describe(tree), "!0:[d b c a*]");
}

TEST(DockTree, PushGoesToTheFocusedLeafElseTheFirstLeafDepthFirst) {
  Tree tree(tabs({"logs"}));
  tree.split(0, SplitSide::Left, 0.2f, tabs({"ns"}));
  tree.split(1, SplitSide::Below, 0.3f, tabs({"pods"}));
  tree.push_to_focused_leaf("p");
  EXPECT_EQ(describe(tree), "0:H0.20 1:V0.30 2:[logs*] 3:[ns*] !4:[pods p*]");

  // Losing the focus: node 3 comes before node 2 in depth-first order.
  tree.remove_tab(4, 1);
  tree.remove_tab(4, 0);  // pods gone, ns moves up to 1; focus goes to it
  EXPECT_EQ(describe(tree), "0:H0.20 !1:[ns*] 2:[logs*]");
  tree.remove_tab(1, 0);
  EXPECT_EQ(describe(tree), "!0:[logs*]");
  tree.remove_tab(0, 0);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(tree.focused(), std::nullopt);
  // An empty tree has no leaf to take the tab, so the push creates one at the root and focuses it.
  tree.push_to_focused_leaf("fresh");
  EXPECT_EQ(describe(tree), "!0:[fresh*]");
}

TEST(DockState, PushToFirstLeafSearchesDepthFirstNotByIndex) {
  State state(tabs({"logs"}));
  state.split({0, 0}, SplitSide::Left, 0.2f, tabs({"ns"}));
  state.split({0, 1}, SplitSide::Below, 0.3f, tabs({"pods"}));
  state.push_to_first_leaf("x");  // node 3 comes before node 2
  // x becomes active in its own leaf, but the focus stays on node 4.
  EXPECT_EQ(describe(state), "!{0:H0.20 1:V0.30 2:[logs*] 3:[ns x*] !4:[pods*]}");

  State empty_main;
  empty_main.push_to_first_leaf("y");
  // The new leaf has the focus within its tree, yet no surface is focused, since this push leaves
  // surface focus alone.
  EXPECT_EQ(describe(empty_main), "{!0:[y*]}");
}

TEST(DockTree, RemovingTheLastTabLiftsTheSiblingSubtreeAndItsFocus) {
  Tree tree = deep_tree();  // focus on d at 14
  // Emptying node 1 lifts the subtree at 2 into the root: 2 goes to 0, 5 to 1, 6 to 2, 13 to 5 and
  // 14 to 6. The focus follows d from 14 to 6.
  tree.remove_tab(1, 0);
  EXPECT_EQ(describe(tree), "0:V0.40 1:[b*] 2:H0.60 5:[c*] !6:[d*]");
  EXPECT_EQ(tree.size(), 7u);  // trailing empty slots trimmed
}

TEST(DockTree, RemovingALeftSiblingLiftsARightSubtreeWithLeftNodes) {
  Tree tree = deep_tree();
  tree.set_focused(13);
  // Here 14 lands on 6, the slot its own parent has just left for 2. A lift done in place
  // therefore has to move parents before children, or the split at 6 is overwritten.
  tree.remove_tab(5, 0);  // b goes; the split at 6 moves to 2
  EXPECT_EQ(describe(tree), "0:H0.25 1:[a*] 2:H0.60 !5:[c*] 6:[d*]");
  tree.remove_tab(6, 0);  // d goes; c (focused) moves to 2
  EXPECT_EQ(describe(tree), "0:H0.25 1:[a*] !2:[c*]");
}

TEST(DockTree, RemovingTheFocusedLeafFocusesTheFirstLeafOfWhatReplacesIt) {
  Tree tree = deep_tree();
  tree.set_focused(1);
  tree.remove_tab(1, 0);
  EXPECT_EQ(tree.focused(), NodeIndex{1});  // b, first leaf of the lifted subtree
  EXPECT_EQ(*tree.tab(1, 0), "b");
}

TEST(DockTree, RemovingATabKeepsASensibleActiveTab) {
  Tree tree(tabs({"a", "b", "c"}));
  tree.set_active(0, 2);
  // The active tab was the last one, so the tab now at the end, b, takes over.
  tree.remove_tab(0, 2);
  EXPECT_EQ(describe(tree), "!0:[a b*]");
  tree.set_active(0, 1);
  // Removing a tab before the active one shifts the active index from 1 to 0, so b stays active.
  tree.remove_tab(0, 0);
  EXPECT_EQ(describe(tree), "!0:[b*]");
}

TEST(DockRelocate, MapsEveryLevelOfASubtree) {
  // Takes a node, the old subtree root and the new one, and repeats the same left and right steps
  // from the new root. Node 13 is reached from 2 by going right then left; from 0 the same steps
  // lead to 2 and then 5.
  EXPECT_EQ(dock_relocate(6, 2, 0), NodeIndex{2});
  EXPECT_EQ(dock_relocate(13, 2, 0), NodeIndex{5});
  EXPECT_EQ(dock_relocate(14, 6, 2), NodeIndex{6});
  EXPECT_EQ(dock_relocate(4, 1, 3), NodeIndex{8});  // moving down works too
  EXPECT_EQ(dock_relocate(5, 1, 0), std::nullopt);  // 5 is under 2, not 1
  EXPECT_EQ(dock_relocate(0, 1, 0), std::nullopt);
}

TEST(DockState, PushUsesTheFocusedSurfaceElseTheMainOne) {
  State state(tabs({"a", "b"}));
  // The ejected tab gets a new floating surface, which takes the focus, so the next push goes
  // there.
  state.eject_tab({0, 0, 1}, {10, 20, 300, 200});
  EXPECT_EQ(describe(state), "{!0:[a*]} !{!0:[b*]}");
  EXPECT_EQ(state.surface(1)->rect, (DockRect{10, 20, 300, 200}));
  state.push_to_focused_leaf("c");
  EXPECT_EQ(describe(state), "{!0:[a*]} !{!0:[b c*]}");
  state.set_focused_node_and_surface({0, 0});
  state.push_to_focused_leaf("d");
  EXPECT_EQ(describe(state), "!{!0:[a d*]} {!0:[b c*]}");
}

TEST(DockState, EjectingTheLastTabOfAFloatingSurfaceRemovesIt) {
  State state(tabs({"a", "b", "c"}));
  state.eject_tab({0, 0, 1}, {});  // surface 1: b
  // Once b has left, c has moved to index 1, so the same location now names c.
  state.eject_tab({0, 0, 1}, {});  // surface 2: c
  // Surface indexes shift when an earlier surface goes, but ids don't, so the id shows that the
  // surface now at 1 is the one that was at 2.
  const auto id_of_c = state.surface(2)->id;
  EXPECT_EQ(describe(state), "{!0:[a*]} {!0:[b*]} !{!0:[c*]}");
  state.move_tab({1, 0, 0}, {0, 0});  // b back to the main area; surface 1 goes
  EXPECT_EQ(describe(state), "!{!0:[a b*]} {!0:[c*]}");
  EXPECT_EQ(state.surface(1)->id, id_of_c);
  state.set_focused_node_and_surface({1, 0});
  // The new surface is added and the emptied one removed, so c is at surface 1 again.
  state.eject_tab({1, 0, 0}, {});  // c from one floating window into a new one
  EXPECT_EQ(describe(state), "{!0:[a b*]} !{!0:[c*]}");
  EXPECT_EQ(state.remove_tab({1, 0, 0}), "c");
  EXPECT_EQ(describe(state), "{!0:[a b*]}");
  // Removing the focused floating surface leaves no surface focused; the focus doesn't fall back
  // to the main one.
  EXPECT_EQ(state.focused_surface(), std::nullopt);
}

TEST(DockState, EjectingTheOnlyMainTabLeavesAnEmptyMainTree) {
  State state(tabs({"a"}));
  state.eject_tab({0, 0, 0}, {});
  EXPECT_TRUE(state.main_tree().empty());
  // The main surface stays at index 0 even when empty, whereas an emptied floating one is removed.
  EXPECT_EQ(state.surface_count(), 2u);
  state.move_tab({1, 0, 0}, {0, 0});  // dropping on the empty main area
  EXPECT_EQ(describe(state), "!{!0:[a*]}");
}

TEST(DockState, MoveBetweenLeavesFollowsTheCollapse) {
  State state(tabs({"a"}));
  state.split({0, 0}, SplitSide::Right, 0.5f, tabs({"b"}));
  state.split({0, 2}, SplitSide::Below, 0.5f, tabs({"c", "d"}));
  EXPECT_EQ(describe(state), "!{0:H0.50 1:[a*] 2:V0.50 5:[b*] !6:[c* d]}");
  // a leaves node 1, which collapses; the target c/d moves from 6 to 2.
  EXPECT_TRUE(state.move_tab({0, 1, 0}, {0, 6}, 1));
  // The last argument of the move is the insert position, so a lands at 1, between c and d.
  EXPECT_EQ(describe(state), "!{0:V0.50 1:[b*] !2:[c a* d]}");
  EXPECT_TRUE(state.move_tab({0, 2, 1}, {0, 2}, 0));  // reorder within the leaf
  EXPECT_EQ(describe(state), "!{0:V0.50 1:[b*] !2:[a* c d]}");
}

TEST(DockState, DropOnAnEdgeSplitsTheTarget) {
  State state(tabs({"a", "b"}));
  EXPECT_FALSE(state.split_with_tab({0, 0, 0}, {0, 5}, SplitSide::Left));
  EXPECT_TRUE(state.split_with_tab({0, 0, 1}, {0, 0}, SplitSide::Right, 0.5f));
  EXPECT_EQ(describe(state), "!{0:H0.50 1:[a*] !2:[b*]}");
  // The only tab of a leaf cannot split its own leaf.
  EXPECT_FALSE(state.split_with_tab({0, 2, 0}, {0, 2}, SplitSide::Above));
  // a to the top edge of b: a's leaf collapses and b's new split moves up.
  EXPECT_TRUE(state.split_with_tab({0, 1, 0}, {0, 2}, SplitSide::Above, 0.5f));
  // The split first puts a at 5 and b at 6. Then the emptied node 1 collapses, which lifts 2 to 0,
  // 5 to 1 and 6 to 2.
  EXPECT_EQ(describe(state), "!{0:V0.50 !1:[a*] 2:[b*]}");
}

TEST(DockState, SplitAcrossSurfacesRemovesTheEmptiedFloatingSurface) {
  State state(tabs({"a", "b"}));
  state.eject_tab({0, 0, 1}, {});
  EXPECT_TRUE(state.split_with_tab({1, 0, 0}, {0, 0}, SplitSide::Below, 0.3f));
  EXPECT_EQ(describe(state), "!{0:V0.30 1:[a*] !2:[b*]}");
}

TEST(DockState, InvalidLocationsChangeNothing) {
  State state(tabs({"a", "b"}));
  state.split({0, 0}, SplitSide::Left, 0.5f, tabs({"c"}));
  // The layout is a split at 0 with c at 1 and a, b at 2; the locations below are invalid against
  // that.
  const std::string before = describe(state);
  EXPECT_FALSE(state.move_tab({0, 0, 0}, {0, 1}));  // from a split
  EXPECT_FALSE(state.move_tab({0, 1, 5}, {0, 2}));  // tab out of range
  EXPECT_FALSE(state.move_tab({0, 1, 0}, {0, 0}));  // onto a split
  EXPECT_FALSE(state.move_tab({0, 1, 0}, {3, 0}));  // no such surface
  EXPECT_FALSE(state.split_with_tab({0, 1, 0}, {0, 7}, SplitSide::Left));
  EXPECT_FALSE(state.eject_tab({2, 0, 0}, {}));
  EXPECT_FALSE(state.remove_tab({0, 9, 0}));
  EXPECT_FALSE(state.set_focused_node_and_surface({0, 0}));
  EXPECT_FALSE(state.split({4, 0}, SplitSide::Left, 0.5f, tabs({"x"})));
  EXPECT_EQ(state.get({0, 4, 0}), nullptr);
  EXPECT_EQ(describe(state), before);
}

TEST(DockState, FindWalksSurfacesThenNodesThenTabs) {
  State state(tabs({"x1", "y"}));
  state.split({0, 0}, SplitSide::Right, 0.5f, tabs({"x2"}));
  state.split({0, 1}, SplitSide::Below, 0.5f, tabs({"x3"}));  // 3:[x1 y] 4:[x3] 2:[x2]
  state.eject_tab({0, 3, 1}, {});
  std::vector<std::string> order;
  state.for_each_tab([&](TabLocation, const std::string& t) { order.push_back(t); });
  // This walk goes by node index, so x2 at node 2 comes before x1 at 3 and x3 at 4. A depth-first
  // walk, as push_to_first_leaf uses, would start at node 3.
  EXPECT_EQ(order, (std::vector<std::string>{"x2", "x1", "x3", "y"}));
  auto starts_with_x = [](const std::string& t) { return t[0] == 'x'; };
  // Three tabs match, and the first one in walk order is returned.
  EXPECT_EQ(state.find_tab(starts_with_x), (TabLocation{0, 2, 0}));
  EXPECT_EQ(state.find_tab([](const std::string& t) { return t == "y"; }), (TabLocation{1, 0, 0}));
  EXPECT_EQ(state.find_tab([](const std::string& t) { return t == "z"; }), std::nullopt);
  EXPECT_EQ(state.tab_count(), 4u);
}

// With unique_ptr as the tab type, copying a tab in any member used here would not compile.
TEST(DockState, HoldsMoveOnlyTabs) {
  DockState<std::unique_ptr<int>> state;
  state.push_to_first_leaf(std::make_unique<int>(1));
  state.push_to_focused_leaf(std::make_unique<int>(2));
  // Puts the tab holding 2 in node 1 and leaves 1 in node 2.
  state.split_with_tab({0, 0, 1}, {0, 0}, SplitSide::Left);
  // Ejecting empties node 1, so the leaf with 1 moves from node 2 to the root, where it is read
  // below. The result is the index of the new surface.
  auto ejected = state.eject_tab({0, 1, 0}, {});
  ASSERT_TRUE(ejected);
  EXPECT_EQ(**state.get({*ejected, 0, 0}), 2);
  EXPECT_EQ(**state.get({0, 0, 0}), 1);
}

}  // namespace
}  // namespace tarnwick
