// tarnwick-demo-cluster: a believable cluster on 127.0.0.1 for trying the
// viewer (and kubectl) without a real cluster. Writes a kubeconfig for it and
// runs until SIGINT or SIGTERM.

#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string>

#include "support/demo_scenario.h"
#include "support/test_api_server.h"

namespace {

using namespace tarnwick::testing;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

std::string random_token() {
  std::random_device random;
  std::string token;
  // Padding to eight digits keeps the length fixed at 32 characters, even when a value starts with
  // zeros.
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", random());
  return token;
}

// Two pods whose one container each holds `lines` plain lines spread over the
// last 30 minutes and writes nothing more: the history that the ingest
// benchmark reads with kubectl and with Tarnwick.
void add_bulk_history(Scenario& scenario, std::size_t lines) {
  const SysTime now = std::chrono::system_clock::now();
  scenario.namespaces.push_back("bulk");
  // Starts well above the seeds that demo_scenario counts up from 1, so the two sets do not meet.
  std::uint64_t seed = 1000;
  for (const char* name : {"bulk-a-6f7d9c8b5-k2x9q", "bulk-b-6f7d9c8b5-w4m7t"}) {
    PodSpec p;
    p.namespace_ = "bulk";
    p.name = name;
    p.created = now - hours(1);
    p.node_name = "demo-node-1";
    p.labels["app"] = "bulk";
    ContainerSpec c;
    c.name = "app";
    c.image = "registry.example/bulk:1";
    c.state = ContainerState::running(now - hours(1));
    c.generator.kinds = {LineKind::Plain};
    c.generator.seed = seed++;
    // Handed the pod's name, unlike in running(), because both containers are called "app".
    fill_history(c, name, lines, now - minutes(30), now);
    p.containers.push_back(std::move(c));
    scenario.pods.push_back(std::move(p));
  }
}

// Returns the exit status, so that main can print the help and leave in one statement.
int usage() {
  std::fprintf(stderr,
               "usage: tarnwick-demo-cluster --kubeconfig PATH [--port N] [--plain-http]\n"
               "                             [--bulk-history LINES]\n"
               "Serves a demo Kubernetes API on 127.0.0.1 until SIGINT or SIGTERM.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kubeconfig_path;
  bool plain = false;
  int wanted_port = 0;
  std::size_t bulk_lines = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--kubeconfig" && i + 1 < argc) {
      kubeconfig_path = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      wanted_port = std::atoi(argv[++i]);
    } else if (arg == "--plain-http") {
      plain = true;
    } else if (arg == "--bulk-history" && i + 1 < argc) {
      bulk_lines = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return usage();
    }
  }
  if (kubeconfig_path.empty()) return usage();

  // Every thread started from here on inherits the blocked signals, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The tokens are made for this run and live only in the kubeconfig written below.
  const std::string admin_token = random_token();
  const std::string restricted_token = random_token();
  TestApiServerOptions options;
  options.tls = !plain;
  options.port = wanted_port;
  options.tokens = {{admin_token, "demo-admin"}, {restricted_token, "jane"}};
  options.namespace_scoped_users["jane"] = {"shop"};
  std::unique_ptr<TestApiServer> running;
  try {
    Scenario scenario = demo_scenario().scenario;
    if (bulk_lines > 0) add_bulk_history(scenario, bulk_lines);
    running = std::make_unique<TestApiServer>(std::move(scenario), options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start the demo cluster: %s\n", e.what());
    return 1;
  }
  TestApiServer& server = *running;

  Kubeconfig config;
  KubeconfigCluster cluster;
  cluster.name = "demo";
  cluster.server = server.url();
  if (!plain) cluster.ca_pem = server.ca_pem();
  config.clusters.push_back(cluster);
  KubeconfigUser admin;
  admin.name = "demo-admin";
  admin.token = admin_token;
  KubeconfigUser restricted;
  restricted.name = "jane";
  restricted.token = restricted_token;
  config.users = {admin, restricted};
  config.contexts = {{"demo", "demo", "demo-admin", "default"},
                     {"demo-restricted", "demo", "jane", "shop"}};
  config.current_context = "demo";
  if (!write_kubeconfig(kubeconfig_path, config)) {
    std::fprintf(stderr, "cannot write %s: %s\n", kubeconfig_path.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("demo cluster at %s\nkubeconfig: %s (contexts: demo, demo-restricted)\n",
              server.url().c_str(), kubeconfig_path.c_str());
  std::fflush(stdout);

  // What the cluster does meanwhile, and the events it records: see DemoActivity.
  const timespec tick{1, 0};
  int seconds_running = 0;
  DemoActivity activity;
  for (;;) {
    const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    activity.second(server, ++seconds_running);
  }
  std::printf("stopping\n");
  return 0;
}
