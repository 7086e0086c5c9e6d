// Following a workload through churn, end to end against the test API server:
// containers write lines while pods are replaced every few seconds, streams
// are cut at random, containers restart and crash-loop, and watches are cut
// and expire. At the end every line the server's containers ever wrote is
// compared with what the tab stored, line by line: none may be missing, none
// stored twice. Also times how long a new pod's first line takes to show.
//
// Usage: follow_churn [--minutes M] [--containers N] [--rate LINES_PER_SECOND]

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kube/kube_svc.h"
#include "support/test_api_server.h"
#include "support/test_kubeconfig.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The command line may replace these defaults. `containers` counts containers, not pods: two go
// into each pod, so 100 gives 50 starting pods and 101 also gives 50. `rate` applies to each
// container by itself.
struct Options {
  double minutes = 10;
  std::size_t containers = 100;
  double rate = 20;
};

// `touched` decides when a pod may be disturbed or retired. It can lie in the future after a
// crash, which lengthens the rest.
struct LivePod {
  std::string name;
  Clock::time_point touched;  // last cut or restart
  Clock::time_point created;
};

// Everything here runs on the one thread that calls run(). The helpers reach the server through
// `server_`, which points at a local of run(), so they work only while run() is active.
class Churn {
 public:
  // The fixed seed repeats the sequence of random numbers, not the whole run: which draw goes to
  // which event still depends on the clock.
  explicit Churn(const Options& o) : opts_(o), random_(12345) {}

  // Follows the starting pods, disturbs them until the time is up, silences every writer, then
  // compares what the server wrote with what the stream stored. Returns 0 only if nothing was lost
  // and nothing was left over.
  int run() {
    TestApiServerOptions server_options;
    server_options.log_rotate_bytes = 0;  // every line stays readable: the comparison is exact
    server_options.watch_history = 100000;
    Scenario s;
    s.namespaces = {"churn"};
    s.owners.push_back(replica_set("churn", "app", "r0"));
    std::vector<PodData> loaded;
    for (std::size_t i = 0; i < opts_.containers / 2; ++i) {
      PodSpec p = make_pod("r0", std::chrono::system_clock::now() - 1h);
      PodData d;
      d.namespace_ = "churn";
      d.name = p.name;
      d.containers = {"app", "sidecar"};
      loaded.push_back(d);
      // The name is copied here because the pod is moved into the scenario just below.
      live_.push_back({p.name, Clock::now(), Clock::now()});
      s.pods.push_back(std::move(p));
    }
    TestApiServer server(std::move(s), server_options);
    server_ = &server;
    // The process id keeps the folders of runs going on at the same time apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tw-churn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write_kubeconfig((dir / "config").string(), server.kubeconfig());
    ::setenv("KUBECONFIG", (dir / "config").c_str(), 1);
    ::unsetenv("HTTPS_PROXY");

    // Declared after the server, so the stream and this service are destroyed before the server
    // they talk to.
    KubeSvc svc;
    LogStreamRequest request;
    request.pods = loaded;
    // Three hours reaches well past the creation time of the starting pods, set one hour back.
    request.since_seconds = 3 * 3600;
    auto stream = svc.start_stream("test", std::move(request));
    if (!server.wait_for_watches(1, 30s)) {
      fmt::print("no watch\n");
      return 1;
    }

    const auto start = Clock::now();
    start_ = start;
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(opts_.minutes * 60));
    // The first events are staggered, and each later one is set from the current time, so a slow
    // pass is not followed by a burst of overdue ones. In the default ten minutes, watches are cut
    // near 60, 120 and so on to 540 s, and history expires near 170, 350 and 530 s.
    auto next_replace = start + 3s, next_cut = start + 1s, next_restart = start + 5s,
         next_crash = start + 7s, next_watch_cut = start + 60s, next_expire = start + 170s;
    std::size_t replaced = 0, cuts = 0, restarts = 0, crashes = 0, watch_cuts = 0, expiries = 0;
    while (Clock::now() < end) {
      const auto now = Clock::now();
      if (now >= next_replace) {
        replace_pod();
        ++replaced;
        next_replace = now + std::chrono::milliseconds(2000 + random_() % 3000);
      }
      // A null from pick() skips this turn but still sets the next one. Starting pods count as
      // touched when they are made, so cuts, restarts and crashes find no pod for about the first
      // ten seconds.
      if (now >= next_cut) {
        if (auto* p = pick(now)) {
          server.cut_follow_streams("churn", p->name, random_() % 2 ? "app" : "sidecar");
          p->touched = now;
          ++cuts;
        }
        next_cut = now + std::chrono::milliseconds(500 + random_() % 1500);
      }
      if (now >= next_restart) {
        if (auto* p = pick(now)) {
          server.restart_container("churn", p->name, random_() % 2 ? "app" : "sidecar", 137);
          p->touched = now;
          ++restarts;
        }
        next_restart = now + std::chrono::milliseconds(3000 + random_() % 4000);
      }
      if (now >= next_crash) {
        if (auto* p = pick(now)) {
          // `crashed_` keeps names rather than pointers, since elements of `live_` move when pods
          // are added or erased.
          const std::string name = p->name;
          server.crash_container("churn", name, "app", 1, "Error");
          // The container is started again 1 to 4 s after the crash, so the rest is counted from
          // the end of that span. After a crash at 20 s the pod is left alone until 34 s, and
          // replace_pod() cannot retire it earlier either.
          p->touched = now + 4s;
          crashed_.emplace_back(name, now + std::chrono::milliseconds(1000 + random_() % 3000));
          ++crashes;
        }
        next_crash = now + std::chrono::milliseconds(6000 + random_() % 6000);
      }
      for (auto it = crashed_.begin(); it != crashed_.end();) {
        if (now >= it->second) {
          server.start_container("churn", it->first, "app");
          it = crashed_.erase(it);
        } else {
          ++it;
        }
      }
      if (now >= next_watch_cut) {
        events_.push_back(fmt::format("watches cut at {:.1f} s",
                                      std::chrono::duration<double>(now - start).count()));
        server.cut_watches();
        ++watch_cuts;
        next_watch_cut = now + 60s;
      }
      if (now >= next_expire) {
        events_.push_back(fmt::format("versions expired at {:.1f} s",
                                      std::chrono::duration<double>(now - start).count()));
        // History goes before the cut, so that watches reconnect when the versions they knew have
        // already expired.
        server.expire_watch_history();
        server.cut_watches();
        ++expiries;
        next_expire = now + 180s;
      }
      retire_pods(now);
      watch_first_lines(stream);
      std::this_thread::sleep_for(10ms);
    }
    // Quiet down: every container stops writing, crash loops come back up,
    // and the tab gets time to read what is left.
    for (auto& [name, when] : crashed_) server.start_container("churn", name, "app");
    crashed_.clear();
    // Only live pods need silencing: those in `retiring_` lost their generators when they were put
    // there.
    for (const auto& p : live_)
      for (const char* c : {"app", "sidecar"}) server.set_generator("churn", p.name, c, {});
    // Taken after the generators are cleared. A line written after this snapshot but stored by the
    // tab would count as an extra.
    const auto expected = expected_lines();
    std::size_t expected_total = 0;
    for (const auto& [key, lines] : expected) expected_total += lines.size();
    const auto settle_deadline = Clock::now() + 120s;
    std::size_t stored = 0;
    while (Clock::now() < settle_deadline) {
      watch_first_lines(stream);
      stored = 0;
      {
        // The guard must outlive the loop: a range-for would drop it at once.
        auto held = stream.log_data->read();
        for (const auto& l : *held) stored += !l->is_event();
      }
      // This is only a signal to stop waiting, as doubled lines could reach the total while others
      // are missing. The comparison below decides.
      if (stored >= expected_total) break;
      std::this_thread::sleep_for(200ms);
    }
    std::this_thread::sleep_for(3s);  // anything stored twice arrives by now

    // Line by line: (pod, container) -> multiset of (time, text).
    std::map<std::string, std::multiset<std::pair<std::int64_t, std::string>>> got;
    std::size_t rows = 0, joined = 0, deleted = 0, restarted = 0;
    {
      // The guard must outlive the loop: a range-for would drop it at once.
      auto held = stream.log_data->read();
      for (const auto& l : *held) {
        if (l->is_event()) {
          ++rows;
          const std::string_view text = l->content();
          joined += text.find(" joined (") != std::string_view::npos;
          deleted += text.ends_with(" deleted");
          restarted += text.find(" restarted") != std::string_view::npos;
          continue;
        }
        // The key has the same form as in expected_lines(). A line without a time is filed under
        // 0, so it does not match an expected line with a real time.
        got[l->pod() + "/" + l->container()].emplace(l->time_nanos().value_or(0),
                                                     std::string(l->content()));
      }
    }
    std::size_t lost = 0, doubled = 0, total = 0;
    std::vector<std::string> examples;
    // Each expected line uses up one equal stored line. If A and B are expected and A, A is
    // stored, the first A is matched, B is lost, and the second A stays behind as one extra.
    for (const auto& [key, lines] : expected) {
      total += lines.size();
      // Creates an empty set for a container with nothing stored, so all its lines count as lost.
      auto& have = got[key];
      for (const auto& line : lines) {
        auto it = have.find(line);
        if (it == have.end()) {
          ++lost;
          if (examples.size() < 5) examples.push_back("lost " + key + ": " + line.second);
        } else {
          // Erasing by iterator removes a single copy; erasing by value would remove the
          // duplicates too and hide them.
          have.erase(it);
        }
      }
    }
    // Whatever is left had no expected partner: a second copy, or a line the server does not list.
    for (const auto& [key, rest] : got) {
      doubled += rest.size();
      for (const auto& line : rest)
        if (examples.size() < 10) examples.push_back("extra " + key + ": " + line.second);
    }
    // pct() and the maximum below both rely on this order.
    std::sort(first_line_ms_.begin(), first_line_ms_.end());
    // Takes the value at index p * n, rounded down and kept inside the list. With 10 samples the
    // median is index 5 and p95 is index 9, the largest.
    auto pct = [&](double p) {
      if (first_line_ms_.empty()) return 0.0;
      return first_line_ms_[std::min(first_line_ms_.size() - 1,
                                     static_cast<std::size_t>(p * first_line_ms_.size()))];
    };
    fmt::print(
        "minutes {:.1f}, containers followed at a time {}, {} lines/s each\n"
        "churn: {} pods replaced, {} streams cut, {} restarts, {} crash loops, {} watch cuts, {} "
        "expiries\n"
        "rows: {} ({} joined, {} deleted, {} restarted)\n"
        "lines written by the server: {}, stored: {}, lost: {}, stored twice: {}\n"
        "new pod's first line shown after (ms, {} pods): median {:.0f}, p95 {:.0f}, max {:.0f}\n",
        opts_.minutes, opts_.containers, opts_.rate, replaced, cuts, restarts, crashes, watch_cuts,
        expiries, rows, joined, deleted, restarted, total, stored, lost, doubled,
        first_line_ms_.size(), pct(0.5), pct(0.95),
        first_line_ms_.empty() ? 0.0 : first_line_ms_.back());
    for (const auto& e : examples) fmt::print("  {}\n", e.substr(0, 200));
    for (const auto& e : slow_) fmt::print("  slow first line: {}\n", e);
    for (const auto& e : events_) fmt::print("  {}\n", e);
    std::filesystem::remove_all(dir);
    return lost == 0 && doubled == 0 ? 0 : 1;
  }

 private:
  PodSpec make_pod(const std::string& rs, std::chrono::system_clock::time_point created) {
    const std::string suffix = fmt::format("p{:05}", next_pod_++);
    PodSpec p = replica_set_pod("churn", "app", rs, suffix, {"app", "sidecar"}, created);
    // The counter has already moved on, so the first pod gets seeds 2 and 3 and the second 4 and
    // 5: no two containers share one.
    for (auto& c : p.containers) {
      c.generator.lines_per_second = opts_.rate;
      c.generator.seed = next_pod_ * 2 + (c.name == "app" ? 0 : 1);
    }
    return p;
  }

  // A pod not touched lately: a cut or restart right before another would
  // leave lines no API can serve (the kubelet keeps one previous instance).
  LivePod* pick(Clock::time_point now) {
    // The returned pointer leads into `live_` and holds only until a pod is added or erased.
    // Setting `touched` at once keeps a later event in the same pass off that pod.
    std::vector<LivePod*> ok;
    for (auto& p : live_)
      if (now - p.touched > 10s && now - p.created > 3s) ok.push_back(&p);
    if (ok.empty()) return nullptr;
    return ok[random_() % ok.size()];
  }

  // A rollout step: a new pod of the Deployment (now and then of a new
  // ReplicaSet) starts with a first line; an old one stops writing and goes.
  void replace_pod() {
    // About one step in five. The owner is added before the pod that belongs to it, and older pods
    // keep their ReplicaSet.
    if (random_() % 5 == 0) {
      rs_ = fmt::format("r{}", ++rs_count_);
      server_->add_owner(replica_set("churn", "app", rs_));
    }
    const auto now = std::chrono::system_clock::now();
    PodSpec p = make_pod(rs_, now);
    const std::string first = "first line of " + p.name;
    p.containers[0].log.push_back({now, first});
    // The wait is timed from just before the pod is added. The text contains the pod's unique
    // name, so it can serve as the key.
    first_lines_.emplace(first, Clock::now());
    live_.push_back({p.name, Clock::now(), Clock::now()});
    server_->add_pod(std::move(p));
    // The oldest pod not touched lately stops writing and is deleted a little later.
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      // New pods go to the back, so the first match is the oldest. If none has rested for 10 s,
      // none is removed and the number of live pods grows by one.
      if (Clock::now() - it->touched > 10s) {
        for (const char* c : {"app", "sidecar"}) server_->set_generator("churn", it->name, c, {});
        // The two silent seconds give the stream time to read the last lines before the pod is
        // deleted.
        retiring_.emplace_back(it->name, Clock::now() + 2s);
        live_.erase(it);
        break;
      }
    }
  }

  void retire_pods(Clock::time_point now) {
    for (auto it = retiring_.begin(); it != retiring_.end();) {
      if (now >= it->second) {
        server_->delete_pod("churn", it->first);
        it = retiring_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // New pods' first lines: when each shows in the store after its pod started.
  void watch_first_lines(const LogStreamData& stream) {
    // Spares the lock and the scan when no pod is being timed.
    if (first_lines_.empty()) return;
    auto lines = stream.log_data->read();
    const std::size_t n = lines->size();
    // Scans the tail only, as this runs on nearly every pass. At the default 100 containers and 20
    // lines a second, 20,000 rows are about ten seconds of lines.
    const std::size_t from = n > 20000 ? n - 20000 : 0;
    for (std::size_t i = from; i < n && !first_lines_.empty(); ++i) {
      const auto& l = (*lines)[i];
      if (l->is_event() || !l->content().starts_with("first line of ")) continue;
      auto it = first_lines_.find(std::string(l->content()));
      // Already timed in an earlier pass; its row is still within the tail.
      if (it == first_lines_.end()) continue;
      // Includes the wait for the next pass, so the figure is no finer than the 10 ms sleep of the
      // main loop, or 200 ms while settling.
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
      first_line_ms_.push_back(ms);
      if (ms > 2000)
        slow_.push_back(fmt::format("{} at {:.1f} s: {:.0f} ms", it->first,
                                    std::chrono::duration<double>(it->second - start_).count(),
                                    ms));
      first_lines_.erase(it);
    }
  }

  std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>> expected_lines() {
    std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>> out;
    for (auto& c : server_->all_lines()) {
      // Lines are appended, so several entries for one container end up under one key.
      auto& v = out[c.pod + "/" + c.container];
      for (const auto& l : c.lines)
        v.emplace_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(l.time.time_since_epoch()).count(),
            l.text);
    }
    return out;
  }

  Options opts_;
  std::mt19937 random_;
  TestApiServer* server_ = nullptr;
  std::vector<LivePod> live_;
  // Pod name and the time its deletion is due.
  std::vector<std::pair<std::string, Clock::time_point>> retiring_;
  std::vector<std::pair<std::string, Clock::time_point>> crashed_;
  // First-line text and when its pod was added, for lines not yet seen in the store.
  std::map<std::string, Clock::time_point> first_lines_;
  std::vector<double> first_line_ms_;
  std::vector<std::string> slow_;
  std::vector<std::string> events_;
  Clock::time_point start_;
  // Has to name the ReplicaSet that run() puts into the scenario, as new pods are created under
  // it.
  std::string rs_ = "r0";
  int rs_count_ = 0;
  int next_pod_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Arguments are read in pairs of name and value; a last word without a partner is not looked at.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--minutes") {
      o.minutes = std::atof(argv[i + 1]);
    } else if (arg == "--containers") {
      o.containers = static_cast<std::size_t>(std::atol(argv[i + 1]));
    } else if (arg == "--rate") {
      o.rate = std::atof(argv[i + 1]);
    } else {
      fmt::print("usage: follow_churn [--minutes M] [--containers N] [--rate LINES_PER_SECOND]\n");
      return 2;
    }
  }
  // Many streams open at once need many descriptors. A process may raise its soft limit up to the
  // hard one without extra rights, and if that fails the run goes on with the old limit.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return Churn(o).run();
}
