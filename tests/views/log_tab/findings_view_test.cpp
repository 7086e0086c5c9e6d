/*
 * Drives the search chips, their windows and the F3 walk of a log tab with simulated clicks and
 * keys, then checks the state the view is left in. The fixture owns the store, the search service
 * and the worker channel and hands them to a LogView; since no worker runs, a search the view
 * sends stays in the channel until a test takes it out. Chip positions are recorded while drawing,
 * so a frame has to come before a click on a chip. The window request tests skip the input and
 * call the request functions directly. The adjacent_match tests need neither tab nor shell, just
 * lines with match bits set.
 */
#include "views/log_tab/findings_view.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "config/config.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "logs/search_svc.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/toasts.h"
#include "platform/text_limits.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

using testing::HeadlessShell;

// Takes a fresh random id per call, so two searches with the same pattern are still different
// searches. The result is dereferenced unchecked: pass patterns that compile.
std::shared_ptr<Search> new_search(const std::string& pattern, const std::string& name,
                                   Rgba color = Rgba{10, 20, 30, 255}) {
  return *make_search(pattern, name, color, kSearchIcon, random_uuid_v4());
}

ImVec2 center(const UiRect& r) {
  return ImVec2((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
}

// A log tab over a store and a search service filled by hand, on the
// headless application.
class FindingsUi : public ::testing::Test {
 protected:
  // The order matters: the ImGui context has to be current before GetIO, and the view comes last
  // because it is built from the filled store, the service and the application context.
  FindingsUi() {
    ImGui::SetCurrentContext(shell.ui().context());
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    shell.app().before_frame();
    search_svc =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
    // Rows 0 to 999 exist from here on; the row numbers in the tests below rely on that count.
    testing::append_lines(*store->write(), 1000, testing::test_source());
    view = std::make_unique<LogView>(7, ctx().subscribe_updates(), "web (x)",
                                     testing::stream_over(store, search_svc), shell.clock().now());
  }

  AppCtx& ctx() { return shell.app().ctx(); }

  // Activates `search` as the collector would, matching the given store rows.
  void activate(const std::shared_ptr<Search>& search, const std::vector<std::size_t>& rows) {
    // The read lock is held to the end of the function, because the row numbers are looked up in
    // the store while the service is being changed.
    auto all = store->read();
    testing::activate(*search_svc->write(), *all, search, rows);
  }

  // The same position and size in each frame, and no saved settings, so a coordinate taken from
  // one frame is still right in the next.
  void body() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view->show(ctx());
    ImGui::End();
  }
  void frame() {
    shell.ui().frame([&] { body(); });
  }
  // The body goes along because ImGui handles mouse input in frames, and the tab has to be drawn
  // in those frames to receive it.
  void click(ImVec2 pos, int button = 0) {
    shell.ui().click(
        pos, [&] { body(); }, button);
  }
  // Reads the rectangles of the last drawn frame. ADD_FAILURE is used since an ASSERT cannot
  // return a value: the test is marked failed and goes on with an empty rectangle.
  UiRect chip(const Uuid& id) {
    for (const auto& [key, rect] : view->findings.chip_rects)
      if (key == id) return rect;
    ADD_FAILURE() << "no chip drawn for the search";
    return {};
  }
  // at() throws for an unknown id, so false means a closed window and not one that was never made.
  bool window_open(const Uuid& id) { return view->findings.windows.at(id).open; }
  // Takes up to 100 messages off the channel and drops those that are not SearchAdded, so a second
  // call returns just what was sent in between.
  std::vector<std::shared_ptr<Search>> searches_sent() {
    std::vector<WorkerMsg> msgs;
    channel->receive_batch(msgs, 100);
    std::vector<std::shared_ptr<Search>> out;
    for (auto& m : msgs)
      if (auto* added = std::get_if<SearchAdded>(&m)) out.push_back(added->search);
    return out;
  }

  // Members are destroyed in reverse order: the view goes first, while the service, store, channel
  // and shell it was built on still exist.
  HeadlessShell shell;
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  SharedSearchSvc search_svc;
  std::unique_ptr<LogView> view;
};

TEST_F(FindingsUi, ChipClicksOpenOneWindowAtATime) {
  auto errors = new_search("error", "Errors");
  auto slow = new_search("slow", "Slow");
  activate(errors, {1, 2, 3});
  activate(slow, {});
  // Outside the 800 by 600 tab, so the pointer rests on no chip while the first frame is drawn.
  shell.ui().move_mouse(ImVec2(1200, 700));
  frame();
  ASSERT_EQ(view->findings.chip_rects.size(), 2u);
  EXPECT_FALSE(view->findings.selected_search.has_value());

  click(center(chip(errors->id)));
  EXPECT_EQ(view->findings.selected_search, errors->id);
  EXPECT_TRUE(window_open(errors->id));
  EXPECT_FALSE(window_open(slow->id));

  click(center(chip(slow->id)));
  EXPECT_EQ(view->findings.selected_search, slow->id);
  EXPECT_FALSE(window_open(errors->id));
  EXPECT_TRUE(window_open(slow->id));

  // The selected chip again: nothing changes.
  click(center(chip(slow->id)));
  // A repeated click must not act as a toggle that closes the window.
  EXPECT_EQ(view->findings.selected_search, slow->id);
  EXPECT_TRUE(window_open(slow->id));
  EXPECT_FALSE(window_open(errors->id));

  // The close button leaves no chip selected; the chip reopens the window.
  view->findings.close_window(slow->id);
  EXPECT_FALSE(view->findings.selected_search.has_value());
  frame();
  click(center(chip(slow->id)));
  EXPECT_EQ(view->findings.selected_search, slow->id);
  EXPECT_TRUE(window_open(slow->id));
}

// ImGui takes a window's identity from what follows "###" in its title, so a search name holding
// "###" could replace the identity the view chose.
TEST_F(FindingsUi, ANameWithLabelSyntaxKeepsTheWindowsIdentityAndShowsWhole) {
  auto odd = new_search("odd", "odd###name##x");
  activate(odd, {1});
  shell.ui().move_mouse(ImVec2(1200, 700));
  frame();
  click(center(chip(odd->id)));
  frame();
  // The hash starts over at "###", so "Title###findings_1" and "###findings_1" give the same id.
  // The window can be looked up without knowing its visible title.
  ImGuiWindow* window =
      ImGui::FindWindowByID(ImHashStr(("###findings_" + odd->id.to_string()).c_str()));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Active);
  const char* name = window->Name;
  // Rendered text ends at the first "##". Had the raw name gone into the title, the user would see
  // just "odd"; label_text gives the form that shows whole.
  EXPECT_EQ(std::string(name, ImGui::FindRenderedTextEnd(name)), label_text("odd###name##x"));
}

TEST_F(FindingsUi, MiddleClickRemovesTheSearchItsChipAndWindow) {
  auto errors = new_search("error", "Errors");
  auto slow = new_search("slow", "Slow");
  activate(errors, {1});
  activate(slow, {2});
  frame();
  click(center(chip(errors->id)));
  ASSERT_TRUE(window_open(errors->id));
  click(center(chip(errors->id)), ImGuiMouseButton_Middle);
  {
    // The block limits the read lock, so it is released before the next frame is drawn.
    auto svc = search_svc->read();
    ASSERT_EQ(svc->searches.size(), 1u);
    EXPECT_EQ(svc->searches[0]->id, slow->id);
    EXPECT_FALSE(svc->matches.contains(errors->id));
  }
  frame();
  ASSERT_EQ(view->findings.chip_rects.size(), 1u);
  EXPECT_EQ(view->findings.chip_rects[0].first, slow->id);
  // Its window is no longer drawn.
  ImGuiWindow* window =
      ImGui::FindWindowByName(view->findings.windows.at(errors->id).window_id.c_str());
  // ImGui keeps its record of a window that is no longer submitted, so the pointer is valid and
  // Active tells whether the last frame drew it. The view keeps its own entry for the removed
  // search too, or the at() above would throw.
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->Active);
}

TEST_F(FindingsUi, PlusAddsOneSavedSearchWithANewIdAndAToast) {
  auto errors = new_search("error|fatal", "Oops", Rgba{1, 2, 3, 255});
  activate(errors, {1});
  // The configuration may already hold saved searches, so the test compares with the count before
  // and looks at the last entry.
  const std::size_t before = ctx().config->saved_searches.size();
  view->findings.save_request = errors;
  frame();
  auto& saved = ctx().config->saved_searches;
  ASSERT_EQ(saved.size(), before + 1);
  EXPECT_EQ(saved.back().name, "Oops");
  EXPECT_EQ(saved.back().query->pattern(), "error|fatal");
  EXPECT_EQ(saved.back().color, (Rgba{1, 2, 3, 255}));
  EXPECT_FALSE(saved.back().default_search);
  // The saved entry gets an id of its own, apart from the running search it was copied from.
  EXPECT_NE(saved.back().id, errors->id.to_string());
  EXPECT_TRUE(normalize_uuid(saved.back().id).has_value());
  ASSERT_FALSE(ctx().toasts->items().empty());
  EXPECT_EQ(ctx().toasts->items().back().text, "Added to saved searches");
  EXPECT_EQ(ctx().toasts->items().back().level, ToastLevel::Info);
  // Taken once.
  frame();
  // The first frame used up save_request. If it stayed set, each further frame would add another
  // copy.
  EXPECT_EQ(saved.size(), before + 1);
}

TEST_F(FindingsUi, AWindowsShowInLogJumpsInTheMainTable) {
  auto errors = new_search("error", "Errors");
  activate(errors, {1, 500});
  frame();
  click(center(chip(errors->id)));
  ASSERT_TRUE(window_open(errors->id));
  // What a click on the window's "⤴" reports to the log view.
  view->take_findings_result(
      FindingsView::Outcome{TableEvent{TableEvent::Kind::ShowInLog, (*store->read())[500]}});
  frame();
  // The frame consumes the event, and the jump ends following, which would otherwise pull the
  // table back to its newest line. With no filter on, the table row equals the store row, 500.
  EXPECT_FALSE(view->state.pending_event.has_value());
  EXPECT_FALSE(view->state.view.follow);
  ASSERT_TRUE(view->state.table.highlight().has_value());
  EXPECT_EQ(view->state.table.highlight()->row, 500u);
}

// ---- Window requests ----

class FindingsRequestsTest : public FindingsUi {
 protected:
  // Not yet known to the service: a test that needs it there calls activate first.
  std::shared_ptr<Search> search = new_search("timeout", "Timeouts", Rgba{9, 9, 9, 255});
  FindingsView& findings() { return view->findings; }
};

TEST_F(FindingsRequestsTest, EnterInSearchWithoutAChangeStartsNothing) {
  FindingsRequests requests;
  // The window's text starts out as the search's own pattern, so there is no difference from the
  // applied query and no request is filled in.
  findings().query_entered(search, requests);
  EXPECT_FALSE(requests.change_pattern.has_value());
  findings().apply_requests(search_svc, std::move(requests), ctx().toasts.get());
  EXPECT_TRUE(searches_sent().empty());
}

// query_entered just records the wish; apply_requests builds the new search, takes the old one out
// of the service and sends the new one through the channel. Name and colour are carried over with
// the id.
TEST_F(FindingsRequestsTest, ChangedPatternReplacesTheSearchUnderTheSameId) {
  activate(search, {1});
  FindingsWindow& w = findings().window_for(*search);
  w.query_text = "timed? out";
  FindingsRequests requests;
  findings().query_entered(search, requests);
  findings().apply_requests(search_svc, std::move(requests), ctx().toasts.get());
  auto sent = searches_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->id, search->id);
  EXPECT_EQ(sent[0]->pattern(), "timed? out");
  EXPECT_EQ(sent[0]->style.read()->name, "Timeouts");
  EXPECT_EQ(sent[0]->style.read()->color, (Rgba{9, 9, 9, 255}));
  EXPECT_EQ(w.applied_query, "timed? out");
  // The replacement is in the channel and enters the service when a worker activates it, which
  // nobody does here, so the list is empty in between.
  EXPECT_TRUE(search_svc->read()->searches.empty());  // the old object is gone
}

TEST_F(FindingsRequestsTest, RefusedPatternKeepsTheSearchAndTellsTheUser) {
  activate(search, {1});
  FindingsWindow& w = findings().window_for(*search);
  // The open group does not compile as a regular expression.
  w.query_text = "time(out";
  // Has to be in place before apply_requests, since it counts the error logged there.
  ScopedLogCapture capture;
  FindingsRequests requests;
  findings().query_entered(search, requests);
  findings().apply_requests(search_svc, std::move(requests), ctx().toasts.get());
  EXPECT_TRUE(searches_sent().empty());
  EXPECT_EQ(search_svc->read()->searches.size(), 1u);
  // The pattern in force is still the one shown as applied; the text stays to fix.
  EXPECT_EQ(w.applied_query, "timeout");
  EXPECT_EQ(w.query_text, "time(out");
  EXPECT_EQ(capture.count(LogLevel::Error, "tarnwick::findings_view", "Failed to add: "), 1u);
  ASSERT_FALSE(ctx().toasts->items().empty());
  EXPECT_EQ(ctx().toasts->items().back().level, ToastLevel::Error);
  EXPECT_NE(ctx().toasts->items().back().text.find("missing )"), std::string::npos);

  // The same text can be tried again: it is still a change.
  FindingsRequests again;
  findings().query_entered(search, again);
  // query_entered compares the text with applied_query. That is still "timeout", so "time(out"
  // counts as a change again; had the refused text been stored as applied, a second Enter would do
  // nothing.
  EXPECT_TRUE(again.change_pattern.has_value());
}

TEST_F(FindingsRequestsTest, RenameOnEnterEvenUnchangedAndRecolourInPlace) {
  activate(search, {1});
  FindingsRequests requests;
  // Unlike a query, a name is requested without comparing it with the old one. The later call on
  // the same requests object overwrites this rename.
  findings().name_entered(search, requests);
  ASSERT_TRUE(requests.rename.has_value());
  EXPECT_EQ(requests.rename->second, "Timeouts");

  findings().window_for(*search).name = "Slow calls";
  findings().name_entered(search, requests);
  requests.recolor = {search, Rgba{0, 255, 0, 255}};
  findings().apply_requests(search_svc, std::move(requests), ctx().toasts.get());
  // Name and colour live in the style of the Search object itself, so both change in place and the
  // pointer held by the test sees them.
  EXPECT_EQ(search->style.read()->name, "Slow calls");
  EXPECT_EQ(search->style.read()->color, (Rgba{0, 255, 0, 255}));
  EXPECT_TRUE(searches_sent().empty());  // no new search for either
}

// ---- F3 / Shift+F3 ----

// The bits of slot 1 mark rows of `lines`; slot 0 marks others.
void mark(const LogLines& lines, const std::vector<std::size_t>& rows) {
  // The value 2 is the bit of slot 1 and 1 the bit of slot 0. Bits add up: row 6 is in the list
  // and even, ends with both (3), and must still be found under mask 2.
  for (std::size_t r : rows) set_match_bits(*lines[r], 2);
  for (std::size_t r = 0; r < lines.size(); r += 2) set_match_bits(*lines[r], 1);
}

TEST(FindingsAdjacentMatch, OrdersByStorePositionNotArrival) {
  LogLines lines;
  testing::append_lines(lines, 20, testing::test_source());
  // Arrival order: the added search's lines, then later arrivals out of time order.
  mark(lines, {3, 9, 15, 6, 1});
  struct Case {
    std::size_t origin;
    bool forward;
    std::optional<std::size_t> row;
  };
  // The origin itself never counts and need not be a match: from 3 forward the answer is 6,
  // although 9 arrived earlier, and from 12 it is 15. Past the last or first match there is no
  // wrapping round, just nullopt.
  for (const Case& c :
       {Case{0, true, 1}, Case{1, true, 3}, Case{3, true, 6}, Case{6, true, 9}, Case{12, true, 15},
        Case{15, true, std::nullopt}, Case{19, true, std::nullopt}, Case{19, false, 15},
        Case{9, false, 6}, Case{6, false, 3}, Case{1, false, std::nullopt},
        Case{0, false, std::nullopt}}) {
    EXPECT_EQ(FindingsView::adjacent_match(lines, 2, c.origin, c.forward), c.row)
        << "from " << c.origin << (c.forward ? " forward" : " backward");
  }
  // An empty mask matches nothing, and mask 4 stands for slot 2, which no line carries.
  EXPECT_EQ(FindingsView::adjacent_match(lines, 0, 5, true), std::nullopt);
  EXPECT_EQ(FindingsView::adjacent_match(lines, 4, 5, true), std::nullopt);
}

TEST(FindingsAdjacentMatch, LinesWithTheSameTimeAreOrderedByRow) {
  LogLines lines;
  const auto* source = testing::test_source();
  // Six equal times leave the row as the one thing that can order the lines.
  for (int i = 0; i < 6; ++i) lines.push_back(testing::make_line(1000, "same time", source));
  mark(lines, {4, 1, 2});
  EXPECT_EQ(FindingsView::adjacent_match(lines, 2, 1, true), 2u);
  EXPECT_EQ(FindingsView::adjacent_match(lines, 2, 2, true), 4u);
  EXPECT_EQ(FindingsView::adjacent_match(lines, 2, 4, false), 2u);
  // The lookup has to tell this very line from five others with the same time and text.
  EXPECT_EQ(position_of(lines, *lines[5]), 5u);
}

TEST_F(FindingsUi, F3WalksTheSelectedSearchFromTheScreenThenFromItsLastLine) {
  auto errors = new_search("error", "Errors");
  // Arrival order differs from store order.
  activate(errors, {900, 100, 950, 10});
  const ImVec2 inside{400, 300};
  shell.ui().move_mouse(inside);
  frame();
  frame();
  ASSERT_EQ(view->state.view.last_visible_row, 999u);  // following: the end is on screen
  // Shift is released again after the key so it does not leak into the next press. The extra frame
  // draws the table at the place the key press asked for.
  auto press_f3 = [&](bool shift) {
    shell.ui().mods(false, false, shift);
    shell.ui().press_key(GLFW_KEY_F3, [&] { body(); });
    shell.ui().mods(false, false, false);
    frame();
  };

  // Without a selected chip F3 does nothing.
  press_f3(false);
  EXPECT_TRUE(view->state.view.follow);
  view->findings.selected_search = errors->id;

  // From the last row on screen there is no next line: nothing moves.
  press_f3(false);
  // The search starts after row 999, the last on screen, so none of the four matches lies ahead
  // and the tab keeps following.
  EXPECT_TRUE(view->state.view.follow);
  EXPECT_FALSE(view->findings.f3_line);

  // Backwards from the first row on screen.
  press_f3(true);
  EXPECT_FALSE(view->state.view.follow);
  ASSERT_TRUE(view->state.table.highlight().has_value());
  // The first row on screen lies beyond 950, so going back from there reaches 950 first, although
  // it was the third to arrive.
  EXPECT_EQ(view->state.table.highlight()->row, 950u);
  press_f3(true);
  EXPECT_EQ(view->state.table.highlight()->row, 900u);
  press_f3(true);
  EXPECT_EQ(view->state.table.highlight()->row, 100u);
  EXPECT_LE(view->state.view.first_visible_row, 100u);
  EXPECT_GE(view->state.view.last_visible_row, 100u);
  press_f3(true);
  EXPECT_EQ(view->state.table.highlight()->row, 10u);
  // The first match: Shift+F3 stays.
  press_f3(true);
  EXPECT_EQ(view->state.table.highlight()->row, 10u);
  // What is remembered is the line and not a row number, so the walk can go on from it wherever
  // the screen has been scrolled to.
  EXPECT_EQ(view->findings.f3_line.get(), (*store->read())[10]);
  // F3 counts from the line it reached, not from the screen.
  press_f3(false);
  EXPECT_EQ(view->state.table.highlight()->row, 100u);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST_F(FindingsUi, TheChipMenuSetsTheSearchModeWhichTheSavedSearchKeeps) {
  auto errors = new_search("error", "Errors");
  activate(errors, {1, 2, 3});
  shell.ui().move_mouse(ImVec2(1200, 700));
  frame();
  // Measured before a mode is chosen, to compare with the width once the chip carries a symbol.
  const float plain_width = chip(errors->id).max.x - chip(errors->id).min.x;
  click(center(chip(errors->id)), ImGuiMouseButton_Right);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_FALSE(g.OpenPopupStack.empty());
  ImGuiWindow* menu = g.OpenPopupStack.back().Window;
  ASSERT_NE(menu, nullptr);
  // Highlight, Show only, Hide: the third item.
  const ImGuiStyle& style = ImGui::GetStyle();
  // One menu step is a text line plus the spacing. With a 13 pixel font and 4 pixels of spacing a
  // step is 17, so the third item starts 34 below the padding and the click lands at 40.5, halfway
  // down its text.
  const float item = ImGui::GetFontSize() + style.ItemSpacing.y;
  click(ImVec2(menu->Pos.x + style.WindowPadding.x + 10.0f,
               menu->Pos.y + style.WindowPadding.y + item * 2.0f + ImGui::GetFontSize() * 0.5f));
  EXPECT_EQ(view->state.rows.mode_of(errors->id), SearchMode::Hide);
  frame();
  // The chip shows the mode's symbol; the table hides the search's lines.
  EXPECT_GT(chip(errors->id).max.x - chip(errors->id).min.x, plain_width);
  EXPECT_TRUE(view->state.rows.filtering);
  // The search matches three of the 1,000 lines: 1,000 - 3 = 997.
  EXPECT_EQ(view->state.rows.shown.shown_lines(), 997u);

  view->findings.save_request = errors;
  // Called directly instead of through a frame, with no toasts to report to.
  view->findings.add_to_saved_searches(*ctx().config, nullptr);
  EXPECT_EQ(ctx().config->saved_searches.back().mode, SearchMode::Hide);
}

}  // namespace
}  // namespace tarnwick
