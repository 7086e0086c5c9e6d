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

#include "support/test_api_server.h"

namespace {

using namespace tarnwick::testing;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Upper limit on the log made up in advance: a container that has run for twelve days still starts
// with two hours of it.
constexpr auto kHistory = hours(2);

// Collects the pods and their owner objects in one Scenario. All ages count back from a single
// `now`, so times in different pods fit together.
struct Builder {
  SysTime now = std::chrono::system_clock::now();
  Scenario scenario;

  // The pod's controller; a ReplicaSet gets its Deployment, a Job its CronJob.
  void own(PodSpec& p, const std::string& kind, const std::string& owner,
           const std::string& top = {}) {
    // Job belongs to the batch group, while the other kinds used here, ReplicaSet, DaemonSet and
    // StatefulSet, belong to apps. The same value serves for the owner one level up, since CronJob
    // is in batch/v1 and Deployment in apps/v1.
    const std::string api = kind == "Job" ? "batch/v1" : "apps/v1";
    p.owners = {OwnerRef{api, kind, owner, true}};
    // These two kinds have an owner of their own, so they need an object in which the next step of
    // the chain can be looked up. A DaemonSet or StatefulSet is already the top and is named in
    // the pod alone.
    if (kind == "ReplicaSet" || kind == "Job") {
      OwnerObject o;
      o.api_version = api;
      o.kind = kind;
      o.namespace_ = p.namespace_;
      o.name = owner;
      // Without a top owner the object is still added, and the chain ends there.
      if (!top.empty())
        o.owners = {OwnerRef{api, kind == "Job" ? "CronJob" : "Deployment", top, true}};
      scenario.owners.push_back(std::move(o));
    }
  }
  // A Deployment's pod "name-hash-suffix": owned by ReplicaSet "name-hash".
  void deployment(PodSpec& p) {
    // For "coredns-5d78c9869d-8xq2f" the last dash gives the ReplicaSet "coredns-5d78c9869d" and
    // the one before it the Deployment "coredns". The name must therefore hold at least two
    // dashes.
    const auto last = p.name.rfind('-');
    const auto hash = p.name.rfind('-', last - 1);
    own(p, "ReplicaSet", p.name.substr(0, last), p.name.substr(0, hash));
  }

  PodSpec& pod(const std::string& ns, const std::string& name, std::chrono::seconds age) {
    PodSpec p;
    p.namespace_ = ns;
    p.name = name;
    p.created = now - age;
    p.node_name = "demo-node-1";
    p.managed_fields = true;
    // Cuts at the second dash from the end: "frontend-7c9f8b6d4-x2kq9" gets the label "frontend".
    // A name with fewer than two dashes, such as "prometheus-0", is used whole.
    const auto dash = name.rfind('-', name.rfind('-') - 1);
    p.labels["app"] = dash == std::string::npos ? name : name.substr(0, dash);
    scenario.pods.push_back(std::move(p));
    // The reference points into the vector, and the next call of pod() may move its elements.
    // Finish one pod before adding another, as the blocks in demo_scenario do.
    return scenario.pods.back();
  }

  // A running container with `history` of log behind it and `rate` lines per second from now on.
  static ContainerSpec running(const std::string& name, const std::string& image,
                               std::vector<LineKind> kinds, double rate, SysTime started,
                               SysTime now, std::uint64_t seed) {
    ContainerSpec c;
    c.name = name;
    c.image = image;
    c.state = ContainerState::running(started);
    c.generator.kinds = std::move(kinds);
    c.generator.lines_per_second = rate;
    c.generator.seed = seed;
    // The later of the container's start and two hours ago, so no line is older than the
    // container.
    const SysTime from = std::max(started, now - kHistory);
    const auto span = std::chrono::duration_cast<seconds>(now - from).count();
    // Time covered multiplied by the rate, with a fraction dropped: the nginx container, 26 hours
    // old at 4 lines per second, gets 7200 * 4 = 28800 lines.
    fill_history(c, name, static_cast<std::size_t>(static_cast<double>(span) * rate), from, now);
    return c;
  }
};

Scenario demo_scenario() {
  Builder b;
  const SysTime now = b.now;
  // Goes up with each container made by running(), so no two of them share a seed, and each gets
  // the same one on every run.
  std::uint64_t seed = 1;
  // Turns an age into a point in time, so a smaller age means a later moment.
  auto started = [&](auto age) { return now - age; };
  // Other code relies on two of these names: main limits the user jane to "shop" and rolls out the
  // hello Deployment in "default".
  b.scenario.namespaces = {"default", "kube-system", "shop", "payments", "monitoring", "batch"};

  for (const char* name : {"coredns-5d78c9869d-8xq2f", "coredns-5d78c9869d-tk4vn"}) {
    auto& p = b.pod("kube-system", name, hours(24 * 12));
    b.deployment(p);
    p.containers.push_back(Builder::running("coredns", "registry.k8s.io/coredns/coredns:v1.11.1",
                                            {LineKind::App}, 0.3, started(hours(24 * 12)), now,
                                            seed++));
  }
  {
    auto& p = b.pod("kube-system", "kube-proxy-m7wz4", hours(24 * 12));
    // Named by hand because the pod's name has no ReplicaSet hash for deployment() to cut off.
    b.own(p, "DaemonSet", "kube-proxy");
    p.containers.push_back(Builder::running("kube-proxy", "registry.k8s.io/kube-proxy:v1.30.2",
                                            {LineKind::Klog}, 0.2, started(hours(24 * 12)), now,
                                            seed++));
  }
  {
    auto& p = b.pod("shop", "frontend-7c9f8b6d4-x2kq9", hours(26));
    b.deployment(p);
    p.containers.push_back(Builder::running("nginx", "nginx:1.27.0", {LineKind::Nginx}, 4,
                                            started(hours(26)), now, seed++));
  }
  {
    auto& p = b.pod("shop", "cart-api-6b8d5f7c9-qh2rt", hours(5));
    b.deployment(p);
    p.containers.push_back(Builder::running("cart-api", "registry.example/shop/cart-api:2.14.1",
                                            {LineKind::Json}, 2, started(hours(5)), now, seed++));
  }
  {
    // Three containers and an init container that ran its migration.
    auto& p = b.pod("shop", "checkout-5f6d8c7b9-lp8wd", hours(3));
    b.deployment(p);
    ContainerSpec migrate;
    migrate.name = "migrate";
    migrate.image = "registry.example/shop/checkout-migrate:1.8.0";
    // The end is 12 seconds after the start, since the smaller age of three hours less 12 seconds
    // lies later. The last log line, at 9 seconds, thus falls inside the run.
    migrate.state = ContainerState::terminated(
        0, "Completed", started(hours(3)), started(hours(3) - seconds(12)),
        "containerd://6a1f0e3c9b7d4e2f8a5c1b0d9e7f3a2c4b6d8e0f1a3c5e7b9d2f4a6c8e0b1d3f");
    migrate.ready = false;
    migrate.log = {{started(hours(3)), "running migrations for checkout"},
                   {started(hours(3)) + seconds(4), "applied 20261201_add_gift_cards.sql"},
                   {started(hours(3)) + seconds(9), "migrations complete"}};
    p.init_containers.push_back(std::move(migrate));
    // Repeating a kind sets its share of the mix: nine App entries to one StackTrace.
    p.containers.push_back(Builder::running(
        "checkout", "registry.example/shop/checkout:1.8.0",
        {LineKind::App, LineKind::App, LineKind::App, LineKind::App, LineKind::App, LineKind::App,
         LineKind::App, LineKind::App, LineKind::App, LineKind::StackTrace},
        1.5, started(hours(3)), now, seed++));
    p.containers.push_back(Builder::running("envoy", "envoyproxy/envoy:v1.30.2", {LineKind::Nginx},
                                            2, started(hours(3)), now, seed++));
    p.containers.push_back(Builder::running("log-shipper", "fluent/fluent-bit:3.0.7",
                                            {LineKind::Json}, 0.5, started(hours(3)), now, seed++));
  }
  {
    auto& p = b.pod("payments", "payments-api-84d7b9c6f-2mzxv", hours(50));
    b.deployment(p);
    // Eleven App entries to one StackTrace, so traces are a little rarer than in checkout.
    p.containers.push_back(
        Builder::running("payments-api", "registry.example/payments/api:4.2.0",
                         {LineKind::App, LineKind::App, LineKind::App, LineKind::App, LineKind::App,
                          LineKind::App, LineKind::App, LineKind::App, LineKind::App, LineKind::App,
                          LineKind::App, LineKind::StackTrace},
                         2, started(hours(50)), now, seed++));
  }
  {
    // Crash-looping: the previous run ended with a Python traceback.
    auto& p = b.pod("payments", "payments-worker-6c9d7f5b8-vk9sj", hours(2));
    b.deployment(p);
    ContainerSpec c;
    c.name = "worker";
    c.image = "registry.example/payments/worker:4.2.0";
    c.restart_count = 14;
    c.ready = false;
    // The container is down at the start and has no current log, just that of its last run. The
    // loop in main later starts and crashes it by namespace, pod and container name, so a change
    // to any of them has to be made there too.
    c.state = ContainerState::waiting("CrashLoopBackOff",
                                      "back-off 5m0s restarting failed container=worker "
                                      "pod=payments-worker-6c9d7f5b8-vk9sj_payments(1d6c0a2e)");
    // The run began three minutes ago and lasted 21 seconds, so it ended 2 minutes 39 seconds
    // before now.
    const SysTime run_start = now - minutes(3);
    const SysTime run_end = run_start + seconds(21);
    c.last_state = ContainerState::terminated(
        1, "Error", run_start, run_end,
        "containerd://9b2e4f6a8c0d1e3f5a7b9c1d3e5f7a9b0c2d4e6f8a1b3c5d7e9f0a2b4c6d8e0f");
    c.previous_log = {{run_start, "INFO:worker:starting payments worker 4.2.0"},
                      {run_start + seconds(1), "INFO:worker:connected to queue payments.invoices"}};
    // One entry is several lines. Each becomes a record of its own, and all carry the time of the
    // crash.
    for (const auto& line : generate_entry(LineKind::PythonTrace, 1, "worker")) {
      c.previous_log.push_back({run_end, line});
    }
    p.containers.push_back(std::move(c));
  }
  {
    auto& p = b.pod("payments", "fraud-model-7f8c9d6b5-9tq4z", minutes(35));
    b.deployment(p);
    ContainerSpec c;
    c.name = "model-server";
    c.image = "registry.example/payments/fraud-model:0.9.3-rc1";
    c.ready = false;
    // The image was not pulled, so nothing has run: no log, no last state and no generator
    // settings.
    c.state = ContainerState::waiting(
        "ImagePullBackOff",
        "Back-off pulling image \"registry.example/payments/fraud-model:0.9.3-rc1\"");
    p.containers.push_back(std::move(c));
  }
  {
    auto& p = b.pod("monitoring", "prometheus-0", hours(24 * 6));
    b.own(p, "StatefulSet", "prometheus");
    p.containers.push_back(Builder::running("prometheus", "quay.io/prometheus/prometheus:v2.53.0",
                                            {LineKind::App}, 0.5, started(hours(24 * 6)), now,
                                            seed++));
  }
  {
    auto& p = b.pod("monitoring", "grafana-6f7d9c8b5-hx2pl", hours(24 * 6));
    b.deployment(p);
    p.containers.push_back(Builder::running("grafana", "grafana/grafana:11.1.0", {LineKind::Json},
                                            1, started(hours(24 * 6)), now, seed++));
  }
  {
    // A finished job.
    auto& p = b.pod("batch", "nightly-report-29001234-7wq5d", hours(7));
    // Both names are given in full, because deployment() would record a ReplicaSet. The chain is
    // pod, Job "nightly-report-29001234", CronJob "nightly-report".
    b.own(p, "Job", "nightly-report-29001234", "nightly-report");
    p.restart_policy = "OnFailure";
    ContainerSpec c;
    c.name = "report";
    c.image = "registry.example/batch/report:1.3.2";
    c.ready = false;
    const SysTime run_start = now - hours(7) + seconds(3);
    c.state = ContainerState::terminated(
        0, "Completed", run_start, run_start + minutes(4),
        "containerd://0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // Lines come 6 seconds apart: the last, for i = 39, is at 234 seconds, just before the closing
    // line at 240, when the container ends. The order count climbs from 1200 to 2643.
    for (int i = 0; i < 40; ++i) {
      c.log.push_back({run_start + seconds(6 * i),
                       fmt::format("INFO  report - processed batch {} of 40 ({} orders)", i + 1,
                                   1200 + 37 * i)});
    }
    c.log.push_back(
        {run_start + minutes(4), "INFO  report - report written to s3://reports/2026-12-14.csv"});
    p.containers.push_back(std::move(c));
  }
  {
    // Not scheduled: no node, no container statuses.
    auto& p = b.pod("default", "gpu-notebook-5b7c", minutes(12));
    // Takes back the node that pod() gives to every pod.
    p.node_name.clear();
    p.has_container_statuses = false;
    ContainerSpec c;
    c.name = "notebook";
    c.image = "jupyter/tensorflow-notebook:2024-06-10";
    p.containers.push_back(std::move(c));
  }
  {
    // main holds this name as the first pod to retire, so the two must stay the same.
    auto& p = b.pod("default", "hello-7d8f9c6b5-4kx8p", hours(30));
    b.deployment(p);
    p.containers.push_back(Builder::running("hello", "registry.example/hello:1.0",
                                            {LineKind::Plain}, 1, started(hours(30)), now, seed++));
  }
  {
    auto& p = b.pod("default", "queue-worker-6d5c8b7f9-r4tnz", hours(9));
    b.deployment(p);
    p.containers.push_back(Builder::running("worker", "registry.example/queue-worker:0.9.3",
                                            {LineKind::Colored}, 1, started(hours(9)), now,
                                            seed++));
  }
  // A member of a local is not moved by a plain return, and without std::move all the logs would
  // be copied.
  return std::move(b.scenario);
}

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
  // Options with a value take the next argument through ++i. If such an option comes last, its
  // test fails and it ends in usage(), like an unknown one.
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
  // The one option that is required, as the contexts and tokens reach the user through that file.
  if (kubeconfig_path.empty()) return usage();

  // Every thread started from here on inherits the blocked signals, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A blocked signal stays pending until it is waited for, so a Ctrl-C while the server starts is
  // not lost: it ends the loop at its first wait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The tokens are made for this run and live only in the kubeconfig written below.
  const std::string admin_token = random_token();
  const std::string restricted_token = random_token();
  TestApiServerOptions options;
  options.tls = !plain;
  options.port = wanted_port;
  // Each token stands for a user name. jane is then tied to the namespace shop, which lets one
  // server show both full and restricted access.
  options.tokens = {{admin_token, "demo-admin"}, {restricted_token, "jane"}};
  options.namespace_scoped_users["jane"] = {"shop"};
  // Declared outside the try block so that the server lives until main returns.
  std::unique_ptr<TestApiServer> running;
  try {
    Scenario scenario = demo_scenario();
    if (bulk_lines > 0) add_bulk_history(scenario, bulk_lines);
    running = std::make_unique<TestApiServer>(std::move(scenario), options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start the demo cluster: %s\n", e.what());
    return 1;
  }
  TestApiServer& server = *running;

  // Filled in after the server has started, because its address and CA certificate are read from
  // the running server. Whoever reads the file can connect at once.
  Kubeconfig config;
  KubeconfigCluster cluster;
  cluster.name = "demo";
  cluster.server = server.url();
  // Over plain HTTP there is no certificate to check.
  if (!plain) cluster.ca_pem = server.ca_pem();
  config.clusters.push_back(cluster);
  KubeconfigUser admin;
  admin.name = "demo-admin";
  admin.token = admin_token;
  KubeconfigUser restricted;
  restricted.name = "jane";
  restricted.token = restricted_token;
  config.users = {admin, restricted};
  // Context name, cluster, user and namespace, in that order. The middle two must match names
  // given above. The restricted context opens in shop, the namespace that jane may use.
  config.contexts = {{"demo", "demo", "demo-admin", "default"},
                     {"demo-restricted", "demo", "jane", "shop"}};
  config.current_context = "demo";
  if (!write_kubeconfig(kubeconfig_path, config)) {
    std::fprintf(stderr, "cannot write %s: %s\n", kubeconfig_path.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("demo cluster at %s\nkubeconfig: %s (contexts: demo, demo-restricted)\n",
              server.url().c_str(), kubeconfig_path.c_str());
  // Output to a pipe or file is buffered in blocks, so without the flush a script waiting for this
  // line would not see it while the program runs.
  std::fflush(stdout);

  // The crash-looping worker comes up every minute, logs a little and fails
  // again; every two minutes the hello Deployment rolls out: a new ReplicaSet
  // starts a pod, and the old pod goes a few seconds later.
  const timespec tick{1, 0};
  // Counts waits that ended without a stop signal, about one a second. All the timing below is
  // derived from it, not from the clock.
  int seconds_running = 0;
  bool worker_up = false;
  std::mt19937 random(std::random_device{}());
  // The hello pod now serving, at first the one from demo_scenario. `retiring` holds its
  // predecessor between the two steps of a rollout and is empty otherwise.
  std::string hello_pod = "hello-7d8f9c6b5-4kx8p";
  std::string retiring;
  auto random_name = [&](std::size_t n) {
    // Letters and digits like those in the suffixes that Kubernetes generates. The size less one
    // leaves out the terminating zero.
    static constexpr char kChars[] = "bcdfghjklmnpqrstvwxz2456789";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += kChars[random() % (sizeof kChars - 1)];
    return out;
  };
  for (;;) {
    // Waits up to one second for a signal, so it is both the pause between ticks and the way out.
    // On a timeout it returns -1, which falls through to the work below.
    const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    ++seconds_running;
    const char* ns = "payments";
    const char* pod = "payments-worker-6c9d7f5b8-vk9sj";
    // The worker starts at second 60 and crashes at 80, starts again at 120 and crashes at 140.
    // The flag keeps the steps in turn: at second 20 it is not up yet, so there is nothing to
    // crash.
    if (!worker_up && seconds_running % 60 == 0) {
      server.start_container(ns, pod, "worker");
      server.append_log(ns, pod, "worker", "INFO:worker:starting payments worker 4.2.0");
      server.append_log(ns, pod, "worker", "INFO:worker:connected to queue payments.invoices");
      worker_up = true;
    } else if (worker_up && seconds_running % 60 == 20) {
      // The running count serves as the seed and so differs from crash to crash.
      for (const auto& line : generate_entry(
               LineKind::PythonTrace, static_cast<std::uint64_t>(seconds_running), "worker")) {
        server.append_log(ns, pod, "worker", line);
      }
      // Comes after the trace is written, so that the trace belongs to the run that failed.
      server.crash_container(ns, pod, "worker", 1, "Error");
      worker_up = false;
    }
    // Rollouts start at seconds 30, 150, 270 and so on, and the old pod goes 5 seconds later.
    // Neither step shares a second with the worker's, which fall on 0 and 20 of each minute.
    if (seconds_running % 120 == 30) {
      const std::string hash = random_name(10);
      OwnerObject rs = replica_set("default", "hello", hash);
      // Added ahead of its pod, so the pod's owner can be looked up as soon as the pod appears.
      server.add_owner(rs);
      const SysTime now = std::chrono::system_clock::now();
      PodSpec next = replica_set_pod("default", "hello", hash, random_name(5), {"hello"}, now);
      next.node_name = "demo-node-1";
      next.managed_fields = true;
      // The whole-number division counts the rollouts: second 30 gives the tag 1.0 and second 150
      // gives 1.1.
      next.containers[0].image =
          "registry.example/hello:1." + std::to_string(seconds_running / 120);
      next.containers[0].generator.lines_per_second = 1;
      next.containers[0].generator.seed = static_cast<std::uint64_t>(seconds_running);
      // Reads the image, so it has to follow the assignment above.
      next.containers[0].log = {{now, "hello " + next.containers[0].image + " starting"}};
      // The old name is saved before it is overwritten, and the new one is copied before `next` is
      // moved into the server.
      retiring = hello_pod;
      hello_pod = next.name;
      server.add_pod(std::move(next));
    } else if (seconds_running % 120 == 35 && !retiring.empty()) {
      // Written while the pod still exists, so that someone following its log sees a last line
      // before it goes.
      server.append_log("default", retiring, "hello", "received SIGTERM, shutting down");
      server.delete_pod("default", retiring);
      retiring.clear();
    }
  }
  // Reached by SIGINT or SIGTERM alone. The server is shut down when `running` is destroyed on
  // return.
  std::printf("stopping\n");
  return 0;
}
