#include "views/log_tab/filters_view.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string_view>

#include "imgui.h"
#include "imgui_internal.h"
#include "logs/search_svc.h"
#include "platform/diagnostic_log.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"
#include "views/logged_text.h"

namespace tarnwick {
namespace {

using testing::HeadlessShell;

// A log tab over a store filled by hand: lines of two containers, some matched
// by an "Errors" search.
class FilteredTab : public ::testing::Test {
 protected:
  // The order counts: the search service needs the channel and the search, the store's arena needs
  // the service's slots, and the view is built over both store and service.
  FilteredTab() {
    ImGui::SetCurrentContext(shell.ui().context());
    shell.app().before_frame();
    search_svc =
        std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{errors});
    // As the collector does: the store's lines name their searches through the service.
    store->read()->arena()->set_search_slots(search_svc->read()->slots());
    view = std::make_unique<LogView>(7, ctx().subscribe_updates(), "web (x)",
                                     testing::stream_over(store, search_svc), shell.clock().now());
  }

  AppCtx& ctx() { return shell.app().ctx(); }

  // A line of `source`; an error line is matched by the search.
  void add(const LogSource* source, bool error) {
    auto lines = store->write();
    // The index the new line will get. Added to the timestamp it gives each line a later time than
    // the one before, so store order and time order agree.
    const std::size_t n = lines->size();
    // The read lock lasts only for this statement. It must be gone before the write lock on the
    // same service is taken below.
    const unsigned slot = *search_svc->read()->slot_of(errors->id);
    const LineRef line = lines->push_back(
        testing::make_line(1'700'000'000'000'000'000 + static_cast<std::int64_t>(n),
                           error ? "ERROR payment failed" : "INFO request served", source,
                           error ? MatchMask{1} << slot : MatchMask{0}));
    if (error) {
      auto svc = search_svc->write();
      // A match is recorded twice, as a bit on the line and as an entry in the search's own list.
      // The two must agree, since the service is never asked to search here.
      LogLines& found = svc->slot_matches(slot);
      // The list receives a reference to the stored line and not its fields, so it has to use the
      // store's arena.
      found.attach(lines->arena());
      found.push_back(line);
    }
  }
  // `n` lines of the app container, every `every`th an error (the first included).
  void fill(std::size_t n, std::size_t every) {
    // fill(1000, 100) makes ten errors, at 0, 100 and so on up to 900.
    for (std::size_t i = 0; i < n; ++i) add(app, i % every == 0);
  }

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view->show(ctx());
    ImGui::End();
  }
  // One frame; what it wrote as text.
  std::string frame() {
    std::string text;
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("tab", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      text = testing::logged_text([&] { view->show(ctx()); });
      ImGui::End();
    });
    return text;
  }
  // Centre of the Content cell of a table row of the main table.
  ImVec2 row_centre(std::size_t row) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int n = 0; n < g.Tables.GetMapSize(); ++n) {
      ImGuiTable* t = g.Tables.TryGetMapData(n);
      if (!t || std::string_view(t->OuterWindow->Name).find("/log_table_") == std::string::npos)
        continue;
      const float stride = LogDataTable::row_stride();
      const ImGuiTableColumn& content = t->Columns[t->ColumnsCount - 1];
      // Under the header row, which is one stride high here.
      const auto on_screen = static_cast<float>(row - view->state.view.first_visible_row);
      return ImVec2((content.MinX + content.MaxX) * 0.5f,
                    t->OuterRect.Min.y + stride * (on_screen + 1.5f));
    }
    ADD_FAILURE() << "no table";
    return ImVec2();
  }
  void click(ImVec2 at) {
    shell.ui().click(at, [&] { draw(); });
  }

  // Members are destroyed in reverse order, so the view goes first, while the sources, service,
  // store and shell it was built from still exist.
  HeadlessShell shell;
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  std::shared_ptr<Search> errors =
      *make_search("ERROR", "Errors", Rgba{255, 0, 0, 255}, kSearchIcon, random_uuid_v4());
  SharedSearchSvc search_svc;
  std::unique_ptr<LogView> view;
  const LogSource* app = testing::test_source("web-1", "app");
  const LogSource* sidecar = testing::test_source("web-1", "proxy");
};

TEST_F(FilteredTab, ShowOnlyWithContextDrawsSeparatorsThatOpenOnClick) {
  fill(1000, 100);  // errors at 0, 100, ..., 900
  view->state.rows.search_modes[errors->id] = SearchMode::ShowOnly;
  view->state.rows.filters.context_lines = 2;
  view->state.view.follow = false;
  shell.ui().move_mouse(ImVec2(-100, -100));
  frame();
  const std::string text = frame();
  // 0-2, then 98-102 around each of the nine others; 95 hidden between, 97 after the last.
  EXPECT_NE(text.find("Showing 48 of 1,000 lines"), std::string::npos) << text;
  EXPECT_NE(text.find("\u2026 95 lines hidden \u2026"), std::string::npos);
  EXPECT_EQ(view->state.view.table_rows, 48u + 10u);
  // The store's line numbers: the row after the first separator is line 98 (number 99).
  EXPECT_EQ(view->state.rows.shown.row(3), (ShownRows::Row{98, 95}));
  EXPECT_NE(text.find("99"), std::string::npos);

  click(row_centre(3));
  frame();
  EXPECT_NE(frame().find("Showing 143 of 1,000 lines"), std::string::npos);
  EXPECT_EQ(view->state.rows.shown.row(3), (ShownRows::Row{3, 0}));
}

// The lines judged against a filter are counted per frame, whatever step of
// the frame brings the rows up to date (the toolbar's change, the detail
// window, a "show in log"): two updates in one frame share one budget.
TEST_F(FilteredTab, TheFiltersBudgetIsSpentOncePerFrame) {
  fill(3000, 100);
  view->state.rows.search_modes[errors->id] = SearchMode::ShowOnly;
  auto lines = store->read();
  const RowFilter filter = view->compile_filter();
  LogFrame frame;
  frame.filter_budget = 1000;
  view->update_rows(*lines, filter, frame);
  EXPECT_EQ(frame.filter_budget, 0u);
  view->update_rows(*lines, filter, frame);
  EXPECT_DOUBLE_EQ(view->state.rows.shown.progress(), 1.0 / 3.0);
  // The next frame goes on from there.
  LogFrame next;
  next.filter_budget = 1000;
  view->update_rows(*lines, filter, next);
  EXPECT_DOUBLE_EQ(view->state.rows.shown.progress(), 2.0 / 3.0);
}

TEST_F(FilteredTab, FollowingShowsTheNewestShownLine) {
  fill(300, 50);
  view->state.rows.search_modes[errors->id] = SearchMode::ShowOnly;
  frame();
  frame();
  ASSERT_TRUE(view->state.view.follow);
  // The last error was line 250: the hidden lines after it are the last row.
  EXPECT_EQ(view->state.rows.shown.row(view->state.view.last_visible_row),
            (ShownRows::Row{300, 49}));
  add(app, true);
  frame();
  EXPECT_EQ(view->state.rows.shown.row(view->state.view.last_visible_row),
            (ShownRows::Row{300, 0}));
  EXPECT_EQ(view->state.view.last_visible_row + 1, view->state.view.table_rows);
}

TEST_F(FilteredTab, ShowInLogOntoAHiddenLineShowsItWithItsContext) {
  fill(1000, 100);
  view->state.rows.search_modes[errors->id] = SearchMode::ShowOnly;
  view->state.rows.filters.context_lines = 1;
  frame();
  ASSERT_FALSE(view->state.rows.shown.row_of_line(555).has_value());
  view->state.pending_event = TableEvent{TableEvent::Kind::ShowInLog, (*store->read())[555]};
  frame();
  const auto row = view->state.rows.shown.row_of_line(555);
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(view->state.rows.shown.row_of_line(554).has_value());
  EXPECT_TRUE(view->state.rows.shown.row_of_line(556).has_value());
  EXPECT_FALSE(view->state.rows.shown.row_of_line(553).has_value());
  EXPECT_FALSE(view->state.view.follow);
  ASSERT_TRUE(view->state.table.highlight().has_value());
  EXPECT_EQ(view->state.table.highlight()->row, *row);
  EXPECT_LE(view->state.view.first_visible_row, *row);
  EXPECT_GE(view->state.view.last_visible_row, *row);
}

TEST_F(FilteredTab, F3PassesOverTheLinesTheFiltersHide) {
  // Errors alternate between the two containers; the proxy is switched off.
  for (int i = 0; i < 200; ++i) add(i % 2 ? sidecar : app, i % 20 == 0 || i % 20 == 11);
  view->state.rows.filters.hidden_sources = {sidecar};
  view->findings.selected_search = errors->id;
  shell.ui().move_mouse(ImVec2(400, 300));
  frame();
  frame();
  auto press_f3 = [&](bool shift) {
    shell.ui().mods(false, false, shift);
    shell.ui().press_key(GLFW_KEY_F3, [&] { draw(); });
    shell.ui().mods(false, false, false);
    frame();
  };
  std::vector<std::size_t> reached;
  for (int k = 0; k < 4; ++k) {
    press_f3(true);
    ASSERT_TRUE(view->state.table.highlight().has_value());
    reached.push_back(view->state.rows.shown.row(view->state.table.highlight()->row).line);
  }
  // Backwards from the first line on screen (150, following): the app's
  // errors only, never the proxy's 151, 131, ...
  EXPECT_EQ(view->state.view.first_visible_line, 80u);
  EXPECT_EQ(reached, (std::vector<std::size_t>{140, 120, 100, 80}));
}

TEST_F(FilteredTab, TheDetailWindowReadsOnInTheFilteredViewAndSaysSo) {
  fill(500, 100);
  view->state.rows.search_modes[errors->id] = SearchMode::ShowOnly;
  frame();
  view->state.detail.open_on(100, *store->read());
  frame();
  EXPECT_NE(view->state.detail.title().find("the lines the filters show"), std::string::npos);
  EXPECT_EQ(view->state.detail.rendered_lines(), 4u);  // 100, 200, 300, 400
  ASSERT_TRUE(view->state.detail.text.has_value());
  EXPECT_EQ(view->state.detail.text->find("INFO"), std::string::npos);
  // Without a filter, every line again.
  FiltersView::clear(view->state);
  frame();
  frame();
  EXPECT_EQ(view->state.detail.title().find("filters"), std::string::npos);
  EXPECT_EQ(view->state.detail.rendered_lines(), 100u);
}

TEST_F(FilteredTab, LevelAndContainersAloneFilterWithoutSeparatorsAndClearInOneGo) {
  for (int i = 0; i < 100; ++i) add(i % 4 == 0 ? sidecar : app, i % 10 == 0);
  view->state.rows.filters.min_level = LineLevel::Warn;
  frame();
  std::string text = frame();
  EXPECT_NE(text.find("Showing 10 of 100 lines"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  view->state.rows.filters.min_level = LineLevel::None;
  view->state.rows.filters.hidden_sources = {sidecar};
  text = frame();
  EXPECT_NE(text.find("Showing 75 of 100 lines"), std::string::npos) << text;
  FiltersView::clear(view->state);
  text = frame();
  EXPECT_FALSE(view->state.rows.filtering);
  EXPECT_EQ(text.find("Showing"), std::string::npos);
  EXPECT_EQ(view->state.view.table_rows, 100u);
}

TEST_F(FilteredTab, ClearingTheFiltersClearsTheContextLinesToo) {
  fill(1000, 100);
  view->state.rows.search_modes[errors->id] = SearchMode::ShowOnly;
  view->state.rows.filters.context_lines = 2;
  frame();
  ASSERT_NE(frame().find("Showing 48 of 1,000 lines"), std::string::npos);
  FiltersView::clear(view->state);  // the toolbar's cross
  frame();
  // The next Show only shows the matches alone, as the field says.
  view->state.rows.search_modes[errors->id] = SearchMode::ShowOnly;
  frame();
  EXPECT_NE(frame().find("Showing 10 of 1,000 lines"), std::string::npos);
  EXPECT_EQ(view->state.rows.filters.context_lines, 0u);
}

TEST_F(FilteredTab, AnUnchangedFilterLeavesTheViewWhereTheUserPutIt) {
  const LogSource* third = testing::test_source("web-2", "app");
  for (int i = 0; i < 900; ++i) add(i % 3 == 0 ? app : i % 3 == 1 ? sidecar : third, false);
  // Switched off in the order that is not the index's own.
  view->state.rows.filters.hidden_sources = {std::max(sidecar, third), std::min(sidecar, third)};
  shell.ui().move_mouse(ImVec2(400, 300));
  frame();
  frame();
  for (int k = 0; k < 2; ++k) shell.ui().press_key(GLFW_KEY_PAGE_UP, [&] { draw(); });
  frame();
  ASSERT_FALSE(view->state.view.follow);
  const std::size_t first = view->state.view.first_visible_row;
  ScopedLogCapture capture(LogLevel::Debug);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(capture.count(LogLevel::Debug, "tarnwick::components::log_data_table", "Scroll to row"),
            0u);
  EXPECT_EQ(view->state.view.first_visible_row, first);
}

TEST_F(FilteredTab, TheContainersMenuListsColourCountAndState) {
  for (int i = 0; i < 30; ++i) add(i % 3 == 0 ? sidecar : app, false);
  frame();
  std::vector<ContainerLoad> loads(3);
  loads[0] = ContainerLoad{"web-1", "app", ContainerLoad::State::CaughtUp, ""};
  loads[1] = ContainerLoad{"web-1", "proxy", ContainerLoad::State::Failed, "403 Forbidden"};
  loads[2] = ContainerLoad{"web-2", "app", ContainerLoad::State::Loading, ""};
  FiltersView::show_container(view->state, sidecar, false);
  view->state.rows.source_counts.update(*store->read());  // as the open menu does
  const auto entries = FiltersView::containers(view->state, loads);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].source, app);
  EXPECT_EQ(entries[0].lines, 20u);
  EXPECT_EQ(entries[0].state, "following");
  EXPECT_TRUE(entries[0].shown);
  EXPECT_EQ(entries[1].lines, 10u);
  EXPECT_EQ(entries[1].state, "failed: 403 Forbidden");
  EXPECT_FALSE(entries[1].shown);
  EXPECT_EQ(entries[2].lines, 0u);
  EXPECT_EQ(entries[2].state, "loading history");
  FiltersView::show_container(view->state, sidecar, true);
  EXPECT_TRUE(view->state.rows.filters.hidden_sources.empty());
}

TEST(FiltersView, FilterOfTheTabsSettings) {
  LogTabState state(1, std::nullopt, {});
  auto channel = std::make_shared<WorkerChannel>(8);
  auto a = *make_search("a", "A", Rgba{}, kSearchIcon, random_uuid_v4());
  auto b = *make_search("b", "B", Rgba{}, kSearchIcon, random_uuid_v4());
  auto c = *make_search("c", "C", Rgba{}, kSearchIcon, random_uuid_v4());
  SearchSvc svc(channel, {a, b, c});
  EXPECT_FALSE(FiltersView::compile(state, svc).active());
  state.rows.search_modes[a->id] = SearchMode::ShowOnly;
  state.rows.search_modes[b->id] = SearchMode::Hide;
  state.rows.filters.context_lines = 70;
  RowFilter filter = FiltersView::compile(state, svc);
  ASSERT_EQ(filter.show_only.size(), 1u);
  EXPECT_EQ(filter.show_only[0], a);
  ASSERT_EQ(filter.hide.size(), 1u);
  EXPECT_EQ(filter.hide[0], b);
  EXPECT_EQ(filter.context, kMaxContextLines);
  // Context is nothing without a show-only search.
  state.rows.search_modes.erase(a->id);
  EXPECT_EQ(FiltersView::compile(state, svc).context, 0u);
  // A removed search no longer filters.
  svc.remove_search(*b);
  EXPECT_FALSE(FiltersView::compile(state, svc).active());
  EXPECT_EQ(FiltersView::showing_text(1234, 1'000'000), "Showing 1,234 of 1,000,000 lines");
}

}  // namespace
}  // namespace tarnwick
