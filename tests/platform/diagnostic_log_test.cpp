/*
 * Checks a diagnostic logger from the bytes of one line, through filtering and daily files, to
 * process start and shutdown. Lines written through a guard are queued and reach the sink on a
 * separate writer thread, so output is read only after flush() has returned or the guard has been
 * destroyed. Time comes from a clock the test sets, and a gated sink can hold or fail the writer
 * thread, so that queue and shutdown cases don't depend on luck. Shutdown runs in the guard's
 * destructor, which is why those tests put the guard in an inner scope. Tests that pass install =
 * false leave the single process-wide log slot alone.
 */
#include "platform/diagnostic_log.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "platform/log_file_sink.h"
#include "platform/log_filter.h"
#include "platform/paths.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a UTC time: sys_days is midnight of the date and the other parts are added as durations.
// For example, at(2024, 1, 31, 9, 15, 2, 5us) is 2024-01-31T09:15:02.000005Z.
system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s,
                            microseconds us = {}) {
  return sys_days(year{y} / mo / d) + hours(h) + minutes(mi) + seconds(s) + us;
}

// Owns a newly made directory for one test and deletes it with all its contents when the test's
// scope ends, also when an ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs this
    // writable string rather than a literal.
    std::string tmpl = (fs::temp_directory_path() / "tw_diaglog_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Opens in binary mode so that comparisons see the exact bytes. A file that can't be opened gives
// an empty string, so the caller's check on the contents fails, not the read.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A clock the test moves by hand.
struct ManualClock {
  // Shared with the closures from fn(), so a log can go on reading the time even after this struct
  // is gone. Being atomic, it can be set while another thread loads it.
  std::shared_ptr<std::atomic<system_clock::time_point>> now =
      std::make_shared<std::atomic<system_clock::time_point>>();
  LogClock fn() const {
    // Copies the shared pointer into the closure. Capturing this instead would tie the closure to
    // the struct's lifetime.
    return [now = now] { return now->load(); };
  }
  void set(system_clock::time_point t) { now->store(t); }
};

// Blocks the writer thread inside write() until opened; records what reached it.
struct Gate {
  // Guards open, entered and bytes, which the test and the writer thread both touch.
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  // Never reset, so it tells that a first write has begun and says nothing about later ones.
  bool entered = false;
  // Has to be set before the writer starts, since the test changes it without taking mu.
  bool throw_on_write = false;
  std::string bytes;

  void close() {
    std::lock_guard lock(mu);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    // Notifies after the lock scope has closed, so a woken writer can take mu at once.
    cv.notify_all();
  }
  bool wait_entered() {
    std::unique_lock lock(mu);
    // The predicate also covers a write that began before this call. If none begins within 10
    // seconds the result is false, so the test fails instead of hanging.
    return cv.wait_for(lock, 10s, [&] { return entered; });
  }
  std::string contents() {
    std::lock_guard lock(mu);
    return bytes;
  }
};

// Shares the gate with the test, so the gate lives until both are done with it. That matters when
// a guard gives up on a blocked writer and the writer outlives it.
class GateSink : public LogSink {
 public:
  explicit GateSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  void write(std::string_view bytes, system_clock::time_point) override {
    std::unique_lock lock(gate_->mu);
    // Set before the throw and before the wait, so wait_entered() returns while the writer is
    // still held inside this call.
    gate_->entered = true;
    gate_->cv.notify_all();
    // Comes before the wait, so a failing sink throws even when the gate is closed. Unwinding
    // releases the lock.
    if (gate_->throw_on_write) throw std::runtime_error("disk gone");
    // Waiting gives up mu, which lets the test call release() or contents() while the writer is
    // held here.
    gate_->cv.wait(lock, [&] { return gate_->open; });
    // Reached only once the gate is open, so contents() shows nothing of a write that is still
    // held.
    gate_->bytes.append(bytes);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// Newlines inside messages are escaped by the formatter, so each '\n' here ends one log line.
std::size_t count_lines(const std::string& s) {
  return std::count(s.begin(), s.end(), '\n');
}

// ---- Line format ----

TEST(DiagnosticLogFormat, ExactBytesPerLevel) {
  struct Case {
    LogLevel level;
    std::string_view coloured;
  };
  // Level names are padded on the left to five characters, and the padding space sits inside the
  // colour codes, as in " WARN" and " INFO".
  const Case cases[] = {
      {LogLevel::Error, "\x1b[31mERROR\x1b[0m"}, {LogLevel::Warn, "\x1b[33m WARN\x1b[0m"},
      {LogLevel::Info, "\x1b[32m INFO\x1b[0m"},  {LogLevel::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {LogLevel::Trace, "\x1b[35mTRACE\x1b[0m"},
  };
  // Nanoseconds are cut, not rounded, to six digits.
  auto t = at(2024, 1, 31, 9, 15, 2, 123456us) + 789ns;
  for (const Case& c : cases) {
    std::string line;
    format_log_line(line, t, c.level, 1, "tarnwick::kube_svc", "Started log stream");
    EXPECT_EQ(line, "\x1b[2m2024-01-31T09:15:02.123456Z\x1b[0m " + std::string(c.coloured) +
                        " ThreadId(01) \x1b[2mtarnwick::kube_svc\x1b[0m\x1b[2m:\x1b[0m "
                        "Started log stream\n");
  }
}

TEST(DiagnosticLogFormat, ControlCharactersInTheMessageAreEscaped) {
  // The embedded NUL needs an explicit length of 8, or the view would stop after "nul". The CSI
  // literal is split because a hex escape takes in all hex digits that follow, so "\x9b2" would be
  // read as one escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {"tab\tbell\aesc\x1b[31mred", "tab\\tbell\\x07esc\\x1b[31mred"},
      {std::string_view("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      // C1 controls as UTF-8 (CSI U+009B, NEL U+0085) and as lone bytes.
      {"csi\xc2\x9b"
       "2J nel\xc2\x85",
       "csi\\u{9b}2J nel\\u{85}"},
      {"lone\x9b", "lone\\x9b"},
      // Printable text outside ASCII stays as it is, invalid bytes above C1 too.
      {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80 \xc2\xa0 \xa0",
       "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80 \xc2\xa0 \xa0"},
      // A continuation byte in 0x80..0x9f inside a valid sequence is no control.
      {"\xe2\x80\x9c quoted \xe2\x80\x9d", "\xe2\x80\x9c quoted \xe2\x80\x9d"},
  };
  for (const auto& [message, escaped] : cases) {
    std::string line;
    format_log_line(line, at(2024, 1, 1, 0, 0, 0), LogLevel::Error, 1, "t", message);
    const std::string_view prefix =
        "\x1b[2m2024-01-01T00:00:00.000000Z\x1b[0m \x1b[31mERROR\x1b[0m ThreadId(01) "
        "\x1b[2mt\x1b[0m\x1b[2m:\x1b[0m ";
    EXPECT_EQ(line, std::string(prefix) + std::string(escaped) + "\n") << message;
  }
}

TEST(DiagnosticLogFormat, ThreadNumberPaddingAndTimesBeforeEpoch) {
  std::string line;
  // This time lies 0.999999 seconds before the epoch, so its count is negative. Splitting off the
  // seconds must round down; rounding toward zero would give 1970 and a negative fraction.
  format_log_line(line, at(1969, 12, 31, 23, 59, 59, 1us), LogLevel::Error, 7, "t", "m");
  EXPECT_TRUE(line.starts_with("\x1b[2m1969-12-31T23:59:59.000001Z\x1b[0m ")) << line;
  // Two digits are a minimum width: 7 becomes 07, while 123 below is neither padded nor cut.
  EXPECT_NE(line.find(" ThreadId(07) "), std::string::npos);
  line.clear();
  format_log_line(line, at(2024, 1, 1, 0, 0, 0), LogLevel::Error, 123, "t", "m");
  EXPECT_NE(line.find(" ThreadId(123) "), std::string::npos);
}

TEST(DiagnosticLogFormat, ThreadsAreNumberedInOrderOfFirstUse) {
  // Asks for this thread's number first, so the threads started below must get higher ones. The
  // checks use greater-than rather than plus one, so numbers taken by other threads in between do
  // no harm.
  unsigned mine = current_thread_number();
  EXPECT_EQ(current_thread_number(), mine);
  unsigned other = 0;
  // join() makes the write to other visible here before it is compared.
  std::thread([&] { other = current_thread_number(); }).join();
  EXPECT_GT(other, mine);

  // Naming numbers the thread too; the OS keeps 15 bytes of the name.
  unsigned named = 0;
  char os_name[32] = {};
  std::thread([&] {
    // The name has 22 characters. The system limit of 16 bytes includes the closing NUL, which
    // leaves "tarnwick-writer".
    name_current_thread("tarnwick-writer-thread");
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    named = current_thread_number();
  }).join();
  EXPECT_GT(named, other);
  EXPECT_STREQ(os_name, "tarnwick-writer");
}

// ---- Filter ----

TEST(DiagnosticLogFilter, DirectivesTable) {
  struct Case {
    const char* directives;
    LogLevel level;
    const char* target;
    bool enabled;
  };
  // The rows on bad input are chosen so that accepting a broken directive changes the result.
  // Reading "=info" as a bare level, or "tarnwick[span]=debug" as "tarnwick=debug", would let WARN
  // through. In the same way, rejecting " tarnwick::kube_svc = error " for its spaces would leave
  // tarnwick=trace in charge and WARN enabled.
  const Case cases[] = {
      // Unset or nothing usable: ERROR only.
      {"", LogLevel::Error, "tarnwick", true},
      {"", LogLevel::Warn, "tarnwick", false},
      {"verbose,tarnwick=loud,=info,tarnwick[span]=debug,a b=info", LogLevel::Warn, "tarnwick",
       false},
      {"verbose,tarnwick=loud", LogLevel::Error, "tarnwick", true},
      // Bare levels, any case, last one counts.
      {"INFO", LogLevel::Info, "tarnwick::log_view", true},
      {"Info", LogLevel::Debug, "tarnwick::log_view", false},
      {"trace,warn", LogLevel::Info, "x", false},
      {"off", LogLevel::Error, "tarnwick", false},
      // A target covers itself and the targets below it, nothing else.
      {"tarnwick=info", LogLevel::Info, "tarnwick", true},
      {"tarnwick=info", LogLevel::Info, "tarnwick::kube_svc", true},
      {"tarnwick=info", LogLevel::Info, "tarnwickx", false},
      {"tarnwick=info", LogLevel::Info, "tarnwickx::kube_svc", false},
      {"tarnwick::kube=info", LogLevel::Info, "tarnwick::kube_svc", false},
      // Targets no directive names keep the default (a bare level, else ERROR).
      {"tarnwick=info", LogLevel::Error, "hyper", true},
      {"tarnwick=info", LogLevel::Warn, "hyper", false},
      {"debug,tarnwick=warn", LogLevel::Debug, "hyper", true},
      // The most specific directive wins, whatever the order.
      {"debug,tarnwick=warn", LogLevel::Info, "tarnwick::log_view", false},
      {"tarnwick::components=trace,tarnwick=warn", LogLevel::Trace,
       "tarnwick::components::log_data_table", true},
      {"tarnwick=warn,tarnwick::components=trace", LogLevel::Info, "tarnwick::kube_svc", false},
      {"tarnwick=trace,tarnwick::kube_svc=off", LogLevel::Error, "tarnwick::kube_svc", false},
      {"tarnwick=trace, garbage ,tarnwick::kube_svc = error ", LogLevel::Warn, "tarnwick::kube_svc",
       false},
      {"tarnwick=info,tarnwick=trace", LogLevel::Trace, "tarnwick", true},
  };
  for (const Case& c : cases) {
    LogFilter filter = parse_log_filter(c.directives);
    // For "debug,tarnwick=warn", tarnwick::log_view falls under the tarnwick directive, so INFO is
    // off there, while hyper matches no target and gets the bare debug level.
    EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled)
        << "'" << c.directives << "' level " << int(c.level) << " target " << c.target;
  }
}

TEST(DiagnosticLogFilter, MaxVerbosityCoversEveryDirective) {
  EXPECT_EQ(parse_log_filter("").max_verbosity(), uint8_t(LogLevel::Error));
  // The result is trace although the bare level is warn. A caller that used this value to skip
  // lines early would lose those of tarnwick::x if only the bare level counted.
  EXPECT_EQ(parse_log_filter("warn,tarnwick::x=trace").max_verbosity(), uint8_t(LogLevel::Trace));
  EXPECT_EQ(parse_log_filter("off").max_verbosity(), 0);
  // Lets a caller tell input with nothing usable in it from a filter that really sets a level,
  // although both can enable ERROR.
  EXPECT_FALSE(parse_log_filter("nonsense").has_directives());
}

// ---- Files ----

TEST(DiagnosticLogFile, WritesFormattedLinesToTodaysFileAndAppends) {
  TempDir tmp;
  fs::path logs = tmp.path() / "data" / "tarnwick" / "logs";  // missing: created
  ManualClock clock;
  clock.set(at(2024, 1, 31, 9, 15, 2, 5us));
  fs::path file = logs / "tarnwick.log.2024-01-31";
  EXPECT_EQ(log_file_name(at(2024, 1, 31, 23, 59, 59)), "tarnwick.log.2024-01-31");

  // The guard dies at the end of each pass, so the second pass opens a file that already has a
  // line in it. Truncating on open would leave one line instead of two.
  for (int run = 0; run < 2; ++run) {
    auto guard =
        init_diagnostic_log(logs, {.filter = "info", .clock = clock.fn(), .install = false});
    ASSERT_TRUE(guard.has_value()) << guard.error().message;
    guard->write(LogLevel::Info, "tarnwick::kube_svc", "Started log stream");
    // Under the info filter this must leave no trace, or the exact comparison below fails.
    guard->write(LogLevel::Debug, "tarnwick::kube_svc", "filtered out");
    ASSERT_TRUE(guard->flush());
  }
  // The thread number is that of the thread calling write(), not of the writer thread. It depends
  // on which threads were numbered earlier, so it is asked for rather than fixed.
  std::string line = fmt::format(
      "\x1b[2m2024-01-31T09:15:02.000005Z\x1b[0m \x1b[32m INFO\x1b[0m ThreadId({:02}) "
      "\x1b[2mtarnwick::kube_svc\x1b[0m\x1b[2m:\x1b[0m Started log stream\n",
      current_thread_number());
  EXPECT_EQ(read_file(file), line + line);
}

TEST(DiagnosticLogFile, RotatesAtUtcMidnightAndKeepsThePreviousFile) {
  TempDir tmp;
  ManualClock clock;
  // The last microsecond of the day; the next line is stamped only two microseconds later, on the
  // other side of midnight.
  clock.set(at(2024, 1, 31, 23, 59, 59, 999999us));
  auto guard =
      init_diagnostic_log(tmp.path(), {.filter = "info", .clock = clock.fn(), .install = false});
  ASSERT_TRUE(guard.has_value()) << guard.error().message;
  guard->write(LogLevel::Error, "tarnwick", "before midnight");
  // Gets the first line written under the old date before the directory is deleted and the clock
  // moves.
  ASSERT_TRUE(guard->flush());

  // The logs directory vanishes during the run as well: the new day's file recreates it.
  fs::remove_all(tmp.path());
  clock.set(at(2024, 2, 1, 0, 0, 0, 1us));
  guard->write(LogLevel::Error, "tarnwick", "after midnight");
  ASSERT_TRUE(guard->flush());
  clock.set(at(2024, 2, 1, 0, 0, 1));
  guard->write(LogLevel::Error, "tarnwick", "same day");
  ASSERT_TRUE(guard->flush());

  std::string today = read_file(tmp.path() / "tarnwick.log.2024-02-01");
  // Two lines mean that the third write found the new day's file already open and added to it, and
  // that the line from before midnight did not land there.
  EXPECT_EQ(count_lines(today), 2u);
  EXPECT_NE(today.find("2024-02-01T00:00:00.000001Z"), std::string::npos);
  EXPECT_NE(today.find("same day"), std::string::npos);
}

TEST(DiagnosticLogFile, PreviousDayFileStaysWhenTheDirectoryRemains) {
  TempDir tmp;
  ManualClock clock;
  clock.set(at(2024, 1, 31, 23, 59, 59));
  auto guard = init_diagnostic_log(tmp.path(), {.clock = clock.fn(), .install = false});
  ASSERT_TRUE(guard.has_value());
  guard->write(LogLevel::Error, "tarnwick", "before midnight");
  ASSERT_TRUE(guard->flush());
  // Exactly 00:00:00 already belongs to the new day.
  clock.set(at(2024, 2, 1, 0, 0, 0));
  guard->write(LogLevel::Error, "tarnwick", "after midnight");
  ASSERT_TRUE(guard->flush());

  std::string before = read_file(tmp.path() / "tarnwick.log.2024-01-31");
  std::string after = read_file(tmp.path() / "tarnwick.log.2024-02-01");
  EXPECT_EQ(count_lines(before), 1u);
  EXPECT_NE(before.find("before midnight"), std::string::npos);
  EXPECT_EQ(count_lines(after), 1u);
  EXPECT_NE(after.find("after midnight"), std::string::npos);
}

TEST(DiagnosticLogFile, UnusableDirectoryIsAnErrorWithTheReason) {
  TempDir tmp;
  fs::path blocker = tmp.path() / "data";
  // The temporary stream closes at the end of this statement, so a regular file is in place before
  // the log starts. Using a file as a parent directory fails whatever the user's rights are, which
  // a permission-based setup would not when run as root.
  std::ofstream(blocker) << "a file where the data directory should be";
  auto guard = init_diagnostic_log(blocker / "logs", {.install = false});
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().message,
            "Failed to create log directory " + (blocker / "logs").string() + ": Not a directory");
}

// ---- Data directory and the process-wide log ----

class EnvVar {
 public:
  // Copies the old value, since the pointer from getenv may not survive a later setenv. The name
  // itself is not copied and must outlive this object.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvVar() {
    // An empty saved_ means the variable was unset, which is restored as unset rather than as an
    // empty string.
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Null removes the variable while "" sets it to an empty value, so that tests can cover both
  // cases.
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DiagnosticLogPaths, DataDirFromXdgThenHome) {
  EnvVar xdg("XDG_DATA_HOME"), home("HOME");
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> dir;
  };
  // XDG_DATA_HOME counts only as an absolute path; unset, empty and relative values fall back to
  // HOME. An empty HOME is treated like a missing one, so the last row has no directory at all.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/tarnwick"},
      {nullptr, "/home/u", "/home/u/.local/share/tarnwick"},
      {"", "/home/u", "/home/u/.local/share/tarnwick"},
      {"relative", "/home/u", "/home/u/.local/share/tarnwick"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    xdg.set(c.xdg);
    home.set(c.home);
    auto dir = project_data_dir();
    if (c.dir) {
      ASSERT_TRUE(dir.has_value());
      EXPECT_EQ(dir->string(), *c.dir);
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error().message, "Failed to get project dirs");
    }
  }
}

TEST(DiagnosticLogProcess, StartFailsOnStderrWithoutDataDir) {
  EnvVar xdg("XDG_DATA_HOME"), home("HOME");
  xdg.set(nullptr);
  home.set(nullptr);
  ::testing::internal::CaptureStderr();
  auto guard = start_diagnostic_log();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(guard.has_value());
  EXPECT_EQ(err, "Failed to init logger: Failed to get project dirs\n");
}

TEST(DiagnosticLogProcess, SymbolicLinkInPlaceOfTheLogFileIsRefusedOnStderr) {
  TempDir tmp;
  EnvVar xdg("XDG_DATA_HOME");
  xdg.set(tmp.path().c_str());
  const fs::path logs = tmp.path() / "tarnwick" / "logs";
  fs::create_directories(logs);
  const fs::path victim = tmp.path() / "victim";
  std::ofstream(victim) << "untouched\n";
  // start_diagnostic_log() takes no clock, so the link has to carry the name for the real current
  // day.
  const fs::path file = logs / log_file_name(system_clock::now());
  fs::create_symlink(victim, file);

  ::testing::internal::CaptureStderr();
  auto guard = start_diagnostic_log();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(guard.has_value());
  // This is the system's text for ELOOP, the error that opening with O_NOFOLLOW gives when the
  // last path component is a link.
  EXPECT_EQ(err, "Failed to init logger: Failed to open log file " + file.string() +
                     ": Too many levels of symbolic links\n");
  // The target keeps its text and the link is still a link, so the refusal neither wrote through
  // it nor replaced it.
  EXPECT_EQ(read_file(victim), "untouched\n");
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST(DiagnosticLogProcess, MacrosReachTheFileThroughTheDefaultFilter) {
  TempDir tmp;
  EnvVar xdg("XDG_DATA_HOME"), filter(kLogFilterEnvVar);
  xdg.set(tmp.path().c_str());
  filter.set("tarnwick=loud");  // invalid only: same as unset
  // The capture has its own level. At Debug it records the INFO and ERROR events but not the TRACE
  // one, hence two events below.
  ScopedLogCapture capture(LogLevel::Debug);
  {
    auto guard = start_diagnostic_log();
    ASSERT_TRUE(guard.has_value());
    // Asks to install while the first guard still holds the slot, so it must be refused.
    auto second = start_log_writer(std::make_unique<GateSink>(std::make_shared<Gate>()));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "A diagnostic log is already installed");

    LOG_INFO("tarnwick::kube_svc", "Started log stream for {} pods", 2);
    LOG_ERROR("tarnwick", "Failed to run: {}", "no display");
    LOG_TRACE("tarnwick", "seen by nobody");
    ASSERT_TRUE(guard->flush());
    // The capture still sees what the file filter drops.
    EXPECT_EQ(capture.count(LogLevel::Info, "tarnwick::kube_svc", "Started log stream for 2"), 1u);
    EXPECT_EQ(capture.events().size(), 2u);
  }
  fs::path logs = tmp.path() / "tarnwick" / "logs";
  ASSERT_TRUE(fs::is_directory(logs));
  auto it = fs::directory_iterator(logs);
  ASSERT_NE(it, fs::directory_iterator());
  EXPECT_TRUE(it->path().filename().string().starts_with("tarnwick.log."));
  std::string contents = read_file(it->path());
  // Just the ERROR line passes, because a filter with no valid directive falls back to ERROR.
  EXPECT_EQ(count_lines(contents), 1u);
  EXPECT_NE(contents.find("\x1b[31mERROR\x1b[0m"), std::string::npos);
  EXPECT_NE(contents.find("\x1b[2mtarnwick\x1b[0m\x1b[2m:\x1b[0m Failed to run: no display\n"),
            std::string::npos);
  // Uninstalled with its guard: the next start may install again.
  auto again =
      start_log_writer(std::make_unique<GateSink>(std::make_shared<Gate>()), {.filter = "error"});
  EXPECT_TRUE(again.has_value());
}

// ---- Queue and shutdown ----

TEST(DiagnosticLogQueue, FullQueueDropsNewLinesWithoutBlocking) {
  auto gate = std::make_shared<Gate>();
  gate->close();
  auto guard =
      start_log_writer(std::make_unique<GateSink>(gate), {.filter = "info", .install = false});
  ASSERT_TRUE(guard.has_value());
  guard->write(LogLevel::Info, "t", "held by the writer");
  // The writer must have taken the first line out of the queue before the flood starts. Otherwise
  // that line could still fill a slot and one more line would be dropped.
  ASSERT_TRUE(gate->wait_entered());

  constexpr int kExtra = 500;
  // Runs the writes on another thread, so a call that blocks on the full queue shows up as a
  // timeout here instead of hanging the test.
  auto writes = std::async(std::launch::async, [&] {
    for (int i = 0; i < 128'000 + kExtra; ++i) guard->write(LogLevel::Info, "t", "line");
  });
  bool finished = writes.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(finished) << "log calls blocked on a full queue";
  // The queue holds 128,000 lines by default. With 128,500 written and the writer held, the last
  // 500 find no room.
  EXPECT_EQ(guard->dropped(), uint64_t(kExtra));
  // Opens the gate before waiting for the writes, so that they can finish even if they did block.
  gate->release();
  writes.wait();
  ASSERT_TRUE(guard->flush());
  // One line was held in the sink and 128,000 were queued; the dropped ones never arrive.
  EXPECT_EQ(count_lines(gate->contents()), 1u + 128'000u);
  // Room again once the writer has caught up.
  guard->write(LogLevel::Info, "t", "after");
  ASSERT_TRUE(guard->flush());
  EXPECT_EQ(count_lines(gate->contents()), 1u + 128'000u + 1u);
  // The counter is a running total, and catching up does not reset it.
  EXPECT_EQ(guard->dropped(), uint64_t(kExtra));
}

TEST(DiagnosticLogShutdown, DrainsQueuedLinesWithoutAnExplicitFlush) {
  auto gate = std::make_shared<Gate>();
  {
    auto guard =
        start_log_writer(std::make_unique<GateSink>(gate), {.filter = "info", .install = false});
    ASSERT_TRUE(guard.has_value());
    // Well below the queue's capacity, so no line may be missing after shutdown.
    for (int i = 0; i < 1000; ++i) guard->write(LogLevel::Info, "t", "line");
    ::testing::internal::CaptureStdout();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count_lines(gate->contents()), 1000u);
}

TEST(DiagnosticLogShutdown, StuckWriterWithFullQueueReportsTheUnsentMarker) {
  auto gate = std::make_shared<Gate>();
  gate->close();
  {
    // The shutdown marker goes through the same queue as the lines. With one line held in the sink
    // and ten filling the queue, the marker finds no slot within 20 ms and the failure is printed.
    auto guard = start_log_writer(std::make_unique<GateSink>(gate), {.filter = "info",
                                                                     .queue_capacity = 10,
                                                                     .shutdown_send_timeout = 20ms,
                                                                     .shutdown_flush_timeout = 20ms,
                                                                     .install = false});
    ASSERT_TRUE(guard.has_value());
    guard->write(LogLevel::Info, "t", "held");
    ASSERT_TRUE(gate->wait_entered());
    for (int i = 0; i < 10; ++i) guard->write(LogLevel::Info, "t", "queued");
    ::testing::internal::CaptureStdout();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to send shutdown signal to logging worker. Error: Timeout(Shutdown)\n");
  gate->release();  // the abandoned writer finishes on its own
}

TEST(DiagnosticLogShutdown, SlowWriterBoundsTheWaitAndPrintsNothing) {
  auto gate = std::make_shared<Gate>();
  gate->close();
  {
    // Only one line is written and the writer already holds it, so the queue has room for the
    // marker. What runs out is the 20 ms wait for the writer to finish, and that prints nothing.
    auto guard =
        start_log_writer(std::make_unique<GateSink>(gate),
                         {.filter = "info", .shutdown_flush_timeout = 20ms, .install = false});
    ASSERT_TRUE(guard.has_value());
    guard->write(LogLevel::Info, "t", "held");
    ASSERT_TRUE(gate->wait_entered());
    ::testing::internal::CaptureStdout();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  gate->release();
}

TEST(DiagnosticLogShutdown, WriterAlreadyGonePrintsNothing) {
  auto gate = std::make_shared<Gate>();
  // Set before the writer exists, so its first write throws and ends it.
  gate->throw_on_write = true;
  {
    auto guard =
        start_log_writer(std::make_unique<GateSink>(gate), {.filter = "info", .install = false});
    ASSERT_TRUE(guard.has_value());
    guard->write(LogLevel::Info, "t", "fails");
    // A false result also shows that the writer is gone, so the next write is certain to be
    // dropped.
    EXPECT_FALSE(guard->flush());
    guard->write(LogLevel::Info, "t", "dropped");
    // The count is 1, not 2: the line that failed inside the sink had left the queue and isn't
    // counted as dropped.
    EXPECT_EQ(guard->dropped(), 1u);
    ::testing::internal::CaptureStdout();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace tarnwick
