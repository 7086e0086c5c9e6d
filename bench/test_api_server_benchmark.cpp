// How fast the test API server feeds follow streams: one stream taking a
// burst of lines, and one container followed by 500 streams at once (the
// fan-out the log pipeline's benchmarks rely on).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/test_api_server.h"

namespace {

using namespace tarnwick::testing;
using namespace std::chrono_literals;

// The names have to match the log URL in Followers and the append_burst call in run, or the
// streams would not get the lines.
tarnwick::testing::Scenario one_pod() {
  Scenario s;
  PodSpec pod;
  pod.name = "source";
  ContainerSpec c;
  c.name = "app";
  c.state = ContainerState::running(std::chrono::system_clock::now());
  pod.containers.push_back(c);
  s.pods.push_back(pod);
  return s;
}

struct Follower {
  CURL* handle = nullptr;
  std::size_t lines = 0;
  std::string ca;
};

// Curl hands over arbitrary chunks, so a line counts when its newline arrives: "ab\nc" and then
// "d\n" add 1 and 1. Returning anything but the full byte count would make curl abort the
// transfer.
size_t count_lines(char* data, size_t size, size_t n, void* user) {
  static_cast<Follower*>(user)->lines +=
      static_cast<std::size_t>(std::count(data, data + size * n, '\n'));
  return size * n;
}

// Follow streams driven by one curl multi handle.
class Followers {
 public:
  Followers(const TestApiServer& server, std::size_t count) : multi_(curl_multi_init()) {
    // tailLines=0 starts a stream without earlier lines, so the counts cover only what run
    // appends.
    const std::string url =
        server.url() + "/api/v1/namespaces/default/pods/source/log?follow=true&tailLines=0";
    auth_ = curl_slist_append(nullptr, "Authorization: Bearer test-token");
    for (std::size_t i = 0; i < count; ++i) {
      // Curl keeps the raw pointer given as CURLOPT_WRITEDATA, so each Follower lives on the heap,
      // where growth of the vector cannot move it.
      auto f = std::make_unique<Follower>();
      f->handle = curl_easy_init();
      curl_easy_setopt(f->handle, CURLOPT_URL, url.c_str());
      curl_blob ca{const_cast<char*>(server.ca_pem().data()), server.ca_pem().size(),
                   CURL_BLOB_COPY};
      curl_easy_setopt(f->handle, CURLOPT_CAINFO_BLOB, &ca);
      curl_easy_setopt(f->handle, CURLOPT_HTTPHEADER, auth_);
      curl_easy_setopt(f->handle, CURLOPT_WRITEFUNCTION, count_lines);
      curl_easy_setopt(f->handle, CURLOPT_WRITEDATA, f.get());
      curl_multi_add_handle(multi_, f->handle);
      followers_.push_back(std::move(f));
    }
  }
  // Easy handles leave the multi handle before they are cleaned up. The header list goes last,
  // because curl does not copy it and the handles share it.
  ~Followers() {
    for (auto& f : followers_) {
      curl_multi_remove_handle(multi_, f->handle);
      curl_easy_cleanup(f->handle);
    }
    curl_multi_cleanup(multi_);
    curl_slist_free_all(auth_);
  }

  // Waits at most `wait` between two rounds of transfers, less when a socket has activity, so the
  // data that ended the wait is read in the same call.
  void pump(std::chrono::milliseconds wait) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(multi_, &running);
  }
  // Drives the transfers until every follower has `lines` lines; false on timeout.
  bool pump_until(std::size_t lines, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pump(10ms);
      if (std::all_of(followers_.begin(), followers_.end(),
                      [&](const auto& f) { return f->lines >= lines; })) {
        return true;
      }
    }
    return false;
  }
  std::size_t min_lines() const {
    std::size_t m = SIZE_MAX;
    for (const auto& f : followers_) m = std::min(m, f->lines);
    return m;
  }

 private:
  CURLM* multi_;
  curl_slist* auth_ = nullptr;
  std::vector<std::unique_ptr<Follower>> followers_;
};

void run(benchmark::State& state, std::size_t streams, std::size_t lines_per_round) {
  // Declared before the followers, so the server outlives their connections.
  TestApiServer server(one_pod());
  Followers followers(server, streams);
  // The streams have to be attached before the first burst: with tailLines=0 a late one would miss
  // lines and not reach the expected total.
  const auto connect_deadline = std::chrono::steady_clock::now() + 60s;
  while (server.active_follow_streams() < streams &&
         std::chrono::steady_clock::now() < connect_deadline) {
    followers.pump(10ms);
  }
  if (server.active_follow_streams() < streams) {
    state.SkipWithError("not all streams connected");
    return;
  }
  // Follower counts are not reset between rounds, so the target is cumulative: at 100 lines a
  // round, round 3 waits for 300 on each stream.
  std::size_t expected = 0;
  for (auto _ : state) {
    server.append_burst("default", "source", "app", lines_per_round);
    expected += lines_per_round;
    if (!followers.pump_until(expected, 60s)) {
      state.SkipWithError("lines did not arrive");
      return;
    }
  }
  state.counters["streams"] = static_cast<double>(streams);
  // For the fan-out, 20 rounds of 100 lines to 500 streams make 1,000,000 deliveries, divided by
  // wall time because the benchmarks ask for UseRealTime.
  state.counters["lines_delivered/s"] =
      benchmark::Counter(static_cast<double>(expected * streams), benchmark::Counter::kIsRate);
  state.counters["min_lines"] = static_cast<double>(followers.min_lines());
}

// One stream, bursts of 100000 lines.
void BM_BurstToOneStream(benchmark::State& state) {
  run(state, 1, 100000);
}
BENCHMARK(BM_BurstToOneStream)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 500 streams of one container, 100 lines per round.
void BM_FanOut500Streams(benchmark::State& state) {
  run(state, 500, 100);
}
BENCHMARK(BM_FanOut500Streams)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
