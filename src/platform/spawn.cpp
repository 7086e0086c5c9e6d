/*
 * Starts programs directly from an argument vector, optionally with a pipe on their standard
 * output, and opens URLs through that same path. The caller of spawn_program takes over the
 * process id, which it has to wait for, and the read end of the pipe, which it has to close;
 * open_url does its waiting on a detached thread.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tarnwick {

Result<SpawnedProgram> spawn_program(const std::vector<std::string>& argv, bool capture_stdout) {
  if (argv.empty()) return make_error("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer; the other entries point into argv's strings.
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return make_error(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate on standard output stays open across exec, while both original pipe ends are
  // close-on-exec.
  if (capture_stdout) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach end of file.
  if (capture_stdout) ::close(pipe_fds[1]);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) {
    if (capture_stdout) ::close(pipe_fds[0]);
    return make_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  SpawnedProgram program;
  program.pid = pid;
  if (capture_stdout) {
    ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    program.stdout_fd = pipe_fds[0];
  }
  return program;
}

Result<void> open_url(const std::string& url) {
  auto program = spawn_program({"xdg-open", url}, false);
  if (!program) return std::unexpected(program.error());
  // xdg-open hands the URL to the browser and exits; only its exit status is left to collect.
  std::thread([pid = program->pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tarnwick
