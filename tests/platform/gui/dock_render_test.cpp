#include "platform/gui/dock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/headless_ui.h"

namespace tarnwick {
namespace {

using testing::HeadlessUi;
using State = DockState<std::string>;

const ImVec2 kPos(0.0f, 20.0f);
const ImVec2 kSize(1000.0f, 600.0f);
const DockBox kArea{kPos, ImVec2(kPos.x + kSize.x, kPos.y + kSize.y)};

// Tabs are their titles; tabs named "keep..." refuse to close.
class RecordingViewer : public DockViewer<std::string> {
 public:
  std::string title(std::string& tab) override { return tab; }
  void ui(std::string& tab) override {
    drawn.insert(tab);
    if (tab == "wide") {
      ImGui::Dummy(ImVec2(3000.0f, 3000.0f));
      scroll_max = ImVec2(ImGui::GetScrollMaxX(), ImGui::GetScrollMaxY());
    }
  }
  bool on_close(std::string& tab) override {
    close_requests.push_back(tab);
    return tab.rfind("keep", 0) != 0;
  }

  std::set<std::string> drawn;
  std::vector<std::string> close_requests;
  ImVec2 scroll_max;
};

std::vector<std::string> tab_list(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

std::string layout_of(const State& state) {
  std::string out;
  for (SurfaceIndex s = 0; s < state.surface_count(); ++s) {
    const auto& tree = state.surface(s)->tree;
    out += s == 0 ? "{" : " {";
    bool first = true;
    for (NodeIndex n = 0; n < tree.size(); ++n) {
      const auto* node = tree.node(n);
      if (node->is_empty()) continue;
      out += (first ? "" : " ") + std::to_string(n) + ":";
      first = false;
      if (node->is_split()) {
        out += node->kind == DockNode<std::string>::Kind::Horizontal ? "H" : "V";
        continue;
      }
      out += "[";
      for (std::size_t t = 0; t < node->tabs.size(); ++t) {
        out += (t ? " " : "") + node->tabs[t] + (node->active == t ? "*" : "");
      }
      out += "]";
    }
    out += "}";
  }
  return out;
}

class DockRender : public ::testing::Test {
 protected:
  void draw() { draw_dock(state, viewer, kPos, kSize); }
  std::function<void()> body() {
    return [this] { draw(); };
  }

  DockBox leaf_box(NodeIndex n) {
    DockBox box{};
    ui.frame([&] {
      draw();
      box = *dock_node_box(state.main_tree(), n, kArea, DockStyle::from_current());
    });
    return box;
  }
  DockBox tab_box(NodeIndex n, std::size_t t) {
    DockBox box{};
    ui.frame([&] {
      draw();
      const DockStyle style = DockStyle::from_current();
      const DockBox leaf = *dock_node_box(state.main_tree(), n, kArea, style);
      box =
          dock_tab_boxes(dock_tab_bar_box(leaf, style), state.main_tree().node(n)->tabs, style)[t];
    });
    return box;
  }
  DockBox split_bar_box(NodeIndex n) {
    DockBox box{};
    ui.frame([&] {
      draw();
      const DockStyle style = DockStyle::from_current();
      const auto* node = state.main_tree().node(n);
      box = dock_split_boxes(*dock_node_box(state.main_tree(), n, kArea, style),
                             node->kind == DockNode<std::string>::Kind::Horizontal, node->fraction,
                             style)
                .bar;
    });
    return box;
  }

  // Press at `from`, move halfway and then to `to`, release there.
  void drag(ImVec2 from, ImVec2 to) {
    ui.move_mouse(from);
    ui.frame(body());
    ui.mouse_button(0, true);
    ui.frame(body());
    ui.move_mouse(ImVec2((from.x + to.x) * 0.5f, (from.y + to.y) * 0.5f));
    ui.frame(body());
    ui.move_mouse(to);
    ui.frame(body());
    ui.mouse_button(0, false);
    ui.frame(body());
  }

  HeadlessUi ui;
  RecordingViewer viewer;
  State state{tab_list({"a", "b"})};
};

TEST_F(DockRender, DrawsTheActiveTabOfEveryLeaf) {
  state.split({0, 0}, SplitSide::Right, 0.5f, tab_list({"c"}));
  ui.frame(body());
  EXPECT_EQ(viewer.drawn, (std::set<std::string>{"a", "c"}));  // b is behind a
}

TEST_F(DockRender, ClickingATabActivatesItAndFocusesItsLeaf) {
  state.split({0, 0}, SplitSide::Right, 0.5f, tab_list({"c"}));  // focus on c
  ui.click(tab_box(1, 1).centre(), body());
  EXPECT_EQ(layout_of(state), "{0:H 1:[a b*] 2:[c*]}");
  EXPECT_EQ(state.focused_leaf(), (NodeLocation{0, 1}));
  // A click in a body focuses that leaf too.
  ui.click(leaf_box(2).centre(), body());
  EXPECT_EQ(state.focused_leaf(), (NodeLocation{0, 2}));
}

TEST_F(DockRender, CloseButtonAsksTheViewerWhichDecides) {
  state = State(tab_list({"keep", "gone"}));
  const DockStyle style = [&] {
    DockStyle s;
    ui.frame([&] { s = DockStyle::from_current(); });
    return s;
  }();
  ui.click(dock_close_box(tab_box(0, 0), style).centre(), body());
  ui.click(dock_close_box(tab_box(0, 1), style).centre(), body());
  EXPECT_EQ(viewer.close_requests, tab_list({"keep", "gone"}));
  EXPECT_EQ(layout_of(state), "{0:[keep*]}");
}

TEST_F(DockRender, ContextMenuClosesAndEjects) {
  state = State(tab_list({"keep", "x", "y"}));
  const ImGuiStyle& style = ImGui::GetStyle();
  // Menu rows start one window padding below the point that was right-clicked.
  auto menu_item = [&](ImVec2 at, int row) {
    const float line = ImGui::GetFontSize() + style.ItemSpacing.y;
    return ImVec2(at.x + style.WindowPadding.x + 10.0f, at.y + style.WindowPadding.y +
                                                            line * static_cast<float>(row) +
                                                            ImGui::GetFontSize() * 0.5f);
  };
  ImVec2 at = tab_box(0, 1).centre();
  ui.click(at, body(), 1);
  ui.click(menu_item(at, 0), body());  // "Close" on x
  EXPECT_EQ(viewer.close_requests, tab_list({"x"}));
  EXPECT_EQ(layout_of(state), "{0:[keep y*]}");

  at = tab_box(0, 1).centre();
  ui.click(at, body(), 1);
  ui.click(menu_item(at, 1), body());  // "Eject" on y
  EXPECT_EQ(layout_of(state), "{0:[keep*]} {0:[y*]}");
  EXPECT_EQ(state.focused_surface(), SurfaceIndex{1});
  viewer.drawn.clear();
  ui.frame(body());
  EXPECT_TRUE(viewer.drawn.contains("y"));  // its own window
  const DockRect rect = state.surface(1)->rect;
  EXPECT_GT(rect.width, 0.0f);
  EXPECT_GT(rect.height, 0.0f);
}

struct SplitBarCase {
  SplitSide side;
  float drag_to;  // where along the split's axis, as a share of the area
  float expected;
};

class DockSplitBar : public DockRender, public ::testing::WithParamInterface<SplitBarCase> {};

TEST_P(DockSplitBar, DraggingTheBarChangesTheFraction) {
  state.split({0, 0}, GetParam().side, 0.5f, tab_list({"c"}));
  const bool horizontal = GetParam().side == SplitSide::Right;
  const DockBox bar = split_bar_box(0);
  const ImVec2 to = horizontal ? ImVec2(kArea.min.x + kSize.x * GetParam().drag_to, bar.centre().y)
                               : ImVec2(bar.centre().x, kArea.min.y + kSize.y * GetParam().drag_to);
  drag(bar.centre(), to);
  EXPECT_NEAR(state.main_tree().node(0)->fraction, GetParam().expected, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Axes, DockSplitBar,
                         ::testing::Values(SplitBarCase{SplitSide::Right, 0.3f, 0.3f},
                                           SplitBarCase{SplitSide::Below, 0.8f, 0.8f},
                                           SplitBarCase{SplitSide::Right, 0.0f, 0.05f}));

TEST_F(DockRender, BodyScrollsBothWays) {
  state = State(tab_list({"wide"}));
  ui.frame(body());
  ui.frame(body());
  EXPECT_GT(viewer.scroll_max.x, 0.0f);
  EXPECT_GT(viewer.scroll_max.y, 0.0f);
}

// Where a dragged tab is released, relative to the target leaf.
enum class DropAt { Centre, LeftEdge, BottomEdge, FirstTabOfBar, OutsideEverything };

struct DragCase {
  const char* name;
  std::size_t from_tab;  // of leaf 1 (a b)
  NodeIndex target;      // 1 (a b) or 2 (c)
  DropAt at;
  const char* expected;
};

void PrintTo(const DragCase& c, std::ostream* os) {
  *os << c.name;
}

class DockDrag : public DockRender, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DockDrag, DroppingATab) {
  state.split({0, 0}, SplitSide::Right, 0.5f, tab_list({"c"}));  // 1:[a b] 2:[c]
  const DockBox source = tab_box(1, GetParam().from_tab);
  const DockBox leaf = leaf_box(GetParam().target);
  ImVec2 to;
  switch (GetParam().at) {
    case DropAt::Centre:
      to = leaf.centre();
      break;
    case DropAt::LeftEdge:
      to = ImVec2(leaf.min.x + leaf.width() * 0.1f, leaf.centre().y);
      break;
    case DropAt::BottomEdge:
      to = ImVec2(leaf.centre().x, leaf.max.y - leaf.height() * 0.1f);
      break;
    case DropAt::FirstTabOfBar:
      to = ImVec2(tab_box(GetParam().target, 0).min.x + 2.0f,
                  tab_box(GetParam().target, 0).centre().y);
      break;
    case DropAt::OutsideEverything:
      to = ImVec2(500.0f, 700.0f);  // below the dock, no window there
      break;
  }
  drag(source.centre(), to);
  EXPECT_EQ(layout_of(state), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DockDrag,
    ::testing::Values(
        DragCase{"onto another leaf joins it", 0, 2, DropAt::Centre, "{0:H 1:[b*] 2:[c a*]}"},
        DragCase{"onto another leaf's bar inserts there", 1, 2, DropAt::FirstTabOfBar,
                 "{0:H 1:[a*] 2:[b* c]}"},
        DragCase{"onto an edge splits", 0, 2, DropAt::BottomEdge, "{0:H 1:[b*] 2:V 5:[c*] 6:[a*]}"},
        DragCase{"onto its own leaf's edge splits it", 1, 1, DropAt::LeftEdge,
                 "{0:H 1:H 2:[c*] 3:[b*] 4:[a*]}"},
        DragCase{"within its own bar reorders", 1, 1, DropAt::FirstTabOfBar,
                 "{0:H 1:[b* a] 2:[c*]}"},
        DragCase{"onto its own leaf's centre does nothing", 1, 1, DropAt::Centre,
                 "{0:H 1:[a b*] 2:[c*]}"},
        DragCase{"outside every window ejects", 0, 1, DropAt::OutsideEverything,
                 "{0:H 1:[b*] 2:[c*]} {0:[a*]}"}));

TEST_F(DockRender, ReorderingCountsTheDraggedTabOutOfItsOldPlace) {
  state = State(tab_list({"a", "b", "c"}));
  const DockBox b = tab_box(0, 1);
  const DockBox c = tab_box(0, 2);
  drag(tab_box(0, 0).centre(),
       ImVec2((b.max.x + c.min.x) * 0.5f, b.centre().y));  // between b and c
  EXPECT_EQ(layout_of(state), "{0:[b a* c]}");
}

TEST_F(DockRender, DropOnTheEmptyMainAreaDocksTheTabThere) {
  state = State(tab_list({"a"}));
  state.eject_tab({0, 0, 0}, DockRect{700.0f, 300.0f, 250.0f, 200.0f});
  ui.frame(body());
  ui.frame(body());
  const float bar_y =
      300.0f + ImGui::GetFrameHeight() + 2.0f + 10.0f;  // title bar, then the tab bar
  drag(ImVec2(706.0f, bar_y), ImVec2(200.0f, 200.0f));
  EXPECT_EQ(layout_of(state), "{0:[a*]}");
}

}  // namespace
}  // namespace tarnwick
