// The log tab's side of following the workload: the toolbar toggle and its
// tooltip, and lifecycle rows staying out of what is saved.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgui.h"
#include "logs/search_svc.h"
#include "support/headless_shell.h"
#include "support/log_lines.h"
#include "views/log_tab/log_view.h"
#include "views/log_tab/save_log_data_view.h"

namespace tarnwick {
namespace {

// Drives a log view in a headless ImGui shell to check the toolbar's workload toggle, and
// separately checks that event rows are left out of a written log file. Each toggle test puts a
// WorkloadFollow into the stream data of a new view, draws it in a window of fixed place and size,
// and sweeps the mouse until the view reports a tooltip. The click test keeps its own pointer to
// the follow object, so it can see what the click changed behind the view.
class WorkloadToggle : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the shell and the store are ready here.
  WorkloadToggle() {
    ImGui::SetCurrentContext(shell.ui().context());
    shell.app().before_frame();
    testing::append_lines(*store->write(), 20, testing::test_source());
  }
  AppCtx& ctx() { return shell.app().ctx(); }

  std::unique_ptr<LogView> view_with(std::shared_ptr<WorkloadFollow> follow) {
    LogStreamData stream = testing::stream_over(store, svc);
    stream.workload = std::move(follow);
    return std::make_unique<LogView>(7, ctx().subscribe_updates(), "web (x)", std::move(stream),
                                     shell.clock().now());
  }
  void frame(LogView& view) {
    shell.ui().frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("tab", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      view.show(ctx());
      ImGui::End();
    });
  }
  // Where along the toolbar the toggle's tooltip shows, if anywhere.
  std::optional<ImVec2> find_toggle(LogView& view) {
    // The sweep visits x = 5, 11, 17 and so on up to 599, so it can step over a control narrower
    // than 6 pixels.
    for (float x = 5; x < 600; x += 6) {
      shell.ui().move_mouse(ImVec2(x, 14));
      // Two frames at each position let the hover settle before the tooltip is read.
      frame(view);
      frame(view);
      if (!view.workload_tooltip_shown().empty()) return ImVec2(x, 14);
    }
    return std::nullopt;
  }

  testing::HeadlessShell shell;
  std::shared_ptr<WorkerChannel> channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  // Built from channel, so it must stay declared after it: members initialise in declaration
  // order.
  SharedSearchSvc svc =
      std::make_shared<RwLock<SearchSvc>>(channel, std::vector<std::shared_ptr<Search>>{});
};

TEST_F(WorkloadToggle, OnByDefaultNamesWhatIsFollowedAndAClickTurnsItOff) {
  auto follow = std::make_shared<WorkloadFollow>(/*available=*/true);
  std::atomic<int> changes{0};
  follow->on_change([&] { ++changes; });
  follow->set_summary("Following deployment/web, statefulset/db: 5 pods", 5);
  auto view = view_with(follow);
  frame(*view);
  const auto at = find_toggle(*view);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(view->workload_tooltip_shown(), "Following deployment/web, statefulset/db: 5 pods");
  // The same window as in frame(), but without opening a frame, because click takes the body to
  // draw.
  auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view->show(ctx());
    ImGui::End();
  };
  shell.ui().click(*at, body);
  EXPECT_FALSE(follow->following());
  EXPECT_EQ(changes, 1);
  frame(*view);
  EXPECT_TRUE(view->workload_tooltip_shown().starts_with("Follow the workload: off"))
      << view->workload_tooltip_shown();
  shell.ui().click(*at, body);
  EXPECT_TRUE(follow->following());
  EXPECT_EQ(changes, 2);
}

TEST_F(WorkloadToggle, NoToggleForPreviousInstances) {
  auto view = view_with(std::make_shared<WorkloadFollow>(/*available=*/false));
  frame(*view);
  // The toggle is found only by its tooltip, so a sweep that meets no tooltip stands for no
  // toggle.
  EXPECT_FALSE(find_toggle(*view).has_value());
}

TEST(LifecycleRowsAreNotSaved, TheFileHoldsOnlyLogLines) {
  auto store = testing::make_store(3);
  LogData::Fields fields;
  fields.time_nanos = 1'700'000'000'000'500'000;
  fields.has_timestamp = true;
  fields.event = true;
  fields.source = testing::test_source();
  fields.content = "web-1 deleted";
  {
    // The inner scope ends this write handle before the store is opened for reading below.
    auto lines = store->write();
    const LineRef event = lines->arena()->add(fields);
    // Index 1 puts the event between the first and second log lines, so four rows go in and three
    // must come out.
    lines->mutable_refs().insert(lines->mutable_refs().begin() + 1, event);
  }
  const auto snapshot = snapshot_lines(store, *store->read());
  const std::filesystem::path dir = ::testing::TempDir() + "/lifecycle_rows_not_saved";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(
      write_log_file(dir / "saved.log", snapshot.lines, {true, true, true}, SaveFileOptions{}));
  std::ifstream in(dir / "saved.log");
  std::vector<std::string> saved;
  for (std::string line; std::getline(in, line);) saved.push_back(line);
  // The directory goes before the checks, so a failed count does not leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(saved.size(), 3u);
  for (const std::string& line : saved) EXPECT_EQ(line.find("deleted"), std::string::npos) << line;
}

}  // namespace
}  // namespace tarnwick
