#include "support/test_api_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/api_json.h"
#include "support/hostile_answers.h"

namespace tarnwick::testing {

using nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// RecordedRequest

namespace {

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(const std::string& name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); }));
}

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------------------
// Server state

namespace {

// One log file of a container instance. A rotation starts a new file; the
// kubelet finishes reading the old one for streams already open, so each file
// links to the next and stays alive while a stream still reads it.
struct LogFile {
  std::vector<LogLine> lines;
  std::size_t bytes = 0;
  std::shared_ptr<LogFile> next;
};

// One instance of a container: its log grows until the instance ends.
struct InstanceLog {
  std::shared_ptr<LogFile> file = std::make_shared<LogFile>();  // the current file
  bool ended = false;
};

struct ContainerRecord {
  ContainerSpec* spec = nullptr;  // inside the pod's spec; its log vectors are moved out below
  std::shared_ptr<InstanceLog> current = std::make_shared<InstanceLog>();
  std::shared_ptr<InstanceLog> previous;
  std::uint64_t generated = 0;
  double generator_debt = 0;
};

struct PodRecord {
  PodSpec spec;
  std::vector<ContainerRecord> containers;  // init containers first, then spec.containers
  bool deleted = false;
  std::string resource_version;
};

// Threads are started on demand: every open connection (and every follow
// stream) holds one, and a fixed pool big enough for the fan-out tests would
// cost every small test hundreds of idle threads.
class ElasticPool : public httplib::TaskQueue {
 public:
  explicit ElasticPool(std::size_t max_threads) : max_threads_(max_threads) {}
  ~ElasticPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    } else {
      cv_.notify_one();
    }
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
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
      if (jobs_.empty()) return;  // shut down
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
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

std::string base64_decode(const std::string& in) {
  std::string out(3 * in.size() / 4 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (in.size() >= 1 && in.back() == '=') --len;
  if (in.size() >= 2 && in[in.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 1;  // skip the leading slash
  if (path.empty() || path[0] != '/') return parts;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

// Booleans in the query: absent, "0" or "false" (any case) are false; anything else is true.
bool query_bool(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return false;
  const std::string v = req.get_param_value(name);
  return !(v == "0" || iequals(v, "false"));
}

struct ParsedInt {
  bool present = false;
  std::int64_t value = 0;
  std::string error;
};

ParsedInt query_int(const httplib::Request& req, const char* name) {
  ParsedInt out;
  if (!req.has_param(name)) return out;
  out.present = true;
  const std::string v = req.get_param_value(name);
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out.value);
  if (ec != std::errc() || ptr != v.data() + v.size() || v.empty()) {
    out.error = fmt::format("strconv.ParseInt: parsing \"{}\": invalid syntax", v);
  }
  return out;
}

void shutdown_connections_on_port(int port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const std::string name = entry->d_name;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ec != std::errc() || fd == dir_fd) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    // Only accepted connections have a peer; the listener has none.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(dir);
}

std::string x509_subject(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string x509_common_name(X509* cert) {
  char buf[256] = {};
  const int n =
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

struct TestApiServer::State {
  TestApiServerOptions options;
  TestCa ca;
  CertKeyPem server_cert;
  std::unique_ptr<httplib::Server> server;
  std::thread listen_thread;
  std::atomic<bool> listen_done{false};
  std::thread generator_thread;
  std::atomic<bool> stopping{false};
  int port = 0;
  std::atomic<std::uint64_t> lines_served{0};

  mutable std::mutex mu;
  mutable std::condition_variable changed;       // scenario, faults, streams or stopping changed
  std::vector<NamespaceView> namespaces;         // guarded by mu, by name
  std::vector<std::shared_ptr<PodRecord>> pods;  // guarded by mu, in (namespace, name) order
  Faults faults;                                 // guarded by mu
  std::vector<RecordedRequest> requests;         // guarded by mu
  std::uint64_t resource_version = 1000;         // guarded by mu
  std::size_t active_follows = 0;                // guarded by mu

  SysTime now() const { return options.clock ? options.clock() : std::chrono::system_clock::now(); }

  // --- scenario (mu held) ---
  std::shared_ptr<PodRecord> find_pod(const std::string& ns, const std::string& name) const {
    for (const auto& p : pods) {
      if (p->spec.namespace_ == ns && p->spec.name == name) return p;
    }
    return nullptr;
  }
  ContainerRecord* find_container(const std::string& ns, const std::string& pod,
                                  const std::string& container) {
    auto p = find_pod(ns, pod);
    if (!p) return nullptr;
    for (auto& c : p->containers) {
      if (c.spec->name == container) return &c;
    }
    return nullptr;
  }
  ContainerRecord& container_or_throw(const std::string& ns, const std::string& pod,
                                      const std::string& container) {
    ContainerRecord* c = find_container(ns, pod, container);
    if (c == nullptr)
      throw std::invalid_argument("no container " + ns + "/" + pod + "/" + container);
    return *c;
  }
  void insert_pod(PodSpec spec);
  void append_lines(ContainerRecord& c, SysTime t, const std::string& text) {
    InstanceLog& log = *c.current;
    for (auto& part : split_runtime_line(text)) {
      // New requests read only the current file: a rotation takes every
      // earlier line out of their reach.
      if (options.log_rotate_bytes > 0 &&
          log.file->bytes + part.size() + 1 > options.log_rotate_bytes) {
        log.file->next = std::make_shared<LogFile>();
        log.file = log.file->next;
      }
      log.file->bytes += part.size() + 1;
      log.file->lines.push_back({t, std::move(part)});
    }
  }
  std::string next_resource_version() { return std::to_string(++resource_version); }
  bool has_namespace(const std::string& name) const {
    return std::any_of(namespaces.begin(), namespaces.end(),
                       [&](const auto& ns) { return ns.name == name; });
  }
  void ensure_namespace(const std::string& name) {
    if (has_namespace(name)) return;
    namespaces.push_back({name, make_uid("ns/" + name), next_resource_version(),
                          now() - std::chrono::hours(24 * 3)});
    std::sort(namespaces.begin(), namespaces.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
  }
  ListReply pod_list(const std::string& ns, bool cluster, const ListParams& params) const {
    std::vector<const PodSpec*> specs;
    std::vector<std::string> rvs;
    for (const auto& p : pods) {
      if (cluster || p->spec.namespace_ == ns) {
        specs.push_back(&p->spec);
        rvs.push_back(p->resource_version);
      }
    }
    return pod_list_json(specs, rvs, std::to_string(resource_version), params, now());
  }

  // --- HTTP ---
  void start();
  void stop();
  void handle(const httplib::Request& req, httplib::Response& res);
  void route(const httplib::Request& req, httplib::Response& res, const std::string& user);
  void serve_log(const httplib::Request& req, httplib::Response& res, const std::string& user,
                 const std::string& ns, const std::string& pod_name);
  void generate_loop();
};

void TestApiServer::State::insert_pod(PodSpec spec) {
  if (spec.uid.empty()) spec.uid = make_uid(spec.namespace_ + "/" + spec.name);
  if (spec.created == SysTime{}) spec.created = now() - std::chrono::hours(1);
  auto rec = std::make_shared<PodRecord>();
  rec->spec = std::move(spec);
  auto add = [&](std::vector<ContainerSpec>& list) {
    for (auto& c : list) {
      ContainerRecord cr;
      cr.spec = &c;
      cr.current->file->lines = std::move(c.log);
      for (const auto& line : cr.current->file->lines)
        cr.current->file->bytes += line.text.size() + 1;
      if (!c.previous_log.empty() || c.last_state) {
        cr.previous = std::make_shared<InstanceLog>();
        cr.previous->file->lines = std::move(c.previous_log);
        cr.previous->ended = true;
      }
      if (c.state.kind != ContainerState::Kind::Running) cr.current->ended = true;
      c.log.clear();
      c.previous_log.clear();
      rec->containers.push_back(std::move(cr));
    }
  };
  add(rec->spec.init_containers);
  add(rec->spec.containers);
  rec->resource_version = next_resource_version();
  ensure_namespace(rec->spec.namespace_);
  // Replace a pod of the same name, as a recreated pod would.
  std::erase_if(pods, [&](const auto& p) {
    if (p->spec.namespace_ == rec->spec.namespace_ && p->spec.name == rec->spec.name) {
      p->deleted = true;
      for (auto& c : p->containers) c.current->ended = true;
      return true;
    }
    return false;
  });
  auto at = std::lower_bound(pods.begin(), pods.end(), rec, [](const auto& a, const auto& b) {
    return std::tie(a->spec.namespace_, a->spec.name) < std::tie(b->spec.namespace_, b->spec.name);
  });
  pods.insert(at, std::move(rec));
}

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
      X509_free(cert);
      EVP_PKEY_free(key);
      // Client certificates are asked for but optional; an untrusted one
      // completes the handshake and is refused with 401, as the API server does.
      BIO* ca_bio = BIO_new_mem_buf(ca.cert_pem().data(), static_cast<int>(ca.cert_pem().size()));
      X509* ca_cert = PEM_read_bio_X509(ca_bio, nullptr, nullptr, nullptr);
      BIO_free(ca_bio);
      X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), ca_cert);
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
    if (listen_fd < 0) listen_fd = fd;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  if (options.port != 0) {
    port = server->bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  } else {
    port = server->bind_to_any_port("127.0.0.1");
  }
  if (port <= 0) throw std::runtime_error("TestApiServer: cannot bind 127.0.0.1");
  // The library listens with a backlog of 5; hundreds of streams connect at once.
  if (listen_fd >= 0) ::listen(listen_fd, 4096);
  listen_thread = std::thread([this] {
    server->listen_after_bind();
    listen_done = true;
  });
  while (!server->is_running() && !listen_done) std::this_thread::yield();
  generator_thread = std::thread([this] { generate_loop(); });
}

void TestApiServer::State::stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  changed.notify_all();
  if (generator_thread.joinable()) generator_thread.join();
  if (!listen_thread.joinable()) return;
  server->stop();
  // Idle keep-alive connections and writes blocked on a slow reader would
  // hold the worker threads (and so the listener's join) for seconds.
  while (!listen_done) {
    shutdown_connections_on_port(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  listen_thread.join();
}

void TestApiServer::State::generate_loop() {
  auto last = std::chrono::steady_clock::now();
  std::unique_lock lock(mu);
  while (!stopping) {
    changed.wait_for(lock, options.generator_tick, [this] { return stopping.load(); });
    if (stopping) break;
    const auto tick = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(tick - last).count();
    last = tick;
    bool any = false;
    const SysTime t = now();
    for (auto& pod : pods) {
      for (auto& c : pod->containers) {
        const auto& gen = c.spec->generator;
        if (gen.lines_per_second <= 0 || c.current->ended) continue;
        c.generator_debt += gen.lines_per_second * elapsed;
        while (c.generator_debt >= 1) {
          c.generator_debt -= 1;
          const LineKind kind =
              gen.kinds.empty() ? LineKind::Plain : gen.kinds[c.generated % gen.kinds.size()];
          for (const auto& line :
               generate_entry(kind, gen.seed * 7919 + 1000000 + c.generated, c.spec->name, t)) {
            append_lines(c, t, line);
          }
          ++c.generated;
          any = true;
        }
      }
    }
    if (any) changed.notify_all();
  }
}

// ---------------------------------------------------------------------------
// Requests

void TestApiServer::State::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.target = req.target;
  rec.time = now();
  for (const auto& [k, v] : req.params) rec.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) {
    // The library adds these itself.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    rec.headers.emplace(k, v);
  }

  // The library would gzip text and JSON answers for clients that accept it,
  // and a compressor holds back the lines of a follow stream. The request
  // object is the library's own non-const local, so dropping the header is sound.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

  // Authentication: a valid client certificate, a known bearer token or basic
  // credentials; any one that succeeds is enough.
  std::string user;
  bool cert_ok = false;
  if (req.ssl != nullptr) {
    X509* peer = SSL_get1_peer_certificate(req.ssl);
    if (peer != nullptr) {
      rec.client_cert_subject = x509_subject(peer);
      if (options.accept_client_certs && SSL_get_verify_result(req.ssl) == X509_V_OK) {
        user = x509_common_name(peer);
        cert_ok = !user.empty();
      }
      X509_free(peer);
    }
  }
  bool credentials_given = !rec.client_cert_subject.empty();
  if (!cert_ok && req.has_header("Authorization")) {
    credentials_given = true;
    const std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) {
      std::lock_guard lock(mu);
      auto it = options.tokens.find(auth.substr(7));
      if (it != options.tokens.end()) user = it->second;
    } else if (auth.rfind("Basic ", 0) == 0) {
      const std::string decoded = base64_decode(auth.substr(6));
      const auto colon = decoded.find(':');
      if (colon != std::string::npos) {
        auto it = options.basic_users.find(decoded.substr(0, colon));
        if (it != options.basic_users.end() && it->second == decoded.substr(colon + 1)) {
          user = it->first;
        }
      }
    }
  }
  if (user.empty() && !credentials_given && options.allow_anonymous) user = "system:anonymous";
  rec.user = user;
  {
    std::lock_guard lock(mu);
    requests.push_back(rec);
  }
  changed.notify_all();
  if (user.empty()) {
    set_status(res, unauthorized_status());
    return;
  }
  // Impersonation: the API server checks the impersonator's rights and then
  // authorizes as the impersonated user; this server only does the latter.
  if (req.has_header("Impersonate-User")) user = req.get_header_value("Impersonate-User");

  {
    std::unique_lock lock(mu);
    changed.wait(lock, [this] { return stopping || !faults.stall_requests; });
    if (stopping) {
      res.status = 503;
      return;
    }
  }
  route(req, res, user);
}

void TestApiServer::State::route(const httplib::Request& req, httplib::Response& res,
                                 const std::string& user) {
  if (req.method != "GET") {
    set_status(res, method_not_allowed_status());
    return;
  }
  const auto parts = split_path(req.path);
  const std::size_t n = parts.size();
  if (req.path == "/version") {
    res.set_content(version_json(), "application/json");
    return;
  }
  if (req.path == "/api") {
    res.set_content(api_versions_json(port), "application/json");
    return;
  }
  if (req.path == "/apis") {
    res.set_content(api_group_list_json(), "application/json");
    return;
  }
  if (req.path == "/api/v1") {
    res.set_content(api_resource_list_json(), "application/json");
    return;
  }
  const bool wants_table = req.get_header_value("Accept").find("as=Table") != std::string::npos;
  ListParams list_params;
  {
    const auto limit = query_int(req, "limit");
    if (limit.present && limit.error.empty() && limit.value > 0) {
      list_params.limit = static_cast<std::size_t>(limit.value);
    }
    list_params.continue_token = req.get_param_value("continue");
    list_params.table = wants_table;
  }
  auto scoped = options.namespace_scoped_users.find(user);
  const bool is_scoped = scoped != options.namespace_scoped_users.end();
  auto may_read_ns = [&](const std::string& ns) {
    return !is_scoped || scoped->second.contains(ns);
  };

  if (n >= 3 && parts[0] == "api" && parts[1] == "v1" && parts[2] == "namespaces") {
    if (n == 3) {
      std::unique_lock lock(mu);
      if (faults.forbid_namespace_list || faults.namespace_list_forbidden_users.contains(user) ||
          is_scoped) {
        lock.unlock();
        set_status(res, forbidden_cluster_list_status(user, "namespaces"));
        return;
      }
      if (faults.endless_namespace_list) {
        lock.unlock();
        send_endless_namespace_list(res, [this] { return stopping.load(); });
        return;
      }
      if (const std::size_t bomb = faults.namespace_list_gzip_bomb_bytes; bomb > 0) {
        lock.unlock();
        send_gzip_bomb_namespace_list(res, bomb);
        return;
      }
      if (auto message = faults.namespace_list_status_message) {
        lock.unlock();
        set_status(res, make_status(500, "InternalError", *message));
        return;
      }
      auto reply =
          namespace_list_json(namespaces, std::to_string(resource_version), list_params, now());
      lock.unlock();
      send_list(res, reply);
      return;
    }
    const std::string& ns = parts[3];
    if (n == 4) {
      std::unique_lock lock(mu);
      auto it = std::find_if(namespaces.begin(), namespaces.end(),
                             [&](const auto& v) { return v.name == ns; });
      if (it == namespaces.end()) {
        lock.unlock();
        set_status(res, not_found_status("namespaces", ns));
        return;
      }
      const std::string body =
          wants_table ? namespace_list_json({*it}, it->resource_version, list_params, now()).body
                      : namespace_json(*it);
      lock.unlock();
      res.set_content(body, "application/json");
      return;
    }
    if (n == 5 && parts[4] == "pods") {
      const bool cluster = ns.empty();
      std::unique_lock lock(mu);
      if ((cluster && (is_scoped || faults.forbid_pod_list_namespaces.contains(""))) ||
          (!cluster && (!may_read_ns(ns) || faults.forbid_pod_list_namespaces.contains(ns)))) {
        lock.unlock();
        set_status(res, cluster ? forbidden_cluster_list_status(user, "pods")
                                : forbidden_pod_list_status(user, ns));
        return;
      }
      auto reply = pod_list(ns, cluster, list_params);
      lock.unlock();
      send_list(res, reply);
      return;
    }
    if (n >= 6 && parts[4] == "pods") {
      const std::string& pod_name = parts[5];
      if (n == 7 && parts[6] == "log") {
        if (ns.empty()) {
          set_status(res, bad_request_status("Namespace parameter required."));
          return;
        }
        if (!may_read_ns(ns)) {
          set_status(res, forbidden_pod_status(user, "get", "pods/log", pod_name, ns));
          return;
        }
        serve_log(req, res, user, ns, pod_name);
        return;
      }
      if (n == 6) {
        if (ns.empty()) {
          set_status(res, bad_request_status("Namespace parameter required."));
          return;
        }
        if (!may_read_ns(ns)) {
          set_status(res, forbidden_pod_status(user, "get", "pods", pod_name, ns));
          return;
        }
        std::unique_lock lock(mu);
        auto pod = find_pod(ns, pod_name);
        if (!pod) {
          lock.unlock();
          set_status(res, not_found_status("pods", pod_name));
          return;
        }
        // kubectl asks for a one-row table when it prints a single pod.
        const std::string body = wants_table
                                     ? pod_list_json({&pod->spec}, {pod->resource_version},
                                                     pod->resource_version, list_params, now())
                                           .body
                                     : dump_json(pod_json(pod->spec, pod->resource_version, true));
        lock.unlock();
        res.set_content(body, "application/json");
        return;
      }
    }
  }
  if (req.path == "/api/v1/pods") {
    std::unique_lock lock(mu);
    if (is_scoped || faults.forbid_pod_list_namespaces.contains("")) {
      lock.unlock();
      set_status(res, forbidden_cluster_list_status(user, "pods"));
      return;
    }
    auto reply = pod_list("", true, list_params);
    lock.unlock();
    send_list(res, reply);
    return;
  }
  if (parts.size() >= 1 && (parts[0] == "api" || parts[0] == "apis")) {
    set_status(res, page_not_found_status());
    return;
  }
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

struct LogStream {
  TestApiServer::State* state = nullptr;
  std::shared_ptr<PodRecord> pod;  // keeps the log alive after a deletion
  std::shared_ptr<InstanceLog> log;
  std::shared_ptr<LogFile> file;  // being read
  std::size_t next = 0;           // in `file`
  bool follow = false;
  bool timestamps = false;
  std::optional<SysTime> since;
  std::optional<std::int64_t> limit_bytes;
  std::int64_t bytes_sent = 0;
  std::size_t lines_sent = 0;
  std::optional<std::size_t> close_after;
  std::optional<std::size_t> cut_after;
  std::optional<std::string> body_error;
  std::size_t piece_bytes = 0;
  bool counted = false;
};

constexpr std::size_t kWriteBatch = 256 * 1024;

}  // namespace

void TestApiServer::State::serve_log(const httplib::Request& req, httplib::Response& res,
                                     const std::string& user, const std::string& ns,
                                     const std::string& pod_name) {
  {
    std::lock_guard lock(mu);
    if (faults.forbid_pod_log.contains(ns + "/" + pod_name)) {
      set_status(res, forbidden_pod_status(user, "get", "pods/log", pod_name, ns));
      return;
    }
    if (faults.next_log_body) {
      send_raw_body(res, std::move(*faults.next_log_body), [this] { return stopping.load(); });
      faults.next_log_body.reset();
      return;
    }
  }
  auto stream = std::make_shared<LogStream>();
  stream->state = this;
  stream->follow = query_bool(req, "follow");
  stream->timestamps = query_bool(req, "timestamps");
  const bool previous = query_bool(req, "previous");
  const std::string container_name = req.get_param_value("container");
  const auto tail = query_int(req, "tailLines");
  const auto limit = query_int(req, "limitBytes");
  const auto since_seconds = query_int(req, "sinceSeconds");
  for (const auto* p : {&tail, &limit, &since_seconds}) {
    if (!p->error.empty()) {
      set_status(res, bad_request_status(p->error));
      return;
    }
  }
  std::optional<SysTime> since_time;
  if (req.has_param("sinceTime")) {
    const std::string text = req.get_param_value("sinceTime");
    since_time = parse_rfc3339(text);
    if (!since_time) {
      set_status(res, bad_request_status(fmt::format(
                          "parsing time \"{}\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
                          "\"{}\" as \"2006\"",
                          text, text)));
      return;
    }
  }
  std::vector<FieldError> errors;
  if (tail.present && tail.value < 0) {
    errors.push_back(
        {"tailLines", "Invalid", std::to_string(tail.value), "must be greater than or equal to 0"});
  }
  if (limit.present && limit.value < 1) {
    errors.push_back(
        {"limitBytes", "Invalid", std::to_string(limit.value), "must be greater than 0"});
  }
  if (since_seconds.present && since_time) {
    errors.push_back(
        {"", "Forbidden", "", "at most one of `sinceTime` or `sinceSeconds` may be specified"});
  } else if (since_seconds.present && since_seconds.value < 1) {
    errors.push_back(
        {"sinceSeconds", "Invalid", std::to_string(since_seconds.value), "must be greater than 0"});
  }
  if (!errors.empty()) {
    set_status(res, invalid_log_options_status(pod_name, errors));
    return;
  }

  std::unique_lock lock(mu);
  auto pod = find_pod(ns, pod_name);
  if (!pod) {
    lock.unlock();
    set_status(res, not_found_status("pods", pod_name));
    return;
  }
  // Which container: the API server's checks.
  ContainerRecord* container = nullptr;
  if (container_name.empty()) {
    if (pod->spec.containers.size() == 1) {
      container = &pod->containers[pod->spec.init_containers.size()];
    } else if (pod->spec.containers.empty()) {
      lock.unlock();
      set_status(res, bad_request_status("a container name must be specified for pod " + pod_name));
      return;
    } else {
      std::string names;
      for (const auto& c : pod->containers) names += (names.empty() ? "" : " ") + c.spec->name;
      lock.unlock();
      set_status(res, bad_request_status(fmt::format(
                          "a container name must be specified for pod {}, choose one of: [{}]",
                          pod_name, names)));
      return;
    }
  } else {
    container = find_container(ns, pod_name, container_name);
    if (container == nullptr) {
      lock.unlock();
      set_status(res, bad_request_status(fmt::format("container {} is not valid for pod {}",
                                                     container_name, pod_name)));
      return;
    }
  }
  if (pod->spec.node_name.empty()) {
    lock.unlock();
    res.status = 204;
    return;
  }
  // The kubelet's checks of the container's status.
  const ContainerSpec& spec = *container->spec;
  const std::string& cname = spec.name;
  auto kubelet_error = [&](const std::string& message) {
    lock.unlock();
    set_status(res, bad_request_status(message));
  };
  if (!pod->spec.has_container_statuses || !spec.has_status) {
    kubelet_error(fmt::format("container \"{}\" in pod \"{}\" is not available", cname, pod_name));
    return;
  }
  using Kind = ContainerState::Kind;
  const bool last_terminated = spec.last_state && spec.last_state->kind == Kind::Terminated;
  const bool last_has_id = last_terminated && !spec.last_state->container_id.empty();
  std::shared_ptr<InstanceLog> log;
  if (previous) {
    if (!last_has_id || !container->previous) {
      kubelet_error(fmt::format("previous terminated container \"{}\" in pod \"{}\" not found",
                                cname, pod_name));
      return;
    }
    log = container->previous;
  } else if (spec.state.kind == Kind::Running) {
    log = container->current;
  } else if (spec.state.kind == Kind::Terminated) {
    if (!spec.state.container_id.empty()) {
      log = container->current;
    } else if (last_has_id && container->previous) {
      log = container->previous;
    } else {
      kubelet_error(fmt::format("container \"{}\" in pod \"{}\" is terminated", cname, pod_name));
      return;
    }
  } else if (last_terminated) {
    // A crash-looping container shows the log of its last run.
    if (!last_has_id || !container->previous) {
      kubelet_error(fmt::format("container \"{}\" in pod \"{}\" is terminated", cname, pod_name));
      return;
    }
    log = container->previous;
  } else if (spec.state.kind == Kind::Waiting) {
    std::string reason = spec.state.reason;
    if (reason == "ErrImagePull") reason = "image can't be pulled";
    if (reason == "ImagePullBackOff") reason = "trying and failing to pull image";
    kubelet_error(fmt::format("container \"{}\" in pod \"{}\" is waiting to start: {}", cname,
                              pod_name, reason));
    return;
  } else {
    kubelet_error(fmt::format("container \"{}\" in pod \"{}\" is waiting to start - no logs yet",
                              cname, pod_name));
    return;
  }

  stream->pod = pod;
  stream->log = log;
  stream->file = log->file;
  const std::size_t size = stream->file->lines.size();
  if (tail.present) {
    stream->next = size - std::min<std::size_t>(size, static_cast<std::size_t>(tail.value));
  }
  if (since_seconds.present) stream->since = now() - std::chrono::seconds(since_seconds.value);
  if (since_time) stream->since = std::chrono::floor<std::chrono::seconds>(*since_time);
  if (limit.present) stream->limit_bytes = limit.value;
  stream->body_error = faults.log_body_error;
  stream->piece_bytes = faults.write_piece_bytes;
  if (stream->follow) {
    if ((faults.close_follow_after_lines || faults.cut_follow_after_lines) &&
        faults.follow_fault_streams > 0) {
      stream->close_after = faults.close_follow_after_lines;
      stream->cut_after = faults.cut_follow_after_lines;
      --faults.follow_fault_streams;
    }
    ++active_follows;
    stream->counted = true;
    changed.notify_all();
  }
  lock.unlock();

  // Ends the count of open follow streams however the response ends.
  std::shared_ptr<void> count_guard;
  if (stream->counted) {
    count_guard = std::shared_ptr<void>(nullptr, [this](void*) {
      {
        std::lock_guard guard(mu);
        --active_follows;
      }
      changed.notify_all();
    });
  }
  res.set_chunked_content_provider(
      "text/plain", [this, stream, count_guard](std::size_t, httplib::DataSink& sink) {
        LogStream& s = *stream;
        std::string buf;
        std::size_t lines = 0;
        bool finish = false;
        bool cut = false;
        {
          std::unique_lock guard(mu);
          for (;;) {
            if (stopping) return false;
            for (;;) {
              if (s.next == s.file->lines.size() && s.file->next) {
                s.file = s.file->next;
                s.next = 0;
              }
              if (s.next == s.file->lines.size() || buf.size() >= kWriteBatch) break;
              const LogLine& line = s.file->lines[s.next++];
              if (s.since && line.time < *s.since) continue;
              std::string out;
              if (s.timestamps) {
                out = options.trimmed_timestamps ? format_trimmed_timestamp(line.time)
                                                 : format_log_timestamp(line.time);
                out += ' ';
              }
              out += line.text;
              out += '\n';
              if (s.limit_bytes) {
                const std::int64_t room = *s.limit_bytes - s.bytes_sent;
                if (static_cast<std::int64_t>(out.size()) >= room) {
                  buf.append(out, 0, static_cast<std::size_t>(room));
                  s.bytes_sent += room;
                  finish = true;
                  break;
                }
              }
              buf += out;
              s.bytes_sent += static_cast<std::int64_t>(out.size());
              ++s.lines_sent;
              ++lines;
              if (s.close_after && s.lines_sent >= *s.close_after) {
                finish = true;
                break;
              }
              if (s.cut_after && s.lines_sent >= *s.cut_after) {
                cut = true;
                break;
              }
            }
            if (!buf.empty() || finish || cut) break;
            if (s.log->ended || !s.follow) {
              if (s.body_error) buf = *s.body_error;
              finish = true;
              break;
            }
            changed.wait_for(guard, std::chrono::milliseconds(200), [&] {
              return stopping || s.next < s.file->lines.size() || s.file->next || s.log->ended;
            });
          }
        }
        if (!buf.empty()) {
          // Counted first, so a reader that has the lines also sees the count.
          lines_served += lines;
          const std::size_t piece = s.piece_bytes > 0 ? s.piece_bytes : buf.size();
          for (std::size_t at = 0; at < buf.size(); at += piece) {
            if (!sink.write(buf.data() + at, std::min(piece, buf.size() - at))) return false;
          }
        }
        if (cut) return false;
        if (finish) sink.done();
        return true;
      });
}

// ---------------------------------------------------------------------------
// Public interface

TestApiServer::TestApiServer(Scenario scenario, TestApiServerOptions options)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  {
    std::lock_guard lock(state_->mu);
    for (const auto& ns : scenario.namespaces) state_->ensure_namespace(ns);
    for (auto& pod : scenario.pods) state_->insert_pod(std::move(pod));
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
  return state_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                  [&](const auto& r) { return r.path == path; })) >=
           n;
  });
}

void TestApiServer::set_token(const std::string& token, const std::string& user) {
  std::lock_guard lock(state_->mu);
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
    change(state_->faults);
  }
  state_->changed.notify_all();
}

Faults TestApiServer::faults() const {
  std::lock_guard lock(state_->mu);
  return state_->faults;
}

void TestApiServer::add_namespace(const std::string& name) {
  std::lock_guard lock(state_->mu);
  state_->ensure_namespace(name);
}

void TestApiServer::add_pod(PodSpec pod) {
  {
    std::lock_guard lock(state_->mu);
    state_->insert_pod(std::move(pod));
  }
  state_->changed.notify_all();
}

bool TestApiServer::delete_pod(const std::string& ns, const std::string& pod) {
  bool found = false;
  {
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->pods, [&](const auto& p) {
      if (p->spec.namespace_ != ns || p->spec.name != pod) return false;
      p->deleted = true;
      for (auto& c : p->containers) c.current->ended = true;
      found = true;
      return true;
    });
    if (found) state_->next_resource_version();
  }
  state_->changed.notify_all();
  return found;
}

void TestApiServer::append_log(const std::string& ns, const std::string& pod,
                               const std::string& container, const std::string& text) {
  append_log_at(ns, pod, container, state_->now(), text);
}

void TestApiServer::append_log_at(const std::string& ns, const std::string& pod,
                                  const std::string& container, SysTime time,
                                  const std::string& text) {
  {
    std::lock_guard lock(state_->mu);
    state_->append_lines(state_->container_or_throw(ns, pod, container), time, text);
  }
  state_->changed.notify_all();
}

void TestApiServer::append_burst(const std::string& ns, const std::string& pod,
                                 const std::string& container, std::size_t count, LineKind kind) {
  {
    std::lock_guard lock(state_->mu);
    auto& c = state_->container_or_throw(ns, pod, container);
    const SysTime t = state_->now();
    for (std::size_t i = 0; i < count; ++i) {
      for (const auto& line : generate_entry(kind, 5000000 + c.generated, container, t)) {
        state_->append_lines(c, t, line);
      }
      ++c.generated;
    }
  }
  state_->changed.notify_all();
}

void TestApiServer::restart_container(const std::string& ns, const std::string& pod,
                                      const std::string& container, int exit_code) {
  {
    std::lock_guard lock(state_->mu);
    auto p = state_->find_pod(ns, pod);
    auto& c = state_->container_or_throw(ns, pod, container);
    const SysTime t = state_->now();
    ContainerSpec& spec = *c.spec;
    spec.last_state = ContainerState::terminated(exit_code, exit_code == 0 ? "Completed" : "Error",
                                                 spec.state.started_at, t,
                                                 container_id(p->spec, spec, spec.restart_count));
    c.current->ended = true;
    c.previous = c.current;
    c.current = std::make_shared<InstanceLog>();
    ++spec.restart_count;
    spec.state = ContainerState::running(t);
    p->resource_version = state_->next_resource_version();
  }
  state_->changed.notify_all();
}

void TestApiServer::set_container_state(const std::string& ns, const std::string& pod,
                                        const std::string& container, ContainerState new_state) {
  {
    std::lock_guard lock(state_->mu);
    auto& c = state_->container_or_throw(ns, pod, container);
    if (new_state.kind == ContainerState::Kind::Running) {
      if (c.current->ended) c.current = std::make_shared<InstanceLog>();
    } else {
      c.current->ended = true;
    }
    c.spec->state = std::move(new_state);
    state_->find_pod(ns, pod)->resource_version = state_->next_resource_version();
  }
  state_->changed.notify_all();
}

void TestApiServer::set_generator(const std::string& ns, const std::string& pod,
                                  const std::string& container, LogGenerator generator) {
  std::lock_guard lock(state_->mu);
  state_->container_or_throw(ns, pod, container).spec->generator = std::move(generator);
}

std::size_t TestApiServer::active_follow_streams() const {
  std::lock_guard lock(state_->mu);
  return state_->active_follows;
}

bool TestApiServer::wait_for_follow_streams(std::size_t n,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->active_follows >= n; });
}

bool TestApiServer::wait_for_no_follow_streams(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->active_follows == 0; });
}

std::uint64_t TestApiServer::lines_served() const {
  return state_->lines_served;
}

}  // namespace tarnwick::testing
