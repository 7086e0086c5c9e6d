/*
 * Checks where log, context, pod and saved-search tabs land in the dock as they are opened, closed
 * and ejected into floating windows. The tests compare a one-line text form of the whole tree, so
 * a changed node index, split fraction, active tab or focus shows up. Closing has two halves: the
 * view's close rule decides whether the tab goes at once, and a message polled from the tab
 * subscription then lets the application restore the placeholder. The drawing tests send real
 * clicks through the same path.
 */
#include "app/log_main_view.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "kube/kube_svc.h"
#include "platform/gui/dock.h"
#include "support/headless_ui.h"
#include "views/namespace_list_view.h"
#include "views/pod_list_view.h"

namespace tarnwick {
namespace {

// Stands in for the log view: the same close rule, no stream.
class FakeLogView : public AppView {
 public:
  FakeLogView(Subscription subscription, std::string title)
      : subscription_(std::move(subscription)), title_(std::move(title)) {}
  ViewType view_type() const override { return ViewType::Log; }
  void show(AppCtx& /*ctx*/) override { ImGui::TextUnformatted(title_.c_str()); }
  std::string title() const override { return title_; }
  // The subscription ends whether or not the tab may go. `log_view_count` still includes this view
  // here: with two log tabs the close is accepted, with one it is refused and the tab stays until
  // on_log_view_closed replaces it.
  bool on_close(AppCtx& ctx) override {
    ctx.unsubscribe(subscription_.id);
    return ctx.log_view_count >= 2;
  }

 private:
  Subscription subscription_;
  std::string title_;
};

// "!{0:H0.20 1:[Context*]}": surfaces in braces, node index, split kind and
// fraction or the leaf's tab titles (active starred); "!" marks the focus.
std::string describe(const DockTree& dock) {
  std::string out;
  for (SurfaceIndex s = 0; s < dock.surface_count(); ++s) {
    const auto& tree = dock.surface(s)->tree;
    out += (s ? " " : "") + std::string(dock.focused_surface() == s ? "!" : "") + "{";
    bool first = true;
    for (NodeIndex n = 0; n < tree.size(); ++n) {
      const auto* node = tree.node(n);
      // Empty slots are left out but still counted, so the printed numbers are real node indices.
      // The children of node n sit at 2n + 1 and 2n + 2, which lets a reader rebuild the tree from
      // the text.
      if (node->is_empty()) continue;
      out += (first ? "" : " ") + std::string(tree.focused() == n ? "!" : "") + std::to_string(n) +
             ":";
      first = false;
      if (node->is_split()) {
        char buf[16];
        std::snprintf(
            buf, sizeof buf, "%c%.2f",
            node->kind == DockNode<std::unique_ptr<AppView>>::Kind::Horizontal ? 'H' : 'V',
            node->fraction);
        out += buf;
        continue;
      }
      out += "[";
      for (std::size_t t = 0; t < node->tabs.size(); ++t) {
        out += (t ? " " : "") + node->tabs[t]->title() + (node->active == t ? "*" : "");
      }
      out += "]";
    }
    out += "}";
  }
  return out;
}

// Holds a fresh layout with its context. The constructor takes subscriptions in the order of the
// member declarations, and the tests rely on the ids that result, so reordering the members
// changes the expected numbers.
class LogMainView : public ::testing::Test {
 protected:
  LogMainView()
      : ctx(std::make_unique<KubeSvc>(), std::make_shared<AppConfig>()),
        app_subscription(ctx.subscribe_updates()),
        dock(initial_dock_layout(ctx)),
        tab_subscription(ctx.subscribe_updates()) {}

  // What the frame loop does on LoadPods, with a fake log view.
  void load_logs(const std::string& title) {
    add_log_tab(dock, ctx, std::make_unique<FakeLogView>(ctx.subscribe_updates(), title));
  }

  // What the docking area does on a close request, then what the frame loop
  // does with the message it polls.
  void close(TabLocation at) {
    // `at` must name an existing tab, since the result of get() is dereferenced unchecked. A tab
    // that refuses to close is still in the dock when the message is handled below, which is how
    // the last log tab can be swapped in place.
    TabViewer viewer(ctx);
    if (viewer.on_close(**dock.get(at))) dock.remove_tab(at);
    run_frame_loop_step();
  }
  // The view must be open, because the location found is used without a check.
  void close(ViewType type) { close(*find_node_by_type(dock, type)); }

  void run_frame_loop_step() {
    // Drains the whole queue. Messages about views other than logs are taken and dropped.
    while (auto message = tab_subscription.poll()) {
      if (auto* closed = std::get_if<msg::ViewClosed>(&*message);
          closed && closed->view_type == ViewType::Log) {
        on_log_view_closed(dock, ctx);
      }
    }
  }

  // `ctx` comes first because the other three are built from it, and it is destroyed last. The
  // dock's views subscribe between the two explicit subscriptions.
  AppCtx ctx;
  Subscription app_subscription;
  DockTree dock;
  Subscription tab_subscription;
};

constexpr const char* kFresh = "!{0:H0.20 1:V0.30 2:[Logs*] 3:[Context*] !4:[Pods*]}";

TEST_F(LogMainView, FreshLayoutAndSubscriptionOrder) {
  EXPECT_EQ(describe(dock), kFresh);
  // A TabLocation reads surface, node, tab: {0, 3, 0} is the first tab of node 3 on the main
  // surface.
  auto* namespaces = dynamic_cast<NamespaceListView*>(dock.get({0, 3, 0})->get());
  auto* pods = dynamic_cast<PodListView*>(dock.get({0, 4, 0})->get());
  ASSERT_TRUE(namespaces && pods);
  EXPECT_EQ(namespaces->subscription_id(), 2u);
  EXPECT_EQ(pods->subscription_id(), 3u);
  EXPECT_EQ(tab_subscription.id, 4u);
}

TEST_F(LogMainView, LogTabsTakeThePlaceholdersLeafAndGiveItBack) {
  load_logs("log1");
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.30 !2:[log1*] 3:[Context*] 4:[Pods*]}");
  EXPECT_EQ(ctx.log_view_count, 1);
  load_logs("log2");
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.30 !2:[log1 log2*] 3:[Context*] 4:[Pods*]}");
  EXPECT_EQ(ctx.log_view_count, 2);

  close({0, 2, 0});
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.30 !2:[log2*] 3:[Context*] 4:[Pods*]}");
  EXPECT_EQ(ctx.log_view_count, 1);
  // This is the last log tab, so its close is refused and the placeholder takes over its leaf.
  // Node 2 never empties, and the split around it survives.
  close({0, 2, 0});
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.30 !2:[Logs*] 3:[Context*] 4:[Pods*]}");
  // The four that remain are the application's, the tab subscription, Context and Pods.
  EXPECT_EQ(ctx.log_view_count, 0);
  // Both log views and the closed side views let go of their subscriptions.
  EXPECT_EQ(ctx.subscribers.size(), 4u);
}

TEST_F(LogMainView, ClosedContextComesBackAbovePods) {
  // Removing a leaf's only tab collapses the split above it, and the sibling moves up: Pods goes
  // from node 4 to node 1.
  close(ViewType::NamespaceList);
  EXPECT_EQ(describe(dock), "!{0:H0.20 !1:[Pods*] 2:[Logs*]}");
  // The split made on reopening uses 0.35, not the 0.30 of the fresh layout. The new view gets id
  // 5 because the freed id 2 is not handed out again.
  show_context_view(dock, ctx);
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.35 2:[Logs*] !3:[Context*] 4:[Pods*]}");
  EXPECT_EQ(dynamic_cast<NamespaceListView*>(dock.get({0, 3, 0})->get())->subscription_id(), 5u);
}

TEST_F(LogMainView, ClosedPodsComeBackBelowContext) {
  // The mirror case: Context moves up to node 1, and the reopened Pods goes below it with the same
  // 0.35 split and takes the focus.
  close(ViewType::PodList);
  show_pods_view(dock, ctx);
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.35 2:[Logs*] 3:[Context*] !4:[Pods*]}");
}

TEST_F(LogMainView, WithoutSideViewsTheyJoinTheFocusedLeaf) {
  load_logs("log1");
  close(ViewType::NamespaceList);
  close(ViewType::PodList);
  EXPECT_EQ(describe(dock), "!{!0:[log1*]}");
  show_saved_searches_view(dock);
  EXPECT_EQ(describe(dock), "!{!0:[log1 Saved searches*]}");
  // The focused leaf, not the first one, takes the view.
  dock.split_with_tab({0, 0, 1}, {0, 0}, SplitSide::Left);
  // Node 2 holds log1 and is not the first leaf, so Pods can land there only by following the
  // focus.
  dock.set_focused_node_and_surface({0, 2});
  show_pods_view(dock, ctx);
  EXPECT_EQ(describe(dock), "!{0:H0.50 1:[Saved searches*] !2:[log1 Pods*]}");
}

TEST_F(LogMainView, SavedSearchesGoAbovePods) {
  // The Pods leaf, node 4, is split where it stands, so its children are nodes 9 and 10. Slots 5
  // to 8, below the leaves 2 and 3, stay empty.
  show_saved_searches_view(dock);
  EXPECT_EQ(describe(dock),
            "!{0:H0.20 1:V0.30 2:[Logs*] 3:[Context*] 4:V0.35 !9:[Saved searches*] 10:[Pods*]}");
}

TEST_F(LogMainView, SideViewAlreadyOpenChangesNothing) {
  show_saved_searches_view(dock);
  const std::string before = describe(dock);
  // Creating a context or pods view takes a subscription id, so an unchanged `next_id` shows that
  // none was built and thrown away.
  const auto next_id = ctx.next_id;
  show_context_view(dock, ctx);
  show_pods_view(dock, ctx);
  show_saved_searches_view(dock);
  EXPECT_EQ(describe(dock), before);
  EXPECT_EQ(ctx.next_id, next_id);
  EXPECT_EQ(ctx.subscribers.size(), 4u);
}

TEST_F(LogMainView, EmptiedLogAreaSendsTheLogToTheFirstLeaf) {
  // With neither a log tab nor the placeholder left to mark the log area, the log joins Context in
  // the first leaf, although Pods keeps the focus.
  dock.remove_tab(*find_node_by_type(dock, ViewType::LogsPlaceholder));
  EXPECT_EQ(describe(dock), "!{0:V0.30 1:[Context*] !2:[Pods*]}");
  load_logs("log1");
  EXPECT_EQ(describe(dock), "!{0:V0.30 1:[Context log1*] !2:[Pods*]}");
  EXPECT_EQ(ctx.log_view_count, 1);
}

// Tabs in floating windows count as open and anchor placement on their surface.
TEST_F(LogMainView, EjectedSideViewIsNotCreatedTwiceAndAnchorsOnItsSurface) {
  dock.eject_tab(*find_node_by_type(dock, ViewType::PodList), {});
  EXPECT_EQ(describe(dock), "{0:H0.20 !1:[Context*] 2:[Logs*]} !{!0:[Pods*]}");
  const auto next_id = ctx.next_id;
  show_pods_view(dock, ctx);
  EXPECT_EQ(ctx.next_id, next_id);
  // Pods on surface 1 is now the only side view left, so the reopened views must gather around it
  // and not beside Logs on the main surface.
  close(ViewType::NamespaceList);
  show_context_view(dock, ctx);
  show_saved_searches_view(dock);
  EXPECT_EQ(describe(dock),
            "{!0:[Logs*]} !{0:V0.35 1:[Context*] 2:V0.35 !5:[Saved searches*] 6:[Pods*]}");
}

TEST_F(LogMainView, LogTabsFollowAnEjectedLogTab) {
  load_logs("log1");
  // Ejecting the only log tab takes the log area out of the main surface. With the focus then put
  // on Pods, the second log reaches the floating window only if the open log tab outranks the
  // focus.
  dock.eject_tab(*find_node_by_type(dock, ViewType::Log), {});
  ASSERT_TRUE(dock.set_focused_node_and_surface({0, 2}));  // Pods
  load_logs("log2");
  EXPECT_EQ(describe(dock), "{0:V0.30 1:[Context*] !2:[Pods*]} !{!0:[log1 log2*]}");
  close({1, 0, 1});
  // The last log tab again: its close is refused and the placeholder replaces it in the floating
  // window, which therefore stays open.
  close({1, 0, 0});
  EXPECT_EQ(describe(dock), "{0:V0.30 1:[Context*] !2:[Pods*]} !{!0:[Logs*]}");
}

TEST_F(LogMainView, EjectedPlaceholderIsReplacedInItsWindow) {
  dock.eject_tab(*find_node_by_type(dock, ViewType::LogsPlaceholder), {});
  load_logs("log1");
  EXPECT_EQ(describe(dock), "{0:V0.30 1:[Context*] !2:[Pods*]} !{!0:[log1*]}");
}

// Drawing: a click on a tab's close button goes through TabViewer.
class LogMainViewDrawing : public LogMainView {
 protected:
  // The dock's rectangle. click_close measures with the same values that frame() draws with, or
  // the click would miss the button.
  const ImVec2 kPos{0.0f, 20.0f};
  const ImVec2 kSize{1600.0f, 780.0f};

  // One frame of the application: the tab subscription, then the dock.
  std::function<void()> frame() {
    return [this] {
      // Takes at most one message a frame, before drawing. A close clicked in one frame is thus
      // handled in the next, which is why the tests run one more frame before they check
      // `published`.
      if (auto message = tab_subscription.poll()) {
        if (auto* closed = std::get_if<msg::ViewClosed>(&*message)) {
          published.push_back(closed->view_type);
          if (closed->view_type == ViewType::Log) on_log_view_closed(dock, ctx);
        }
      }
      show_dock(dock, ctx, kPos, kSize);
    };
  }

  // Clicks the close button; returns the layout right after the click's frame.
  std::string click_close(TabLocation at) {
    DockBox close{};
    ui.frame([&] {
      // The first call builds the frame step and the second runs it, so the dock is drawn before
      // its boxes are worked out.
      frame()();
      const DockStyle style = DockStyle::from_current();
      const auto& tree = dock.surface(at.surface)->tree;
      const DockBox area{kPos, ImVec2(kPos.x + kSize.x, kPos.y + kSize.y)};
      std::vector<std::string> titles;
      for (const auto& tab : tree.node(at.node)->tabs) titles.push_back(tab->title());
      // Narrows the area step by step: the leaf, its tab bar, the tab at `at.tab`, then that tab's
      // close button. `at` must be a leaf that has a box, as the result is dereferenced unchecked.
      const DockBox leaf = *dock_node_box(tree, at.node, area, style);
      close = dock_close_box(dock_tab_boxes(dock_tab_bar_box(leaf, style), titles, style)[at.tab],
                             style);
    });
    ui.click(close.centre(), frame());
    return describe(dock);
  }

  testing::HeadlessUi ui;
  std::vector<ViewType> published;
};

TEST_F(LogMainViewDrawing, PlaceholderRefusesToClose) {
  // The click also focuses the placeholder's leaf.
  const char* expected = "!{0:H0.20 1:V0.30 !2:[Logs*] 3:[Context*] 4:[Pods*]}";
  EXPECT_EQ(click_close({0, 2, 0}), expected);
  ui.frame(frame());
  // The message goes out even though the view refused to close. Nothing acts on it, since frame()
  // handles only log views.
  EXPECT_EQ(published, std::vector<ViewType>{ViewType::LogsPlaceholder});
  EXPECT_EQ(describe(dock), expected);
}

TEST_F(LogMainViewDrawing, LastLogTabStaysUntilTheAppReplacesIt) {
  load_logs("log1");
  // Right after the click log1 is still in its leaf. The following frame polls the message and
  // swaps in the placeholder.
  EXPECT_EQ(click_close({0, 2, 0}), "!{0:H0.20 1:V0.30 !2:[log1*] 3:[Context*] 4:[Pods*]}");
  ui.frame(frame());
  EXPECT_EQ(published, std::vector<ViewType>{ViewType::Log});
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.30 !2:[Logs*] 3:[Context*] 4:[Pods*]}");
  EXPECT_EQ(ctx.log_view_count, 0);
}

TEST_F(LogMainViewDrawing, OneOfTwoLogTabsGoesInTheSameFrame) {
  load_logs("log1");
  load_logs("log2");
  // With two log tabs open the close is accepted, so the tab is gone before the message has been
  // polled.
  EXPECT_EQ(click_close({0, 2, 0}), "!{0:H0.20 1:V0.30 !2:[log2*] 3:[Context*] 4:[Pods*]}");
  ui.frame(frame());
  EXPECT_EQ(published, std::vector<ViewType>{ViewType::Log});
  EXPECT_EQ(ctx.log_view_count, 1);
  EXPECT_EQ(describe(dock), "!{0:H0.20 1:V0.30 !2:[log2*] 3:[Context*] 4:[Pods*]}");
}

TEST_F(LogMainViewDrawing, ClosingPodsUnsubscribesIt) {
  const auto before = ctx.subscribers.size();
  EXPECT_EQ(click_close({0, 4, 0}), "!{0:H0.20 !1:[Context*] 2:[Logs*]}");
  EXPECT_EQ(ctx.subscribers.size(), before - 1);
  // Id 3 belongs to the Pods view of the fresh layout.
  EXPECT_FALSE(ctx.subscribers.contains(3));
}

}  // namespace
}  // namespace tarnwick
