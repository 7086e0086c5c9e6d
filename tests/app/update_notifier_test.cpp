/*
 * Exercises the update check at three levels: the pure functions that decode the version file,
 * choose the site and build the notice lines; an UpdateNotifier asking a local test server; and
 * the whole application run frame by frame without a display. A check is started, polled until it
 * has an answer, and only then asked for its notice, because a failed check also counts as
 * answered and simply yields none. The config carries skipped versions from one notifier or
 * application run to the next. The application tests set the site's address in the environment
 * before they build the shell, and find the notice by its window title.
 */
#include "app/update_notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/config.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/diagnostic_log.h"
#include "platform/storage.h"
#include "support/eventually.h"
#include "support/headless_shell.h"
#include "support/test_site_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// The path the check requests. Tests serve their answers under it and count requests by it.
constexpr const char* kVersionFile = "/static/version.toml";
// Must equal the title the notifier draws, since ImGui looks windows up by name. With another
// title, each test that expects no window would pass without proving anything.
constexpr const char* kWindow = "New version available";

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Copies the old value before changing the variable, as setenv may invalidate the pointer getenv
  // returned. A null value removes the variable, which differs from setting it to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Unsets the variable if it was not set before. Leaving an empty value instead would count as an
  // override for update_site.
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, not copied, so the name must outlive this object.
  const char* name_;
  std::optional<std::string> saved_;
};

// ---- Decoding and settings ----

TEST(VersionFile, CurrentRequiredMessageOptionalOtherKeysIgnored) {
  auto full = parse_version_file("current = \"0.5.0\"\nmsg = \"Faster search.\"\nextra = 1\n");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(*full, (VersionInfo{"0.5.0", "Faster search."}));
  auto bare = parse_version_file("current = \"0.4.2\"");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, (VersionInfo{"0.4.2", std::nullopt}));

  // In turn: the required key missing, a number where a string is needed, a string without its
  // closing quote, and text that is no TOML at all.
  for (const char* bad : {"msg = \"no version\"", "current = 5", "current = \"0.5.0", "<html>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_version_file(bad).has_value());
  }
}

TEST(UpdateSite, EnvironmentOverridesTheBuildEvenWhenEmpty) {
  // A null first argument stands for an unset variable, so the build's address is used.
  EXPECT_EQ(update_site(nullptr, "https://build.example"), "https://build.example");
  // The trailing slash is dropped from the result.
  EXPECT_EQ(update_site("https://env.example/", "https://build.example"), "https://env.example");
  EXPECT_EQ(update_site("", "https://build.example"), "");
  EXPECT_EQ(update_site(nullptr, ""), "");
}

TEST(NoticeTexts, MessageLinkAndRunningVersion) {
  EXPECT_EQ(notice_texts({"0.5.0", "Faster search."}),
            (std::vector<std::string>{"Faster search.", "Download version: 0.5.0",
                                      "(Your current version is: " TW_VERSION ")"}));
  // Without a message its line is left out altogether, leaving the download line and the running
  // version.
  EXPECT_EQ(notice_texts({"0.4.2", std::nullopt}).size(), 2u);
  EXPECT_EQ(kRunningVersion, TW_VERSION);
}

// ---- Against a site ----

class UpdateCheck : public ::testing::Test {
 protected:
  // Runs the check against the site and waits for its answer.
  void check(UpdateNotifier& notifier) {
    // The certificate authority of the test site is passed in explicitly; with the default
    // settings the check fails, as UntrustedCertificateIsAFailedCheck shows.
    TlsSettings tls;
    tls.ca_pem = site.ca_pem();
    notifier.start(http, site.url(), {}, tls);
    // A failed ASSERT here leaves only check(), not the test that called it, so the caller goes on
    // with an unanswered notifier.
    ASSERT_TRUE(eventually([&] { return notifier.answered(); }));
  }

  testing::TestSiteServer site;
  HttpEngine http;
  // Shared by all notifiers of one test, as a stored config is by successive runs. GoogleTest
  // builds a new fixture for each test, so a skipped version does not reach the next one.
  AppConfig config = default_config();
};

// One answer of the site and the notice it should lead to; an empty shown means no notice. The
// name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct NoticeCase {
  const char* name;
  int status;
  const char* body;
  std::optional<VersionInfo> shown;
};

class UpdateNotice : public UpdateCheck, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(UpdateNotice, ShownOnlyForAnotherPublishedVersion) {
  const NoticeCase& c = GetParam();
  site.serve(kVersionFile, c.status, c.body);
  UpdateNotifier notifier;
  check(notifier);
  // One request even for the 500 and 404 answers: by the time the check is answered, it has not
  // been repeated.
  EXPECT_EQ(site.requests(kVersionFile), 1);
  EXPECT_EQ(notifier.notice(config), c.shown);

  testing::HeadlessUi ui;
  ui.frame([&] { notifier.show(config); });
  ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
  // ImGui keeps a window's record after it stops being drawn, so finding it is not enough: Active
  // tells whether this frame drew it.
  EXPECT_EQ(window != nullptr && window->Active, c.shown.has_value());
  // The flag stays true even when nothing is shown. It turns false when the user closes the
  // notice, so it does not tell whether there is one.
  EXPECT_EQ(notifier.show_update_window, true);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateNotice,
    ::testing::Values(
        NoticeCase{"SameVersion", 200, "current = \"" TW_VERSION "\"\n", std::nullopt},
        NoticeCase{"NewerWithMessage", 200, "current = \"0.5.0\"\nmsg = \"Faster search.\"\n",
                   VersionInfo{"0.5.0", "Faster search."}},
        NoticeCase{"OlderIsNewsToo", 200, "current = \"0.4.2\"\n", VersionInfo{"0.4.2", {}}},
        NoticeCase{"NoCurrent", 200, "msg = \"hello\"\n", std::nullopt},
        // An error page that happens to decode is still a failed check.
        NoticeCase{"ServerError", 500, "current = \"0.5.0\"\n", std::nullopt},
        NoticeCase{"Missing", 404, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, SkippedVersionStaysSilentUntilANewerOneAppears) {
  site.serve(kVersionFile, 200, "current = \"0.5.0\"\n");
  UpdateNotifier first;
  check(first);
  // Shows that the notice was there before the skip, so the silence afterwards comes from the
  // skip.
  ASSERT_TRUE(first.notice(config).has_value());
  first.skip_version(config, "0.5.0");
  EXPECT_EQ(config.suppress_version_check, (std::set<std::string>{"0.5.0"}));
  EXPECT_FALSE(first.notice(config).has_value());

  // A new notifier with the same config plays the next start of the program: 0.5.0 is in the
  // skipped set and stays silent, while 0.5.1 below is not in it and is announced.
  UpdateNotifier next_run;
  check(next_run);
  EXPECT_FALSE(next_run.notice(config).has_value());

  site.serve(kVersionFile, 200, "current = \"0.5.1\"\n");
  UpdateNotifier later_run;
  check(later_run);
  EXPECT_EQ(later_run.notice(config), (VersionInfo{"0.5.1", std::nullopt}));
}

TEST_F(UpdateCheck, RemindMeLaterClosesForThisRunOnly) {
  site.serve(kVersionFile, 200, "current = \"0.5.0\"\n");
  UpdateNotifier notifier;
  check(notifier);
  notifier.remind_later();
  EXPECT_FALSE(notifier.notice(config).has_value());
  // Nothing is written to the config, so another run would announce 0.5.0 again.
  EXPECT_FALSE(config.suppress_version_check.has_value());
}

TEST_F(UpdateCheck, UntrustedCertificateIsAFailedCheck) {
  site.serve(kVersionFile, 200, "current = \"0.5.0\"\n");
  UpdateNotifier notifier;
  // The body served is a valid announcement, so only the refused connection can explain the
  // missing notice.
  notifier.start(http, site.url());  // system roots only
  ASSERT_TRUE(eventually([&] { return notifier.answered(); }));
  EXPECT_FALSE(notifier.notice(config).has_value());
}

// A hostile or broken site costs at most the bounds: the transfer stops at
// the size bound instead of reading on, and a site that trickles or never
// sends its body is given up on.
TEST_F(UpdateCheck, EndlessTricklingAndSlowSitesAreGivenUpWithinTheBounds) {
  struct Case {
    const char* name;
    std::string chunk;
    std::chrono::milliseconds interval;
    const char* error;
    UpdateCheckTimeouts timeouts;
    std::chrono::milliseconds within;
  };
  // Each row lets a different bound strike first. Endless has to finish in under 5000 ms while its
  // shortest timeout is 5000 ms, so no timeout can have ended it. SteadyTrickle sends about ten
  // bytes a second, above the idle bound, and is cut off by its last timeout, 2500 ms.
  const Case cases[] = {
      // Timeouts far off: the size bound alone ends it.
      {"Endless", std::string(64 * 1024, 'x'), 0ms, "larger than 65536 bytes",
       UpdateCheckTimeouts{5000ms, 5000ms, 8000ms}, 5000ms},
      // One byte every 1.5 s stays under the idle bound of 1 byte a second.
      {"ByteEveryOneAndAHalfSeconds", "x", 1500ms, "Operation too slow",
       UpdateCheckTimeouts{2000ms, 1000ms, 6000ms}, 5000ms},
      // Fast enough for the idle bound, stopped by the total one.
      {"SteadyTrickle", "x", 100ms, "Operation timed out",
       UpdateCheckTimeouts{2000ms, 3000ms, 2500ms}, 5000ms},
  };
  TlsSettings tls;
  tls.ca_pem = site.ca_pem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.serve_endless(kVersionFile, c.chunk, c.interval);
    // Taken anew for each case, so that bytes sent in earlier cases are not counted.
    const std::uint64_t sent_before = site.endless_bytes_sent();
    const auto started = std::chrono::steady_clock::now();
    auto promise = get_version(http, site.url(), tls, {}, c.timeouts);
    // Longer than the largest timeout in the table, 8 s; a null result therefore means the check
    // did not give up by itself.
    Result<VersionInfo>* result = promise.wait_for(10s);
    ASSERT_NE(result, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within);
    ASSERT_FALSE(result->has_value());
    // The text tells which bound ended the transfer, so stopping for another reason fails the
    // case.
    EXPECT_NE(result->error().message.find(c.error), std::string::npos) << result->error().message;
    // Socket buffers hold a few megabytes at most; reading on would be gigabytes.
    std::this_thread::sleep_for(200ms);
    // 32 MiB, or 512 of the 64 KiB chunks. The pause before it gives a transfer that is still
    // running time to exceed this.
    EXPECT_LT(site.endless_bytes_sent() - sent_before, std::uint64_t{32} << 20);
  }
}

// ---- In the application ----

// Frames until the notice window is up and has its size; null when the check
// was answered and a few frames after it showed none.
ImGuiWindow* wait_for_notice(testing::HeadlessShell& shell) {
  ImGuiWindow* shown = nullptr;
  // Frames drawn since the check was answered: a notice shows within a few.
  int answered_frames = 0;
  eventually([&] {
    shell.frame();
    ImGuiWindow* w = ImGui::FindWindowByName(kWindow);
    if (w && w->Active) {
      // ImGui fits a window to its contents over the first frames. Callers compute button
      // positions from Pos and Size, which have to be settled by then.
      shell.frame();
      shell.frame();
      shown = w;
      return true;
    }
    // Stops at the seventh such frame without a notice. Running out of time also returns null, so
    // a test that expects no notice must check answered() as well.
    if (shell.app().update_notifier().answered()) ++answered_frames;
    return answered_frames > 6;
  });
  return shown;
}

TEST(UpdateNotifierInApp, NoSiteConfiguredSendsNothing) {
  ScopedEnv env(kUpdateUrlEnvVar, "");
  // Created before the shell, because the line is logged while the shell is being constructed.
  ScopedLogCapture capture;
  testing::HeadlessShell shell;
  EXPECT_FALSE(shell.app().update_notifier().started());
  EXPECT_EQ(capture.count(LogLevel::Debug, "tarnwick::update_notifier",
                          "Update check skipped: no update site configured"),
            1u);
}

TEST(UpdateNotifierInApp, SkipThisVersionIsStoredAndHoldsAcrossRestarts) {
  testing::TestSiteServer site(false);
  site.serve(kVersionFile, 200, "current = \"0.5.0\"\nmsg = \"Faster search.\"\n");
  // The temporary string may go away after this statement, as setenv copies the value. The
  // variable has to be set before the shell starts its check.
  ScopedEnv env(kUpdateUrlEnvVar, site.url().c_str());
  std::string stored;
  {
    auto storage = std::make_unique<MemoryStorage>();
    // The shell takes ownership of the storage, so this pointer is valid only while the shell
    // lives; the config is read through it before the block ends.
    MemoryStorage* raw = storage.get();
    testing::HeadlessShell shell(std::move(storage));
    ImGuiWindow* window = wait_for_notice(shell);
    ASSERT_NE(window, nullptr);
    // "Skip this version" is the bottom-right button.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcTextSize("Skip this version").x + style.FramePadding.x * 2;
    // The button's centre, measured from the window's bottom-right corner. For a window at x 100
    // that is 400 wide, with padding 8 and a button 120 wide, x is 100 + 400 - 8 - 60 = 432.
    const ImVec2 button(
        window->Pos.x + window->Size.x - style.WindowPadding.x - width * 0.5f,
        window->Pos.y + window->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
    // An ImGui button takes the press while hovered and fires on release, so move, press and
    // release each get a frame of their own.
    shell.ui().move_mouse(button);
    shell.frame();
    shell.ui().mouse_button(0, true);
    shell.frame();
    shell.ui().mouse_button(0, false);
    shell.frame();
    // The frame that handles the click has already drawn the window; it takes one more for the
    // window to become inactive.
    shell.frame();
    EXPECT_FALSE(shell.app().update_notifier().show_update_window);
    EXPECT_EQ(shell.app().config().suppress_version_check, (std::set<std::string>{"0.5.0"}));
    ImGuiWindow* after = ImGui::FindWindowByName(kWindow);
    EXPECT_TRUE(after == nullptr || !after->Active);
    shell.close();
    stored = raw->get_string("config").value_or("");
  }
  // Many frames were drawn, yet the run asked the site once.
  EXPECT_EQ(site.requests(kVersionFile), 1);

  // Each restart begins with the config the first run stored, in a storage of its own, so
  // restarted runs do not affect one another.
  auto restart = [&] {
    auto storage = std::make_unique<MemoryStorage>();
    storage->set_string("config", stored);
    return std::make_unique<testing::HeadlessShell>(std::move(storage));
  };
  {
    auto shell = restart();
    EXPECT_EQ(wait_for_notice(*shell), nullptr);
    EXPECT_TRUE(shell->app().update_notifier().answered());
  }
  // Skipping a version hides its notice but does not stop the request.
  EXPECT_EQ(site.requests(kVersionFile), 2);
  site.serve(kVersionFile, 200, "current = \"0.5.1\"\n");
  {
    auto shell = restart();
    EXPECT_NE(wait_for_notice(*shell), nullptr);
  }
}

// A site's message of any shape leaves the title and both buttons in view,
// and "Remind me later" closes the notice.
class LongMessage : public ::testing::TestWithParam<std::string> {};
TEST_P(LongMessage, TitleAndButtonsStayInView) {
  testing::TestSiteServer site(false);
  // A TOML literal string takes the message as it is, without escapes, so no shape may contain
  // three single quotes. The whole body must also stay within 65536 bytes, or the check fails and
  // there is no notice; the 3000 lines come to 28,890 bytes.
  site.serve(kVersionFile, 200, "current = \"0.5.0\"\nmsg = '''\n" + GetParam() + "'''\n");
  ScopedEnv env(kUpdateUrlEnvVar, site.url().c_str());
  testing::HeadlessShell shell;
  ImGuiWindow* window = wait_for_notice(shell);
  ASSERT_NE(window, nullptr);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  EXPECT_GT(window->Pos.y, ImGui::GetFrameHeight()) << "the title bar is under the menu bar";
  EXPECT_LT(window->Size.y, display.y / 2);
  EXPECT_LT(window->Size.x, display.x / 2);
  // "Remind me later" is left of "Skip this version" in the bottom-right row.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float skip = ImGui::CalcTextSize("Skip this version").x + style.FramePadding.x * 2;
  const float later = ImGui::CalcTextSize("Remind me later").x + style.FramePadding.x * 2;
  // Steps left over the skip button and the spacing between the two, then half of this button's
  // own width.
  const ImVec2 button(
      window->Pos.x + window->Size.x - style.WindowPadding.x - skip - style.ItemSpacing.x -
          later * 0.5f,
      window->Pos.y + window->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
  shell.ui().move_mouse(button);
  shell.frame();
  shell.ui().mouse_button(0, true);
  shell.frame();
  shell.ui().mouse_button(0, false);
  shell.frame();
  EXPECT_FALSE(shell.app().update_notifier().show_update_window);
  EXPECT_FALSE(shell.app().config().suppress_version_check.has_value());
}
std::string numbered_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "Line " + std::to_string(i) + "\n";
  return text;
}
// Many short lines, one huge word with no place to break, and ordinary words followed by a long
// one. Tests are named by index, since the messages themselves would not be valid test names.
INSTANTIATE_TEST_SUITE_P(Shapes, LongMessage,
                         ::testing::Values(numbered_lines(3000), std::string(60'000, 'w'),
                                           "short words " + std::string(2000, 'x')),
                         [](const auto& info) { return "Shape" + std::to_string(info.index); });

}  // namespace
}  // namespace tarnwick
