#include "platform/process_limits.h"

#include <csignal>

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/signal_waiter.h"

namespace tarnwick {

namespace {

struct Limits {
  std::once_flag once;
  rlimit original{};
  bool recorded = false;
};

Limits& limits() {
  static Limits l;
  return l;
}

// The path execve gets for `program`: PATH is searched here, in the parent,
// because the child may only make async-signal-safe calls.
std::string resolve_program(const std::string& program) {
  // A name with a slash is used as it stands, without a search; execve reports it if it does not
  // exist.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry means the current directory, so "/usr/bin::/opt" also tries "./program"
    // between the two.
    const std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

}  // namespace

void raise_descriptor_limit() {
  Limits& l = limits();
  // Running once matters: a second pass would record the raised limit as the original.
  std::call_once(l.once, [&] {
    rlimit current{};
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0) return;
    l.original = current;
    l.recorded = true;
    if (current.rlim_cur < current.rlim_max) {
      rlimit raised = current;
      raised.rlim_cur = current.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &raised);
    }
  });
}

rlimit original_descriptor_limit() {
  Limits& l = limits();
  if (l.recorded) return l.original;
  rlimit current{};
  ::getrlimit(RLIMIT_NOFILE, &current);
  return current;
}

rlim_t current_descriptor_limit() {
  rlimit current{};
  ::getrlimit(RLIMIT_NOFILE, &current);
  return current.rlim_cur;
}

// With a reserve of 64 and a soft limit of 1024, a probe of 959 passes (1023 < 1024) and 960 does
// not. An unreadable limit counts as room to spare, a failed probe as none.
bool descriptors_to_spare(int reserve) {
  rlimit current{};
  if (::getrlimit(RLIMIT_NOFILE, &current) != 0) return true;
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  ::close(probe);
  if (current.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<rlim_t>(probe) + static_cast<rlim_t>(reserve) < current.rlim_cur;
}

Result<pid_t> spawn_child(const ChildSpec& spec, int* error_code) {
  auto fail = [&](int err, std::string what) -> Result<pid_t> {
    if (error_code) *error_code = err;
    return make_error(what + ": " + std::strerror(err));
  };
  const std::string path = resolve_program(spec.program);
  if (path.empty()) return fail(ENOENT, "unable to find " + spec.program);

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> argv;
  // argv[0] is the name as the caller gave it, not the resolved path. The pointers refer to
  // strings in `spec`, which outlives the fork; execve does not write through them.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // This is the child's whole environment: nothing is added from the parent's, though the program
  // was looked up in the parent's PATH.
  std::vector<char*> envp;
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const rlimit child_limit = original_descriptor_limit();
  sigset_t child_mask;
  sigset_t child_defaults;
  child_signal_state(child_mask, child_defaults);

  // Reports a failed exec (errno) to the parent; closed by a successful exec.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return fail(errno, "unable to create a pipe");

  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return fail(err, "unable to start " + spec.program);
  }
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed twice.
    auto die = [&](int err) {
      [[maybe_unused]] auto n = ::write(status_pipe[1], &err, sizeof err);
      ::_exit(127);
    };
    if (spec.new_process_group && ::setpgid(0, 0) != 0) die(errno);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) die(errno);
    if (::dup2(null_fd, 0) < 0) die(errno);
    if (::dup2(spec.stdout_fd >= 0 ? spec.stdout_fd : null_fd, 1) < 0) die(errno);
    if (::dup2(spec.stderr_fd >= 0 ? spec.stderr_fd : null_fd, 2) < 0) die(errno);
    // A number of 2 or less is itself one of the standard streams and has to stay open.
    if (null_fd > 2) ::close(null_fd);
    ::setrlimit(RLIMIT_NOFILE, &child_limit);
    // Signals as they were before we blocked or ignored any.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&child_defaults, sig) == 1) ::sigaction(sig, &default_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &child_mask, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    die(errno);
  }
  ::close(status_pipe[1]);
  int child_errno = 0;
  ssize_t n;
  // With the parent's write end closed above, read returns 0 once exec closes the child's copy;
  // otherwise it would wait forever. A process group asked for thus exists before the pid is
  // returned.
  while ((n = ::read(status_pipe[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    // The failed child is reaped here, since the caller gets no pid to wait for. After a success,
    // waiting is up to the caller.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(child_errno, "unable to start " + spec.program);
  }
  return pid;
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace tarnwick
