#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "kube/log_stream.h"
#include "platform/diagnostic_log.h"
#include "platform/runtime.h"
#include "support/eventually.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
constexpr const char* kLogStreamTestLog = "tarnwick::kube_svc";

// An HTTP thread whose transfers the test feeds by hand, with the engine's
// contract: pause on a false on_data, the chunk handed over again on resume,
// no handler call after cancel.
class FakeTransport final : public StreamTransport {
 public:
  // Chunks and the final result share one queue, so a completion cannot overtake data that a
  // paused handler has not taken yet.
  struct Transfer {
    HttpRequest request;
    std::shared_ptr<HttpStreamHandler> handler;
    std::deque<std::variant<std::string, Result<long>>> pending;
    bool paused = false;
    std::atomic<bool> gone{false};  // completed or cancelled; read by the test thread
    bool cancelled = false;
  };

  FakeTransport() : thread_([this] { loop(); }) {}
  // quit_ is set under the lock, so the loop cannot check it, miss the notification and then sleep
  // for good. Tasks still in timers_ are dropped unrun.
  ~FakeTransport() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Log requests are numbered 1, 2, ... in the order they start; the pod
  // watch's lists and watches get numbers of their own (kWatchIds and up), so
  // tests of log connections count only those. The event watch's get a third
  // range, and no answer: these tests are of logs and pods.
  static constexpr TransferId kWatchIds = TransferId{1} << 40;
  static constexpr TransferId kEventIds = TransferId{1} << 41;
  TransferId start(HttpRequest request, std::shared_ptr<HttpStreamHandler> handler) override {
    std::lock_guard lock(mu_);
    const bool log = request.url.find("/log?") != std::string::npos;
    const bool events = request.url.find("/events") != std::string::npos;
    const TransferId id = log      ? ++log_transfers_
                          : events ? kEventIds + ++event_transfers_
                                   : kWatchIds + ++watch_transfers_;
    Transfer& t = transfers_[id];
    t.request = std::move(request);
    t.handler = std::move(handler);
    cv_.notify_all();
    return id;
  }
  void resume(TransferId id) override {
    post([this, id] {
      auto& t = transfer(id);
      t.paused = false;
      drain(t);
    });
  }
  void cancel(TransferId id) override {
    auto run = [this, id] {
      auto& t = transfer(id);
      t.gone = true;
      t.cancelled = true;
      t.handler.reset();
    };
    if (std::this_thread::get_id() == thread_.get_id()) {
      run();
    } else {
      post(run);
    }
  }
  void post(std::function<void()> fn) override { post_after(0ms, std::move(fn)); }
  HttpTimerId post_after(Clock::duration delay, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (delay > Clock::duration::zero()) delays_.push_back(delay);
    const HttpTimerId id = ++next_timer_;
    timers_.emplace(std::make_pair(Clock::now() + delay, id), std::move(fn));
    cv_.notify_all();
    return id;
  }
  void cancel_timer(HttpTimerId id) override {
    std::lock_guard lock(mu_);
    std::erase_if(timers_, [&](const auto& kv) { return kv.first.second == id; });
  }

  // Test side.
  bool wait_transfers(std::size_t n, Clock::duration timeout = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return log_transfers_ >= n; });
  }
  std::size_t transfer_count() {
    std::lock_guard lock(mu_);
    return log_transfers_;
  }
  // Paths of the pod watch's transfers so far (lists and watches).
  std::vector<std::string> watch_paths() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& [id, t] : transfers_)
      if (id > kWatchIds && id < kEventIds) out.push_back(t.request.url);
    return out;
  }
  bool wait_watch_transfers(std::size_t n, Clock::duration timeout = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return watch_transfers_ >= n; });
  }
  void header(TransferId id, std::string name, std::string value) {
    post([this, id, name, value] {
      auto& t = transfer(id);
      if (!t.gone) t.handler->on_header(name, value);
    });
  }
  // Delays of the timers set so far, in the order they were set.
  std::vector<Clock::duration> timer_delays() {
    std::lock_guard lock(mu_);
    return delays_;
  }
  std::string path(TransferId id) {
    std::lock_guard lock(mu_);
    return transfers_.at(id).request.url;
  }
  // Workers connect concurrently: find the first transfer whose path has `part`
  // (a container name, or "pods/NAME/").
  TransferId id_for(std::string_view part) {
    std::lock_guard lock(mu_);
    const std::string key =
        part.ends_with('/') ? std::string(part) : "container=" + std::string(part) + "&";
    for (auto& [id, t] : transfers_)
      if (t.request.url.find(key) != std::string::npos) return id;
    return 0;
  }
  bool has_idle_timeout(TransferId id) {
    std::lock_guard lock(mu_);
    return transfers_.at(id).request.idle_timeout.has_value();
  }
  std::size_t active() {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (auto& [id, t] : transfers_) n += !t.gone && id < kWatchIds;
    return n;
  }
  void respond(TransferId id, long status = 200) {
    post([this, id, status] {
      auto& t = transfer(id);
      if (!t.gone) t.handler->on_response(status, "text/plain");
    });
  }
  void body(TransferId id, std::string chunk) { push(id, std::move(chunk)); }
  void finish(TransferId id, Result<long> result = 200L) { push(id, std::move(result)); }
  // Runs on the fake HTTP thread and waits, so everything posted before is done.
  void sync() {
    std::promise<void> done;
    post([&] { done.set_value(); });
    done.get_future().wait();
  }

 private:
  // Map nodes stay put, so the reference outlives the lock.
  Transfer& transfer(TransferId id) {
    std::lock_guard lock(mu_);
    return transfers_.at(id);
  }
  void push(TransferId id, std::variant<std::string, Result<long>> event) {
    post([this, id, event = std::move(event)]() mutable {
      auto& t = transfer(id);
      t.pending.push_back(std::move(event));
      drain(t);
    });
  }
  // A refused chunk stays at the front, to be offered again whole after resume. The conditions are
  // tested again after each event because the handler may cancel its own transfer.
  void drain(Transfer& t) {
    while (!t.gone && !t.paused && !t.pending.empty()) {
      auto& front = t.pending.front();
      if (auto* chunk = std::get_if<std::string>(&front)) {
        if (!t.handler->on_data(*chunk)) {
          t.paused = true;
          return;
        }
        t.pending.pop_front();
      } else {
        // The result is copied before clear() destroys it. The transfer is marked gone and gives
        // up its handler before on_complete runs, so whatever the handler starts from there finds
        // this transfer finished.
        auto result = std::get<Result<long>>(front);
        t.pending.clear();
        t.gone = true;
        auto handler = std::move(t.handler);
        handler->on_complete(result);
      }
    }
  }
  void loop() {
    std::unique_lock lock(mu_);
    while (!quit_) {
      if (timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = timers_.begin();
      // The first timer is looked up again after every wake-up, since an earlier one may have been
      // added meanwhile.
      if (Clock::now() < it->first.first) {
        cv_.wait_until(lock, it->first.first);
        continue;
      }
      auto fn = std::move(it->second);
      timers_.erase(it);
      // The tasks take mu_ themselves, through transfer() or post(), so running one under the lock
      // would deadlock.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TransferId, Transfer> transfers_;  // handlers touched only on the thread
  std::map<std::pair<Clock::time_point, HttpTimerId>, std::function<void()>> timers_;
  HttpTimerId next_timer_ = 0;
  TransferId log_transfers_ = 0;
  TransferId watch_transfers_ = 0;
  TransferId event_transfers_ = 0;
  std::vector<Clock::duration> delays_;
  bool quit_ = false;
  std::thread thread_;
};

// Puts the path and query into url as they are, so that tests can compare them. The idle timeout
// is there for a follow stream to remove.
class StandInClient final : public KubeClient {
 public:
  Result<HttpRequest> make_request(std::string_view path_and_query) override {
    HttpRequest r;
    r.url = std::string(path_and_query);
    r.idle_timeout = std::chrono::seconds(295);  // the list-query default
    return r;
  }
  void on_unauthorized() override {}
  std::optional<std::string> default_namespace() const override { return std::nullopt; }
  std::string server() const override { return "https://127.0.0.1:1"; }
};

// Seconds run over into minutes and wrap after an hour: 65 gives 10:01:05, 3600 gives 10:00:00
// again.
std::string ts_line(int second, std::string_view text) {
  return fmt::format("2024-03-01T10:{:02}:{:02}.000000000Z {}\n", second / 60 % 60, second % 60,
                     text);
}

class LogStreamTest : public ::testing::Test {
 protected:
  LogStreamData start(std::vector<PodData> pods, bool previous = false,
                      std::int64_t since_seconds = 300,
                      std::chrono::milliseconds collector_tick = 5ms) {
    LogStreamRequest req;
    req.max_log_streams = max_log_streams;
    req.pods = std::move(pods);
    req.since_seconds = since_seconds;
    req.previous = previous;
    req.request_repaint = [this] { repaints.fetch_add(1); };
    req.make_client = [] {
      return Result<std::shared_ptr<KubeClient>>(std::make_shared<StandInClient>());
    };
    req.collector_tick = collector_tick;
    req.queue_full_pause = 2ms;
    req.timings.backoff_initial = 10ms;
    req.timings.backoff_max = 80ms;
    req.timings.short_connection = 300ms;
    req.timings.jitter_seed = 7;
    req.utc_now = [] { return std::chrono::system_clock::time_point(1'709'287'200s); };
    req.steady_now = [this] { return steady_base + steady_offset.load(); };
    return start_log_stream(rt, std::shared_ptr<StreamTransport>(&http, [](StreamTransport*) {}),
                            std::move(req));
  }
  static PodData pod(std::string name, std::vector<std::string> containers) {
    PodData p;
    p.name = std::move(name);
    p.namespace_ = "ns1";
    p.containers = std::move(containers);
    return p;
  }
  std::vector<std::string> contents(const LogStreamData& s) {
    std::vector<std::string> out;
    // The guard must outlive the loop: a range-for would drop it at once.
    auto held = s.log_data->read();
    for (const auto& l : *held) out.emplace_back(l->content());
    return out;
  }

  ScopedLogCapture capture;
  Runtime rt{Runtime::Options{.workers = 2}};
  FakeTransport http;
  std::atomic<int> repaints{0};
  std::size_t max_log_streams = kDefaultMaxLogStreams;
  // The clock connections are timed by: stands still unless a test moves it.
  const Clock::time_point steady_base = Clock::now();
  std::atomic<Clock::duration> steady_offset{};
};

TEST_F(LogStreamTest, OneConnectionPerContainerWithTheQueryOfAFollowStream) {
  auto stream = start({pod("web", {"app", "proxy", "init"})});
  ASSERT_TRUE(http.wait_transfers(3));
  const TransferId app = http.id_for("app"), proxy = http.id_for("proxy");
  EXPECT_EQ(http.path(app),
            "/api/v1/namespaces/ns1/pods/web/log?container=app&follow=true&timestamps=true&"
            "sinceSeconds=300");
  EXPECT_EQ(http.path(http.id_for("init")),
            "/api/v1/namespaces/ns1/pods/web/log?container=init&follow=true&timestamps=true&"
            "sinceSeconds=300");
  // Silent containers must not time out (the client's 295 s read timeout is for lists).
  EXPECT_FALSE(http.has_idle_timeout(1));
  for (TransferId id = 1; id <= 3; ++id) http.respond(id);
  http.sync();
  EXPECT_EQ(capture.count(LogLevel::Info, kLogStreamTestLog, "Starting log stream"), 1u);
  EXPECT_EQ(
      capture.count(LogLevel::Info, kLogStreamTestLog, "Starting stream for pod/container: web/"),
      3u);
  EXPECT_EQ(capture.count(LogLevel::Info, kLogStreamTestLog,
                          "Starting stream for pod/container: web/proxy"),
            1u);

  // The later line is sent first; the store must put the two in order of their timestamps, not of
  // arrival.
  http.body(proxy, ts_line(2, "from proxy"));
  http.body(app, ts_line(1, "from app"));
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == 2; }));
  auto lines = stream.log_data->read();
  EXPECT_EQ((*lines)[0]->container(), "app");
  EXPECT_EQ((*lines)[1]->container(), "proxy");
  EXPECT_EQ((*lines)[1]->pod(), "web");
}

TEST_F(LogStreamTest, LinesSplitAcrossChunksArriveOnceAndBadBytesBecomeReplacements) {
  auto stream = start({pod("p", {"c"})});
  ASSERT_TRUE(http.wait_transfers(1));
  http.respond(1);
  const std::string line = ts_line(0, "caf\xc3\xa9 ok");
  const std::size_t cut = line.find('\xc3') + 1;  // inside the two-byte sequence
  http.body(1, line.substr(0, 10));
  http.body(1, line.substr(10, cut - 10));
  // The chunk border at byte 40 falls inside "end" of the second line: 31 bytes of timestamp and
  // space, then nine of text.
  http.body(1, line.substr(cut) + ts_line(1, "bad \xff\xc3 end").substr(0, 40));
  // A line without a timestamp is stored too, and its "\r" stays. The open tail must not count, so
  // three lines are expected.
  http.body(1, ts_line(1, "bad \xff\xc3 end").substr(40) + "carriage\r\n" + "no newline yet");
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == 3; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(contents(stream),
            (std::vector<std::string>{"caf\xc3\xa9 ok", "bad \xef\xbf\xbd\xef\xbf\xbd end",
                                      "carriage\r"}));
}

// The second connection asks from the last line's second (sinceTime is taken
// to the whole second), and of what comes again only the lines not stored yet
// are kept: two equal lines at the boundary, one of them new, stay two.
TEST_F(LogStreamTest, ClosedConnectionResumesFromTheLastLineAndStoresNothingTwice) {
  auto stream = start({pod("p", {"a"})});
  ASSERT_TRUE(http.wait_transfers(1));
  http.respond(1);
  const std::string twice = "2024-03-01T10:00:01.500000000Z same text\n";
  http.body(1, ts_line(0, "zero") + "2024-03-01T10:00:01.250000000Z before\n" + twice);
  http.finish(1);
  ASSERT_TRUE(http.wait_transfers(2));
  EXPECT_EQ(http.path(2),
            "/api/v1/namespaces/ns1/pods/p/log?container=a&follow=true&timestamps=true&"
            "sinceTime=2024-03-01T10:00:01Z");
  http.respond(2);
  // Three lines are stored so far. Of these four, "before" and one "same text" are known already,
  // so two are new and the total is five. "zero" lies before the asked second and does not come
  // again.
  http.body(2, "2024-03-01T10:00:01.250000000Z before\n" + twice + twice +
                   "2024-03-01T10:00:02.000000000Z after\n");
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == 5; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(contents(stream),
            (std::vector<std::string>{"zero", "before", "same text", "same text", "after"}));
  EXPECT_EQ(
      capture.count(LogLevel::Info, kLogStreamTestLog, "Closing stream for pod/container: p/a"),
      1u);
  EXPECT_EQ(
      capture.count(LogLevel::Info, kLogStreamTestLog, "Starting stream for pod/container: p/a"),
      2u);
}

// A container that has stopped writing answers every reconnection with its
// last lines and ends at once: each try waits longer (capped, jittered), the
// lines are stored once, and the diagnostic log tells of it once.
TEST_F(LogStreamTest, ConnectionsEndingAtOnceBackOffAndStoreTheirLinesOnce) {
  auto stream = start({pod("p", {"done"})});
  const std::string last = ts_line(5, "last words");
  // Eight connections need seven reconnections. The first goes without a timer, so six delays are
  // on record by the time the eighth starts.
  for (TransferId id = 1; id <= 8; ++id) {
    ASSERT_TRUE(http.wait_transfers(id, 5s)) << id;
    http.respond(id);
    http.body(id, last);
    http.finish(id);
  }
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == 1; }));
  http.sync();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(contents(stream), std::vector<std::string>{"last words"});
  // The first end came after a line: at once. Then 10 ms doubling, capped at 80 ms,
  // each between half and all of it.
  const auto delays = http.timer_delays();
  ASSERT_GE(delays.size(), 6u);
  const std::vector<Clock::duration> caps = {10ms, 20ms, 40ms, 80ms, 80ms, 80ms};
  for (std::size_t i = 0; i < caps.size(); ++i) {
    EXPECT_LE(delays[i], caps[i]) << i;
    EXPECT_GE(delays[i], caps[i] / 2) << i;
  }
  EXPECT_EQ(capture.count(LogLevel::Warn, kLogStreamTestLog, "Reconnecting pod/container p/done"),
            1u);
  const auto loads = stream.load_status->snapshot(Clock::now());
  EXPECT_EQ(loads[0].state, ContainerLoad::State::Reconnecting);
  EXPECT_GE(loads[0].attempt, 6);
}

// What each kind of failure does to its container; the other container of
// the pod goes on whatever happens.
TEST_F(LogStreamTest, EachFailureEndsOrRetriesItsOwnContainerOnly) {
  using State = ContainerLoad::State;
  struct Case {
    const char* name;
    long status;  // 0: no answer at all
    std::string body;
    std::optional<std::string> retry_after;
    State state;
    std::string reason;
    bool reconnects;
  };
  auto status_body = [](int code, const char* reason, const std::string& message) {
    return fmt::format(
        R"({{"kind":"Status","apiVersion":"v1","metadata":{{}},"status":"Failure","message":"{}","reason":"{}","code":{}}})",
        message, reason, code);
  };
  const std::vector<Case> cases = {
      {"Refused", 0, "", {}, State::Reconnecting, "Couldn't connect to server", true},
      {"Unavailable",
       503,
       status_body(503, "ServiceUnavailable", "try later"),
       {},
       State::Reconnecting,
       "try later (HTTP 503)",
       true},
      {"TooManyRequests", 429, status_body(429, "TooManyRequests", "slow down"), "1",
       State::Reconnecting, "slow down (HTTP 429)", true},
      {"Forbidden",
       403,
       status_body(403, "Forbidden", R"(pods \"p\" is forbidden: User \"u\" cannot get)"),
       {},
       State::Failed,
       R"(pods "p" is forbidden: User "u" cannot get (HTTP 403))",
       false},
      {"PodGone",
       404,
       status_body(404, "NotFound", R"(pods \"p\" not found)"),
       {},
       State::Ended,
       R"(pods "p" not found (HTTP 404))",
       false},
      {"UnknownContainer",
       400,
       status_body(400, "BadRequest", "container c is not valid for pod p"),
       {},
       State::Failed,
       "container c is not valid for pod p (HTTP 400)",
       false},
      {"WaitingToStart",
       400,
       status_body(400, "BadRequest",
                   R"(container \"c\" in pod \"p\" is waiting to start: ContainerCreating)"),
       {},
       State::Waiting,
       R"(container "c" in pod "p" is waiting to start: ContainerCreating)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport own;
    LogStreamRequest req;
    req.pods = {pod("p", {"c", "other"})};
    req.since_seconds = 300;
    req.make_client = [] {
      return Result<std::shared_ptr<KubeClient>>(std::make_shared<StandInClient>());
    };
    req.collector_tick = 5ms;
    req.timings.backoff_initial = 20ms;
    req.timings.jitter_seed = 3;
    auto stream = start_log_stream(
        rt, std::shared_ptr<StreamTransport>(&own, [](StreamTransport*) {}), std::move(req));
    ASSERT_TRUE(own.wait_transfers(2));
    const TransferId failing = own.id_for("c"), other = own.id_for("other");
    own.respond(other);
    if (c.status == 0) {
      own.finish(failing, make_error("Couldn't connect to server"));
    } else {
      if (c.retry_after) own.header(failing, "Retry-After", *c.retry_after);
      own.respond(failing, c.status);
      own.body(failing, c.body + "\n");
      own.finish(failing, c.status);
    }
    own.sync();
    // The other container is unaffected: its connection ends and comes back.
    own.body(other, ts_line(1, "other line"));
    own.finish(other);
    ASSERT_TRUE(own.wait_transfers(3));
    own.sync();
    const auto loads = stream.load_status->snapshot(Clock::now());
    EXPECT_EQ(loads[0].state, c.state);
    EXPECT_EQ(loads[0].reason, c.reason);
    EXPECT_NE(loads[1].state, State::Failed);
    // No error body is stored as a line.
    ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == 1; }));
    EXPECT_EQ(contents(stream), std::vector<std::string>{"other line"});
    // A reconnection is waited for as long as it takes; its absence for a while.
    const bool reconnected = own.wait_transfers(4, c.reconnects ? 30s : 300ms);
    EXPECT_EQ(reconnected, c.reconnects);
    if (c.retry_after) {
      const auto delays = own.timer_delays();
      EXPECT_NE(std::find(delays.begin(), delays.end(), Clock::duration(1s)), delays.end());
    }
  }
}

TEST_F(LogStreamTest, PreviousLogsAreReadOnceEachAndEndTheirContainerOnly) {
  auto stream = start({pod("p", {"a", "b"})}, /*previous=*/true);
  ASSERT_TRUE(http.wait_transfers(2));
  EXPECT_EQ(http.path(http.id_for("a")),
            "/api/v1/namespaces/ns1/pods/p/log?container=a&follow=true&timestamps=true&"
            "previous=true&tailLines=50000");
  // Nothing to follow: no pod watch.
  EXPECT_TRUE(http.watch_paths().empty());
  EXPECT_FALSE(stream.workload->available());
  http.respond(1);
  http.respond(2);
  http.body(1, ts_line(1, "old"));
  // Ending one container must leave the other's read alone, so the second line is sent only
  // afterwards.
  http.finish(1);
  http.sync();
  http.body(2, ts_line(2, "older"));
  http.finish(2);
  http.sync();
  std::this_thread::sleep_for(30ms);
  // Still two: a previous instance that ended is not asked for again.
  EXPECT_EQ(http.transfer_count(), 2u);
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == 2; }));
  for (const auto& c : stream.load_status->snapshot(Clock::now())) {
    EXPECT_EQ(c.state, ContainerLoad::State::Ended);
    EXPECT_EQ(c.reason, "previous instance read");
  }
}

// The pod watch's failures form one episode however many events come between
// them: each broken watch waits longer than the one before. A watch that stays
// up for the short-connection time ends the episode.
TEST_F(LogStreamTest, WatchFailuresBackOffUntilAWatchStaysUp) {
  const std::string pod_json =
      R"({"metadata":{"name":"p","namespace":"ns1","uid":"u1","resourceVersion":"7"},)"
      R"("spec":{"containers":[{"name":"a"}]},"status":{}})";
  const std::string list =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"7"},"items":[)" +
      pod_json + "]}";
  const std::string event = R"({"type":"MODIFIED","object":)" + pod_json + "}\n";
  auto stream = start({pod("p", {"a"})});
  std::size_t n = 0;  // watch transfers so far: lists and watches
  auto next = [&] {
    EXPECT_TRUE(http.wait_watch_transfers(++n));
    return FakeTransport::kWatchIds + n;
  };
  for (int cycle = 0; cycle < 4; ++cycle) {
    const TransferId listing = next();
    EXPECT_EQ(http.path(listing), "/api/v1/namespaces/ns1/pods");
    http.respond(listing);
    http.body(listing, list);
    http.finish(listing);
    const TransferId watching = next();
    EXPECT_NE(http.path(watching).find("watch=1"), std::string::npos);
    http.respond(watching);
    http.body(watching, event + "no watch event\n");
  }
  ASSERT_TRUE(http.wait_watch_transfers(n + 1));  // the fifth list
  // 10 ms doubling, capped at 80 ms: each between half and all of it.
  const auto delays = http.timer_delays();
  const std::vector<Clock::duration> caps = {10ms, 20ms, 40ms, 80ms};
  ASSERT_EQ(delays.size(), caps.size());
  for (std::size_t i = 0; i < caps.size(); ++i) {
    EXPECT_LE(delays[i], caps[i]) << i;
    EXPECT_GE(delays[i], caps[i] / 2) << i;
  }
  const TransferId listing = next();
  http.respond(listing);
  http.body(listing, list);
  http.finish(listing);
  const TransferId watching = next();
  http.respond(watching);
  http.sync();
  steady_offset = steady_offset.load() + 300ms;
  http.finish(watching, make_error("connection reset"));
  // From the last version seen, after the first step's wait.
  const TransferId again = next();
  EXPECT_NE(http.path(again).find("watch=1&resourceVersion=7"), std::string::npos)
      << http.path(again);
  ASSERT_EQ(http.timer_delays().size(), caps.size() + 1);
  EXPECT_LE(http.timer_delays().back(), 10ms);
}

// Containers beyond the stream's limit wait for a turn, in order. A container
// keeps its turn through a reconnection and gives it up while it waits to run.
TEST_F(LogStreamTest, ContainersBeyondTheLimitWaitForATurn) {
  max_log_streams = 2;
  auto stream = start({pod("p", {"a", "b", "c", "d"})});
  ASSERT_TRUE(http.wait_transfers(2));
  http.sync();
  using State = ContainerLoad::State;
  auto states = [&] {
    std::vector<State> out;
    for (const auto& c : stream.load_status->snapshot(Clock::now())) out.push_back(c.state);
    return out;
  };
  EXPECT_EQ(http.transfer_count(), 2u);
  EXPECT_EQ(states(), (std::vector{State::Loading, State::Loading, State::Queued, State::Queued}));
  const TransferId a = http.id_for("a"), b = http.id_for("b");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // b's connection ends after a line: b comes back at once, before c.
  http.respond(b);
  http.body(b, ts_line(1, "from b"));
  http.finish(b);
  ASSERT_TRUE(http.wait_transfers(3));
  http.sync();
  EXPECT_NE(http.path(3).find("container=b&"), std::string::npos) << http.path(3);
  // a waits for its container to run: c takes its turn, d still waits.
  http.respond(a, 400);
  http.body(a, R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",)"
               R"("message":"container \"a\" in pod \"p\" is waiting to start: ContainerCreating",)"
               R"("reason":"BadRequest","code":400})");
  http.finish(a, 400L);
  ASSERT_TRUE(http.wait_transfers(4));
  http.sync();
  EXPECT_NE(http.path(4).find("container=c&"), std::string::npos) << http.path(4);
  EXPECT_EQ(http.transfer_count(), 4u);
  EXPECT_EQ(states()[0], State::Waiting);
  EXPECT_EQ(states()[3], State::Queued);
  EXPECT_EQ(stream.load_status->connection_limit(), 2u);
}

// A name that is no Kubernetes name would address another path: "..", in a
// pod's place, would read the namespace's log endpoint.
TEST_F(LogStreamTest, InvalidNamesAreRefusedBeforeAnythingIsSent) {
  PodData dots = pod("..", {"c"});
  PodData slash = pod("a", {"x/y"});
  // Refused containers keep their slots in the load status, so index 0 and 1 are theirs though no
  // request was sent.
  auto stream = start({dots, slash, pod("fine", {"c"})});
  ASSERT_TRUE(http.wait_transfers(1));
  http.sync();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(http.transfer_count(), 1u);
  EXPECT_NE(http.path(1).find("/pods/fine/log"), std::string::npos);
  const auto loads = stream.load_status->snapshot(Clock::now());
  EXPECT_EQ(loads[0].state, ContainerLoad::State::Failed);
  EXPECT_TRUE(loads[0].reason.starts_with("invalid pod name \"..\"")) << loads[0].reason;
  EXPECT_EQ(loads[1].state, ContainerLoad::State::Failed);
  EXPECT_TRUE(loads[1].reason.starts_with("invalid container name \"x/y\"")) << loads[1].reason;
}

TEST(StreamLoadStatus, CaughtUpByARecentLineOrByQuietAfterDataButNeverWhileWaiting) {
  using State = ContainerLoad::State;
  // 1 s is how long a container must be quiet after data to count as caught up.
  StreamLoadStatus status(1s);
  const auto t0 = Clock::now();
  // 2023-11-14T22:13:20Z is 1,700,000,000 s after the epoch.
  const std::string old_line = "2023-11-14T22:13:20.000000000Z old";
  const std::int64_t stamp = 1'700'000'000'000'000'000;
  const std::size_t recent = status.add("p", "recent"), quiet = status.add("p", "quiet"),
                    waits = status.add("p", "waits"), silent = status.add("p", "silent"),
                    broken = status.add("p", "broken");
  // "silent" gets no data at all, so there is no quiet after data to measure and it is still
  // Loading at the end.
  for (std::size_t slot : {recent, quiet, waits}) status.data(slot, t0);
  // line() compares the line's timestamp with the wall clock passed in nanoseconds: 2.5 s old is
  // not recent, 1.5 s is.
  EXPECT_FALSE(status.line(recent, old_line, stamp + 2'500'000'000));  // 2.5 s old
  EXPECT_TRUE(status.line(recent, old_line, stamp + 1'500'000'000));   // 1.5 s old
  EXPECT_FALSE(status.line(quiet, old_line, stamp + 3'600'000'000'000));
  EXPECT_FALSE(status.line(waits, "no timestamp at all", stamp));
  // "waits" is held back by a lack of room, so its quiet does not show that the server has no more
  // to send.
  status.waiting_for_room(waits, true);
  status.failed(broken, "forbidden (HTTP 403)");
  // A line of age zero would count as recent, but the failure is final.
  EXPECT_TRUE(status.line(broken, old_line, stamp));  // failed stays failed

  auto states = [&](Clock::time_point now) {
    std::vector<State> out;
    for (const auto& c : status.snapshot(now)) out.push_back(c.state);
    return out;
  };
  // 999 ms of quiet is too little, exactly 1 s is enough. "recent" is caught up without waiting
  // for quiet.
  EXPECT_EQ(states(t0 + 999ms), (std::vector{State::CaughtUp, State::Loading, State::Loading,
                                             State::Loading, State::Failed}));
  EXPECT_EQ(states(t0 + 1s), (std::vector{State::CaughtUp, State::CaughtUp, State::Loading,
                                          State::Loading, State::Failed}));
  // Caught up is kept even when a burst follows.
  status.data(quiet, t0 + 2s);
  status.waiting_for_room(waits, false);
  // Once there is room, the quiet is measured from the new data at 5 s: half a second at 5.5 s, a
  // full one at 6 s.
  status.data(waits, t0 + 5s);
  EXPECT_EQ(states(t0 + 5500ms), (std::vector{State::CaughtUp, State::CaughtUp, State::Loading,
                                              State::Loading, State::Failed}));
  EXPECT_EQ(states(t0 + 6s)[2], State::CaughtUp);
  EXPECT_EQ(status.snapshot(t0)[4].reason, "forbidden (HTTP 403)");
  (void)silent;
}

TEST_F(LogStreamTest, DroppingTheHandleWhileLinesFlowStopsEverything) {
  auto stream = start({pod("p", {"a", "b"})});
  ASSERT_TRUE(http.wait_transfers(2));
  http.respond(1);
  http.respond(2);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int i = 0; feeding; ++i) {
      // The two transfers take turns, and the feeding goes on through the drop, so chunks keep
      // arriving for cancelled transfers.
      http.body(1 + i % 2, ts_line(i % 3600, "flowing"));
      std::this_thread::sleep_for(100us);
    }
  });
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() > 50; }));
  // These copies keep the store and the search service reachable once the handle is gone.
  auto store = stream.log_data;
  auto svc = stream.search_svc;
  const auto dropped_at = Clock::now();
  { auto gone = std::move(stream); }
  EXPECT_TRUE(eventually([&] { return http.active() == 0; }));
  EXPECT_LT(Clock::now() - dropped_at, 100ms);
  auto collector_closed = [&] {
    std::size_t n = 0;
    for (const auto& e : capture.events()) n += e.message == "Closing stream";
    return n;
  };
  EXPECT_TRUE(eventually([&] { return collector_closed() == 1; }));
  const std::size_t final_size = store->read()->size();
  std::this_thread::sleep_for(30ms);
  feeding = false;
  feeder.join();
  http.sync();
  EXPECT_EQ(store->read()->size(), final_size);
  EXPECT_EQ(
      capture.count(LogLevel::Info, kLogStreamTestLog, "Closing stream for pod/container: p/"), 2u);
  auto late = make_search("x", "late", Rgba{}, kSearchIcon, random_uuid_v4());
  // With the collector ended, nobody takes commands: both calls report that by returning false.
  EXPECT_FALSE(svc->read()->add_search(*late));
  EXPECT_FALSE(svc->read()->stop());
  // The empty text leaves level and target as the conditions, so no error at all may be logged.
  EXPECT_EQ(capture.count(LogLevel::Error, kLogStreamTestLog, ""), 0u);
}

// Previous instances have no follower: once every container has ended,
// nobody listens to the stop.
TEST_F(LogStreamTest, StoppingAStreamWhoseWorkersAllEndedIsReported) {
  auto stream = start({pod("p", {"a"})}, /*previous=*/true);
  ASSERT_TRUE(http.wait_transfers(1));
  http.respond(1);
  http.finish(1);
  http.sync();
  { auto gone = std::move(stream); }
  // The worker has left before the drop, unlike in the test above, where live workers take the
  // stop without an error.
  EXPECT_EQ(capture.count(LogLevel::Error, kLogStreamTestLog, "Failed to stop log stream: "), 1u);
}

TEST_F(LogStreamTest, BurstOf100000LinesStaysUnderTheQueueThresholdAndArrivesInOrder) {
  // The sampler holds the store for stretches, so the collector, which needs it
  // to store a batch, falls behind and the queue fills however fast or slow this
  // build feeds it.
  auto stream = start({pod("p", {"a"})}, false, 300, 50ms);
  std::vector<std::size_t> sizes_at_repaint;
  ASSERT_TRUE(http.wait_transfers(1));
  http.respond(1);
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> max_queued{0};
  std::thread sampler([&] {
    // The first hold lasts until the queue reaches its threshold, so a build that
    // feeds slower than its collector drains still fills it once.
    const auto first_until = std::chrono::steady_clock::now() + 20s;
    bool first = true;
    while (sampling) {
      {
        auto held = stream.log_data->read();
        // A later hold lasts about 20 ms, 20 sleeps of 1 ms; the first one goes on to the
        // threshold, with 20 s as its limit. Clearing sampling ends both.
        for (int k = 0; sampling && (k < 20 || (first && max_queued < kQueueFullThreshold &&
                                                std::chrono::steady_clock::now() < first_until));
             ++k) {
          const std::size_t n = stream.channel->size();
          if (n > max_queued) max_queued = n;
          std::this_thread::sleep_for(1ms);
        }
      }
      first = false;
      // The gap in which the collector can get at the store.
      std::this_thread::sleep_for(3ms);
    }
  });
  constexpr int kLines = 100000;
  for (int chunk = 0; chunk < kLines / 1000; ++chunk) {
    std::string body;
    // Line i carries i as its nanoseconds, so the final check finds a lost, repeated or misplaced
    // line by its index.
    for (int i = chunk * 1000; i < (chunk + 1) * 1000; ++i)
      body += fmt::format("2024-03-01T10:00:00.{:09}Z line {}\n", i, i);
    // A refused chunk comes again whole, with its 1000 lines; the exact count below holds only if
    // none of them is stored twice.
    http.body(1, std::move(body));
  }
  EXPECT_TRUE(eventually([&] { return stream.log_data->read()->size() == kLines; }, 60s));
  sampling = false;
  sampler.join();
  EXPECT_GT(max_queued.load(), 15000u);
  // Each pause lets one more line through while the queue stays full, so it
  // may creep a little past the threshold, never towards the capacity.
  EXPECT_LE(max_queued.load(), kQueueFullThreshold + 100);
  EXPECT_GT(capture.count(LogLevel::Trace, kLogStreamTestLog, "Queue is running full, waiting.."),
            0u);
  auto lines = stream.log_data->read();
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(*(*lines)[i]->time_nanos() % 1'000'000'000, i);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST(LogStreamUtf8, InvalidSequencesBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  // A sequence that is cut short gives one replacement for the bytes that fit together: E2 82
  // gives one. Where the second byte cannot follow the first, the bytes count singly: ED A0 80
  // gives three. "\xFF" and "b" are separate literals because b is a hex digit and would be read
  // into the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},  // surrogate
      {"\xE2\x82", r},              // truncated at the end: one replacement
      {"\xF0\x9F\x98"
       "x",
       r + "x"},                            // truncated before an ASCII byte
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

struct SplitCase {
  std::string name;
  std::vector<std::string> chunks;
  std::size_t bound;
  std::vector<std::pair<std::string, std::size_t>> lines;  // bytes, cut
};

TEST(LineBuffer, ChunksBecomeLinesAndLongLinesKeepTheirFirstPart) {
  // With a bound of 8, "0123456789" keeps eight bytes and reports two cut. When the bound falls
  // inside a character, the whole character goes: seven letters and a two-byte character keep
  // seven and cut two.
  const SplitCase cases[] = {
      {"OneChunk", {"a\nbc\n"}, 8, {{"a", 0}, {"bc", 0}}},
      {"SplitAcrossChunks", {"a", "b\nc", "\n"}, 8, {{"ab", 0}, {"c", 0}}},
      {"EmptyLines", {"\n\n"}, 8, {{"", 0}, {"", 0}}},
      {"OpenTailWaits", {"a\nb"}, 8, {{"a", 0}}},
      {"ExactlyTheBound", {"01234567\n"}, 8, {{"01234567", 0}}},
      {"CutInOneChunk", {"0123456789\nnext\n"}, 8, {{"01234567", 2}, {"next", 0}}},
      {"CutOverManyChunks",
       {"0123", "4567", "89AB", "CDEF", "\nz\n"},
       8,
       {{"01234567", 8}, {"z", 0}}},
      // The kept part never ends inside a UTF-8 sequence.
      {"CutAfterWholeCharacter", {"abcdef\xc3\xa9z\n"}, 8, {{"abcdef\xc3\xa9", 1}}},
      {"CutInsideTwoBytes", {"abcdefg\xc3\xa9\n"}, 8, {{"abcdefg", 2}}},
      {"CutInsideFourBytes", {"abcde\xf0\x9f\x98\x80\n"}, 8, {{"abcde", 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer buffer(c.bound);
    std::vector<std::pair<std::string, std::size_t>> got;
    for (const auto& chunk : c.chunks) {
      buffer.append(chunk);
      // Never more than the bound of an open line plus the complete ones.
      while (auto line = buffer.front()) {
        // The bytes are copied before pop(), which gives up the line they belong to.
        got.emplace_back(std::string(line->bytes), line->cut_bytes);
        buffer.pop();
      }
      EXPECT_LE(buffer.held_bytes(), c.bound);
    }
    EXPECT_EQ(got, c.lines);
    // empty() speaks of complete lines: in OpenTailWaits the "b" is still held, and yet it is
    // true.
    EXPECT_TRUE(buffer.empty());
  }
}

TEST(LineBuffer, LinesStayUntilPoppedAndAnEndlessLineHoldsOnlyTheBound) {
  LineBuffer buffer(1024);
  buffer.append("first\nsecond\nthi");
  ASSERT_TRUE(buffer.front());
  EXPECT_EQ(buffer.front()->bytes, "first");
  EXPECT_EQ(buffer.front()->bytes, "first");  // front does not consume
  buffer.pop();
  // The open "thi" is completed while "second" still waits in front, so appending must not disturb
  // the lines already there.
  buffer.append("rd\n");
  EXPECT_EQ(buffer.front()->bytes, "second");
  buffer.pop();
  EXPECT_EQ(buffer.front()->bytes, "third");
  buffer.pop();
  EXPECT_FALSE(buffer.front());

  const std::string chunk(64 * 1024, 'x');
  // 100 chunks of 65,536 bytes are 6,553,600 without a line break; 1024 are kept and the other
  // 6,552,576 are reported as cut when the break comes.
  for (int i = 0; i < 100; ++i) buffer.append(chunk);
  EXPECT_EQ(buffer.held_bytes(), 1024u);
  buffer.append("\n");
  EXPECT_EQ(buffer.front()->bytes.size(), 1024u);
  EXPECT_EQ(buffer.front()->cut_bytes, 100u * chunk.size() - 1024u);
  EXPECT_EQ(line_cut_marker(5), " \u2026 [5 bytes cut]");
}

}  // namespace
}  // namespace tarnwick
