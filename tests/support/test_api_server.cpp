#include "support/test_api_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <stdexcept>

#include "support/eventually.h"
#include "support/test_api_server_state.h"

namespace tarnwick::testing {

// ---------------------------------------------------------------------------
// RecordedRequest

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // The map orders names by exact spelling, so a case-insensitive match needs a scan. With both
  // "Accept" and "accept" present, "Accept" is returned whichever arrived first, as capitals sort
  // lower.
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Counts repeated headers too, also when their spellings differ in case, so a test can tell one
// header from a duplicate.
std::size_t RecordedRequest::header_count(const std::string& name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); }));
}

// Names match by exact case here, unlike header(). A parameter present without a value gives an
// empty string, not nullopt.
std::optional<std::string> RecordedRequest::param(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

namespace {

// Threads are started on demand: every open connection (and every follow
// stream) holds one, and a fixed pool big enough for the fan-out tests would
// cost every small test hundreds of idle threads.
class ElasticPool : public httplib::TaskQueue {
 public:
  // The limit caps the threads, not the queue: once it is reached, further jobs wait until a
  // worker is free.
  explicit ElasticPool(std::size_t max_threads) : max_threads_(max_threads) {}
  ~ElasticPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    // An idle worker counts as idle until it has woken and taken a job, so queued jobs are
    // compared with idle workers rather than testing for any idle one. With one idle worker, a
    // first job only notifies it; a second arriving before it wakes makes 2 > 1 and starts a
    // thread. Otherwise the second could wait behind a long follow stream.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    } else {
      cv_.notify_one();
    }
  }

  // Lets queued jobs finish, then joins the workers. A repeated call, such as the destructor's,
  // finds no threads left to join.
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
      // The threads are taken out under the lock but joined outside it, because a worker needs the
      // same mutex to leave its wait.
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
      --idle_;
      // Tested on the queue, not on the flag, so jobs queued before the shutdown still run.
      if (jobs_.empty()) return;  // shut down
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked; holding the mutex would let only one connection be served at a time
      // and block enqueue().
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const std::size_t max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::thread> threads_;        // guarded by mu_
  std::size_t idle_ = 0;                    // guarded by mu_
  bool shutdown_ = false;                   // guarded by mu_
};

// Finds the server's connections by walking this process's open descriptors. They are shut down
// but not closed: blocked reads and writes return, while the descriptor stays with its owner,
// which closes it.
void shutdown_connections_on_port(int port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const std::string name = entry->d_name;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // Skips "." and "..", which are no numbers, and the descriptor that this directory walk itself
    // uses.
    if (ec != std::errc() || fd == dir_fd) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    // Compares the local port. A client in the same process has the server's port as its peer
    // port, so its end is left alone.
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    // Only accepted connections have a peer; the listener has none.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(dir);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and stop

void TestApiServer::State::start() {
  // A client that goes away mid-write must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (options.tls) {
    server_cert = ca.make_server_cert(options.extra_server_names);
    auto tls_server = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
      SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
      BIO* cert_bio = BIO_new_mem_buf(server_cert.cert_pem.data(),
                                      static_cast<int>(server_cert.cert_pem.size()));
      X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
      BIO_free(cert_bio);
      BIO* key_bio =
          BIO_new_mem_buf(server_cert.key_pem.data(), static_cast<int>(server_cert.key_pem.size()));
      EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
      BIO_free(key_bio);
      const bool ok = cert != nullptr && key != nullptr &&
                      SSL_CTX_use_certificate(&ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(&ctx, key) == 1;
      // The context holds its own references after the two use calls, so these are released
      // whether or not they succeeded.
      X509_free(cert);
      EVP_PKEY_free(key);
      // Client certificates are asked for but optional; an untrusted one
      // completes the handshake and is refused with 401, as the API server does.
      BIO* ca_bio = BIO_new_mem_buf(ca.cert_pem().data(), static_cast<int>(ca.cert_pem().size()));
      X509* ca_cert = PEM_read_bio_X509(ca_bio, nullptr, nullptr, nullptr);
      BIO_free(ca_bio);
      X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), ca_cert);
      // The context takes ownership of this list, so it is not freed here; the name is duplicated
      // because ca_cert is freed below.
      STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
      sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(ca_cert)));
      SSL_CTX_set_client_CA_list(&ctx, names);
      X509_free(ca_cert);
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
      return ok;
    });
    server = std::move(tls_server);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) throw std::runtime_error("TestApiServer: server set-up failed");

  const std::size_t max_threads = options.max_threads;
  // The server takes ownership of the returned pool. The limit is copied into the lambda, which
  // outlives this function.
  server->new_task_queue = [max_threads] { return new ElasticPool(max_threads); };
  server->set_keep_alive_max_count(100000);
  server->set_keep_alive_timeout(30);
  // A slow reader is written to for as long as it stays connected.
  server->set_write_timeout(std::chrono::hours(1));
  server->set_tcp_nodelay(true);
  int listen_fd = -1;
  server->set_socket_options([&listen_fd](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Keeps the first socket, so the backlog can be raised once it is bound.
    if (listen_fd < 0) listen_fd = fd;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  if (options.port != 0) {
    // A failed bind to a fixed port becomes -1, so both branches share the check below.
    port = server->bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  } else {
    port = server->bind_to_any_port("127.0.0.1");
  }
  if (port <= 0) throw std::runtime_error("TestApiServer: cannot bind 127.0.0.1");
  // The library listens with a backlog of 5; hundreds of streams connect at once.
  if (listen_fd >= 0) ::listen(listen_fd, 4096);
  // listen_after_bind() blocks until the server stops and its pool has shut down, so listen_done
  // tells stop() that the join will not block for long.
  listen_thread = std::thread([this] {
    server->listen_after_bind();
    listen_done = true;
  });
  if (!eventually([this] { return server->is_running() || listen_done; }))
    throw std::runtime_error("TestApiServer: the listener did not start");
  generator_thread = std::thread([this] { generate_loop(); });
}

void TestApiServer::State::stop() {
  {
    std::lock_guard lock(mu);
    // Set under the mutex so that a thread between testing its condition and going to sleep cannot
    // miss the notification.
    stopping = true;
  }
  changed.notify_all();
  if (generator_thread.joinable()) generator_thread.join();
  // Makes a second call harmless: the listener is already joined.
  if (!listen_thread.joinable()) return;
  server->stop();
  // Idle keep-alive connections and writes blocked on a slow reader would
  // hold the worker threads (and so the listener's join) for seconds.
  if (!eventually([this] {
        // Repeated on each poll, since a connection accepted after one scan is only caught by the
        // next.
        shutdown_connections_on_port(port);
        return listen_done.load();
      }))
    std::fprintf(stderr, "TestApiServer: the listener did not stop\n");
  listen_thread.join();
}

// ---------------------------------------------------------------------------
// Public interface

TestApiServer::TestApiServer(Scenario scenario, TestApiServerOptions options)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  {
    // The scenario is loaded before start(), so the first request already sees all of it.
    std::lock_guard lock(state_->mu);
    for (const auto& ns : scenario.namespaces) state_->ensure_namespace(ns);
    for (auto& pod : scenario.pods) state_->insert_pod(std::move(pod));
    for (auto& owner : scenario.owners)
      state_->owners.emplace_back(std::move(owner), state_->now() - std::chrono::hours(2));
    for (auto& event : scenario.events) state_->insert_event(std::move(event));
  }
  state_->start();
}

TestApiServer::~TestApiServer() {
  state_->stop();
}

int TestApiServer::port() const {
  return state_->port;
}
bool TestApiServer::tls() const {
  return state_->options.tls;
}
std::string TestApiServer::url() const {
  return fmt::format("{}://127.0.0.1:{}", tls() ? "https" : "http", port());
}
const std::string& TestApiServer::ca_pem() const {
  return state_->ca.cert_pem();
}
const TestCa& TestApiServer::ca() const {
  return state_->ca;
}

CertKeyPem TestApiServer::make_client_cert(const std::string& user,
                                           const std::vector<std::string>& groups) const {
  return state_->ca.make_client_cert(user, groups);
}

Kubeconfig TestApiServer::kubeconfig(const std::string& token, const std::string& ns) const {
  Kubeconfig config;
  KubeconfigCluster cluster;
  cluster.server = url();
  // Over plain HTTP there is no certificate to verify, so no CA is given.
  if (tls()) cluster.ca_pem = ca_pem();
  config.clusters.push_back(cluster);
  KubeconfigUser user;
  user.token = token;
  config.users.push_back(user);
  KubeconfigContext context;
  context.namespace_ = ns;
  config.contexts.push_back(context);
  config.current_context = "test";
  return config;
}

std::vector<RecordedRequest> TestApiServer::requests() const {
  std::lock_guard lock(state_->mu);
  // Returns a copy, which stays valid while further requests are recorded.
  return state_->requests;
}

std::vector<RecordedRequest> TestApiServer::requests_to(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool TestApiServer::wait_for_requests(const std::string& path, std::size_t n,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // Requests that arrived before the call count too, back to the last clear_requests(). To wait
  // for new ones, clear first or add the number already seen to `n`.
  return state_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                  [&](const auto& r) { return r.path == path; })) >=
           n;
  });
}

void TestApiServer::set_token(const std::string& token, const std::string& user) {
  std::lock_guard lock(state_->mu);
  // A token already known is reassigned to the new user.
  state_->options.tokens[token] = user;
}

void TestApiServer::revoke_token(const std::string& token) {
  std::lock_guard lock(state_->mu);
  state_->options.tokens.erase(token);
}

void TestApiServer::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->requests.clear();
}

void TestApiServer::update_faults(const std::function<void(Faults&)>& change) {
  {
    std::lock_guard lock(state_->mu);
    // The callback runs with the state locked, so several switches change as one step. It must not
    // call a method of this server that takes the same lock.
    change(state_->faults);
  }
  state_->changed.notify_all();
}

Faults TestApiServer::faults() const {
  std::lock_guard lock(state_->mu);
  return state_->faults;
}

std::size_t TestApiServer::active_follow_streams() const {
  std::lock_guard lock(state_->mu);
  return state_->active_follows;
}

bool TestApiServer::wait_for_follow_streams(std::size_t n,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // Looks at streams open at the same time: two that run one after the other do not satisfy `n` =
  // 2.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->active_follows >= n; });
}

bool TestApiServer::wait_for_no_follow_streams(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->active_follows == 0; });
}

std::size_t TestApiServer::peak_follow_streams() const {
  std::lock_guard lock(state_->mu);
  return state_->peak_follows;
}

std::size_t TestApiServer::active_watches() const {
  std::lock_guard lock(state_->mu);
  return state_->active_watches;
}

bool TestApiServer::wait_for_watches(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->active_watches >= n; });
}

std::uint64_t TestApiServer::lines_served() const {
  return state_->lines_served;
}

}  // namespace tarnwick::testing
