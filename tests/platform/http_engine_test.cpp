#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/http_engine.h"
#include "platform/runtime.h"
#include "support/eventually.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A cpp-httplib server on 127.0.0.1 with a few endpoints for the engine.
class LocalServer {
 public:
  LocalServer() {
    server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_param_value("n"), "text/plain");
    });
    // Ten numbered chunks, then the final chunk.
    server_.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 10; ++i) {
          const std::string chunk = "chunk-" + std::to_string(i) + "\n";
          if (!sink.write(chunk.data(), chunk.size())) return false;
          std::this_thread::sleep_for(2ms);
        }
        sink.done();
        return true;
      });
    });
    // Writes until the client goes away or the server stops.
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        if (stopping_) return false;
        std::this_thread::sleep_for(3ms);
        return sink.write("tick\n", 5);
      });
    });
    server_.Get("/status", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"kind":"Status"})", "application/json");
    });
    // httplib's few threads would otherwise sit on curl's idle keep-alive connections.
    server_.set_keep_alive_max_count(1);
    int listen_fd = -1;
    server_.set_socket_options([&listen_fd](int fd) {
      int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (listen_fd < 0) listen_fd = fd;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of 5; a hundred fetches connect at once,
    // and an overflowing queue resets some of them.
    if (listen_fd >= 0) ::listen(listen_fd, 1024);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    EXPECT_TRUE(eventually([&] { return server_.is_running(); }));
  }
  ~LocalServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

// A raw TCP listener for answers no HTTP library would send: it reads the request
// head, writes `reply` and closes, or with an empty reply keeps the connection open.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const auto n = ::recv(conn, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        {
          std::lock_guard lock(mu_);
          heads_.push_back(head);
        }
        if (reply_.empty()) {
          std::lock_guard lock(mu_);
          held_.push_back(conn);
          continue;
        }
        ::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(conn);
      }
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<int> held_;           // guarded by mu_
  std::vector<std::string> heads_;  // guarded by mu_
  std::thread thread_;
};

// Records a stream's events; the test thread waits for completion.
class Recorder : public HttpStreamHandler {
 public:
  void on_response(long status, std::string_view content_type) override {
    std::lock_guard lock(mu);
    this->status = status;
    this->content_type = std::string(content_type);
  }
  bool on_data(std::string_view chunk) override {
    std::lock_guard lock(mu);
    ++calls;
    if (on_chunk && !on_chunk(chunk)) {
      paused_chunks.emplace_back(chunk);
      return false;
    }
    body.append(chunk);
    return true;
  }
  void on_complete(Result<long> result) override { done_sender.send(std::move(result)); }

  std::mutex mu;
  long status = 0;
  std::string content_type;
  std::string body;
  int calls = 0;
  std::vector<std::string> paused_chunks;
  std::function<bool(std::string_view)> on_chunk;  // false: pause on this chunk
  Promise<Result<long>> done;
  PromiseSender<Result<long>> done_sender = [this] {
    auto [p, s] = make_promise<Result<long>>();
    done = std::move(p);
    return std::move(s);
  }();
};

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.connect_timeout = 5s;
  return r;
}

TEST(HttpEngine, StreamsChunksAndReportsStatusThenCompletion) {
  LocalServer server;
  HttpEngine engine;
  auto rec = std::make_shared<Recorder>();
  engine.start(get(server.url("/chunks")), rec);
  auto* result = rec->done.wait_for(10s);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->has_value()) << result->error().message;
  EXPECT_EQ(**result, 200);
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->status, 200);
  EXPECT_EQ(rec->content_type, "text/plain");
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "chunk-" + std::to_string(i) + "\n";
  EXPECT_EQ(rec->body, expected);
  EXPECT_EQ(engine.active_transfers(), 0u);
}

TEST(HttpEngine, PausedChunkIsDeliveredAgainAfterResume) {
  LocalServer server;
  HttpEngine engine;
  auto rec = std::make_shared<Recorder>();
  std::atomic<bool> paused_once{false};
  rec->on_chunk = [&](std::string_view) { return paused_once.exchange(true); };
  const TransferId id = engine.start(get(server.url("/chunks")), rec);
  // While paused nothing more arrives.
  ASSERT_TRUE(eventually([&] { return paused_once.load(); }));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(rec->mu);
    EXPECT_EQ(rec->calls, 1);
    EXPECT_EQ(rec->body, "");
  }
  engine.resume(id);
  auto* result = rec->done.wait_for(10s);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->has_value()) << result->error().message;
  std::lock_guard lock(rec->mu);
  ASSERT_EQ(rec->paused_chunks.size(), 1u);
  EXPECT_TRUE(rec->body.starts_with(rec->paused_chunks[0]));
  EXPECT_TRUE(rec->body.starts_with("chunk-0\n"));
  EXPECT_TRUE(rec->body.ends_with("chunk-9\n"));
}

TEST(HttpEngine, CancelStopsCallbacksFromAnyThread) {
  LocalServer server;
  HttpEngine engine;
  // Cancelled from inside its own callback on the HTTP thread.
  auto inside = std::make_shared<Recorder>();
  TransferId inside_id = 0;
  std::atomic<bool> inside_cancelled{false};
  inside->on_chunk = [&](std::string_view) {
    if (!inside_cancelled.exchange(true)) {
      EXPECT_TRUE(engine.on_http_thread());
      engine.cancel(inside_id);
    }
    return true;
  };
  // Cancelled by another thread.
  auto outside = std::make_shared<Recorder>();
  {
    auto req = get(server.url("/endless"));
    std::lock_guard lock(inside->mu);  // inside_id is set before its first chunk
    inside_id = engine.start(req, inside);
  }
  const TransferId outside_id = engine.start(get(server.url("/endless")), outside);
  // Both have had chunks: the inside transfer its first (which cancelled it),
  // the outside one a few.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(outside->mu);
    return inside_cancelled && outside->calls >= 3;
  }));
  engine.cancel(outside_id);
  // The cancel command has run once a later posted command runs.
  auto [flushed, flush_sender] = make_promise<bool>();
  engine.post([s = flush_sender]() mutable { s.send(true); });
  ASSERT_NE(flushed.wait_for(5s), nullptr);
  int inside_calls, outside_calls;
  {
    std::lock_guard l1(inside->mu);
    std::lock_guard l2(outside->mu);
    inside_calls = inside->calls;
    outside_calls = outside->calls;
  }
  EXPECT_EQ(inside_calls, 1);
  EXPECT_GE(outside_calls, 3);
  std::this_thread::sleep_for(50ms);
  std::lock_guard l1(inside->mu);
  std::lock_guard l2(outside->mu);
  EXPECT_EQ(inside->calls, inside_calls);
  EXPECT_EQ(outside->calls, outside_calls);
  EXPECT_FALSE(inside->done.ready());
  EXPECT_FALSE(outside->done.ready());
  EXPECT_EQ(engine.active_transfers(), 0u);
}

TEST(HttpEngine, BodyCutInsideAChunkIsAnError) {
  RawServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
      "6\r\nline1\n\r\n10\r\nhalf a ch");
  HttpEngine engine;
  auto rec = std::make_shared<Recorder>();
  engine.start(get(server.url()), rec);
  auto* result = rec->done.wait_for(10s);
  ASSERT_NE(result, nullptr);
  ASSERT_FALSE(result->has_value());
  EXPECT_NE(result->error().message.find("request to http://127.0.0.1"), std::string::npos)
      << result->error().message;
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->status, 200);
  EXPECT_TRUE(rec->body.starts_with("line1\n"));
}

TEST(HttpEngine, BodyEndingWithoutFinalChunkIsAnError) {
  RawServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
      "6\r\nline1\n\r\n");
  HttpEngine engine;
  auto rec = std::make_shared<Recorder>();
  engine.start(get(server.url()), rec);
  auto* result = rec->done.wait_for(10s);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->has_value());
}

TEST(HttpEngine, DestructionWithAHangingTransferReturnsAtOnce) {
  RawServer server("");  // accepts, reads the request, never answers
  auto engine = std::make_unique<HttpEngine>();
  auto rec = std::make_shared<Recorder>();
  auto req = get(server.url());
  req.connect_timeout.reset();
  engine->start(req, rec);
  auto [fetched, fetch_sender] = make_promise<bool>();
  engine->fetch(get(server.url()),
                [s = fetch_sender](Result<HttpResponse>) mutable { s.send(true); });
  // Both requests have reached the server, which will never answer.
  eventually([&] { return server.heads().size() >= 2; });
  ASSERT_EQ(server.heads().size(), 2u);
  EXPECT_EQ(engine->active_transfers(), 2u);
  const auto start = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(rec->done.ready());
  EXPECT_FALSE(fetched.ready());
}

TEST(HttpEngine, ManyConcurrentFetchesOnOneThread) {
  LocalServer server;
  HttpEngine engine;
  constexpr int kCount = 100;
  std::vector<Promise<Result<HttpResponse>>> promises;
  std::set<std::thread::id> threads;
  std::mutex threads_mu;
  for (int i = 0; i < kCount; ++i) {
    auto [p, s] = make_promise<Result<HttpResponse>>();
    promises.push_back(std::move(p));
    engine.fetch(get(server.url("/hello?n=" + std::to_string(i))),
                 [&, s = s](Result<HttpResponse> r) mutable {
                   {
                     std::lock_guard lock(threads_mu);
                     threads.insert(std::this_thread::get_id());
                   }
                   s.send(std::move(r));
                 });
  }
  // A loaded machine (a sanitizer) answers slowly: a generous wait.
  for (int i = 0; i < kCount; ++i) {
    auto* r = promises[i].wait_for(90s);
    ASSERT_NE(r, nullptr) << i;
    ASSERT_TRUE(r->has_value()) << r->error().message;
    EXPECT_EQ((*r)->status, 200);
    EXPECT_EQ((*r)->body, "hello " + std::to_string(i));
  }
  std::lock_guard lock(threads_mu);
  EXPECT_EQ(threads.size(), 1u);
}

TEST(HttpEngine, FetchKeepsErrorStatusAndBodyAndRefusedConnectionFails) {
  LocalServer server;
  HttpEngine engine;
  auto [p, s] = make_promise<Result<HttpResponse>>();
  engine.fetch(get(server.url("/status")), [s = s](Result<HttpResponse> r) mutable { s.send(r); });
  auto* r = p.wait_for(10s);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->status, 404);
  EXPECT_EQ((*r)->content_type, "application/json");
  EXPECT_EQ((*r)->body, R"({"kind":"Status"})");

  // A port nobody listens on: bind one, close it, connect to it.
  std::string dead_url;
  {
    RawServer gone("x");
    dead_url = gone.url();
  }
  auto [p2, s2] = make_promise<Result<HttpResponse>>();
  engine.fetch(get(dead_url), [s = s2](Result<HttpResponse> r) mutable { s.send(r); });
  auto* r2 = p2.wait_for(10s);
  ASSERT_NE(r2, nullptr);
  EXPECT_FALSE(r2->has_value());
}

TEST(HttpEngine, ExplicitProxyGetsTheRequest) {
  RawServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  HttpEngine engine;
  auto req = get("http://cluster.invalid/api/v1/namespaces");
  req.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto [p, s] = make_promise<Result<HttpResponse>>();
  engine.fetch(req, [s = s](Result<HttpResponse> r) mutable { s.send(r); });
  auto* r = p.wait_for(10s);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->has_value()) << r->error().message;
  EXPECT_EQ((*r)->body, "ok");
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET http://cluster.invalid/api/v1/namespaces HTTP/1.1\r\n"))
      << heads[0];
}

TEST(HttpEngine, TimersRunOnTheHttpThreadInOrderAndCancelledOnesDoNot) {
  HttpEngine engine;
  std::mutex mu;
  std::vector<int> order;
  auto [p, s] = make_promise<bool>();
  engine.post_after(30ms, [&, s = s]() mutable {
    {
      std::lock_guard lock(mu);
      order.push_back(3);
    }
    s.send(engine.on_http_thread());
  });
  const auto cancelled = engine.post_after(10ms, [&] {
    std::lock_guard lock(mu);
    order.push_back(99);
  });
  engine.post_after(5ms, [&] {
    std::lock_guard lock(mu);
    order.push_back(2);
  });
  engine.post([&] {
    std::lock_guard lock(mu);
    order.push_back(1);
  });
  engine.cancel_timer(cancelled);
  auto* on_thread = p.wait_for(5s);
  ASSERT_NE(on_thread, nullptr);
  EXPECT_TRUE(*on_thread);
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST(HttpEngine, FetchPastItsBodyBoundFailsNamingTheBound) {
  LocalServer server;
  HttpEngine engine;
  auto request = get(server.url("/endless"));
  // The library would gzip the ticks into almost nothing and hold them back.
  request.headers.push_back("Accept-Encoding: identity");
  request.max_body_bytes = 1000;
  auto [p, s] = make_promise<Result<HttpResponse>>();
  engine.fetch(request, [s = s](Result<HttpResponse> r) mutable { s.send(r); });
  auto* r = p.wait_for(10s);
  ASSERT_NE(r, nullptr);
  ASSERT_FALSE(r->has_value());
  EXPECT_NE(r->error().message.find("larger than 1000 bytes"), std::string::npos)
      << r->error().message;

  // An answer within the bound is whole.
  request = get(server.url("/hello?n=1"));
  request.max_body_bytes = 7;
  auto [p2, s2] = make_promise<Result<HttpResponse>>();
  engine.fetch(request, [s = s2](Result<HttpResponse> r) mutable { s.send(r); });
  auto* r2 = p2.wait_for(10s);
  ASSERT_NE(r2, nullptr);
  ASSERT_TRUE(r2->has_value()) << r2->error().message;
  EXPECT_EQ((*r2)->body, "hello 1");
}

// A ".." in a path is part of a name, not a step up: the request line carries
// the path as built. The answer's headers reach the stream's handler.
TEST(HttpEngine, DotSegmentsGoOutAsBuiltAndHeadersReachTheHandler) {
  RawServer server(
      "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 7 \r\nContent-Length: 0\r\n\r\n");
  HttpEngine engine;
  struct Headers : Recorder {
    void on_header(std::string_view name, std::string_view value) override {
      std::lock_guard lock(mu);
      seen.emplace_back(std::string(name) + "=" + std::string(value));
    }
    std::vector<std::string> seen;
  };
  auto rec = std::make_shared<Headers>();
  engine.start(get(server.url() + "api/v1/namespaces/default/pods/../log?x=./.."), rec);
  auto* result = rec->done.wait_for(10s);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_TRUE(server.heads()[0].starts_with("GET /api/v1/namespaces/default/pods/../log?x=./.. "))
      << server.heads()[0];
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->status, 429);
  EXPECT_NE(std::find(rec->seen.begin(), rec->seen.end(), "Retry-After=7"), rec->seen.end());
}

TEST(RedactUrl, PasswordsGoUserNamesAndEverythingElseStay) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://alice:hunter2@api.example:6443/api?x=1",
       "https://alice:***@api.example:6443/api?x=1"},
      {"https://alice@api.example", "https://alice@api.example"},
      {"http://:hunter2@[::1]:80", "http://:***@[::1]:80"},
      {"socks5://u:p:w@proxy:1080", "socks5://u:***@proxy:1080"},
      {"https://api.example/path@not-userinfo", "https://api.example/path@not-userinfo"},
      {"u:hunter2@host:1", "u:***@host:1"},
      {"https://api.example", "https://api.example"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(redact_url(url), shown) << url;
}

TEST(HttpEngine, TransferErrorsShowTheUrlWithoutItsPassword) {
  std::string dead_url;
  {
    RawServer gone("x");
    dead_url = gone.url();
  }
  dead_url.insert(dead_url.find("://") + 3, "alice:hunter2@");
  HttpEngine engine;
  auto [p, s] = make_promise<Result<HttpResponse>>();
  engine.fetch(get(dead_url), [s = s](Result<HttpResponse> r) mutable { s.send(r); });
  auto* r = p.wait_for(10s);
  ASSERT_NE(r, nullptr);
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error().message.find("hunter2"), std::string::npos) << r->error().message;
  EXPECT_NE(r->error().message.find("alice:***@127.0.0.1"), std::string::npos)
      << r->error().message;
}

}  // namespace
}  // namespace tarnwick
