#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <stb_image.h>

#include "app/patterns_command.h"
#include "app/viewer_app.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/embedded_assets.h"
#include "platform/gui/shell.h"
#include "platform/paths.h"
#include "platform/process_limits.h"
#include "platform/signal_waiter.h"
#include "platform/storage.h"

namespace tarnwick {
namespace {

Result<WindowOptions> window_options() {
  WindowOptions options;
  options.title = "Tarnwick";
  options.width = 1600;
  options.height = 800;
  const auto png = assets::icon_png();
  int w = 0;
  int h = 0;
  int channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) return make_error(std::string("Failed to load app icon: ") + stbi_failure_reason());
  options.icon_rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  options.icon_width = w;
  options.icon_height = h;
  stbi_image_free(pixels);
  return options;
}

// The shell's key-value storage lives in the data directory; without one the
// program runs with defaults and saves nowhere.
std::unique_ptr<Storage> open_storage() {
  auto dir = project_data_dir();
  if (!dir) {
    LOG_ERROR("tarnwick", "Failed to open the settings storage: {}", dir.error().message);
    return nullptr;
  }
  return std::make_unique<FileStorage>(*dir);
}

constexpr const char* kUsage = R"(Usage: tarnwick [--help | --version] [FILE...]
       tarnwick --patterns [--per-line] FILE...

Tarnwick reads the logs of Kubernetes pods: choose a context from your
kubeconfig, tick namespaces and pods, and follow their containers' logs in one
time-ordered table that you can search, chart and save.

FILE...: log files to open in one tab, merged in time order and followed as
they grow (saved tabs, `kubectl logs --timestamps` output, lines that start
with a timestamp, klog, syslog, JSON lines; gzip-compressed or not).

Options:
  -h, --help     print this help and exit
      --version  print the version and exit
      --patterns print the patterns of the files' lines (the kinds of line,
                 their variable parts as <*>), each with its count and a tab,
                 largest first, and exit without opening a window
      --per-line with --patterns: print every line in time order instead,
                 with the number of its pattern in that list and a tab

Environment:
  KUBECONFIG           kubeconfig files to read, separated by ':'
                       (default: ~/.kube/config)
  TARNWICK_LOG         what the diagnostic log records: comma-separated levels
                       or target=level directives, for example "info" or
                       "tarnwick::kube_svc=debug" (default: error)
  TARNWICK_UPDATE_URL  where to look for a newer version; without it there is
                       no update check
  XDG_DATA_HOME        where the data directory lives (see Files)

Files:
  DATA/app.ron                 settings, stored every 30 seconds and at exit
  DATA/logs/tarnwick.log.DATE  the diagnostic log, one file per UTC day
  DATA is $XDG_DATA_HOME/tarnwick, else ~/.local/share/tarnwick)";

enum class Command { Run, Help, Version, Patterns, Invalid };

struct CommandLine {
  Command command = Command::Run;
  bool per_line = false;
  std::vector<std::filesystem::path> files;
};

CommandLine invalid(const char* what, const char* arg) {
  std::fprintf(stderr, "tarnwick: %s '%s'\nTry 'tarnwick --help' for more information.\n", what,
               arg);
  return CommandLine{Command::Invalid, false, {}};
}

// Options first; every other argument (and everything after "--") is a file.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && arg == "--per-line") {
      if (line.per_line) return invalid("unexpected argument", argv[i]);
      line.per_line = true;
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      Command command = Command::Invalid;
      if (arg == "-h" || arg == "--help") command = Command::Help;
      if (arg == "--version") command = Command::Version;
      if (arg == "--patterns") command = Command::Patterns;
      if (command == Command::Invalid) return invalid("unknown option", argv[i]);
      if (line.command != Command::Run) return invalid("unexpected argument", argv[i]);
      line.command = command;
    } else {
      line.files.emplace_back(argv[i]);
    }
  }
  // --help and --version print and end: a file beside them is a mistake.
  if ((line.command == Command::Help || line.command == Command::Version) && !line.files.empty())
    return invalid("unexpected argument", line.files.front().c_str());
  if (line.per_line && line.command != Command::Patterns)
    return invalid("--per-line without", "--patterns");
  if (line.command == Command::Patterns && line.files.empty())
    return invalid("no file for", "--patterns");
  return line;
}

void print_help() {
  std::printf("%s\n", kUsage);
  auto dir = project_data_dir();
  std::printf("  (here DATA is %s)\n", dir ? dir->c_str() : dir.error().message.c_str());
}

// SIGTERM and SIGINT (logout, kill, Ctrl+C) close the window as File > Exit
// does, so the exit save runs and the diagnostic log is flushed. A second one
// while that shutdown runs ends the process at once.
const char* signal_name(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

// SIGINT stays ignored when we were started with it ignored (a background job
// of a shell), as programs do.
std::vector<int> termination_signals() {
  std::vector<int> signals{SIGTERM};
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
    signals.push_back(SIGINT);
  return signals;
}

void on_termination_signal(int signal, int count) {
  if (count > 1) {
    std::fprintf(stderr, "tarnwick: %s again, ending at once\n", signal_name(signal));
    std::_Exit(128 + signal);
  }
  LOG_INFO("tarnwick", "{}: closing the window", signal_name(signal));
  request_native_shell_exit();
}

#ifdef TW_TEST_HOOKS
// Only in tarnwick_test_hooks, the program the end-to-end scripts under bench/
// run; the installed binary has no such door. TARNWICK_TEST_LOAD_PODS=
// "CONTEXT SINCE_SECONDS NAMESPACE/POD/CONTAINER[,NAMESPACE/POD/CONTAINER...]"
// opens a log tab of those containers at start, as "Load logs" would.
std::optional<LoadPodsData> test_load_request() {
  const char* env = std::getenv("TARNWICK_TEST_LOAD_PODS");
  if (!env || !*env) return std::nullopt;
  std::istringstream in(env);
  LoadPodsData data;
  std::string list;
  if (!(in >> data.context >> data.since_seconds >> list)) return std::nullopt;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    const auto a = item.find('/');
    const auto b = a == std::string::npos ? a : item.find('/', a + 1);
    if (b == std::string::npos) return std::nullopt;
    const std::string ns = item.substr(0, a), pod = item.substr(a + 1, b - a - 1);
    auto it = std::find_if(data.pods.begin(), data.pods.end(),
                           [&](const PodData& p) { return p.name == pod && p.namespace_ == ns; });
    if (it == data.pods.end()) {
      PodData p;
      p.name = pod;
      p.namespace_ = ns;
      data.pods.push_back(std::move(p));
      it = data.pods.end() - 1;
    }
    it->containers.push_back(item.substr(b + 1));
  }
  return data;
}
#endif

// False when the window could not be shown or its loop failed.
bool run(std::vector<std::filesystem::path> files) {
  auto options = window_options();
  if (!options) {
    LOG_ERROR("tarnwick", "{}", options.error().message);
    std::fprintf(stderr, "%s\n", options.error().message.c_str());
    return false;
  }
  auto result = run_native_shell(*options, open_storage(), [&files](ShellServices& services) {
    auto app = std::make_unique<ViewerApp>(services, std::move(files));
#ifdef TW_TEST_HOOKS
    if (auto load = test_load_request()) {
      LOG_INFO("tarnwick::viewer_app", "Test hook: loading {} pods", load->pods.size());
      app->ctx().publish(msg::LoadPods{std::move(*load)});
    }
#endif
    return app;
  });
  if (!result) {
    LOG_ERROR("tarnwick", "Failed to run: {}", result.error().message);
    // Whoever started us (a terminal, a script) must see why no window came.
    std::fprintf(stderr, "Failed to run: %s\n", result.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  tarnwick::CommandLine command_line = tarnwick::parse_command_line(argc, argv);
  switch (command_line.command) {
    case tarnwick::Command::Help:
      tarnwick::print_help();
      return 0;
    case tarnwick::Command::Version:
      std::printf("tarnwick %s\n", TW_VERSION);
      return 0;
    case tarnwick::Command::Invalid:
      return 2;
    case tarnwick::Command::Patterns:
      // Output for scripts: a reader that goes away ends us quietly.
      std::signal(SIGPIPE, SIG_DFL);
      return tarnwick::run_patterns_command(command_line.files, command_line.per_line, stdout,
                                            stderr);
    case tarnwick::Command::Run:
      break;
  }
  tarnwick::raise_descriptor_limit();
  // Writes to a closed socket report an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread starts, so that every thread blocks the signals.
  tarnwick::SignalWaiter termination(tarnwick::termination_signals(),
                                     tarnwick::on_termination_signal);
  tarnwick::name_current_thread("main");
  std::optional<tarnwick::LogGuard> log_guard = tarnwick::start_diagnostic_log();
  const bool ran = tarnwick::run(std::move(command_line.files));
  log_guard.reset();
  return ran ? 0 : 1;
}
