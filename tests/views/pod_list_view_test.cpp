/*
 * Checks the pod pane: the duration and age texts, the typed "since" grammar, and the way pods are
 * ticked, selected and loaded. The fixture draws one view against a fake cluster and answers its
 * queries by hand, in the order they started. Ticks live on the listed pods, while the selection
 * is a separate copy that load requests are built from. Within a frame visible_rows runs first,
 * then any click on a row, then commit_selection, and tests that skip drawing must keep that
 * order.
 */
#include "views/pod_list_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"
#include "fake_cluster.h"
#include "imgui_internal.h"
#include "kube/kube_api.h"
#include "kube/kube_svc.h"
#include "logged_text.h"
#include "platform/diagnostic_log.h"
#include "platform/text_limits.h"
#include "support/headless_ui.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::FakeCluster;
using testing::namespace_row;

// Only days, hours and minutes are written, and zero parts are left out. 176'700 s is 2 days
// (172'800), 1 hour (3'600) and 5 minutes (300), while 86'460 s gives "1d 1m" without an hour.
// Anything under a minute, and any negative duration, gives an empty text.
TEST(FormatDuration, Examples) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0s, ""},           {59s, ""},          {59'999ms, ""},  // whole seconds, rounded toward zero
      {90s, "1m"},        {1800s, "30m"},     {3600s, "1h"},
      {86'400s, "1d"},    {90'000s, "1d 1h"}, {176'700s, "2d 1h 5m"},
      {86'460s, "1d 1m"}, {25h, "1d 1h"},     {31 * 24h, "31d"},
      {-5min, ""},
  };
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(format_duration(duration), text) << duration.count() << " ns";
  }
}

// Parts stand in the order days, hours, minutes, with or without spaces, and are added up: "2d 3h"
// is 172'800 + 10'800 = 183'600. Text that does not fit counts as 0 and reports no error, so a
// caller can't tell it from a typed zero.
TEST(ParseSinceDuration, Grammar) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"2d 3h", 183'600},
      {"1h30m", 5'400},
      {"45m", 2'700},
      {"1d", 86'400},
      {"1d 3h", 97'200},
      {"2d 1h 5m", 176'700},
      {"x 5m", 0},  // the leftmost match is the empty one at the start
      {"", 0},
      {"5", 0},             // no unit: no group takes part
      {"10m 2h", 0},        // hours swallow "10m 2h", which is no integer
      {"99999999999d", 0},  // beyond 32 bits: not an integer, counts 0
      // Each part is a 32-bit integer, but the sum is taken in 64 bits.
      {"99999999d", 99'999'999LL * 86'400},
      {"2147483647d 2147483647h 2147483647m",
       2'147'483'647LL * 86'400 + 2'147'483'647LL * 3'600 + 2'147'483'647LL * 60},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(parse_since_duration(text), seconds) << '"' << text << '"';
  }
}

// Values go to the nearest minute, half a minute upwards, and stay within 60 s and 2'678'400 s,
// which is 31 days. So 89 becomes 60 and 90 becomes 120, while zero and negative values end at the
// minimum.
TEST(ParseSinceDuration, SliderBringsTypedValuesIntoRange) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 60},
      {59, 60},
      {89, 60},
      {90, 120},
      {1'800, 1'800},
      {2'678'400, 2'678'400},
      {2'678'401, 2'678'400},
      {99'999'999LL * 86'400, 2'678'400},
      {-86'400, 60},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clamp_since_seconds(in), out) << in;
}

// The creation time is left unset; the test of the age column fills it in itself.
PodData listed_pod(std::string name, std::string ns = "default") {
  return PodData{.name = std::move(name), .namespace_ = std::move(ns), .containers = {"main"}};
}

class PodListViewTest : public ::testing::Test {
 protected:
  // The view subscribes and takes its queries here, so ctx and cluster are declared before it. No
  // query starts yet: that waits for the first show.
  PodListViewTest()
      : ctx(nullptr, std::make_shared<AppConfig>()),
        observer(ctx.subscribe_updates()),
        view(ctx.subscribe_updates(), cluster.queries()) {
    ctx.clock = &clock;
  }

  // Kept apart from frame() because click takes the body to draw.
  void frame_body() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 600));
    ImGui::Begin("Pods");
    pane_text = testing::logged_text([&] { view.show(ctx); });
    ImGui::End();
  }
  void frame() {
    ui.frame([&] { frame_body(); });
  }

  std::vector<AppMsg> published() {
    std::vector<AppMsg> out;
    while (auto m = observer.poll()) out.push_back(*m);
    return out;
  }

  // Context "a", namespace default selected, and the first query answered.
  void load(std::vector<PodData> pods) {
    // Context and namespaces must be set before the first frame, because the first show starts the
    // query. Sender 0 is answered, so this works once per test and only before other queries.
    ctx.set_kube_ctx("a");
    ctx.selected_namespaces = std::vector{namespace_row("default")};
    frame();
    cluster.pod_senders.at(0).send(std::move(pods));
    frame();
  }

  // The selection logic of one frame, as show runs it around the table.
  void settle() {
    view.visible_rows();
    view.commit_selection();
  }

  // An absent selection and an empty one both give an empty list here, so tests that care about
  // absence ask selected_pods() directly.
  std::vector<std::string> selected_names() {
    std::vector<std::string> names;
    if (view.selected_pods()) {
      for (const auto& p : *view.selected_pods()) names.push_back(p.name);
    }
    return names;
  }

  // Needs a loaded list: pods_mut() is null after a failed query.
  std::vector<std::string> ticked_names() {
    std::vector<std::string> names;
    for (const auto& p : *view.pods_mut()) {
      if (p.selected) names.push_back(p.name);
    }
    return names;
  }

  testing::HeadlessUi ui;
  ManualClock clock;
  FakeCluster cluster;
  AppCtx ctx;
  Subscription observer;
  PodListView view;
  std::string pane_text;  // the text of the last frame
};

TEST_F(PodListViewTest, WithoutNamespacesNothingIsQueried) {
  ctx.set_kube_ctx("a");
  frame();
  frame();
  EXPECT_TRUE(cluster.pod_queries.empty());
  EXPECT_FALSE(view.selected_pods());
  EXPECT_EQ(view.since_seconds(), 1800);
  EXPECT_EQ(format_duration(std::chrono::seconds(view.since_seconds())), "30m");
}

TEST_F(PodListViewTest, FirstShowAndNamespacesChangedQueryTheSelectedNamespaces) {
  ctx.set_kube_ctx("a");
  ctx.selected_namespaces = std::vector{namespace_row("default"), namespace_row("web")};
  frame();
  ASSERT_EQ(cluster.pod_queries.size(), 1u);
  EXPECT_EQ(cluster.pod_queries[0].first, "a");
  EXPECT_EQ(cluster.pod_queries[0].second, *ctx.selected_namespaces);
  EXPECT_TRUE(view.query_running());

  frame();
  EXPECT_EQ(cluster.pod_queries.size(), 1u) << "the first show loads once";

  ctx.publish(msg::NamespacesChanged{});
  // Both messages are queued before the next frames, and the count may rise by one only, from 1 to
  // 2.
  ctx.publish(msg::ContextChanged{"b"});  // not for this view
  frame();
  frame();
  EXPECT_EQ(cluster.pod_queries.size(), 2u);

  // Without a selection the refresh keeps the previous query.
  ctx.selected_namespaces.reset();
  view.load_pods(ctx);
  EXPECT_EQ(cluster.pod_queries.size(), 2u);
}

// Select-all is a lasting mode, not a single action: while it holds, the ticks follow the visible
// rows. The filter takes web-1 out of both the ticks and the selection.
TEST_F(PodListViewTest, SelectAllThenFilterKeepsOnlyVisiblePodsTicked) {
  load({listed_pod("api-1"), listed_pod("web-1"), listed_pod("api-2")});
  view.set_select_all(true);
  settle();
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"api-1", "web-1", "api-2"}));

  view.set_filter("API");
  settle();
  EXPECT_EQ(ticked_names(), (std::vector<std::string>{"api-1", "api-2"}));
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"api-1", "api-2"}));

  // Clearing the filter ticks the pod again while select-all holds.
  view.set_filter("");
  settle();
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"api-1", "web-1", "api-2"}));
}

TEST_F(PodListViewTest, OnePodClickedAfterSelectAllKeepsTheOtherTicks) {
  load({listed_pod("api-1"), listed_pod("web-1"), listed_pod("api-2")});
  view.set_select_all(true);
  settle();
  // The same order as in a drawn frame: the rows are worked out, the click lands on one of them,
  // and the result is committed.
  view.visible_rows();
  view.toggle_pod(1);
  view.commit_selection();
  // One click on a row ends select-all; if it stayed on, the next frame would tick web-1 again.
  EXPECT_FALSE(view.select_all());
  EXPECT_TRUE(view.picked_individually());
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"api-1", "api-2"}));

  // Later frames do not override the individual picks ...
  frame();
  settle();
  EXPECT_EQ(ticked_names(), (std::vector<std::string>{"api-1", "api-2"}));
  // ... but the filter still unticks what it hides.
  view.set_filter("web");
  settle();
  // Both ticked pods are hidden by "web", and web-1, the one shown, was unticked before, so
  // nothing is left and the selection becomes absent.
  EXPECT_TRUE(ticked_names().empty());
  EXPECT_FALSE(view.selected_pods());
}

// Parameter: the previous-logs button (the cabinet) instead of "Load logs".
class PodListViewLoadButtonTest : public PodListViewTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(PodListViewLoadButtonTest, LoadButtonsPublishTheTickedPodsAndEmptyTheSelection) {
  const bool previous = GetParam();
  load({listed_pod("api-1"), listed_pod("web-1", "web"), listed_pod("api-2")});
  view.set_since_seconds(7200);
  view.visible_rows();
  // Row 2 is ticked before row 1, so that list order and click order give different results.
  view.toggle_pod(2);
  view.toggle_pod(1);
  view.commit_selection();
  published();

  view.on_load_logs(ctx, previous);
  const std::vector<AppMsg> messages = published();
  ASSERT_EQ(messages.size(), 1u);
  // get_if yields null for any other kind of message, so the pointer is checked before it is used.
  const auto* load = std::get_if<msg::LoadPods>(&messages[0]);
  ASSERT_NE(load, nullptr);
  std::vector<std::string> names;
  for (const auto& p : load->data.pods) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"web-1", "api-2"})) << "list order, not click order";
  EXPECT_EQ(load->data.pods[0].namespace_, "web");
  EXPECT_EQ(load->data.context, "a");
  EXPECT_EQ(load->data.since_seconds, 7200);
  EXPECT_EQ(load->data.previous, previous);

  // Loading uses up the selection: ticks, select-all and the stored copies are all cleared.
  EXPECT_FALSE(view.selected_pods());
  EXPECT_FALSE(view.select_all());
  EXPECT_TRUE(ticked_names().empty());
}

// The last argument names the two cases, so a failure shows which button it concerns.
INSTANTIATE_TEST_SUITE_P(Buttons, PodListViewLoadButtonTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PreviousLogs" : "LoadLogs";
                         });

TEST_F(PodListViewTest, LoadWithoutContextDropsTheSelection) {
  load({listed_pod("api-1")});
  view.set_select_all(true);
  settle();
  // The context is removed only after the pods are selected, so the selection itself is valid and
  // just the context is missing.
  ctx.kube_ctx.reset();
  published();
  view.on_load_logs(ctx, false);
  EXPECT_TRUE(published().empty());
  // The selection is cleared although nothing was sent, so the user has to tick the pods again.
  EXPECT_FALSE(view.selected_pods());
}

// Ticks are not carried over by name, even though api-1 is in both lists. The frame that shows the
// new list also leaves the earlier selection alone instead of emptying it to match the ticks.
TEST_F(PodListViewTest, NewPodListStartsUntickedButKeepsTheOldCopies) {
  load({listed_pod("api-1"), listed_pod("api-2")});
  view.visible_rows();
  view.toggle_pod(0);
  view.commit_selection();
  view.load_pods(ctx);
  cluster.pod_senders.at(1).send(std::vector{listed_pod("api-1"), listed_pod("api-2")});
  frame();
  EXPECT_TRUE(ticked_names().empty());
  EXPECT_EQ(selected_names(), std::vector<std::string>{"api-1"});
}

// Parameter: select all while a refresh runs instead of the first query.
class PodListViewSelectAllTest : public PodListViewTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(PodListViewSelectAllTest, SelectAllBeforeTheListArrivesSelectsWhatArrives) {
  const bool refresh = GetParam();
  ctx.set_kube_ctx("a");
  ctx.selected_namespaces = std::vector{namespace_row("default")};
  frame();
  if (refresh) {
    cluster.pod_senders.at(0).send(std::vector{listed_pod("old-1")});
    frame();
    view.load_pods(ctx);
  }
  // Makes sure the case is the intended one: select-all is set while an answer is still due.
  ASSERT_TRUE(view.query_running());
  view.set_select_all(true);
  frame();
  // In the refresh case old-1 was listed before, and it must not slip into the selection either.
  EXPECT_FALSE(view.selected_pods());

  // The newest sender belongs to the running query in both cases: index 0 for the first list,
  // index 1 after the refresh.
  cluster.pod_senders.back().send(std::vector{listed_pod("api-1"), listed_pod("api-2")});
  frame();
  EXPECT_EQ(ticked_names(), (std::vector<std::string>{"api-1", "api-2"}));
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"api-1", "api-2"}));
}

INSTANTIATE_TEST_SUITE_P(Lists, PodListViewSelectAllTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RefreshedList" : "FirstList";
                         });

TEST_F(PodListViewTest, FailedQueryIsLoggedOnceAndShownInThePaneUntilTheNextQuery) {
  ScopedLogCapture log;
  ctx.set_kube_ctx("a");
  ctx.selected_namespaces = std::vector{namespace_row("default")};
  frame();
  // The decoder takes the message out of the JSON status, so the log holds that sentence and not
  // the raw body.
  const std::string forbidden =
      decode_api_error(
          HttpResponse{
              .status = 403,
              .body =
                  R"({"kind":"Status","message":"pods is forbidden: User \"dev\" cannot list pods",)"
                  R"("reason":"Forbidden","code":403})",
          })
          .message;
  cluster.pod_senders.at(0).send(make_error(forbidden));
  // One frame takes in the error; the other two show that it is not logged again while the pane
  // keeps displaying it.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::pod_list_view",
                      "Failed to load pods: pods is forbidden: User \"dev\" cannot list pods"),
            1u);
  EXPECT_EQ(view.pods_mut(), nullptr);
  EXPECT_NE(pane_text.find("Failed to load pods"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("cannot list pods"), std::string::npos) << pane_text;

  view.load_pods(ctx);
  frame();
  // The second query has no answer yet at this point: starting it is enough to remove the old
  // error.
  EXPECT_EQ(pane_text.find("Failed"), std::string::npos) << "a new query replaces the error";
  cluster.pod_senders.at(1).send(make_error("the server returned HTTP status 500"));
  frame();
  frame();
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::pod_list_view", "Failed to load pods"), 2u)
      << "once per failed query";
  EXPECT_NE(pane_text.find("HTTP status 500"), std::string::npos) << pane_text;
}

// More than one second in the future is invalid, while up to one second counts as now. The 1678
// case spans 127452 days, about 349 years, which is more than the roughly 292 years a signed
// 64-bit count of nanoseconds can hold, so the difference can't be taken in that form.
TEST(FormatAge, ImpossibleTimesDoNotWrapAround) {
  const UtcTime now = *parse_rfc3339("2026-12-15T10:00:00Z");
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "<unknown>"},
      {"0001-01-01T00:00:00Z", "<unknown>"},  // the API's zero time
      {"1500-06-01T00:00:00Z", "<unknown>"},  // before the nanosecond clock's range
      {"9999-12-31T23:59:59Z", "<invalid>"},
      {"2026-12-15T10:00:05Z", "<invalid>"},
      {"2026-12-15T10:00:01Z", ""},  // a second of clock skew counts as now
      {"2026-12-15T10:00:00Z", ""},
      {"2026-12-15T09:30:00Z", "30m"},
      {"2026-12-13T09:00:00Z", "2d 1h"},
      {"1970-01-01T00:00:00Z", "20802d 10h"},
      {"1678-01-01T00:00:00Z", "127452d 10h"},  // near the range's start: no overflow
  };
  for (const auto& [created, age] : cases) {
    std::optional<UtcTime> time;
    if (created) {
      time = parse_rfc3339(*created);
      // Each written time must parse, so an "<unknown>" below comes from the age rule and not from
      // a failed parse.
      ASSERT_TRUE(time) << *created;
    }
    EXPECT_EQ(format_age(time, now), age) << created.value_or("(none)");
  }
}

TEST_F(PodListViewTest, TheAgeColumnShowsUnknownAndInvalidTimes) {
  // The clock is set before load because the ages are worked out from it while drawing.
  clock.set_utc(*parse_rfc3339("2026-12-15T10:00:00Z"));
  PodData zero = listed_pod("zero");
  zero.created = parse_rfc3339("0001-01-01T00:00:00Z");
  PodData future = listed_pod("future");
  future.created = parse_rfc3339("9999-12-31T23:59:59Z");
  PodData young = listed_pod("young");
  young.created = parse_rfc3339("2026-12-15T09:15:00Z");
  load({zero, future, young});
  EXPECT_NE(pane_text.find("<unknown>"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("<invalid>"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("45m"), std::string::npos) << pane_text;
}

// Text that can't be read counts as 0 and so ends at the 60 s minimum, just like "0m"; the
// previous value is not kept. "40d" is 3'456'000 s and is cut to 31 days.
TEST_F(PodListViewTest, TypedSinceTextIsReadWithTheGrammarAndClamped) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1d", 86'400},           {"2h", 7'200},    {"1d 3h", 97'200}, {"0m", 60}, {"40d", 2'678'400},
      {"99999999d", 2'678'400}, {"nonsense", 60},
  };
  for (const auto& [text, seconds] : cases) {
    view.set_since_text(text);
    EXPECT_EQ(view.since_seconds(), seconds) << text;
  }
}

// The slider is a custom pairing of an ImGui slider and a text field; drive it
// with the mouse and the keyboard as a user would.
TEST_F(PodListViewTest, SliderDragsOnTheMinuteGridAndCtrlClickTypesADuration) {
  load({listed_pod("api-1")});
  view.set_select_all(true);
  settle();  // enables the group that holds the slider
  frame();

  ImGuiWindow* window = ImGui::FindWindowByName("Pods");
  ASSERT_NE(window, nullptr);
  // ImGui derives an id from the label and the window's id stack, so this matches only while the
  // slider is drawn without a pushed id around it.
  const ImGuiID slider_id = window->GetID("##since");
  // The middle of the first row of the window's content, so the slider must stay on that row to be
  // found.
  const float row_y = window->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2.0f;
  std::optional<float> slider_x;
  // The scan stops at the first hit, so slider_x lies within 4 pixels of the slider's left edge.
  for (float x = 0; x < 600 && !slider_x; x += 4) {
    ui.move_mouse(ImVec2(x, row_y));
    frame();
    if (ImGui::GetCurrentContext()->HoveredId == slider_id) slider_x = x;
  }
  ASSERT_TRUE(slider_x) << "slider not found";

  // A press at the left end drags the value down to the minimum's neighbourhood.
  ui.click(ImVec2(*slider_x + 1, row_y), [&] { frame_body(); });
  // The exact value depends on the slider's width, so only the direction, the minimum and the
  // whole minutes are checked.
  EXPECT_LT(view.since_seconds(), 1800);
  EXPECT_GE(view.since_seconds(), 60);
  EXPECT_EQ(view.since_seconds() % 60, 0);
  // Back to a known value, so that a move caused by the Ctrl+click would show.
  view.set_since_seconds(1800);

  ui.mods(true, false);
  ui.click(ImVec2(*slider_x + 40, row_y), [&] { frame_body(); });
  // Ctrl is released before typing, because an ImGui text field ignores characters while it is
  // held.
  ui.mods(false, false);
  EXPECT_EQ(view.since_seconds(), 1800) << "Ctrl+click does not move the value";
  frame();  // the field takes the keyboard focus
  EXPECT_EQ(ImGui::GetCurrentContext()->ActiveId, window->GetID("##since_text"));
  ui.type_text("1d 3h");  // replaces the selected "30m"
  frame();
  // The far corner of the window, away from the field. The typed text takes effect once focus
  // leaves: 86'400 + 10'800 = 97'200.
  ui.click(ImVec2(590, 590), [&] { frame_body(); });  // focus leaves the field
  EXPECT_EQ(view.since_seconds(), 97'200);

  // Back to a slider after the edit.
  ui.move_mouse(ImVec2(*slider_x + 40, row_y));
  frame();
  EXPECT_EQ(ImGui::GetCurrentContext()->HoveredId, slider_id);
}

// The pod checkbox carries an invisible label under the coloured icon and
// name, so a click on the name ticks the pod.
TEST_F(PodListViewTest, ClickOnAPodNameTicksItsCheckbox) {
  load({listed_pod("api-1"), listed_pod("web-1")});
  frame();
  // Scanning down the name column, the first tooltip belongs to the first pod.
  const float name_x = 60;
  std::optional<float> row_y;
  for (float y = 0; y < 600 && !row_y; y += 2) {
    ui.move_mouse(ImVec2(name_x, y));
    frame();
    // This is ImGui's internal name for its first tooltip window. The window stays in the list
    // after it was used once, so Active tells whether it is showing now.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    if (tip && tip->Active) row_y = y;
  }
  ASSERT_TRUE(row_y) << "no pod row found";
  // Two pixels further down, to land inside the row rather than on its first edge.
  ui.click(ImVec2(name_x, *row_y + 2), [&] { frame_body(); });
  EXPECT_EQ(ticked_names(), std::vector<std::string>{"api-1"});
  EXPECT_EQ(selected_names(), std::vector<std::string>{"api-1"});
  EXPECT_TRUE(view.picked_individually());
}

TEST_F(PodListViewTest, CloseUnsubscribes) {
  const std::uint64_t id = view.subscription_id();
  EXPECT_TRUE(view.on_close(ctx));
  EXPECT_FALSE(ctx.subscribers.contains(id));
}

// Like the namespace filter, this compares by case folding, so "STRASSE" finds the name with the
// sharp s and either case of the umlaut finds both names.
TEST_F(PodListViewTest, FilterFoldsCaseByUnicodeRules) {
  load({listed_pod("\xC3\xA4rger-1"), listed_pod("web-1"), listed_pod("\xC3\x84RGER-2"),
        listed_pod("stra\xC3\x9F"
                   "e-0")});
  for (const auto& [filter, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"\xC3\x84rger", {"\xC3\xA4rger-1", "\xC3\x84RGER-2"}},
           {"STRASSE",
            {"stra\xC3\x9F"
             "e-0"}},
           {"WEB", {"web-1"}}}) {
    view.set_filter(filter);
    std::vector<std::string> shown;
    // visible_rows gives indexes into the pod list, which have to be looked up to get names.
    for (std::size_t i : view.visible_rows()) shown.push_back((*view.pods_mut())[i].name);
    EXPECT_EQ(shown, names) << filter;
  }
  // Select-all ticks what the filter keeps, and only that.
  view.set_filter("\xC3\xA4");
  view.set_select_all(true);
  settle();
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"\xC3\xA4rger-1", "\xC3\x84RGER-2"}));
}

TEST_F(PodListViewTest, NamesAreCutAtTheirColumnAndNotReadAsLabelSyntax) {
  const std::string long_name(1 << 20, 'p');
  // The long name is the third pod, so index 2 is what the filter at the end must find.
  load({listed_pod("web##spoof"), listed_pod("x###y", "ns##1"), listed_pod(long_name)});
  frame();
  EXPECT_NE(pane_text.find("web##spoof"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("x###y"), std::string::npos) << pane_text;
  EXPECT_NE(pane_text.find("ns##1"), std::string::npos) << pane_text;
  // The long name is drawn as far as its column shows it.
  std::size_t run = 0;
  std::size_t longest = 0;
  // The run grows by one on each 'p' and falls back to 0 on any other character, so longest ends
  // as the longest unbroken stretch of the long name.
  for (char c : pane_text) longest = std::max(longest, run = c == 'p' ? run + 1 : 0);
  // The lower bound shows that the name is drawn at all, the upper that it is cut to its column.
  EXPECT_GT(longest, 10u) << pane_text;
  EXPECT_LT(longest, 100u) << pane_text;
  EXPECT_LT(pane_text.size(), 4096u);
  // The filter still reads past what is drawn.
  view.set_filter(std::string(kMaxDrawnNameBytes + 10, 'p'));
  EXPECT_EQ(view.visible_rows(), std::vector<std::size_t>{2});
}

}  // namespace
}  // namespace tarnwick
