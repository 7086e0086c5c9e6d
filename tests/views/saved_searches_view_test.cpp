/*
 * Checks the saved-searches pane at two levels: helpers and row actions called straight on a
 * configuration, then the pane at work inside a headless application. The tests start from a
 * default configuration whose searches sit at index 0 ("Errors") and 1 ("Warnings"), and address
 * them by position. Deleting takes two steps: apply marks one search, and delete_marked later
 * removes it from the configuration. The last test leaves that second step to a drawn frame.
 */
#include "views/saved_searches_view.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "app/log_main_view.h"
#include "config/config.h"
#include "imgui.h"
#include "logs/search_svc.h"
#include "platform/text_limits.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"

namespace tarnwick {
namespace {

// Rows are indices into saved_searches, so {1} gives {"Warnings"} by default. They are not
// range-checked and go stale once the vector changes.
std::vector<std::string> names_at(const AppConfig& config, const std::vector<std::size_t>& rows) {
  std::vector<std::string> out;
  for (std::size_t r : rows) out.push_back(config.saved_searches[r].name);
  return out;
}

TEST(SavedSearchesView, DefaultConfigurationRowsAndTheirLabels) {
  const AppConfig config = default_config();
  ASSERT_EQ(names_at(config, SavedSearchesView::visible_rows(config, "")),
            (std::vector<std::string>{"Errors", "Warnings"}));
  const SavedSearch& errors = config.saved_searches[0];
  EXPECT_EQ(SavedSearchesView::tooltip_for(errors),
            std::string("Errors: ") + R"((?:^|.*\s)((?i)error|fatal|failed(?-i))\s.*)");

  // A colour unlike the icon's red, so a run that took the wrong one of the two fails.
  const Rgba text{1, 2, 3, 255};
  const RunText runs = text_for_saved_search(errors, text, 15.0f);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "\u23FA");
  EXPECT_EQ(runs[0].color, (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(runs[0].leading_space, 0.0f);
  EXPECT_EQ(runs[1].text, "Errors");
  EXPECT_EQ(runs[1].color, text);
  EXPECT_EQ(runs[1].leading_space, 2.0f);
  EXPECT_EQ(runs[0].size, 15.0f);
  EXPECT_EQ(runs[1].size, 15.0f);
  EXPECT_EQ(text_for_saved_search(config.saved_searches[1], text, 14.0f)[0].color,
            (Rgba{207, 111, 57, 255}));
  // A filtering search shows its mode between icon and name.
  SavedSearch hiding = errors;
  // The mode run goes in at index 1 and pushes the name from 1 to 2.
  hiding.mode = SearchMode::Hide;
  const RunText hidden = text_for_saved_search(hiding, text, 15.0f);
  ASSERT_EQ(hidden.size(), 3u);
  EXPECT_EQ(hidden[1].text, "\u2298");
  EXPECT_EQ(hidden[2].text, "Errors");
  // A name of any length is drawn cut.
  SavedSearch long_name = errors;
  // 1 << 20 is 1,048,576 bytes. The ellipsis comes on top of the kMaxDrawnNameBytes that are kept,
  // and since 'n' is one byte the cut cannot fall inside a character.
  long_name.name = std::string(1 << 20, 'n');
  EXPECT_EQ(text_for_saved_search(long_name, text, 14.0f)[1].text,
            std::string(kMaxDrawnNameBytes, 'n') + "\u2026");
}

TEST(SavedSearchesView, FilterIgnoresLetterCase) {
  const AppConfig config = default_config();
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  };
  // "rs" shows that a match may start anywhere: it ends "Errors" but is not in "Warnings". An
  // empty filter keeps both rows, and one without a match gives an empty list.
  for (const Case& c :
       {Case{"warn", {"Warnings"}}, Case{"WARN", {"Warnings"}}, Case{"rs", {"Errors"}},
        Case{"s", {"Errors", "Warnings"}}, Case{"", {"Errors", "Warnings"}}, Case{"none", {}}}) {
    EXPECT_EQ(names_at(config, SavedSearchesView::visible_rows(config, c.filter)), c.names)
        << c.filter;
  }
  // By Unicode rules, not ASCII alone.
  AppConfig unicode = default_config();
  unicode.saved_searches[0].name = "\xC3\x84rger";  // Ärger
  // Split in two because a hex escape takes every hex digit after it: "\x9Fe" would be read as a
  // single escape.
  unicode.saved_searches[1].name =
      "Stra\xC3\x9F"
      "e";  // Straße
  EXPECT_EQ(names_at(unicode, SavedSearchesView::visible_rows(unicode, "\xC3\xA4")),
            std::vector<std::string>{"\xC3\x84rger"});
  // Full case folding turns ß into "ss", so both sides become "strasse". Lowercasing character by
  // character would leave ß alone and miss the row.
  EXPECT_EQ(names_at(unicode, SavedSearchesView::visible_rows(unicode, "STRASSE")),
            std::vector<std::string>{"Stra\xC3\x9F"
                                     "e"});
}

TEST(SavedSearchesView, MenuEntriesFollowTheFlags) {
  AppConfig config = default_config();
  SavedSearchesView view;
  SavedSearch& warnings = config.saved_searches[1];
  using A = SavedSearchAction;
  EXPECT_EQ(SavedSearchesView::menu_actions(warnings),
            (std::vector<A>{A::Edit, A::EnableDefault, A::Delete}));
  // Each flag swaps one entry in place: editing turns Edit into Save, default_search turns
  // EnableDefault into DisableDefault. The order of the entries is compared too.
  view.apply(warnings, A::EnableDefault);
  view.apply(warnings, A::Edit);
  EXPECT_TRUE(warnings.default_search);
  EXPECT_TRUE(warnings.editing);
  EXPECT_EQ(SavedSearchesView::menu_actions(warnings),
            (std::vector<A>{A::Save, A::DisableDefault, A::Delete}));
  view.apply(warnings, A::Save);
  view.apply(warnings, A::DisableDefault);
  EXPECT_FALSE(warnings.editing);
  EXPECT_FALSE(warnings.default_search);
}

TEST(SavedSearchesView, DeleteRemovesExactlyTheChosenOfTwoWithOneName) {
  AppConfig config = default_config();
  SavedSearch twin = config.saved_searches[0];
  // The twin differs from the first search only in its id. The rows are now Errors, Warnings,
  // Errors, so a delete that went by name would also hit index 0.
  twin.id = new_uuid_v4();
  config.saved_searches.push_back(twin);
  const std::string first_id = config.saved_searches[0].id;
  SavedSearchesView view;
  // apply gets the one search and not the vector, so it can only mark; the removal needs
  // delete_marked with the whole configuration.
  view.apply(config.saved_searches[2], SavedSearchAction::Delete);
  view.delete_marked(config);
  ASSERT_EQ(config.saved_searches.size(), 2u);
  EXPECT_EQ(config.saved_searches[0].id, first_id);
  EXPECT_EQ(config.saved_searches[1].name, "Warnings");
  // The mark is used once.
  view.delete_marked(config);
  EXPECT_EQ(config.saved_searches.size(), 2u);
}

// Drawn through the application: Alt+S's view, and the searches a new tab gets.
class SavedSearchesUi : public ::testing::Test {
 protected:
  // The shell member is built before this body runs, so its ImGui context already exists and can
  // be made current.
  SavedSearchesUi() {
    ImGui::SetCurrentContext(shell.ui().context());
    shell.app().before_frame();
  }
  testing::HeadlessShell shell;
};

TEST_F(SavedSearchesUi, EnableDefaultThenANewLogTabSearchesIt) {
  AppCtx& ctx = shell.app().ctx();
  SavedSearchesView view;
  view.apply(ctx.config->saved_searches[1], SavedSearchAction::EnableDefault);
  std::vector<std::string> handed;
  LoadPodsData request;
  request.pods = {PodData{}};
  auto tab = LogView::load_logs(request, ctx,
                                [&](const LoadPodsData&, const std::vector<SavedSearch>& defaults,
                                    AppCtx&) -> Result<LogStreamData> {
                                  // Records the names before failing, so the test sees which
                                  // searches a tab would get without any cluster. "Errors" is
                                  // among them without being enabled here.
                                  for (const auto& s : defaults) handed.push_back(s.name);
                                  return make_error("no cluster");
                                });
  EXPECT_EQ(handed, (std::vector<std::string>{"Errors", "Warnings"}));
}

TEST_F(SavedSearchesUi, DrawsEveryModeAndAppliesAMarkedDelete) {
  show_saved_searches_view(shell.app().dock_state());
  AppConfig& config = shell.app().config();
  // With row 0 in editing and row 1 not, the same frames draw both forms of a row.
  config.saved_searches[0].editing = true;
  shell.frame();
  shell.frame();
  auto loc = find_node_by_type(shell.app().dock_state(), ViewType::SavedSearches);
  ASSERT_TRUE(loc.has_value());
  auto* view = dynamic_cast<SavedSearchesView*>(shell.app().dock_state().get(*loc)->get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->title(), "Saved searches");
  // Only marks the search; it leaves the configuration during the next frame.
  view->apply(config.saved_searches[0], SavedSearchAction::Delete);
  shell.frame();
  ASSERT_EQ(config.saved_searches.size(), 1u);
  EXPECT_EQ(config.saved_searches[0].name, "Warnings");
}

}  // namespace
}  // namespace tarnwick
