/*
 * Runs an httplib server on its own thread and answers GET requests from tables that the test
 * fills in. One catch-all handler counts the path, looks in endless, then in files, and answers
 * 404 when neither has it. The test's thread and the server's threads share State: the maps are
 * used under mu, while endless_sent and stopping are atomics because the chunk provider runs after
 * the handler has released the lock.
 */
#include "support/test_site_server.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_pki.h"

namespace tarnwick::testing {

// Held through a unique_ptr, so its address stays the same for the handler, the chunk providers
// and the thread, which capture it by reference.
struct TestSiteServer::State {
  TestCa ca;
  CertKeyPem cert;
  bool tls = true;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> files;  // guarded by mu
  std::map<std::string, int> counts;                         // guarded by mu
  // path -> (chunk, interval)
  std::map<std::string, std::pair<std::string, std::chrono::milliseconds>>
      endless;  // guarded by mu
  std::atomic<std::uint64_t> endless_sent{0};
  std::atomic<bool> stopping{false};
};

TestSiteServer::TestSiteServer(bool tls) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.tls = tls;
  s.cert = s.ca.make_server_cert({});
  if (!tls)
    s.server = std::make_unique<httplib::Server>();
  else
    s.server = std::make_unique<httplib::SSLServer>([&s](SSL_CTX& ctx) {
      // The BIO reads the PEM string in place without copying it; s.cert outlives it.
      BIO* cert_bio =
          BIO_new_mem_buf(s.cert.cert_pem.data(), static_cast<int>(s.cert.cert_pem.size()));
      X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
      BIO_free(cert_bio);
      BIO* key_bio =
          BIO_new_mem_buf(s.cert.key_pem.data(), static_cast<int>(s.cert.key_pem.size()));
      EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
      BIO_free(key_bio);
      const bool ok = cert && key && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(&ctx, key) == 1;
      // The SSL_CTX holds references of its own, so these are dropped on success and failure
      // alike. Both functions accept null.
      X509_free(cert);
      EVP_PKEY_free(key);
      return ok;
    });
  // When the set-up callback above returns false, the SSL server reports itself as not valid here.
  if (!s.server->is_valid()) throw std::runtime_error("TestSiteServer: set-up failed");
  s.server->Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    // Counted before the lookup, so requests answered with 404 are included.
    ++s.counts[req.path];
    if (auto e = s.endless.find(req.path); e != s.endless.end()) {
      // Copied, since the provider outlives the lock and serve_endless may replace the entry
      // meanwhile.
      auto [chunk, interval] = e->second;
      res.set_chunked_content_provider("text/plain",
                                       [&s, chunk, interval](std::size_t, httplib::DataSink& sink) {
                                         // httplib calls the provider again as long as it returns
                                         // true. stopping is read once per call, so a provider
                                         // that is sleeping notices it only on its next call.
                                         if (s.stopping) return false;
                                         if (interval.count() > 0) {
                                           std::this_thread::sleep_for(interval);
                                           if (!sink.write(chunk.data(), 1)) return false;
                                           s.endless_sent += 1;
                                           return true;
                                         }
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                         // Added only after a successful write, so a chunk refused
                                         // because the client has gone is not counted.
                                         s.endless_sent += chunk.size();
                                         return true;
                                       });
      return;
    }
    auto it = s.files.find(req.path);
    if (it == s.files.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "text/plain");
  });
  // Binding is separate from listening so that the port is known, and url() is usable, before the
  // thread starts.
  s.port = s.server->bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("TestSiteServer: no port");
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
}

TestSiteServer::~TestSiteServer() {
  // stopping is set first so that endless providers give up on their next call. The join must come
  // before State is destroyed, because the thread still uses it.
  state_->stopping = true;
  state_->server->stop();
  state_->thread.join();
}

std::string TestSiteServer::url() const {
  return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port);
}

const std::string& TestSiteServer::ca_pem() const {
  return state_->ca.cert_pem();
}

// A second call for the same path replaces the answer. A path that is also in endless gets the
// endless answer.
void TestSiteServer::serve(const std::string& path, int status, std::string body) {
  std::lock_guard lock(state_->mu);
  state_->files[path] = {status, std::move(body)};
}

int TestSiteServer::requests(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  // find leaves counts unchanged for a path that was never requested, where operator[] would
  // insert it.
  auto it = state_->counts.find(path);
  return it == state_->counts.end() ? 0 : it->second;
}

int TestSiteServer::total_requests() const {
  std::lock_guard lock(state_->mu);
  int n = 0;
  for (const auto& [path, count] : state_->counts) n += count;
  return n;
}

}  // namespace tarnwick::testing

namespace tarnwick::testing {

void TestSiteServer::serve_endless(const std::string& path, std::string chunk,
                                   std::chrono::milliseconds interval) {
  std::lock_guard lock(state_->mu);
  state_->endless[path] = {std::move(chunk), interval};
}

std::uint64_t TestSiteServer::endless_bytes_sent() const {
  return state_->endless_sent;
}

}  // namespace tarnwick::testing
