/*
 * Checks the namespace pane by drawing a real view in headless ImGui against a fake cluster whose
 * answers the test sends by hand. A frame lets the view read its messages, start or poll a query
 * and draw, while the drawn text is kept in pane_text. The fixture's context carries the
 * configuration and the selected namespaces, and a second subscription records what the view
 * publishes. Senders are indexed in the order the queries started, so a query must have been
 * started by a frame or a refresh before it can be answered, and a further frame must run before
 * the answer shows.
 */
#include "views/namespace_list_view.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "fake_cluster.h"
#include "kube/kube_api.h"
#include "kube/kube_svc.h"
#include "logged_text.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/toasts.h"
#include "platform/text_limits.h"
#include "support/headless_ui.h"

namespace tarnwick {
namespace {

using testing::all_row;
using testing::FakeCluster;
using testing::namespace_row;

class NamespaceListViewTest : public ::testing::Test {
 protected:
  // ctx is declared before observer because observer subscribes through it.
  NamespaceListViewTest()
      : ctx(nullptr, std::make_shared<AppConfig>()), observer(ctx.subscribe_updates()) {
    // The context keeps a plain pointer, so clock is declared before ctx and outlives it.
    ctx.clock = &clock;
    // Repaint requests are only counted, which lets a test tell a waiting pane from an idle one.
    ctx.request_repaint_after = [this](std::chrono::milliseconds) { ++repaint_requests; };
  }

  // The view gets a subscription of its own, so draining observer does not take messages away from
  // it.
  std::unique_ptr<NamespaceListView> make_view() {
    return std::make_unique<NamespaceListView>(ctx.subscribe_updates(), cluster.queries());
  }

  void frame(NamespaceListView& view) {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 600));
      ImGui::Begin("Context");
      pane_text = testing::logged_text([&] { view.show(ctx); });
      ImGui::End();
    });
  }

  // Everything the observer saw since the last call.
  std::vector<AppMsg> published() {
    // Reading empties the queue, so a bare published() call serves to discard what the set-up
    // caused.
    std::vector<AppMsg> out;
    while (auto m = observer.poll()) out.push_back(*m);
    return out;
  }

  // A view whose context "a" has answered with All, default and kube-system.
  std::unique_ptr<NamespaceListView> view_with_rows() {
    // The first frame starts the query and so creates sender 0, and the second takes in the
    // answer. As it answers sender 0, this must run before any other query in the test. The
    // ContextChanged of the first choice is discarded at the end.
    auto view = make_view();
    frame(*view);
    cluster.namespace_senders.at(0).send(
        std::vector{all_row(), namespace_row("default"), namespace_row("kube-system")});
    frame(*view);
    published();
    return view;
  }

  // Needs a loaded list: rows() is null until an answer arrives and after a failed query.
  std::vector<std::string> ticked(const NamespaceListView& view) {
    std::vector<std::string> names;
    for (const auto& row : *view.rows()) {
      if (row.selected) names.push_back(row.display_name);
    }
    return names;
  }

  testing::HeadlessUi ui;
  ManualClock clock;
  FakeCluster cluster;
  AppCtx ctx;
  Subscription observer;
  int repaint_requests = 0;
  std::string pane_text;  // the text of the last frame
};

TEST_F(NamespaceListViewTest, FirstFrameChoosesFirstContextAndStartsOneQuery) {
  auto view = make_view();
  frame(*view);
  EXPECT_EQ(ctx.kube_ctx, "a");
  EXPECT_EQ(view->selector().selected_context, "a");
  EXPECT_EQ(published(), std::vector<AppMsg>{msg::ContextChanged{"a"}});
  EXPECT_EQ(cluster.namespace_queries, std::vector<std::string>{"a"});
  EXPECT_FALSE(ctx.config->context) << "the first choice is not written to the configuration";

  // The spinner keeps frames coming until the answer arrives.
  EXPECT_GT(repaint_requests, 0);
  frame(*view);
  // Two more frames without an answer must not repeat the query, the context read or the
  // announcement.
  frame(*view);
  EXPECT_EQ(cluster.namespace_queries.size(), 1u);
  EXPECT_EQ(cluster.context_reads, 1);
  EXPECT_TRUE(published().empty());

  cluster.namespace_senders[0].send(std::vector{all_row(), namespace_row("default")});
  // Counted after the answer is sent but before it is read, so the frame that receives it must
  // already stop asking for repaints.
  const int before = repaint_requests;
  frame(*view);
  EXPECT_EQ(repaint_requests, before);
  ASSERT_NE(view->rows(), nullptr);
  EXPECT_EQ(view->rows()->size(), 2u);
}

// A remembered name is used as it stands instead of the first context "a", and it is announced and
// queried like any other choice.
TEST_F(NamespaceListViewTest, RememberedContextWinsEvenWhenNotInTheFile) {
  for (std::string remembered : {"b", "gone"}) {
    SCOPED_TRACE(remembered);
    ctx.config->context = remembered;
    // The cluster is shared by both rounds, so the first round's query is removed to keep the
    // expected list at one entry.
    cluster.namespace_queries.clear();
    auto view = make_view();
    frame(*view);
    EXPECT_EQ(ctx.kube_ctx, remembered);
    EXPECT_EQ(published(), std::vector<AppMsg>{msg::ContextChanged{remembered}});
    EXPECT_EQ(cluster.namespace_queries, std::vector<std::string>{remembered});
    // Drops this round's subscription before the next view is made.
    view->on_close(ctx);
  }
}

// The selector stays at the empty string while the application context stays absent, and neither a
// message nor a query follows.
TEST_F(NamespaceListViewTest, NoContextsAndNothingRememberedPublishesNothing) {
  cluster.contexts = std::vector<std::string>{};
  auto view = make_view();
  frame(*view);
  frame(*view);
  EXPECT_EQ(view->selector().selected_context, "");
  EXPECT_FALSE(ctx.kube_ctx);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(cluster.namespace_queries.empty());
  // Without a context the refresh button has nothing to ask for.
  view->refresh(ctx);
  EXPECT_TRUE(cluster.namespace_queries.empty());
}

TEST_F(NamespaceListViewTest, SwitchingContextAnnouncesOnceAndRemembers) {
  auto view = view_with_rows();
  view->toggle_namespace(ctx, 1);
  // This empties only the observer's queue; the view's own copy of the message stays and matters
  // further down.
  published();
  ASSERT_TRUE(ctx.selected_namespaces);

  EXPECT_TRUE(view->selector().pick(ctx, "b"));
  EXPECT_EQ(ctx.kube_ctx, "b");
  // The ticked namespaces belonged to context a, so the switch clears them.
  EXPECT_FALSE(ctx.selected_namespaces);
  // A pick by the user is written to the configuration, unlike the automatic first choice.
  EXPECT_EQ(ctx.config->context, "b");
  EXPECT_EQ(published(), std::vector<AppMsg>{msg::ContextChanged{"b"}});

  // Picking the current context again returns false and announces nothing, so it cannot clear a
  // selection or start a query.
  EXPECT_FALSE(view->selector().pick(ctx, "b"));
  EXPECT_TRUE(published().empty());

  // The view's own copy of the message starts the query for b and drops the old
  // rows; its queue still holds the NamespacesChanged of the tick, one per frame.
  frame(*view);
  EXPECT_EQ(cluster.namespace_queries.back(), "a");
  frame(*view);
  EXPECT_EQ(cluster.namespace_queries.back(), "b");
  EXPECT_EQ(view->rows(), nullptr);
}

// The failed read is remembered by the view: three frames give one read and one toast, and no
// context is announced.
TEST_F(NamespaceListViewTest, UnreadableKubeconfigToastsOncePerViewInstance) {
  cluster.contexts = make_error("yaml: line 3: mapping values are not allowed here");
  auto first = make_view();
  for (int i = 0; i < 3; ++i) frame(*first);
  ASSERT_EQ(ctx.toasts->items().size(), 1u);
  const Toast& toast = ctx.toasts->items()[0];
  EXPECT_EQ(toast.level, ToastLevel::Error);
  EXPECT_EQ(toast.text, "Error: yaml: line 3: mapping values are not allowed here");
  EXPECT_EQ(toast.options.duration, std::chrono::seconds(10));
  EXPECT_TRUE(toast.options.show_progress);
  EXPECT_EQ(cluster.context_reads, 1);
  EXPECT_TRUE(published().empty());

  // A reopened tab is a new view: it reads the file again and reports again.
  first->on_close(ctx);
  auto second = make_view();
  frame(*second);
  EXPECT_EQ(cluster.context_reads, 2);
  EXPECT_EQ(ctx.toasts->items().size(), 2u);
}

TEST_F(NamespaceListViewTest, FilterIsCaseInsensitiveAndHidesAll) {
  auto view = view_with_rows();
  // These are indexes into rows(), not positions on the screen, and toggle_namespace takes the
  // same indexes.
  EXPECT_EQ(view->visible_rows(), (std::vector<std::size_t>{0, 1, 2}));
  view->set_filter("KUBE");
  // Only kube-system at index 2 contains the text; the All row gets no exception and is hidden as
  // well.
  EXPECT_EQ(view->visible_rows(), std::vector<std::size_t>{2});
  view->set_filter("");
  EXPECT_EQ((*view->rows())[view->visible_rows().front()].display_name, "All");
}

// Ticks 1 and 2 add up to two namespaces, tick 0 clears both and leaves All, and tick 1 then
// clears All and leaves default. The stored selection is rewritten at each step.
TEST_F(NamespaceListViewTest, AllAndNamedNamespacesExcludeEachOther) {
  auto view = view_with_rows();
  view->toggle_namespace(ctx, 1);  // default
  view->toggle_namespace(ctx, 2);  // kube-system
  EXPECT_EQ(ticked(*view), (std::vector<std::string>{"default", "kube-system"}));
  EXPECT_EQ(published().size(), 2u);
  ASSERT_TRUE(ctx.selected_namespaces);
  ASSERT_EQ(ctx.selected_namespaces->size(), 2u);
  EXPECT_EQ(ctx.selected_namespaces->at(0).name, "default");
  EXPECT_EQ(ctx.selected_namespaces->at(1).name, "kube-system");

  view->toggle_namespace(ctx, 0);  // All
  EXPECT_EQ(ticked(*view), std::vector<std::string>{"All"});
  ASSERT_TRUE(ctx.selected_namespaces);
  EXPECT_TRUE(ctx.selected_namespaces->at(0).is_all);

  view->toggle_namespace(ctx, 1);  // default again
  EXPECT_EQ(ticked(*view), std::vector<std::string>{"default"});
  // One message for All and one for default since the last drain: the rows unticked as a side
  // effect publish nothing of their own.
  EXPECT_EQ(published(), (std::vector<AppMsg>{msg::NamespacesChanged{}, msg::NamespacesChanged{}}));
}

TEST_F(NamespaceListViewTest, UntickingTheLastRowStoresAbsentAndStillPublishes) {
  auto view = view_with_rows();
  view->toggle_namespace(ctx, 1);
  view->toggle_namespace(ctx, 1);
  // An empty selection is stored as absent, not as an empty list, so code that reads it has one
  // case to test for.
  EXPECT_EQ(ctx.selected_namespaces, std::nullopt);
  EXPECT_EQ(published(), (std::vector<AppMsg>{msg::NamespacesChanged{}, msg::NamespacesChanged{}}));
}

TEST_F(NamespaceListViewTest, TickedRowHiddenByFilterStaysSelected) {
  auto view = view_with_rows();
  view->toggle_namespace(ctx, 2);  // kube-system
  view->set_filter("def");
  // With "def" only row 1 is visible, so at(0) yields index 1, which is the index the toggle
  // expects.
  view->toggle_namespace(ctx, view->visible_rows().at(0));  // default
  ASSERT_TRUE(ctx.selected_namespaces);
  std::vector<std::string> names;
  for (const auto& ns : *ctx.selected_namespaces) names.push_back(ns.name);
  // The selection is gathered from all rows, hidden ones included, and in row order: default comes
  // first although kube-system was ticked first.
  EXPECT_EQ(names, (std::vector<std::string>{"default", "kube-system"}));
}

TEST_F(NamespaceListViewTest, FailedQueryIsReportedOnceAndShownInThePaneUntilRefresh) {
  ScopedLogCapture log;
  auto view = make_view();
  frame(*view);
  // A proxy's HTML error page, decoded as for a real answer.
  const std::string server_text =
      decode_api_error(HttpResponse{.status = 502, .body = "<html><h1>502 Bad Gateway</h1></html>"})
          .message;
  cluster.namespace_senders.at(0).send(make_error(server_text));
  for (int i = 0; i < 3; ++i) frame(*view);

  ASSERT_EQ(ctx.toasts->items().size(), 1u);
  // The toast stays short, while the server's text goes to the log and the pane.
  EXPECT_EQ(ctx.toasts->items()[0].text, "Failed to load namespaces");
  EXPECT_EQ(ctx.toasts->items()[0].options.duration, std::chrono::milliseconds(3500));
  EXPECT_TRUE(ctx.toasts->items()[0].options.show_progress);
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::namespace_list_view",
                      "Failed to load namespaces: " + server_text),
            1u);
  EXPECT_EQ(view->rows(), nullptr);
  EXPECT_NE(pane_text.find("Failed to load namespaces"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("502 Bad Gateway"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("HTTP status 502"), std::string::npos) << pane_text;

  view->refresh(ctx);
  // The refresh starts its query at once, without waiting for a frame, which is why sender 1 can
  // be used below.
  EXPECT_EQ(cluster.namespace_queries, (std::vector<std::string>{"a", "a"}));
  frame(*view);
  EXPECT_EQ(pane_text.find("Failed"), std::string::npos) << "a new query replaces the error";
  cluster.namespace_senders.at(1).send(make_error("connection refused"));
  frame(*view);
  frame(*view);
  EXPECT_EQ(ctx.toasts->items().size(), 2u) << "each failed query is reported once";
  // The shorter text matches both failures, although their server messages differ.
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::namespace_list_view", "Failed to load"), 2u);
  EXPECT_NE(pane_text.find("connection refused"), std::string::npos) << pane_text;
}

// The new answer brings fresh, unticked rows, but the selection in the context is rewritten only
// by a toggle. After a refresh the ticks and the stored selection can therefore differ.
TEST_F(NamespaceListViewTest, RefreshUnticksRowsButKeepsTheApplicationSelection) {
  auto view = view_with_rows();
  view->toggle_namespace(ctx, 1);
  view->refresh(ctx);
  cluster.namespace_senders.at(1).send(std::vector{all_row(), namespace_row("default")});
  frame(*view);
  EXPECT_TRUE(ticked(*view).empty());
  ASSERT_TRUE(ctx.selected_namespaces);
  EXPECT_EQ(ctx.selected_namespaces->at(0).name, "default");
}

TEST_F(NamespaceListViewTest, CloseUnsubscribes) {
  auto view = make_view();
  // The id is read first, so the check does not depend on what the view keeps after closing.
  const std::uint64_t id = view->subscription_id();
  EXPECT_TRUE(view->on_close(ctx));
  EXPECT_FALSE(ctx.subscribers.contains(id));
}

TEST_F(NamespaceListViewTest, FilterFoldsCaseByUnicodeRules) {
  auto view = make_view();
  frame(*view);
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows, and "e" is one.
  cluster.namespace_senders.at(0).send(std::vector{all_row(), namespace_row("\xC3\xA4rger"),
                                                   namespace_row("stra\xC3\x9F"
                                                                 "e"),
                                                   namespace_row("\xC3\x84RGER-2"),
                                                   namespace_row("plain")});
  frame(*view);
  struct Case {
    const char* filter;
    std::vector<std::size_t> rows;
  };
  // The sharp s folds to "ss", so STRASSE finds row 2, which a comparison of single characters
  // would miss. Both spellings of the umlaut find rows 1 and 3, and the empty filter keeps all
  // five.
  for (const Case& c : {Case{"\xC3\x84", {1, 3}}, Case{"\xC3\xA4rger", {1, 3}},
                        Case{"STRASSE", {2}}, Case{"PLAIN", {4}}, Case{"", {0, 1, 2, 3, 4}}}) {
    view->set_filter(c.filter);
    EXPECT_EQ(view->visible_rows(), c.rows) << c.filter;
  }
}

// ImGui hides the part of a label after "##" and takes the widget's identity from "###" onwards,
// so a name passed through as a label would lose text or clash with another row.
TEST_F(NamespaceListViewTest, NamesAreShownAsTheyAreNotAsLabelSyntax) {
  auto view = make_view();
  frame(*view);
  // About a million bytes, enough to show at once in the size check below if the name were drawn
  // whole.
  const std::string long_name(1 << 20, 'n');
  cluster.namespace_senders.at(0).send(
      std::vector{all_row(), namespace_row("default"), namespace_row("default##spoof"),
                  namespace_row("x###y"), namespace_row(long_name)});
  frame(*view);
  EXPECT_NE(pane_text.find("default##spoof"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("x###y"), std::string::npos) << pane_text;
  // The long name is drawn cut, not whole.
  EXPECT_NE(pane_text.find(std::string(kMaxDrawnNameBytes, 'n') + "\u2026"), std::string::npos);
  EXPECT_LT(pane_text.size(), 4096u);
}

TEST_F(NamespaceListViewTest, ContextNamesShowWholeInTheSelector) {
  // The first context is chosen automatically, so its name is the one the closed selector
  // previews.
  cluster.contexts = std::vector<std::string>{"prod##spoof", "dev"};
  auto view = make_view();
  frame(*view);
  // The application context keeps the raw name; only the drawn label is altered.
  EXPECT_EQ(ctx.kube_ctx, "prod##spoof");
  // The preview shows the whole name; what joins the two '#' draws nothing.
  EXPECT_NE(pane_text.find(label_text("prod##spoof")), std::string::npos) << pane_text;
}

}  // namespace
}  // namespace tarnwick
