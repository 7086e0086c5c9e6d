/*
 * Checks what a log tab tells the user about the loading of its containers: the texts for loading,
 * failed, reconnecting and queued ones, and the bounded list in the tooltip. The first tests feed
 * hand-made container states to LoadStatusView::summarize, which counts and groups them, and pass
 * the summary to the text functions. The later ones draw a real tab whose StreamLoadStatus the
 * test changes between frames, and read back the texts the panel recorded. They also check that an
 * idle tab asks for no more frames and does not rebuild its summary.
 */
#include "views/log_tab/load_status_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "imgui.h"
#include "kube/names.h"
#include "logs/search_svc.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using State = ContainerLoad::State;

// The container is named "app" throughout, so a line of the details starts with "pod/app". The
// attempt count keeps its default; cases that need one build the ContainerLoad directly.
ContainerLoad load(std::string pod, State state, std::string reason = {}) {
  return ContainerLoad{std::move(pod), "app", state, std::move(reason)};
}

TEST(LoadStatusView, WhatTheTabSaysForEachMixOfContainerStates) {
  // An empty expected text means the tab has nothing to say on that point.
  struct Case {
    std::vector<ContainerLoad> containers;
    std::size_t lines;
    std::string loading;
    std::string failed;
    std::string failures;
  };
  // One container still loading is enough for the loading text, even beside failed ones. The noun
  // follows the total and not the failed count: "1 of 1 container" here, but "1 of 7 containers"
  // further down.
  const std::vector<Case> cases = {
      {{}, 0, "", "", ""},
      {{load("a", State::Loading), load("b", State::CaughtUp)},
       120345,
       "Loading history\u2026 120,345 lines",
       "",
       ""},
      {{load("a", State::Loading)}, 1, "Loading history\u2026 1 line", "", ""},
      {{load("a", State::CaughtUp), load("b", State::CaughtUp)}, 999, "", "", ""},
      {{load("a", State::Failed, "forbidden (HTTP 403)"), load("b", State::Loading),
        load("c", State::Failed, "Could not get log data: cut")},
       1000,
       "Loading history\u2026 1,000 lines",
       "2 of 3 containers failed",
       "a/app: forbidden (HTTP 403)\nc/app: Could not get log data: cut"},
      {{load("a", State::Failed, "no answer")},
       0,
       "",
       "1 of 1 container failed",
       "a/app: no answer"},
  };
  for (const Case& c : cases) {
    const auto summary = LoadStatusView::summarize(c.containers);
    EXPECT_EQ(LoadStatusView::loading_text(summary, c.lines), c.loading);
    EXPECT_EQ(LoadStatusView::failed_text(summary), c.failed);
    EXPECT_EQ(summary.failures, c.failures);
  }
  // Seven digits leave a leading group of one.
  EXPECT_EQ(LoadStatusView::with_thousands(1234567), "1,234,567");
}

// Containers past the tab's limit are counted, and told about in one line
// that names the limit and where it is set.
TEST(LoadStatusView, QueuedContainersAreToldInOneLine) {
  std::vector<ContainerLoad> containers = {load("a", State::CaughtUp), load("b", State::CaughtUp)};
  for (int i = 0; i < 1200; ++i) containers.push_back(load("q" + std::to_string(i), State::Queued));
  const auto s = LoadStatusView::summarize(containers);
  EXPECT_EQ(LoadStatusView::states_text(s), "2 live, 1,200 queued");
  // The second argument is the limit the text quotes. The noun and verb follow the queued count,
  // as the single container below shows.
  EXPECT_EQ(LoadStatusView::queued_text(s, 2),
            "1,200 containers wait for a turn: 2 stream at once (max_log_streams in the settings)");
  // Containers with the same state and reason share one entry: the count, then the first names in
  // the order they were given.
  EXPECT_TRUE(s.details.starts_with("queued, 1,200 containers: q0/app, q1/app")) << s.details;
  const auto one = LoadStatusView::summarize({load("q", State::Queued)});
  EXPECT_TRUE(LoadStatusView::queued_text(one, 250).starts_with("1 container waits for a turn"));
  // The first container has caught up, so nothing is queued and the text is empty.
  EXPECT_EQ(LoadStatusView::queued_text(LoadStatusView::summarize({containers[0]}), 2), "");
}

// Every state a container can be in, as the toolbar counts it and the tooltip
// lists it: most troubled first, and no more than the listed bound.
TEST(LoadStatusView, ContainersAreCountedAndListedByState) {
  std::vector<ContainerLoad> containers = {
      load("a", State::CaughtUp),
      ContainerLoad{"b", "app", State::Reconnecting, "connection lost: reset", 3},
      load("c", State::Ended, "pod deleted"),
      load("d", State::Waiting, "CrashLoopBackOff"),
      load("e", State::Failed, "forbidden (HTTP 403)"),
      ContainerLoad{"f", "app", State::Reconnecting, "try later (HTTP 503)", 1},
      load("g", State::CaughtUp),
  };
  const auto s = LoadStatusView::summarize(containers);
  EXPECT_EQ(LoadStatusView::failed_text(s), "1 of 7 containers failed");
  // Two containers reconnect, at attempts 3 and 1; the toolbar gives the higher one.
  EXPECT_EQ(LoadStatusView::reconnecting_text(s), "2 containers reconnecting (attempt 3)");
  // Failed and reconnecting containers have texts of their own and are left out here: of the
  // seven, 1 failed and 2 reconnecting leave 2 + 1 + 1.
  EXPECT_EQ(LoadStatusView::states_text(s), "2 live, 1 waiting, 1 ended");
  // The order goes by state and not by input: failed, reconnecting, waiting, ended, live. The two
  // live ones merge into one line, while the two reconnecting ones give different reasons and stay
  // apart.
  EXPECT_EQ(s.details,
            "e/app: failed (forbidden (HTTP 403))\n"
            "b/app: reconnecting (attempt 3): connection lost: reset\n"
            "f/app: reconnecting (attempt 1): try later (HTTP 503)\n"
            "d/app: waiting (CrashLoopBackOff)\n"
            "c/app: ended (pod deleted)\n"
            "live, 2 containers: a/app, g/app");

  // Ten thousand containers, each failing its own way: the tooltip stays a
  // screenful.
  std::vector<ContainerLoad> many;
  for (int i = 0; i < 10'000; ++i)
    many.push_back(load("p" + std::to_string(i), State::Failed, "reason " + std::to_string(i)));
  const auto big = LoadStatusView::summarize(many);
  // Different reasons cannot be grouped, so the bound on listed containers applies. The closing
  // "and more" entry has no line break after it, so the breaks equal the listed lines: 10,000 -
  // 9,960 = 40.
  EXPECT_EQ(std::count(big.details.begin(), big.details.end(), '\n'),
            static_cast<long>(LoadStatusView::kMaxListedContainers));
  EXPECT_TRUE(big.details.ends_with("\u2026 and 9,960 more")) << big.details.substr(0, 100);

  // Five hundred failing alike are one line that names the first few.
  std::vector<ContainerLoad> alike(500, load("shop", State::Failed, std::string(600, 'm')));
  // State and reason are equal, so the 500 become one entry. The reason alone has 600 bytes, so
  // staying under 300 in all proves that it is cut as well.
  const auto grouped = LoadStatusView::summarize(alike);
  EXPECT_EQ(grouped.details.find('\n'), std::string::npos) << grouped.details.substr(0, 300);
  EXPECT_TRUE(grouped.details.starts_with("failed (mmm")) << grouped.details.substr(0, 300);
  EXPECT_NE(grouped.details.find(", 500 containers: shop/app, shop/app"), std::string::npos)
      << grouped.details;
  EXPECT_TRUE(grouped.details.ends_with(" more")) << grouped.details;
  EXPECT_LT(grouped.details.size(), 300u);
  EXPECT_EQ(LoadStatusView::with_thousands(100), "100");

  // A reason as long as a bounded server message (512 bytes, here with a
  // multi-byte letter at the cut) gives a line a screen can show.
  const std::string reason = std::string(184, 'r') + "\u00e9" + std::string(326, 'r');
  // "p/app: failed (" takes 15 bytes and the r's 184, so the two bytes of the accented letter are
  // the 200th and 201st of the line. Ending in "r" and the ellipsis shows that no half letter is
  // left behind: 199 + 3 = 202 bytes.
  const auto cut = LoadStatusView::summarize({load("p", State::Failed, reason)});
  EXPECT_LT(cut.details.size(), 210u);
  EXPECT_TRUE(cut.details.starts_with("p/app: failed (rrr")) << cut.details;
  EXPECT_TRUE(cut.details.ends_with("r\u2026")) << cut.details;
}

// The log tab on the headless application, with a load status filled by hand.
class LoadStatusInTab : public ::testing::Test {
 protected:
  LoadStatusInTab() {
    ImGui::SetCurrentContext(shell.ui().context());
    shell.app().before_frame();
    // add returns the number by which the later calls name the container; it is also its index in
    // a snapshot.
    a = status->add("web-1", "app");
    b = status->add("web-2", "app");
    LogStreamData stream = testing::stream_over(store, svc);
    // The status is shared, not handed over: the stream is moved into the view, while the fixture
    // keeps its pointer to change states between frames.
    stream.load_status = status;
    view = std::make_unique<LogView>(7, ctx().subscribe_updates(), "web (x)", std::move(stream),
                                     shell.clock().now());
  }
  AppCtx& ctx() { return shell.app().ctx(); }

  // What the status panel drew in the frame, one text a line.
  std::string frame_text() {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("tab", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      view->show(ctx());
      ImGui::End();
    });
    std::string text;
    // Taken from the view's own record of what it showed in the frame just drawn, tooltip
    // included.
    for (const auto& t : view->load_status_view.shown()) text += t + "\n";
    return text;
  }

  testing::HeadlessShell shell;
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  // The initialiser uses channel, so it has to stay declared below it.
  SharedSearchSvc svc =
      std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
  // Containers count as quiet after an hour: the test decides who caught up.
  std::shared_ptr<StreamLoadStatus> status = std::make_shared<StreamLoadStatus>(1h);
  std::size_t a = 0, b = 0;
  std::unique_ptr<LogView> view;
};

TEST_F(LoadStatusInTab, ShownWhileEmptyAndInTheToolbarUntilEveryContainerIsDone) {
  // Container b has failed before the first frame while a is still loading, so both texts are due
  // at once, even with an empty store.
  status->failed(b, "pods \"web-2\" is forbidden (HTTP 403)");
  std::string text = frame_text();
  EXPECT_NE(text.find("Loading history\u2026 0 lines"), std::string::npos) << text;
  EXPECT_NE(text.find("1 of 2 containers failed"), std::string::npos) << text;
  // A container can count as caught up just because time has passed, with no new line to cause a
  // frame. While one is loading, the view therefore asks for a repaint within kRecheck.
  ASSERT_FALSE(shell.timed_repaints().empty());
  EXPECT_LE(shell.timed_repaints().back(), LoadStatusView::kRecheck);

  testing::append_lines(*store->write(), 1500, testing::test_source());
  text = frame_text();
  EXPECT_NE(text.find("Loading history\u2026 1,500 lines"), std::string::npos) << text;
  EXPECT_NE(text.find("1 of 2 containers failed"), std::string::npos) << text;

  // The reasons show on hover.
  shell.ui().move_mouse(ImVec2(0, 0));
  frame_text();
  bool tooltip = false;
  // The place of the text depends on the layout, so the pointer sweeps the top 60 pixels in steps
  // of 20 by 8, at most 39 x 7 = 273 spots. Two frames are drawn per spot: the first takes in the
  // move, the second is read.
  for (float x = 10; x < 790 && !tooltip; x += 20) {
    for (float y = 5; y < 60 && !tooltip; y += 8) {
      shell.ui().move_mouse(ImVec2(x, y));
      frame_text();
      tooltip = frame_text().find("web-2/app: failed (pods \"web-2\" is forbidden (HTTP 403))") !=
                std::string::npos;
    }
  }
  EXPECT_TRUE(tooltip);

  // Caught up: the loading text goes and no more frames are asked for it.
  const std::string now_line = "2099-01-01T00:00:00.000000000Z from the future";
  // A line stamped far in the future cannot be old history, so a counts as caught up at once
  // instead of after the hour of quiet.
  status->line(a, now_line, 0);
  // Away from the toolbar, so the tooltip of the sweep is gone before the text is read.
  shell.ui().move_mouse(ImVec2(790, 590));
  text = frame_text();
  EXPECT_EQ(text.find("Loading history"), std::string::npos) << text;
  EXPECT_NE(text.find("1 of 2 containers failed"), std::string::npos) << text;
  const auto asked = shell.timed_repaints().size();
  frame_text();
  // With a caught up and b failed nothing is left to wait for, so a further frame must not add a
  // repaint request.
  EXPECT_EQ(shell.timed_repaints().size(), asked);
}

// The summary is built when a container's state changes, not every frame, and
// a reason of a megabyte enters bounded.
TEST_F(LoadStatusInTab, SummaryIsBuiltOnChangeAndReasonsAreBounded) {
  // Both containers caught up: no state is due to change by itself during the 20 frames below.
  status->line(a, "2099-01-01T00:00:00.000000000Z live", 0);
  status->line(b, "2099-01-01T00:00:00.000000000Z live", 0);
  frame_text();
  const std::size_t built = view->load_status_view.builds();
  for (int i = 0; i < 20; ++i) frame_text();
  EXPECT_EQ(view->load_status_view.builds(), built);
  status->failed(b, std::string(1 << 20, 'x'));
  const std::string text = frame_text();
  // Exactly one build for the one change, however many frames came before.
  EXPECT_EQ(view->load_status_view.builds(), built + 1);
  EXPECT_NE(text.find("1 of 2 containers failed"), std::string::npos) << text.substr(0, 200);
  const auto loads = status->snapshot(std::chrono::steady_clock::now());
  // The cut is already made in the status, so the megabyte does not reach those who read a
  // snapshot.
  EXPECT_LE(loads[b].reason.size(), kMaxReasonBytes + 3);
}

}  // namespace
}  // namespace tarnwick
