/*
 * Checks a log tab's view in two ways: direct calls on its decisions (titles, patterns, keys,
 * following), and frames drawn by a headless application with simulated pointer, keys and clock.
 * The drawn tests share one store of lines and one worker channel; the view reads the store, and
 * new searches land on the channel, where the test picks them up in place of a collector. Input is
 * set first and a frame is then drawn, and a result that depends on a scroll often needs one frame
 * more. Locks on the store taken in a block are released before the next frame is drawn.
 */
#include "views/log_tab/log_view.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <chrono>

#include "app/log_main_view.h"
#include "config/config.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "logs/search_svc.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/toasts.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessShell;

// One container, "app", is enough here: the palette checks further down look up sources by pod
// name and this container name.
PodData pod(std::string name) {
  PodData p;
  p.name = std::move(name);
  p.namespace_ = "default";
  p.containers = {"app"};
  return p;
}

// ---- Decisions ----

TEST(LogViewTitle, PrefixAndLastPartOfEveryPod) {
  // The prefix is the name without its last two dash-separated parts, and the last part goes in
  // parentheses: "a-b-c-d" gives "a-b" and "d". Pods are joined by " / " in the order given.
  EXPECT_EQ(LogView::title_for_pods({pod("a-b-c-d"), pod("x")}), "a-b (d) / x (x)");
  EXPECT_EQ(LogView::title_for_pods({pod("web-api-7d4b9c-xk2p")}), "web-api (xk2p)");
  // A name without a dash has one part, which serves as both prefix and last part.
  EXPECT_EQ(LogView::title_for_pods({pod("nginx")}), "nginx (nginx)");
  // Two parts leave nothing for the prefix, yet the space before the parenthesis stays.
  EXPECT_EQ(LogView::title_for_pods({pod("a-b")}), " (b)");
  EXPECT_EQ(LogView::title_for_pods({pod("a-b-c")}), "a (c)");
  EXPECT_EQ(LogView::title_for_pods({}), "");
}

TEST(LogViewSearchPattern, CaseInsensitiveModeWrapsTheTextRegexModeKeepsIt) {
  EXPECT_EQ(LogView::search_pattern("error", false), "(?i)error");
  EXPECT_EQ(LogView::search_pattern("error", true), "error");
  // The text is not escaped in this mode either: ".*" still matches as a regular expression, only
  // without regard to case.
  EXPECT_EQ(LogView::search_pattern("a.*b", false), "(?i)a.*b");
}

// The visible rows first to last out of count rows go in; the row to scroll to comes out, or
// nullopt when the keys ask for no movement. follow_after is compared with a view that starts out
// following.
struct KeyCase {
  const char* name;
  LogViewKeys keys;
  std::size_t first, last, count;
  std::optional<std::size_t> target;
  bool follow_after;
};

class LogViewKeysTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(LogViewKeysTest, TargetAndFollow) {
  const KeyCase& c = GetParam();
  // No stream is needed: apply_keys decides from the visible range set below and the row count
  // passed in, so nothing has to be drawn.
  LogView view(1, Subscription(std::make_shared<MsgQueue>(), 1), "t", std::nullopt, {});
  view.state.view.first_visible_row = c.first;
  view.state.view.last_visible_row = c.last;
  EXPECT_EQ(view.apply_keys(c.keys, c.count), c.target);
  EXPECT_EQ(view.state.view.follow, c.follow_after);
}

// Sets one flag through a pointer to member, leaving the others as a default LogViewKeys has them.
LogViewKeys keys_with(bool LogViewKeys::*member) {
  LogViewKeys k;
  k.*member = true;
  return k;
}

// A page is last minus first. Page up from 40 to 75 goes to 40 - 35 = 5; from 10 to 75 it would go
// below zero, so it stops at 0. Page down makes the last visible row the new top, 75. Downward
// keys do nothing once the last visible row is count - 1 (999 of 1000), and a key that moves
// nothing leaves follow on.
INSTANTIATE_TEST_SUITE_P(
    Keys, LogViewKeysTest,
    ::testing::Values(
        KeyCase{"PageUpGoesBackAPage", keys_with(&LogViewKeys::page_up), 40, 75, 1000, 5, false},
        KeyCase{"PageUpStopsAtZero", keys_with(&LogViewKeys::page_up), 10, 75, 1000, 0, false},
        KeyCase{"PageUpWithNothingShown", keys_with(&LogViewKeys::page_up), 0, 0, 0, std::nullopt,
                true},
        KeyCase{"PageDownToLastVisible", keys_with(&LogViewKeys::page_down), 40, 75, 1000, 75,
                false},
        KeyCase{"PageDownAtTheEnd", keys_with(&LogViewKeys::page_down), 964, 999, 1000,
                std::nullopt, true},
        KeyCase{"ArrowDownOneRow", keys_with(&LogViewKeys::arrow_down), 40, 75, 1000, 41, false},
        KeyCase{"ArrowDownAtTheEnd", keys_with(&LogViewKeys::arrow_down), 964, 999, 1000,
                std::nullopt, true},
        KeyCase{"ArrowDownOnEmptyLog", keys_with(&LogViewKeys::arrow_down), 0, 0, 0, std::nullopt,
                true},
        KeyCase{"ArrowUpOneRow", keys_with(&LogViewKeys::arrow_up), 40, 75, 1000, 39, false},
        KeyCase{"ArrowUpAtTheTop", keys_with(&LogViewKeys::arrow_up), 0, 35, 1000, std::nullopt,
                true},
        KeyCase{"AltXTogglesFollow", keys_with(&LogViewKeys::alt_x), 0, 35, 1000, std::nullopt,
                false},
        // Later keys win: ArrowUp after PageDown.
        KeyCase{"LaterKeyWins",
                [] {
                  LogViewKeys k;
                  // Page down alone would give 75. The expected 39 is 40 - 1, so the arrow counts
                  // from the first visible row and not from the page down target, which would give
                  // 74.
                  k.page_down = k.arrow_up = true;
                  return k;
                }(),
                40, 75, 1000, 39, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogViewFollow, JumpToEndAndFollowDecideTheTableState) {
  LogView view(1, Subscription(std::make_shared<MsgQueue>(), 1), "t", std::nullopt, {});
  // Following and already sticking: nothing to request.
  view.apply_follow();
  // A new view starts with both follow and stick_to_bottom set, so this call has no change to act
  // on and asks for no scroll.
  EXPECT_TRUE(view.state.view.stick_to_bottom);
  EXPECT_FALSE(view.state.view.scroll_to_bottom);

  view.state.view.follow = false;
  view.apply_follow();
  // Turning follow off releases the table at once; the rows then stay where they are instead of
  // moving with the end.
  EXPECT_FALSE(view.state.view.stick_to_bottom);

  // Follow back on: one jump to the end, then sticking.
  view.state.view.follow = true;
  view.apply_follow();
  EXPECT_TRUE(view.state.view.stick_to_bottom);
  EXPECT_TRUE(view.state.view.scroll_to_bottom);

  // The follow button's request also jumps when the table stopped sticking.
  view.state.view.scroll_to_bottom = false;
  // Both flags are still true from the call before. They are cleared so that the checks below
  // cannot pass on old values.
  view.state.view.stick_to_bottom = false;
  view.state.view.follow = false;
  // With follow off, apply_follow would leave the table released, as shown above; here it is the
  // request that brings the jump and the sticking.
  view.state.view.jump_to_end = true;
  view.apply_follow();
  // The request is used up by the call, so one press makes one jump and does not pull the view
  // back on later frames.
  EXPECT_FALSE(view.state.view.jump_to_end.has_value());
  EXPECT_TRUE(view.state.view.stick_to_bottom);
  EXPECT_TRUE(view.state.view.scroll_to_bottom);
}

TEST(LogViewColumns, ShowColumnEditsTheHiddenSet) {
  TabColumns columns;
  columns.hidden = {LogColumn::Pod};
  // The set holds what is hidden, so showing a column removes it and hiding one inserts it: {Pod}
  // becomes {} and then {Timestamp}.
  columns.show(LogColumn::Pod, true);
  columns.show(LogColumn::Timestamp, false);
  EXPECT_EQ(columns.hidden, (HiddenColumns{LogColumn::Timestamp}));
}

// ---- Drawn, on the headless application ----

class LogViewUi : public ::testing::Test {
 protected:
  LogViewUi() {
    // ImGui keeps its current context in a global. It has to point at this shell's context before
    // GetIO below, or the key map of another context would be changed.
    ImGui::SetCurrentContext(shell.ui().context());
    // Widgets look Enter up through KeyMap, while the shell is fed GLFW key codes; this entry
    // joins the two, so that a text field sees Enter as its submit key.
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    shell.app().before_frame();
    store = std::make_shared<LogStore>();
    // The service starts with no searches and is given the test's own channel, so whatever a view
    // submits can be read back from there.
    search_svc =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
  }

  AppCtx& ctx() { return shell.app().ctx(); }

  // Each call subscribes to updates and so takes an id from the context's next_id, while the view
  // number is fixed at 7. Without a stream the view stands for a tab whose logs could not be
  // started.
  std::unique_ptr<LogView> make_view(bool with_stream = true) {
    std::optional<LogStreamData> stream;
    if (with_stream) stream = testing::stream_over(store, search_svc);
    return std::make_unique<LogView>(7, ctx().subscribe_updates(), "web (x)", std::move(stream),
                                     shell.clock().now());
  }

  // The view in an 800 x 600 window at the top left of the 1600 x 800 display.
  void frame(LogView& view) {
    shell.ui().frame([&] {
      // Position and size are set again on each frame, so the tests can aim the pointer at fixed
      // pixels.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("tab", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      view.show(ctx());
      ImGui::End();
    });
  }
  // Key down and key up get a frame each, because ImGui compares the key's state between frames;
  // both within one frame would go unseen. A press therefore also lets two frames pass.
  void press(LogView& view, int key) {
    shell.ui().key(key, true);
    frame(view);
    shell.ui().key(key, false);
    frame(view);
  }
  // The write guard is a temporary that ends with the statement, so the store is unlocked again
  // before the next frame is drawn.
  void fill(std::size_t n) { testing::append_lines(*store->write(), n, testing::test_source()); }
  // Patterns of the searches handed to the collector so far.
  std::vector<std::string> searched_patterns() {
    std::vector<WorkerMsg> msgs;
    // Receiving takes the messages off the channel, so a second call returns just the patterns
    // sent since the first. Tests use this to show that nothing new was submitted.
    channel->receive_batch(msgs, 100);
    std::vector<std::string> out;
    // Messages of other kinds are dropped here, so a test that needs them has to read the channel
    // itself.
    for (auto& m : msgs)
      if (auto* added = std::get_if<SearchAdded>(&m)) out.push_back(added->search->pattern());
    return out;
  }

  // Declared first and so destroyed last: the store, the service and the channel go before the
  // application does.
  HeadlessShell shell;
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store;
  SharedSearchSvc search_svc;
  // Over the 800 x 600 tab; the point below lies right of it and lower, still on the 1600 x 800
  // display, so the pointer is away from the view but not lost.
  const ImVec2 inside{400, 300};
  const ImVec2 outside{1200, 700};
};

TEST_F(LogViewUi, KeysDoNothingWhileThePointerIsOutside) {
  fill(1000);
  auto view = make_view();
  shell.ui().move_mouse(outside);
  frame(*view);
  // ImGui applies a scroll request when the window begins again, so it takes a second frame for
  // the view to report the last rows as visible.
  frame(*view);
  const std::size_t last = view->state.view.last_visible_row;
  // 1000 lines are rows 0 to 999. Starting at the end makes a stray Page Up or Arrow Up show as a
  // smaller last row.
  ASSERT_EQ(last, 999u);

  // The arguments of mods are Ctrl, Alt and Shift, in that order: this holds Alt for the two
  // presses that follow.
  shell.ui().mods(false, true);
  press(*view, GLFW_KEY_T);
  press(*view, GLFW_KEY_X);
  shell.ui().mods(false, false);
  press(*view, GLFW_KEY_PAGE_UP);
  press(*view, GLFW_KEY_UP);
  EXPECT_FALSE(view->state.show_timeline);
  EXPECT_TRUE(view->state.view.follow);
  EXPECT_EQ(view->state.view.last_visible_row, last);

  // The same keys over the view act.
  shell.ui().move_mouse(inside);
  // Only the pointer has moved since the keys above were ignored, so the change in behaviour comes
  // from its position alone.
  press(*view, GLFW_KEY_PAGE_UP);
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_LT(view->state.view.last_visible_row, last);
  shell.ui().mods(false, true);
  press(*view, GLFW_KEY_T);
  press(*view, GLFW_KEY_X);
  EXPECT_TRUE(view->state.show_timeline);
  EXPECT_TRUE(view->state.view.follow);
  // Alt+X turned follow back on, which asks for a jump to the end; this frame gives the scroll
  // time to show in the visible range.
  frame(*view);
  EXPECT_EQ(view->state.view.last_visible_row, last);
}

TEST_F(LogViewUi, WheelOverTheViewStopsFollowing) {
  fill(1000);
  auto view = make_view();
  shell.ui().move_mouse(inside);
  frame(*view);
  // A positive wheel step scrolls up, away from the end. Both flags must drop: with the table
  // still sticking, the next line to arrive would pull the rows back down.
  shell.ui().wheel(3.0f);
  frame(*view);
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_FALSE(view->state.view.stick_to_bottom);
}

TEST_F(LogViewUi, DraggingTheScrollbarOffTheBottomStopsFollowing) {
  fill(1000);
  auto view = make_view();
  shell.ui().move_mouse(outside);
  frame(*view);
  frame(*view);
  ASSERT_TRUE(view->state.view.follow);
  // The thumb: at the bottom of the bar along the tab's right edge (inside its padding).
  const float x =
      800.0f - ImGui::GetStyle().WindowPadding.x - ImGui::GetStyle().ScrollbarSize * 0.5f;
  // Six pixels above the inner bottom edge of the window, which is on the thumb while the view is
  // at the end.
  const float bottom = 600.0f - ImGui::GetStyle().WindowPadding.y - 6.0f;
  shell.ui().move_mouse(ImVec2(x, bottom));
  // The pointer rests on the thumb for a frame before the button goes down, and moves in a later
  // frame with the button held, so ImGui sees a hover, a grab and a drag in turn.
  frame(*view);
  shell.ui().mouse_button(0, true);
  frame(*view);
  shell.ui().move_mouse(ImVec2(x, bottom - 200.0f));
  frame(*view);
  shell.ui().mouse_button(0, false);
  frame(*view);
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_LT(view->state.view.last_visible_row, 999u);
  // The rows stay where the user left them as lines arrive.
  const std::size_t first = view->state.view.first_visible_row;
  // The new lines go after the ones on show. With follow off the first visible row must not
  // change, although the log grows from 1000 to 1100 rows.
  fill(100);
  frame(*view);
  EXPECT_EQ(view->state.view.first_visible_row, first);
}

TEST_F(LogViewUi, AWindowFloatingOverTheTabTakesTheWheelAndKeys) {
  fill(1000);
  auto view = make_view();
  shell.ui().move_mouse(outside);
  frame(*view);
  // The pointer is still outside the tab here, so the window opens without any click or hover that
  // could affect following.
  view->state.detail.open_on(5, *store->read());
  frame(*view);
  frame(*view);
  ImGuiWindow* detail = ImGui::FindWindowByName(view->state.detail.window_id.c_str());
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(detail->Active);
  const ImVec2 over(detail->Pos.x + detail->Size.x * 0.5f, detail->Pos.y + detail->Size.y * 0.5f);
  // The window's centre has to lie within the tab's own area. Otherwise the test would only repeat
  // that input outside the tab is ignored, and say nothing about a window covering it.
  ASSERT_LT(over.x, 800.0f);
  ASSERT_LT(over.y, 600.0f);
  shell.ui().move_mouse(over);
  frame(*view);
  shell.ui().wheel(3.0f);
  frame(*view);
  press(*view, GLFW_KEY_PAGE_UP);
  press(*view, GLFW_KEY_UP);
  // Three inputs that would each stop following over the bare table were given, so one of them
  // leaking through the window would show here.
  EXPECT_TRUE(view->state.view.follow);
  EXPECT_EQ(view->state.view.last_visible_row, 999u);
}

TEST_F(LogViewUi, ARefusedPatternStaysInTheBoxWhenItIsFocusedAgain) {
  fill(10);
  auto view = make_view();
  view->state.search.regex = true;
  shell.ui().move_mouse(inside);
  frame(*view);
  // Alt+F, then one frame with the modifier released, so that text typed next reaches the box as
  // plain characters.
  auto focus_box = [&] {
    shell.ui().mods(false, true);
    press(*view, GLFW_KEY_F);
    shell.ui().mods(false, false);
    frame(*view);
  };
  focus_box();
  shell.ui().type_text("[unclosed");
  frame(*view);
  press(*view, GLFW_KEY_ENTER);
  // The toast proves that the pattern was submitted and refused; without it the text could have
  // stayed simply because Enter did nothing.
  ASSERT_EQ(ctx().toasts->items().size(), 1u);
  focus_box();
  EXPECT_EQ(view->state.search.text, "[unclosed");
  // Corrected and accepted: the box empties, and the next focus starts afresh.
  shell.ui().key(GLFW_KEY_END, true);
  frame(*view);
  shell.ui().key(GLFW_KEY_END, false);
  // The bracket has to be added after the kept text: "[unclosed" and "]" make the valid pattern
  // "[unclosed]". Were the text selected, typing would replace it, hence the End key first.
  shell.ui().type_text("]");
  frame(*view);
  press(*view, GLFW_KEY_ENTER);
  // The first read of the channel in this test, so it also shows that the refused pattern was not
  // sent.
  EXPECT_EQ(searched_patterns(), (std::vector<std::string>{"[unclosed]"}));
  EXPECT_EQ(view->state.search.text, "");
  // Put there without a submission, so this text is not a refused pattern and the focus is
  // expected to clear it.
  view->state.search.text = "left over";
  focus_box();
  EXPECT_EQ(view->state.search.text, "");
}

TEST_F(LogViewUi, SearchPatternsOfBothModesReachTheService) {
  auto view = make_view();
  view->state.search.text = "error";
  view->submit_search();
  // The text is cleared on acceptance, which is also what makes the last submission in this test
  // an empty one.
  EXPECT_EQ(view->state.search.text, "");
  view->state.search.regex = true;
  view->state.search.text = "err(or|no)";
  view->submit_search();
  EXPECT_EQ(searched_patterns(), (std::vector<std::string>{"(?i)error", "err(or|no)"}));

  // Nothing to search for.
  view->submit_search();
  EXPECT_TRUE(searched_patterns().empty());
}

TEST_F(LogViewUi, FailedSearchKeepsTheTextAndLogs) {
  auto view = make_view();
  // The capture has to exist before the submission, since it counts messages logged while it is
  // alive.
  ScopedLogCapture capture;
  view->state.search.regex = true;
  view->state.search.text = "[unclosed";
  view->submit_search(ctx().toasts.get());
  EXPECT_EQ(view->state.search.text, "[unclosed");
  EXPECT_EQ(capture.count(LogLevel::Error, "tarnwick::log_view", "Failed to search: "), 1u);
  EXPECT_TRUE(searched_patterns().empty());
  // The user sees why, with the engine's words.
  ASSERT_EQ(ctx().toasts->items().size(), 1u);
  EXPECT_EQ(ctx().toasts->items()[0].level, ToastLevel::Error);
  EXPECT_NE(ctx().toasts->items()[0].text.find("missing ]"), std::string::npos);
}

TEST_F(LogViewUi, AltFFocusesAndEmptiesTheBoxEnterSearches) {
  fill(10);
  auto view = make_view();
  view->state.search.text = "left over";
  shell.ui().move_mouse(inside);
  frame(*view);
  shell.ui().mods(false, true);
  press(*view, GLFW_KEY_F);
  shell.ui().mods(false, false);
  frame(*view);
  EXPECT_EQ(view->state.search.text, "");

  // Enter on the empty box starts nothing.
  press(*view, GLFW_KEY_ENTER);
  // An empty text must be stopped before a pattern is made: with "(?i)" in front it would be a
  // valid expression that matches any line.
  EXPECT_TRUE(searched_patterns().empty());

  shell.ui().mods(false, true);
  press(*view, GLFW_KEY_F);
  shell.ui().mods(false, false);
  shell.ui().type_text("timeout");
  frame(*view);
  press(*view, GLFW_KEY_ENTER);
  EXPECT_EQ(searched_patterns(), (std::vector<std::string>{"(?i)timeout"}));
  EXPECT_EQ(view->state.search.text, "");
}

TEST_F(LogViewUi, SpinnerAnimatesForTenSecondsThenNoFramesAreAsked) {
  auto view = make_view();
  frame(*view);
  ASSERT_FALSE(shell.timed_repaints().empty());
  // The stream has no lines yet, so the view shows its spinner and asks to be drawn again within
  // 50 ms to keep it turning.
  EXPECT_LE(shell.timed_repaints().back(), 50ms);
  // 9990 ms have passed since the view was made, leaving 10 ms. The next request must shrink from
  // the usual step to at most 11 ms, or the message would come late.
  shell.clock().advance(9990ms);
  frame(*view);
  // The last spinner frame lands just after the ten seconds, to show "No data.".
  EXPECT_LE(shell.timed_repaints().back(), 11ms);
  // Now at 10,010 ms, past the limit. The count of requests is kept so that the two frames below
  // can be shown to add none.
  shell.clock().advance(20ms);
  const auto asked = shell.timed_repaints().size();
  frame(*view);
  frame(*view);
  EXPECT_EQ(shell.timed_repaints().size(), asked);
}

TEST_F(LogViewUi, QuietLogAsksForNoFrames) {
  fill(1000);
  auto view = make_view();
  // Setting up the shell and the view may already have asked for repaints, so the count is
  // compared with this start and not with zero.
  const int repaints = shell.repaint_requests();
  for (int i = 0; i < 5; ++i) frame(*view);
  EXPECT_TRUE(shell.timed_repaints().empty());
  EXPECT_EQ(shell.repaint_requests(), repaints);
}

TEST_F(LogViewUi, ShowInLogHighlightsTheRowAndStopsFollowing) {
  fill(1000);
  auto view = make_view();
  shell.ui().move_mouse(outside);
  frame(*view);
  frame(*view);
  // The event holds a pointer into the store, not a row number; the view has to find the row again
  // when it handles the event.
  const LogData* line = (*store->read())[120];
  view->state.pending_event = TableEvent{TableEvent::Kind::ShowInLog, line};
  frame(*view);
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_EQ(view->state.view.first_visible_row, 120u);
  ASSERT_TRUE(view->state.table.highlight().has_value());
  EXPECT_EQ(view->state.table.highlight()->row, 120u);
  ASSERT_FALSE(shell.timed_repaints().empty());
  // A quiet log asks for no frames of its own, so this timed request comes with the highlight.
  EXPECT_EQ(shell.timed_repaints().back(), 2000ms);
  EXPECT_FALSE(view->state.pending_event.has_value());

  // A line the store does not hold: follow still stops, nothing moves.
  view->state.view.follow = true;
  // Kept in a named object because the event points at its line, which must live until the frame
  // below has handled it.
  const LogLines elsewhere{testing::make_line(0, "another store's line", testing::test_source())};
  view->state.pending_event = TableEvent{TableEvent::Kind::ShowInLog, elsewhere[0]};
  frame(*view);
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_EQ(view->state.view.first_visible_row, 120u);

  // A selection takes the same path through pending_event as a jump, but opens the details on the
  // row instead.
  view->state.pending_event = TableEvent{TableEvent::Kind::Selected, (*store->read())[7]};
  frame(*view);
  EXPECT_EQ(view->state.detail_row, 7u);
  EXPECT_TRUE(view->state.detail.open);
  EXPECT_EQ(view->state.detail.row, 7u);
}

TEST_F(LogViewUi, TheMainTablesShowInLogActionJumpsThroughThePendingEvent) {
  fill(1000);
  auto view = make_view();
  // The action belongs to a column that may be hidden, so the column is taken out of the hidden
  // set before the table is drawn.
  view->state.columns.hidden.erase(LogColumn::Actions);
  shell.ui().move_mouse(outside);
  frame(*view);
  // What a click on row 300's action reports from the table.
  {
    // take_table_result needs the lines, so the read guard is held across the call; the block ends
    // it before the next frame.
    auto lines = store->read();
    LogDataTable::Result clicked;
    clicked.event = TableEvent{TableEvent::Kind::ShowInLog, (*lines)[300]};
    view->take_table_result(clicked, *lines);
  }
  // The result is only stored at this point. The jump happens in the next frame, by the same path
  // as an event set directly.
  ASSERT_TRUE(view->state.pending_event.has_value());
  frame(*view);
  EXPECT_FALSE(view->state.pending_event.has_value());
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_EQ(view->state.view.first_visible_row, 300u);
  ASSERT_TRUE(view->state.table.highlight().has_value());
  EXPECT_EQ(view->state.table.highlight()->row, 300u);
}

TEST_F(LogViewUi, APickedSavedSearchStartsWithAFreshId) {
  auto view = make_view();
  const SavedSearch& warnings = ctx().config->saved_searches[1];
  view->add_saved_search(warnings, ctx().toasts.get());
  std::vector<WorkerMsg> msgs;
  // The channel is read directly instead of through searched_patterns, because the id and the
  // style matter here as well as the pattern.
  channel->receive_batch(msgs, 10);
  ASSERT_EQ(msgs.size(), 1u);
  const auto& search = std::get<SearchAdded>(msgs[0]).search;
  EXPECT_EQ(search->pattern(), warnings.query->pattern());
  EXPECT_EQ(search->style.read()->name, "Warnings");
  EXPECT_EQ(search->style.read()->color, warnings.color);
  // The saved search keeps its own id, and the running one gets another, so the two can be told
  // apart.
  EXPECT_NE(search->id.to_string(), warnings.id);

  // The collector is gone: the user is told.
  ScopedLogCapture capture;
  // With the channel closed the search cannot be handed over, so adding it fails even though the
  // pattern itself is valid.
  channel->close();
  view->add_saved_search(warnings, ctx().toasts.get());
  EXPECT_EQ(capture.count(LogLevel::Error, "tarnwick::log_view", "Failed to add search: "), 1u);
  ASSERT_FALSE(ctx().toasts->items().empty());
  EXPECT_EQ(ctx().toasts->items().back().level, ToastLevel::Error);
}

TEST_F(LogViewUi, WithoutAStreamNothingButTheMessage) {
  auto view = make_view(false);
  shell.ui().move_mouse(inside);
  frame(*view);
  press(*view, GLFW_KEY_PAGE_DOWN);
  EXPECT_EQ(view->state.row_count(), 0u);
  EXPECT_TRUE(view->state.view.follow);
  // The spinner test shows that a view with an empty stream asks for frames. Without a stream
  // there is nothing to wait for, so none are requested.
  EXPECT_TRUE(shell.timed_repaints().empty());
}

TEST_F(LogViewUi, LoadLogsTakesTheIdsAndTheDefaultSearches) {
  // The counter is raised before each use: the view takes before + 1 and its subscription before +
  // 2.
  const std::uint64_t before = ctx().next_id;
  std::vector<std::string> handed;
  LoadPodsData request;
  request.pods = {pod("a-b-c-d"), pod("x")};
  request.context = "kind";
  auto view =
      LogView::load_logs(request, ctx(),
                         [&](const LoadPodsData& r, const std::vector<SavedSearch>& defaults,
                             AppCtx&) -> Result<LogStreamData> {
                           // The starter must receive the request unchanged, and the names
                           // collected below show which saved searches count as defaults.
                           EXPECT_EQ(r, request);
                           for (const auto& s : defaults) handed.push_back(s.name);
                           return testing::stream_over(store, search_svc);
                         });
  EXPECT_EQ(view->state.view_number, before + 1);
  EXPECT_EQ(ctx().next_id, before + 2);  // then the subscription's id
  EXPECT_EQ(view->title(), "a-b (d) / x (x)");
  EXPECT_EQ(handed, std::vector<std::string>{"Errors"});  // a fresh configuration's default
  EXPECT_TRUE(view->state.stream.has_value());
  // Container colours follow the order of the request.
  EXPECT_EQ(view->state.palette.index_of(intern_log_source("x", "app")), 1u);
  EXPECT_EQ(view->state.palette.index_of(intern_log_source("a-b-c-d", "app")), 0u);

  ScopedLogCapture capture;
  // A starter that fails still yields a view, just one without a stream; the error goes to the log
  // with the starter's own words.
  auto failed =
      LogView::load_logs(request, ctx(),
                         [](const LoadPodsData&, const std::vector<SavedSearch>&,
                            AppCtx&) -> Result<LogStreamData> { return make_error("no cluster"); });
  EXPECT_FALSE(failed->state.stream.has_value());
  EXPECT_EQ(capture.count(LogLevel::Error, "tarnwick::log_view",
                          "Failed to start log stream: no cluster"),
            1u);
}

TEST_F(LogViewUi, SearchesStartInTheModeTheyWereSavedWith) {
  // The two modes differ, so swapping them between the searches, or losing them, would be noticed
  // below.
  ctx().config->saved_searches[0].mode = SearchMode::ShowOnly;
  ctx().config->saved_searches[1].mode = SearchMode::Hide;
  // The second search is not a default in a fresh configuration; marking it makes both reach the
  // starter.
  ctx().config->saved_searches[1].default_search = true;
  LoadPodsData request;
  request.pods = {pod("web-1")};
  // As the program's starter does: one search per default, in their order.
  auto view = LogView::load_logs(
      request, ctx(),
      [&](const LoadPodsData&, const std::vector<SavedSearch>& defaults,
          AppCtx&) -> Result<LogStreamData> {
        std::vector<std::shared_ptr<Search>> searches;
        // A running search is built from query, id, name and colour, without the mode. load_logs
        // has to carry the modes over to the new ids itself, for which the searches must keep the
        // order of the defaults.
        for (const SavedSearch& saved : defaults)
          searches.push_back(std::make_shared<Search>(saved.query, random_uuid_v4(),
                                                      SearchStyle{saved.name, saved.color}));
        auto svc = std::make_shared<RwLock<SearchSvc>>(channel, searches);
        return testing::stream_over(store, svc);
      });
  auto svc = view->state.stream->search_svc->read();
  ASSERT_EQ(svc->searches.size(), 2u);
  EXPECT_EQ(view->state.rows.mode_of(svc->searches[0]->id), SearchMode::ShowOnly);
  EXPECT_EQ(view->state.rows.mode_of(svc->searches[1]->id), SearchMode::Hide);

  // A saved search picked later keeps its mode too.
  auto other = make_view();
  other->add_saved_search(ctx().config->saved_searches[1], ctx().toasts.get());
  std::vector<WorkerMsg> msgs;
  channel->receive_batch(msgs, 10);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(other->state.rows.mode_of(std::get<SearchAdded>(msgs[0]).search->id), SearchMode::Hide);
}

// The frame loop puts the placeholder in place of the last log tab only.
TEST_F(LogViewUi, ClosingTheOnlyAndOneOfTwoLogTabs) {
  DockTree& dock = shell.app().dock_state();
  auto first = make_view();
  // make_view has just taken one id, for its subscription, so next_id still equals that id. It
  // must be read before the second view is made.
  const auto first_subscription = ctx().next_id;
  add_log_tab(dock, ctx(), std::move(first));
  add_log_tab(dock, ctx(), make_view());
  ASSERT_EQ(ctx().log_view_count, 2);
  EXPECT_FALSE(find_node_by_type(dock, ViewType::LogsPlaceholder).has_value());

  // One of two: the view agrees, the dock removes it.
  auto loc = find_node_by_type(dock, ViewType::Log);
  ASSERT_TRUE(loc.has_value());
  TabViewer viewer(ctx());
  // True lets the dock remove the tab. The subscription ends during this call, before the tab
  // itself is gone.
  EXPECT_TRUE(viewer.on_close(**dock.get(*loc)));
  EXPECT_FALSE(ctx().subscribers.contains(first_subscription));
  dock.remove_tab(*loc);
  shell.frame();
  EXPECT_EQ(ctx().log_view_count, 1);
  EXPECT_TRUE(find_node_by_type(dock, ViewType::Log).has_value());
  EXPECT_FALSE(find_node_by_type(dock, ViewType::LogsPlaceholder).has_value());

  // The only one: it refuses and the next frame swaps in the placeholder.
  loc = find_node_by_type(dock, ViewType::Log);
  // False keeps the tab in the dock, so the tree is not left without a log view or placeholder
  // before the next frame replaces it.
  EXPECT_FALSE(viewer.on_close(**dock.get(*loc)));
  EXPECT_TRUE(find_node_by_type(dock, ViewType::Log).has_value());
  shell.frame();
  EXPECT_EQ(ctx().log_view_count, 0);
  EXPECT_FALSE(find_node_by_type(dock, ViewType::Log).has_value());
  EXPECT_TRUE(find_node_by_type(dock, ViewType::LogsPlaceholder).has_value());
}

// ---- Timeline and detail window inside the tab ----

TEST_F(LogViewUi, TimelineClickScrollsToTheFirstLineOfTheMinuteAndStopsFollowing) {
  // 3000 lines a second apart, every line matched by one search.
  auto errors = *make_search("e", "Errors", Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
  {
    // Both guards end with this block; the view reads the lines and the service when it draws.
    auto lines = store->write();
    auto svc = search_svc->write();
    svc->searches.push_back(errors);
    // 3000 seconds from 22:13:20 UTC: the first minute holds 40 lines, 49 full minutes hold 60
    // each, and the last holds 20, which makes 51 minutes on the plot.
    for (std::int64_t i = 0; i < 3000; ++i) {
      lines->push_back(
          testing::make_line((1'700'000'000 + i) * 1'000'000'000, "e", testing::test_source()));
      const std::int64_t minute = *lines->back()->minute_key();
      // No collector runs in this test, so the minutes and counts that the timeline draws are
      // filled in by hand. A new histogram entry starts at zero.
      svc->minutes.insert(minute);
      ++svc->histograms[errors->id][minute];
    }
  }
  auto view = make_view();
  view->state.show_timeline = true;
  shell.ui().move_mouse(outside);
  frame(*view);
  frame(*view);
  ASSERT_TRUE(view->state.view.follow);
  ASSERT_EQ(view->state.view.last_visible_row, 2999u);

  // The middle of the plot, under the toolbar.
  shell.ui().move_mouse(ImVec2(400, 110));
  frame(*view);
  ASSERT_TRUE(view->state.timeline.last_plot().pointer.has_value());
  // The plot's x axis is in seconds since the epoch, so the pointer's x, cut to whole seconds and
  // floored to the minute, gives the minute that a click there should choose.
  const double x = view->state.timeline.last_plot().pointer->x;
  const auto minute = std::chrono::floor<std::chrono::minutes>(
      std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(x))));
  const auto expected = first_row_of_minute(*store->read(), minute);
  ASSERT_TRUE(expected.has_value());
  // The row must be well before the end. A row within the last screenful cannot be scrolled to the
  // top, and the check on the first visible row would fail for that reason alone.
  ASSERT_LT(*expected, 2500u);
  EXPECT_EQ((*store->read())[*expected]->minute_key(),
            std::chrono::sys_seconds(minute).time_since_epoch().count());

  shell.ui().mouse_button(0, true);
  frame(*view);
  shell.ui().mouse_button(0, false);
  frame(*view);
  // The click sets the scroll target; this further frame lets the table move there and report its
  // new visible range.
  frame(*view);
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_EQ(view->state.view.first_visible_row, *expected);
  EXPECT_FALSE(view->state.table.highlight().has_value());  // a plain scroll
}

TEST_F(LogViewUi, ClickOnALineOpensTheDetailEscapeClosesItFromOutside) {
  fill(1000);
  auto view = make_view();
  shell.ui().move_mouse(outside);
  frame(*view);
  frame(*view);
  EXPECT_FALSE(view->state.detail.text.has_value());
  EXPECT_TRUE(view->state.detail.placed);

  // The click draws frames itself and needs the window's content as a callable, so the tab is set
  // up here again just as in frame().
  shell.ui().click(ImVec2(300, 300), [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view->show(ctx());
    ImGui::End();
  });
  const DetailLogView& detail = view->state.detail;
  ASSERT_TRUE(detail.open);
  ASSERT_TRUE(detail.row.has_value());
  EXPECT_GE(*detail.row, view->state.view.first_visible_row);
  EXPECT_LE(*detail.row, view->state.view.last_visible_row);
  // The details show up to 100 lines starting at the clicked row. The view is near the end, so
  // fewer may remain: row 980 of 1000 would leave 20.
  EXPECT_EQ(detail.rendered_lines(), std::min<std::size_t>(100, 1000 - *detail.row));

  shell.ui().move_mouse(outside);
  // Unlike the view's other keys, Escape acts on an open detail window even with the pointer
  // outside the tab.
  press(*view, GLFW_KEY_ESCAPE);
  EXPECT_FALSE(view->state.detail.open);
}

// ---- Selection and copy ----

class LogViewSelection : public LogViewUi {
 protected:
  // Lines "line 0", "line 1", ... a millisecond apart, told apart by content.
  void fill_numbered(int n) {
    auto lines = store->write();
    for (int i = 0; i < n; ++i)
      lines->push_back(testing::make_line(1'700'000'000'000'000'000 + i * 1'000'000LL,
                                          "line " + std::to_string(i), testing::test_source()));
  }
  void click_row(LogView& view, float y, bool shift = false, bool ctrl = false, int button = 0) {
    // Ctrl is the first argument of mods and Shift the third. They are released after the click,
    // or the next click or key would still carry them.
    shell.ui().mods(ctrl, false, shift);
    shell.ui().click(
        ImVec2(300, y), [&] { draw(view); }, button);
    shell.ui().mods(false, false, false);
  }
  // The body of frame() without the frame around it, for click(), which runs the frames itself.
  void draw(LogView& view) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view.show(ctx());
    ImGui::End();
  }
  void ctrl_key(LogView& view, int key) {
    shell.ui().mods(true, false);
    press(view, key);
    shell.ui().mods(false, false);
  }
  std::string clipboard() {
    // ImGui may return null when there is no text, and a std::string must not be built from a null
    // pointer.
    const char* text = ImGui::GetClipboardText();
    return text ? text : "";
  }
  std::string last_toast() {
    return ctx().toasts->items().empty() ? "" : ctx().toasts->items().back().text;
  }
  // Content of the line at `position` as copied.
  std::string copied(std::size_t position) {
    std::string out;
    // The read guard is a temporary that lasts to the end of this statement, so the line stays
    // valid while it is being copied.
    append_copied_line(out, *(*store->read())[position], {}, TimeZoneChoice::Utc);
    return out;
  }
};

TEST_F(LogViewSelection, ClickShiftClickCtrlClickAndCtrlCCopyTheRowsInOrder) {
  fill_numbered(200);
  auto view = make_view();
  shell.ui().move_mouse(inside);
  frame(*view);
  frame(*view);
  // Rows are a fixed distance apart, so a click at 300 + 3 * stride lands three rows below the
  // first one.
  const float stride = LogDataTable::row_stride();
  click_row(*view, 300);
  ASSERT_TRUE(view->state.detail.row.has_value());  // a plain click still opens the details
  const std::size_t first = *view->state.detail.row;
  EXPECT_EQ(view->state.selection.size(), 1u);
  // The details float over the table: out of the way.
  view->state.detail.open = false;
  // The range runs from the plain click to here, both ends included: rows 0 to 3 from the first,
  // four in all.
  click_row(*view, 300 + 3 * stride, /*shift=*/true);
  EXPECT_EQ(view->state.selection.size(), 4u);
  EXPECT_EQ(view->state.detail.row, first);  // Shift only selects
  // Ctrl adds one row and leaves the others, so rows 4 and 5 remain a gap in the selection: 4 + 1
  // = 5 lines.
  click_row(*view, 300 + 6 * stride, false, /*ctrl=*/true);
  EXPECT_EQ(view->state.selection.size(), 5u);

  ctrl_key(*view, GLFW_KEY_C);
  std::string expected;
  // The copy follows the order of the rows, closing up the gap at 4 and 5.
  for (std::size_t k : {0, 1, 2, 3, 6}) expected += copied(first + k);
  EXPECT_EQ(clipboard(), expected);
  EXPECT_EQ(last_toast(), "Copied 5 lines");

  // Lines that arrive keep the selection where it was (by identity).
  {
    // The early line goes in front, so each row number rises by one. A selection kept by number
    // would now copy the line before each chosen one.
    auto lines = store->write();
    testing::insert_line(
        *lines, lines->begin(),
        testing::make_line(1'600'000'000'000'000'000, "early", testing::test_source()));
  }
  frame(*view);
  ctrl_key(*view, GLFW_KEY_C);
  EXPECT_EQ(clipboard(), expected);

  // Shift+Down: from the Ctrl+clicked row, the anchor now, one row down.
  shell.ui().mods(false, false, true);
  press(*view, GLFW_KEY_DOWN);
  shell.ui().mods(false, false);
  ctrl_key(*view, GLFW_KEY_C);
  // The anchor row and the one below it: the earlier five rows are replaced, not extended.
  EXPECT_EQ(last_toast(), "Copied 2 lines");

  // Ctrl+A: every row.
  ctrl_key(*view, GLFW_KEY_A);
  ctrl_key(*view, GLFW_KEY_C);
  // The 200 numbered lines and the early one, which now comes first.
  EXPECT_EQ(last_toast(), "Copied 201 lines");
  EXPECT_EQ(clipboard().substr(0, 6), "early\n");
}

TEST_F(LogViewSelection, CtrlCWithNothingSelectedSaysHowToSelect) {
  fill(10);
  auto view = make_view();
  shell.ui().move_mouse(inside);
  frame(*view);
  ctrl_key(*view, GLFW_KEY_C);
  EXPECT_EQ(last_toast(), "Nothing to copy: click a line, or press Ctrl+A to select every line");
}

TEST_F(LogViewSelection, RightClickOpensTheRowsMenuItsFirstEntryCopiesTheLine) {
  fill_numbered(50);
  auto view = make_view();
  shell.ui().move_mouse(inside);
  frame(*view);
  frame(*view);
  // Button 1 is the right button in ImGui's numbering.
  click_row(*view, 300, false, false, /*button=*/1);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  // The row right-clicked is selected, and nothing opened the details.
  ASSERT_EQ(view->state.selection.size(), 1u);
  EXPECT_FALSE(view->state.detail.open);
  frame(*view);
  ImGuiWindow* menu = g.OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  // Just inside the menu's top padding, and far enough to the right to land on the entry instead
  // of the border.
  const ImVec2 first_entry(menu->Pos.x + 30.0f,
                           menu->Pos.y + ImGui::GetStyle().WindowPadding.y + 4.0f);
  shell.ui().click(first_entry, [&] { draw(*view); });
  EXPECT_EQ(g.OpenPopupStack.Size, 0);
  EXPECT_EQ(last_toast(), "Copied 1 line");
  const std::string text = clipboard();
  ASSERT_EQ(text.substr(0, 5), "line ");
  // The line copied is the one selected.
  std::size_t count = 0;
  // Copying the selection again must give the text on the clipboard, which ties the menu's line to
  // the selected row without knowing which row lay under the pointer.
  EXPECT_EQ(
      view->state.selection.copy_text(*store->read(), nullptr, {}, TimeZoneChoice::Utc, count),
      text);
}

TEST_F(LogViewSelection, EveryEntryOfTheRowsMenu) {
  // Same pod, two containers, so that the hide and show-only entries are seen to work by container
  // and not by pod.
  const LogSource* web = testing::test_source("web-1", "app");
  const LogSource* side = testing::test_source("web-1", "proxy");
  {
    auto lines = store->write();
    lines->push_back(
        testing::make_line(1'700'000'000'000'000'000, "\x1b[31mfailed\x1b[0m (a+b)*", web));
    lines->push_back(testing::make_line(1'700'000'000'001'000'000, "GET / 200", side));
    lines->push_back(testing::make_line(1'700'000'000'002'000'000, "GET /x 404", side));
  }
  auto view = make_view();
  view->state.columns.show(LogColumn::Pod, true);  // copied as the table shows it
  shell.ui().move_mouse(inside);
  frame(*view);
  {
    // The guard is held through the actions below, since first and second refer to lines inside
    // the store. It ends before the next frame.
    auto lines = store->read();
    const LogData& first = *(*lines)[0];
    const LogData& second = *(*lines)[1];
    using A = LogView::RowAction;
    const LogFrame at_hand = LogView::frame_of(ctx());

    view->row_action(A::CopyLine, first, *lines, at_hand);
    // As shown in the table: the pod column, a tab, then the text without its colour codes.
    EXPECT_EQ(clipboard(), "web-1\tfailed (a+b)*\n");
    view->row_action(A::CopyAsLogged, first, *lines, at_hand);
    // As logged means the content alone, with its colour codes and without the table's columns.
    EXPECT_EQ(clipboard(), "\x1b[31mfailed\x1b[0m (a+b)*\n");
    view->row_action(A::CopyPodName, first, *lines, at_hand);
    EXPECT_EQ(clipboard(), "web-1");
    EXPECT_EQ(last_toast(), "Copied the pod name web-1");

    view->state.selection.select_only(*lines, &first);
    view->state.selection.toggle(*lines, &second);
    view->row_action(A::CopySelected, first, *lines, at_hand);
    EXPECT_EQ(clipboard(), "web-1\tfailed (a+b)*\nweb-1\tGET / 200\n");
    EXPECT_EQ(last_toast(), "Copied 2 lines");

    view->row_action(A::OpenDetails, second, *lines, at_hand);
    EXPECT_TRUE(view->state.detail.open);
    EXPECT_EQ(view->state.detail.row, 1u);

    view->row_action(A::HideContainer, second, *lines, at_hand);
    EXPECT_EQ(view->state.rows.filters.hidden_sources, std::vector<const LogSource*>{side});
    view->row_action(A::ShowOnlyContainer, second, *lines, at_hand);
    // Showing only the proxy hides the other source and brings back the proxy, which the entry
    // before had hidden; the list is replaced, not added to.
    EXPECT_EQ(view->state.rows.filters.hidden_sources, std::vector<const LogSource*>{web});

    // The text is searched for as it reads, every regular-expression character literal.
    view->row_action(A::SearchText, first, *lines, at_hand);
  }
  frame(*view);
  // Spaces, parentheses, plus and star are escaped and the colour codes are gone. There is no
  // "(?i)" either, so this does not go through the search box's case-insensitive mode.
  EXPECT_EQ(searched_patterns(), std::vector<std::string>{R"(failed\ \(a\+b\)\*)"});
}

// ---- Go to a time ----

TEST_F(LogViewUi, GoToATimeScrollsToTheFirstLineAtOrAfterItOrTheNearestEnd) {
  fill(1000);  // 2023-11-14 22:13:20.000 UTC on, a millisecond apart
  auto view = make_view();
  frame(*view);
  struct Case {
    const char* text;
    bool moved;
    std::optional<std::size_t> row;
    const char* message;
  };
  // Line n is n milliseconds after 22:13:20, so .500 is row 500, while .5004 falls between rows
  // 500 and 501 and goes to the later one. The 1677 time is the lowest that 64-bit nanoseconds
  // since 1970 can hold; it is handled like the times beyond the span.
  const Case cases[] = {
      {"2023-11-14 22:13:20.500", true, 500, ""},
      {"2023-11-14T22:13:20.5004Z", true, 501, ""},
      {"2023-11-14 22:00", true, 0,
       "2023-11-14 22:00:00 UTC is before the first line: went to the first line"},
      {"2023-11-14 22:13:20", true, 0, ""},
      {"2023-11-14 23:00", true, 999,
       "2023-11-14 23:00:00 UTC is after the last line: went to the last line"},
      {"25:00", false, std::nullopt, "Hour 25 is out of range"},
      // Beyond the span of a line's time: the nearer end, named as typed.
      {"9999-12-31 23:59:59", true, 999,
       "9999-12-31 23:59:59 is after the last line: went to the last line"},
      {"-999999999d", true, 0, "-999999999d is before the first line: went to the first line"},
      {" 0000-01-01 00:00", true, 0,
       "0000-01-01 00:00 is before the first line: went to the first line"},
      {"1677-09-21 00:12:43.145224192", true, 0,
       "1677-09-21 00:12:43.145224192 is before the first line: went to the first line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both are reset for each case, as a target or a stopped follow left by the case before would
    // satisfy the checks of this one.
    view->state.view.follow = true;
    view->state.view.scroll_target.reset();
    const auto outcome = view->go_to_time(c.text, *store->read(), LogView::frame_of(ctx()));
    EXPECT_EQ(outcome.moved, c.moved);
    EXPECT_EQ(outcome.message, c.message);
    // Following stops exactly when the view moves; a time that cannot be read leaves it as it was.
    EXPECT_EQ(view->state.view.follow, !c.moved);
    if (c.row)
      EXPECT_EQ(view->state.view.scroll_target, (LogDataTable::ScrollTo{*c.row, true}));
    else
      EXPECT_FALSE(view->state.view.scroll_target.has_value());
  }
}

TEST_F(LogViewUi, CtrlGOpensTheFieldEnterGoesAnUnreadableTimeIsToldUnderIt) {
  fill(1000);
  // The fixture maps only Enter, and this test also has to erase text in the field.
  ImGui::GetIO().KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  auto view = make_view();
  shell.ui().move_mouse(inside);
  frame(*view);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  shell.ui().mods(true, false);
  press(*view, GLFW_KEY_G);
  shell.ui().mods(false, false);
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  // One more frame with Ctrl released, so that the field is on show and takes the letters as text.
  frame(*view);
  shell.ui().type_text("soon");
  frame(*view);
  press(*view, GLFW_KEY_ENTER);
  // Still open, the view where it was.
  EXPECT_EQ(g.OpenPopupStack.Size, 1);
  EXPECT_TRUE(view->state.view.follow);
  EXPECT_EQ(view->state.view.last_visible_row, 999u);

  // Corrected: the field closes and the line is highlighted at the top.
  for (int k = 0; k < 4; ++k) {
    // Four presses, one for each letter of "soon", which the field kept after the error.
    shell.ui().key(GLFW_KEY_BACKSPACE, true);
    frame(*view);
    shell.ui().key(GLFW_KEY_BACKSPACE, false);
    frame(*view);
  }
  shell.ui().type_text("2023-11-14 22:13:20.300");
  frame(*view);
  press(*view, GLFW_KEY_ENTER);
  frame(*view);
  EXPECT_EQ(g.OpenPopupStack.Size, 0);
  EXPECT_FALSE(view->state.view.follow);
  EXPECT_EQ(view->state.view.first_visible_row, 300u);
  ASSERT_TRUE(view->state.table.highlight().has_value());
  EXPECT_EQ(view->state.table.highlight()->row, 300u);
}

}  // namespace
}  // namespace tarnwick
