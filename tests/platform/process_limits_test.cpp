#include "platform/process_limits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Restores the soft descriptor limit of the test process.
class ScopedSoftLimit {
 public:
  ScopedSoftLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~ScopedSoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  static bool set(rlim_t soft) {
    rlimit l{};
    ::getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
  }

 private:
  rlimit saved_{};
};

// Runs `sh -c script` through spawn_child and returns its stdout.
std::string run_shell(const std::string& script, bool new_group = false) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  spec.env = {"PATH=/usr/bin:/bin"};
  spec.stdout_fd = out[1];
  spec.new_process_group = new_group;
  auto pid = spawn_child(spec);
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  EXPECT_TRUE(pid) << pid.error().message;
  if (pid) ::waitpid(*pid, nullptr, 0);
  return text;
}

TEST(ProcessLimits, RaisedLimitForUsAndTheOriginalForStartedPrograms) {
  ScopedSoftLimit restore;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 256) {
    GTEST_SKIP() << "hard limit too low to tell raised from original";
  }
  // This process has not raised its limit before: start it at a common soft limit.
  ASSERT_TRUE(ScopedSoftLimit::set(256));
  raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(original_descriptor_limit().rlim_cur, 256u);
  // A second call changes nothing: the first original counts.
  raise_descriptor_limit();
  EXPECT_EQ(original_descriptor_limit().rlim_cur, 256u);

  EXPECT_EQ(run_shell("ulimit -n"), "256\n");
  // A new process group of its own when asked for.
  const std::string ids = run_shell("echo $$ $(cut -d' ' -f5 /proc/$$/stat)", true);
  const auto space = ids.find(' ');
  ASSERT_NE(space, std::string::npos) << ids;
  EXPECT_EQ(std::stol(ids.substr(0, space)), std::stol(ids.substr(space + 1))) << ids;
}

TEST(ProcessLimits, MissingProgramIsENOENT) {
  for (const char* program : {"/nonexistent/tool", "tw-no-such-program-anywhere"}) {
    ChildSpec spec;
    spec.program = program;
    int code = 0;
    auto pid = spawn_child(spec, &code);
    EXPECT_FALSE(pid) << program;
    EXPECT_EQ(code, ENOENT) << program;
  }
}

TEST(ProcessLimits, ReserveIsKeptWhenDescriptorsRunLow) {
  ScopedSoftLimit restore;
  EXPECT_TRUE(descriptors_to_spare());
  // Leave fewer than the reserve free below the soft limit.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  ASSERT_TRUE(ScopedSoftLimit::set(static_cast<rlim_t>(lowest_free + kDescriptorReserve / 2)));
  EXPECT_FALSE(descriptors_to_spare());
  ASSERT_TRUE(ScopedSoftLimit::set(static_cast<rlim_t>(lowest_free + kDescriptorReserve * 2)));
  EXPECT_TRUE(descriptors_to_spare());
}

}  // namespace
}  // namespace tarnwick
