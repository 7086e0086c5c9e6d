/*
 * Builds the demo cluster's starting state, pairs its log lines with their templates, and then
 * plays out changes on a running TestApiServer. demo_scenario fills a Builder with pods, owners,
 * events and logs, and hands over the scenario together with the labels of its hand-written lines.
 * demo_labelled_history walks that result, makes the generated lines again, looks the others up by
 * text, and merges everything by time. DemoActivity::second is driven by a second counter and
 * keeps its state between calls. The scenario and the activity are tied by fixed pod names,
 * container names and event messages, so these have to change together.
 */
#include "support/demo_scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "support/api_json.h"

namespace tarnwick::testing {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Caps how far back running() generates a log. A container that started earlier than this gets
// lines for the last two hours, not for its whole life.
constexpr auto kHistory = hours(2);

// Collects the scenario while demo_scenario runs. The helpers append to its vectors and map, and
// demo_scenario moves both results out at the end, after which the Builder is spent.
struct Builder {
  SysTime now;
  Scenario scenario;
  std::map<std::string, std::string> hand_labels;

  // A line written by hand, and the template it stands for.
  std::string hand(std::string text, std::string label) {
    // The text is copied as the key, so it can still be returned for the log. label_by_hand later
    // finds the label by the exact text. Because emplace leaves an existing key alone, the first
    // label stays if the same text is given twice.
    hand_labels.emplace(text, std::move(label));
    return text;
  }

  // The pod's controller; a ReplicaSet gets its Deployment, a Job its CronJob.
  void own(PodSpec& p, const std::string& kind, const std::string& owner,
           const std::string& top = {}) {
    // One apiVersion serves both levels of ownership: Job and CronJob are both batch/v1, while
    // ReplicaSet and Deployment are both apps/v1, as are the DaemonSet and StatefulSet used below.
    const std::string api = kind == "Job" ? "batch/v1" : "apps/v1";
    p.owners = {OwnerRef{api, kind, owner, true}};
    // Just these two kinds get an object of their own, since they may in turn have an owner. One
    // is added per call without looking for an equal one, so the two coredns pods each add their
    // common ReplicaSet.
    if (kind == "ReplicaSet" || kind == "Job") {
      OwnerObject o;
      o.api_version = api;
      o.kind = kind;
      o.namespace_ = p.namespace_;
      o.name = owner;
      if (!top.empty())
        o.owners = {OwnerRef{api, kind == "Job" ? "CronJob" : "Deployment", top, true}};
      scenario.owners.push_back(std::move(o));
    }
  }
  // A Deployment's pod "name-hash-suffix": owned by ReplicaSet "name-hash".
  void deployment(PodSpec& p) {
    // Needs a name with at least two dashes. "payments-api-84d7b9c6f-2mzxv" splits at its last
    // dash into ReplicaSet "payments-api-84d7b9c6f", and at the dash before that into Deployment
    // "payments-api"; dashes further left belong to the name.
    const auto last = p.name.rfind('-');
    const auto hash = p.name.rfind('-', last - 1);
    own(p, "ReplicaSet", p.name.substr(0, last), p.name.substr(0, hash));
  }

  // Adds the pod first and returns a reference for the caller to complete. The next call may
  // reallocate scenario.pods and leave that reference dangling, so each block below finishes its
  // pod before another is made.
  PodSpec& pod(const std::string& ns, const std::string& name, std::chrono::seconds age) {
    PodSpec p;
    p.namespace_ = ns;
    p.name = name;
    p.created = now - age;
    p.node_name = "demo-node-1";
    p.managed_fields = true;
    // Drops the last two dash-separated parts: "frontend-7c9f8b6d4-x2kq9" gives "frontend". With
    // fewer than two dashes the second search finds nothing and the whole name is used, as for
    // "prometheus-0".
    const auto dash = name.rfind('-', name.rfind('-') - 1);
    p.labels["app"] = dash == std::string::npos ? name : name.substr(0, dash);
    scenario.pods.push_back(std::move(p));
    return scenario.pods.back();
  }

  // An event the cluster still keeps (its last occurrence within the hour):
  // the first of `count` occurrences `first` ago, the last `last` ago.
  EventSpec& event(const std::string& ns, const std::string& kind, const std::string& object,
                   const std::string& reason, const std::string& message,
                   std::chrono::seconds first, int count = 1, std::chrono::seconds last = {}) {
    EventSpec e;
    e.namespace_ = ns;
    e.object_kind = kind;
    e.object_name = object;
    e.reason = reason;
    e.message = message;
    e.host = "demo-node-1";
    e.time = now - first;
    e.count = count;
    // A single occurrence keeps the zero time here, which expire_events reads as "use e.time
    // instead". For a repeated event, `last` defaults to zero, meaning the last occurrence is now.
    e.last_time = count > 1 ? now - last : SysTime{};
    scenario.events.push_back(std::move(e));
    return scenario.events.back();
  }
  // This and the next two helpers change the event already stored in the scenario and return the
  // same reference, so they can be nested around event() and the result ignored. Like the pod
  // reference, it holds until the next event() call.
  static EventSpec& warning(EventSpec& e) {
    e.type = "Warning";
    return e;
  }
  static EventSpec& from_scheduler(EventSpec& e) {
    e.component = "default-scheduler";
    e.host = "default-scheduler-demo-control-plane";
    e.new_api = true;
    return e;
  }
  static EventSpec& of_container(EventSpec& e, const std::string& container) {
    e.field_path = "spec.containers{" + container + "}";
    return e;
  }

  // A running container with `history` of log behind it and `rate` lines per second from now on.
  static ContainerSpec running(const std::string& name, const std::string& image,
                               std::vector<LineKind> kinds, double rate, SysTime started,
                               SysTime now, std::uint64_t seed) {
    // The name and the whole generator have to be set before fill_history runs, because
    // label_generated later makes the same lines again from c.name and c.generator. Changing
    // either afterwards would make demo_labelled_history throw.
    ContainerSpec c;
    c.name = name;
    c.image = image;
    c.state = ContainerState::running(started);
    c.generator.kinds = std::move(kinds);
    c.generator.lines_per_second = rate;
    c.generator.seed = seed;
    // The later of the two times, so no line is dated before the container started. The running
    // containers below are all older than two hours and so get 7200 seconds: at 4 lines per
    // second, nginx asks for 28800.
    const SysTime from = std::max(started, now - kHistory);
    const auto span = std::chrono::duration_cast<seconds>(now - from).count();
    fill_history(c, name, static_cast<std::size_t>(static_cast<double>(span) * rate), from, now);
    return c;
  }
};

}  // namespace

DemoScenario demo_scenario(SysTime now_at) {
  Builder b;
  b.now = now_at;
  const SysTime now = b.now;
  // Each generated container takes the next seed in the order of the blocks. Adding or removing
  // one in the middle shifts the seeds, and with them the logs, of all generated containers after
  // it.
  std::uint64_t seed = 1;
  auto started = [&](auto age) { return now - age; };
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
    // Calls own() directly because this name has one suffix and no hash, so deployment() would
    // split it in the wrong place. prometheus-0 below is handled the same way.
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
    // The second time is the end: an age of three hours less 12 seconds is 12 seconds after the
    // start, which leaves room for the last log line at 9 seconds.
    migrate.state = ContainerState::terminated(
        0, "Completed", started(hours(3)), started(hours(3) - seconds(12)),
        "containerd://6a1f0e3c9b7d4e2f8a5c1b0d9e7f3a2c4b6d8e0f1a3c5e7b9d2f4a6c8e0b1d3f");
    migrate.ready = false;
    // Each text goes through b.hand, because this log has no generator to make it again and
    // label_by_hand throws on a text it does not know.
    migrate.log = {
        {started(hours(3)), b.hand("running migrations for checkout", "migrate: running")},
        {started(hours(3)) + seconds(4),
         b.hand("applied 20261201_add_gift_cards.sql", "migrate: applied {file}")},
        {started(hours(3)) + seconds(9), b.hand("migrations complete", "migrate: complete")}};
    p.init_containers.push_back(std::move(migrate));
    // Entries take their kinds in turn, so the list sets the mix: nine App and one StackTrace make
    // every tenth entry a stack trace. payments-api below has eleven to one, or every twelfth.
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
    c.state = ContainerState::waiting("CrashLoopBackOff",
                                      "back-off 5m0s restarting failed container=worker "
                                      "pod=payments-worker-6c9d7f5b8-vk9sj_payments(1d6c0a2e)");
    // The run lasted from 3:00 to 2:39 minutes ago. Its start matches the last occurrence of the
    // Pulled, Created and Started events below, so the status and the events tell one story.
    const SysTime run_start = now - minutes(3);
    const SysTime run_end = run_start + seconds(21);
    c.last_state = ContainerState::terminated(
        1, "Error", run_start, run_end,
        "containerd://9b2e4f6a8c0d1e3f5a7b9c1d3e5f7a9b0c2d4e6f8a1b3c5d7e9f0a2b4c6d8e0f");
    c.previous_log = {
        {run_start, b.hand("INFO:worker:starting payments worker 4.2.0", "worker: starting")},
        {run_start + seconds(1), b.hand("INFO:worker:connected to queue payments.invoices",
                                        "worker: connected to queue {queue}")}};
    // The traceback comes from a generator, but its lines are registered as hand-written ones,
    // since demo_labelled_history looks up every previous_log by text. All share run_end, which
    // puts them after the two lines above.
    for (auto& line : generate_labelled_entry(LineKind::PythonTrace, 1, "worker")) {
      c.previous_log.push_back({run_end, b.hand(line.text, line.label)});
    }
    p.containers.push_back(std::move(c));
    // The kubelet's events of fourteen restarts, the last three minutes ago.
    const std::string pod = p.name;
    // The messages of the next four events must equal, character for character, those
    // DemoActivity::second builds for this pod. record() compares them, and any difference would
    // add a second event instead of raising the count of this one.
    const std::string image = "registry.example/payments/worker:4.2.0";
    // The count is 15 because the first start is included: one start and fourteen restarts, in
    // line with restart_count.
    b.of_container(b.event("payments", "Pod", pod, "Pulled",
                           "Container image \"" + image + "\" already present on machine", hours(2),
                           15, minutes(3)),
                   "worker");
    b.of_container(b.event("payments", "Pod", pod, "Created", "Created container worker", hours(2),
                           15, minutes(3)),
                   "worker");
    b.of_container(b.event("payments", "Pod", pod, "Started", "Started container worker", hours(2),
                           15, minutes(3)),
                   "worker");
    b.of_container(b.warning(b.event("payments", "Pod", pod, "BackOff",
                                     "Back-off restarting failed container worker in pod " + pod +
                                         "_payments(" + make_uid("payments/" + pod) + ")",
                                     hours(2) - minutes(5), 62, seconds(40))),
                   "worker");
  }
  {
    auto& p = b.pod("payments", "fraud-model-7f8c9d6b5-9tq4z", minutes(35));
    b.deployment(p);
    ContainerSpec c;
    c.name = "model-server";
    c.image = "registry.example/payments/fraud-model:0.9.3-rc1";
    c.ready = false;
    c.state = ContainerState::waiting(
        "ImagePullBackOff",
        "Back-off pulling image \"registry.example/payments/fraud-model:0.9.3-rc1\"");
    p.containers.push_back(std::move(c));
    const std::string pod = p.name;
    const std::string image = "registry.example/payments/fraud-model:0.9.3-rc1";
    // The first occurrences are a second apart, from 35 minutes ago, so that sorting by first time
    // gives Scheduled, Pulling, Failed, BackOff. The container never ran and therefore has no log.
    b.from_scheduler(b.event("payments", "Pod", pod, "Scheduled",
                             "Successfully assigned payments/" + pod + " to demo-node-1",
                             minutes(35)));
    b.of_container(b.event("payments", "Pod", pod, "Pulling", "Pulling image \"" + image + "\"",
                           minutes(35) - seconds(1), 8, minutes(4)),
                   "model-server");
    b.of_container(b.warning(b.event("payments", "Pod", pod, "Failed",
                                     "Failed to pull image \"" + image +
                                         "\": rpc error: code = NotFound desc = failed to pull "
                                         "and unpack image \"" +
                                         image + "\": not found",
                                     minutes(35) - seconds(2), 8, minutes(4))),
                   "model-server");
    b.of_container(b.warning(b.event("payments", "Pod", pod, "BackOff",
                                     "Back-off pulling image \"" + image + "\"",
                                     minutes(35) - seconds(3), 140, seconds(20))),
                   "model-server");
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
    // Here the owner chain is Job, then CronJob. deployment() would find the same two names but
    // record them as a ReplicaSet and a Deployment.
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
    // One line every six seconds: the last, i = 39, falls at 234 seconds with 2643 orders, before
    // the closing line at 240 seconds, when the container ends. The 40 texts differ, so each gets
    // its own entry in hand_labels, all with one template.
    for (int i = 0; i < 40; ++i) {
      c.log.push_back({run_start + seconds(6 * i),
                       b.hand(fmt::format("INFO  report - processed batch {} of 40 ({} orders)",
                                          i + 1, 1200 + 37 * i),
                              "report: processed batch {n} of 40 ({n} orders)")});
    }
    c.log.push_back({run_start + minutes(4),
                     b.hand("INFO  report - report written to s3://reports/2026-12-14.csv",
                            "report: written to {url}")});
    p.containers.push_back(std::move(c));
  }
  {
    // Not scheduled: no node, no container statuses.
    auto& p = b.pod("default", "gpu-notebook-5b7c", minutes(12));
    // Undoes the node that pod() gives to every pod. This pod also gets no owner, as neither own()
    // nor deployment() is called for it.
    p.node_name.clear();
    p.has_container_statuses = false;
    ContainerSpec c;
    c.name = "notebook";
    c.image = "jupyter/tensorflow-notebook:2024-06-10";
    p.containers.push_back(std::move(c));
    b.warning(b.from_scheduler(
        b.event("default", "Pod", p.name, "FailedScheduling",
                "0/1 nodes are available: 1 Insufficient nvidia.com/gpu. preemption: 0/1 nodes are "
                "available: 1 No preemption victims found for incoming pod.",
                minutes(12), 3, minutes(2))));
  }
  {
    // DemoActivity starts with this pod's name and hash in hello_pod_ and hello_hash_, and its
    // first rollout retires the pod. Renaming it here means changing those defaults too.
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
  return {std::move(b.scenario), std::move(b.hand_labels)};
}

namespace {

// Carries the time just long enough for demo_labelled_history to sort by it; the result holds the
// labelled lines alone.
struct TimedLine {
  SysTime time;
  LabelledLine line;
};

// The lines of a log filled by fill_history, labelled by making each entry
// again from the generator's seed and the time of its first line.
void label_generated(const ContainerSpec& c, std::vector<TimedLine>& out) {
  const auto& kinds = c.generator.kinds;
  // `at` counts stored lines and `i` counts entries. They drift apart as soon as an entry makes
  // more than one line, as a stack trace does.
  std::size_t at = 0;
  for (std::size_t i = 0; at < c.log.size(); ++i) {
    // An empty list means Plain, which also keeps the modulo from dividing by zero.
    const LineKind kind = kinds.empty() ? LineKind::Plain : kinds[i % kinds.size()];
    const SysTime t = c.log[at].time;
    // The kind, seed, name and time must be the ones the stored entry was made with. Entry 2 of a
    // container with seed 3 uses 3 * 1000003 + 2 = 3000011; containers with neighbouring seeds
    // share no entry seed until a log passes a million entries.
    for (const LabelledLine& line :
         generate_labelled_entry(kind, c.generator.seed * 1000003 + i, c.name, t)) {
      // One generated line may be stored as several. Each part is compared by itself and gets the
      // template of the whole line.
      for (const std::string& part : split_runtime_line(line.text)) {
        // The bound is tested first, so an entry with more lines than the log has left ends in the
        // exception and not in a read past the end.
        if (at >= c.log.size() || c.log[at].text != part)
          throw std::logic_error(
              fmt::format("{}: line {} is not what its generator makes", c.name, at));
        out.push_back({t, {part, line.label}});
        ++at;
      }
    }
  }
}

void label_by_hand(const DemoScenario& demo, const std::vector<LogLine>& log,
                   std::vector<TimedLine>& out) {
  for (const LogLine& line : log) {
    const auto it = demo.hand_labels.find(line.text);
    if (it == demo.hand_labels.end())
      throw std::logic_error("a hand-written line without a label: " + line.text);
    out.push_back({line.time, {line.text, it->second}});
  }
}

}  // namespace

std::vector<LabelledLine> demo_labelled_history(const DemoScenario& demo) {
  std::vector<TimedLine> timed;
  for (const PodSpec& pod : demo.scenario.pods) {
    for (const auto* list : {&pod.init_containers, &pod.containers}) {
      for (const ContainerSpec& c : *list) {
        // A positive rate marks a log as generated. All others, such as those of the init
        // container and the finished job, are looked up by text; an empty log adds nothing.
        if (c.generator.lines_per_second > 0) {
          label_generated(c, timed);
        } else {
          label_by_hand(demo, c.log, timed);
        }
        label_by_hand(demo, c.previous_log, timed);
      }
    }
  }
  // The sort has to be stable: the lines of an entry all carry the same time, and a traceback
  // would otherwise come out shuffled. Ties between containers stay in the order of the loops
  // above.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const TimedLine& a, const TimedLine& b) { return a.time < b.time; });
  std::vector<LabelledLine> out;
  out.reserve(timed.size());
  for (TimedLine& t : timed) out.push_back(std::move(t.line));
  return out;
}

// The generator uses the low 32 bits of its seed, so two seeds that differ only above them give
// the same names.
DemoActivity::DemoActivity(std::uint64_t seed)
    : random_(static_cast<std::mt19937::result_type>(seed)) {}

std::string DemoActivity::random_name(std::size_t n) {
  static constexpr char kChars[] = "bcdfghjklmnpqrstvwxz2456789";
  std::string out;
  // The array's size counts the terminating NUL, so one is taken off: 27 characters, indexes 0 to
  // 26.
  for (std::size_t i = 0; i < n; ++i) out += kChars[random_() % (sizeof kChars - 1)];
  return out;
}

void DemoActivity::record(TestApiServer& server, EventSpec e) {
  // As the recorders aggregate: the same reason and message about the same
  // object is a repeat.
  for (const EventSpec& known : server.events(e.namespace_)) {
    // Type, component, host and field path are not compared. The worker's messages are the same
    // every time and so raise a count, while each rollout's names are random and normally make new
    // events.
    if (known.object_kind == e.object_kind && known.object_name == e.object_name &&
        known.reason == e.reason && known.message == e.message) {
      server.repeat_event(e.namespace_, known.name);
      return;
    }
  }
  server.record_event(std::move(e));
}

void DemoActivity::expire_events(TestApiServer& server) {
  const SysTime oldest = std::chrono::system_clock::now() - kEventTtl;
  for (const EventSpec& e : server.events()) {
    // Age is counted from the last occurrence: the worker's Started event, first seen two hours
    // ago but repeated three minutes ago, stays. The clock is the system's, not the second
    // counter.
    const SysTime last = e.last_time == SysTime{} ? e.time : e.last_time;
    if (last < oldest) server.delete_event(e.namespace_, e.name);
  }
}

namespace {

// The counterpart of Builder::event for a live server. It sets neither a time nor a count, and
// assumes the kubelet on demo-node-1 as the source until by() changes that.
EventSpec demo_event(const std::string& ns, const std::string& kind, const std::string& object,
                     const std::string& reason, const std::string& message,
                     const std::string& container = {}) {
  EventSpec e;
  e.namespace_ = ns;
  e.object_kind = kind;
  e.object_name = object;
  e.reason = reason;
  e.message = message;
  e.host = "demo-node-1";
  if (!container.empty()) e.field_path = "spec.containers{" + container + "}";
  return e;
}

EventSpec by(EventSpec e, const std::string& component, bool new_api = false) {
  e.component = component;
  // Replaces the node name from demo_event: the scheduler gets the host it has in
  // Builder::from_scheduler, and the controllers get none.
  e.host = component == "default-scheduler" ? "default-scheduler-demo-control-plane" : "";
  e.new_api = new_api;
  return e;
}

EventSpec warning(EventSpec e) {
  e.type = "Warning";
  return e;
}

}  // namespace

// Expects to be called once for every second in turn, since each step fires on an exact remainder.
// If second 80 were left out, the worker would stay up until second 140.
void DemoActivity::second(TestApiServer& server, int n) {
  // Comes before anything is recorded, so an event past its hour is deleted here and cannot be
  // repeated by a record() call in the same second.
  if (n % 60 == 0) expire_events(server);
  const char* ns = "payments";
  const std::string pod = "payments-worker-6c9d7f5b8-vk9sj";
  const std::string image = "registry.example/payments/worker:4.2.0";
  // The worker comes up at 60, 120, 180 and so on, and crashes 20 seconds later, so it runs for a
  // third of each minute. worker_up_ makes the two branches alternate.
  if (!worker_up_ && n % 60 == 0) {
    record(server,
           demo_event(ns, "Pod", pod, "Pulled",
                      "Container image \"" + image + "\" already present on machine", "worker"));
    record(server, demo_event(ns, "Pod", pod, "Created", "Created container worker", "worker"));
    server.start_container(ns, pod, "worker");
    record(server, demo_event(ns, "Pod", pod, "Started", "Started container worker", "worker"));
    server.append_log(ns, pod, "worker", "INFO:worker:starting payments worker 4.2.0");
    server.append_log(ns, pod, "worker", "INFO:worker:connected to queue payments.invoices");
    worker_up_ = true;
  } else if (worker_up_ && n % 60 == 20) {
    // The second serves as the seed, so each crash asks for its own traceback. It is appended
    // before crash_container, while the run it belongs to is still going.
    for (const auto& line :
         generate_entry(LineKind::PythonTrace, static_cast<std::uint64_t>(n), "worker")) {
      server.append_log(ns, pod, "worker", line);
    }
    server.crash_container(ns, pod, "worker", 1, "Error");
    worker_up_ = false;
  }
  // The kubelet says so at every sync while the worker waits.
  if (!worker_up_ && n % 10 == 0 && n % 60 != 0) {
    // In the first two minutes this is reached at 10 to 50 and at 80 to 110. Second 80 counts
    // because the crash just above has already cleared worker_up_.
    record(server, warning(demo_event(ns, "Pod", pod, "BackOff",
                                      "Back-off restarting failed container worker in pod " + pod +
                                          "_payments(" + make_uid("payments/" + pod) + ")",
                                      "worker")));
  }
  // Fires at 15, 60, 105 and so on. It records the event and leaves the pod's own state as it is.
  if (n % 45 == 15) {
    record(server, warning(demo_event("shop", "Pod", "cart-api-6b8d5f7c9-qh2rt", "Unhealthy",
                                      "Readiness probe failed: HTTP probe failed with "
                                      "statuscode: 503",
                                      "cart-api")));
  }
  if (n % 120 == 30) {
    const std::string hash = random_name(10);
    const std::string rs = "hello-" + hash;
    OwnerObject owner = replica_set("default", "hello", hash);
    server.add_owner(owner);
    record(server, by(demo_event("default", "Deployment", "hello", "ScalingReplicaSet",
                                 "Scaled up replica set " + rs + " to 1"),
                      "deployment-controller"));
    const SysTime now = std::chrono::system_clock::now();
    PodSpec next = replica_set_pod("default", "hello", hash, random_name(5), {"hello"}, now);
    next.node_name = "demo-node-1";
    next.managed_fields = true;
    // Integer division numbers the rollouts: 1.0 at second 30, 1.1 at 150, 1.2 at 270.
    next.containers[0].image = "registry.example/hello:1." + std::to_string(n / 120);
    next.containers[0].generator.lines_per_second = 1;
    next.containers[0].generator.seed = static_cast<std::uint64_t>(n);
    // This line needs no entry in hand_labels, because demo_labelled_history reads the
    // DemoScenario it is given and not the server.
    next.containers[0].log = {{now, "hello " + next.containers[0].image + " starting"}};
    const std::string next_image = next.containers[0].image;
    // The old pod's names are saved before the new ones replace them, and next.name is read before
    // `next` is moved into the server below. The old pod is gone five seconds later, long before
    // the next rollout needs these fields again.
    retiring_ = hello_pod_;
    retiring_hash_ = hello_hash_;
    hello_pod_ = next.name;
    hello_hash_ = hash;
    server.add_pod(std::move(next));
    record(server, by(demo_event("default", "ReplicaSet", rs, "SuccessfulCreate",
                                 "Created pod: " + hello_pod_),
                      "replicaset-controller"));
    record(server, by(demo_event("default", "Pod", hello_pod_, "Scheduled",
                                 "Successfully assigned default/" + hello_pod_ + " to demo-node-1"),
                      "default-scheduler", true));
    record(server, demo_event("default", "Pod", hello_pod_, "Pulling",
                              "Pulling image \"" + next_image + "\"", "hello"));
    record(server, demo_event("default", "Pod", hello_pod_, "Pulled",
                              "Successfully pulled image \"" + next_image +
                                  "\" in 1.204s (1.204s including waiting). Image size: "
                                  "10485760 bytes.",
                              "hello"));
    record(server,
           demo_event("default", "Pod", hello_pod_, "Created", "Created container hello", "hello"));
    record(server,
           demo_event("default", "Pod", hello_pod_, "Started", "Started container hello", "hello"));
  } else if (n % 120 == 35 && !retiring_.empty()) {
    record(server,
           demo_event("default", "Pod", retiring_, "Killing", "Stopping container hello", "hello"));
    // The last log line has to be appended while the pod still exists, so it comes before
    // delete_pod.
    server.append_log("default", retiring_, "hello", "received SIGTERM, shutting down");
    server.delete_pod("default", retiring_);
    record(server, by(demo_event("default", "ReplicaSet", "hello-" + retiring_hash_,
                                 "SuccessfulDelete", "Deleted pod: " + retiring_),
                      "replicaset-controller"));
    record(server,
           by(demo_event("default", "Deployment", "hello", "ScalingReplicaSet",
                         "Scaled down replica set hello-" + retiring_hash_ + " to 0 from 1"),
              "deployment-controller"));
    // An empty name means that no pod is waiting to go, and keeps this branch idle until the next
    // rollout sets it. The hash can stay, as it is read in this branch alone.
    retiring_.clear();
  }
}

}  // namespace tarnwick::testing
