#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// TLS settings of one request. Key material travels as blobs, never as files.
struct TlsSettings {
  std::optional<std::string> ca_pem;  // absent: the system roots
  bool insecure_skip_verify = false;
  std::optional<std::string> server_name;  // name checked in the server certificate
  std::optional<std::string> client_cert_pem;
  std::optional<std::string> client_key_pem;  // secret: never logged
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // "Name: value" lines. Values may be secret (Authorization): never log them.
  std::vector<std::string> headers;
  TlsSettings tls;
  // Absent: the usual proxy environment variables apply.
  std::optional<std::string> proxy;
  // Absent: no limit (log streams).
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Ends a transfer that stays idle this long. Absent: never (follow streams may
  // be silent for hours; TCP keep-alive finds dead peers).
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Ends a transfer that has not finished this long after it started. Absent:
  // never.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Connections of one client share a cache; requests with the same key may reuse them.
  std::uint64_t connection_group = 0;
  // fetch only: fails the transfer once the (decompressed) body grows past this.
  std::optional<std::size_t> max_body_bytes;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::string body;
};

// Receives one streamed transfer's events on the HTTP thread. Calls are never
// concurrent for one transfer and never come after on_complete or after cancel.
class HttpStreamHandler {
 public:
  virtual ~HttpStreamHandler() = default;
  // Headers complete.
  virtual void on_response(long status, std::string_view content_type) {
    (void)status;
    (void)content_type;
  }
  // One header line of the answer ("Retry-After", "3"), the name as sent.
  virtual void on_header(std::string_view name, std::string_view value) {
    (void)name;
    (void)value;
  }
  // A chunk of the body. Return false to pause the transfer: the engine keeps
  // this chunk and hands it over again after resume().
  virtual bool on_data(std::string_view chunk) = 0;
  // The body ended (value: the HTTP status) or the transfer failed (connection,
  // TLS, read error, cut without final chunk).
  virtual void on_complete(Result<long> status) = 0;
};

using TransferId = std::uint64_t;
using HttpTimerId = std::uint64_t;

// One thread runs every transfer on libcurl's multi interface. Only that thread
// touches curl handles; the methods below may be called from any thread.
class HttpEngine {
 public:
  struct Options {
    // Trust store for requests that name no CA; absent: libcurl's built-in
    // default (the system store). Tests point these at a private store.
    std::optional<std::string> system_ca_file;
    std::optional<std::string> system_ca_path;
  };

  HttpEngine();
  explicit HttpEngine(Options options);
  // Removes every transfer at once: no waiting for network timeouts.
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Starts a streamed transfer.
  TransferId start(HttpRequest request, std::shared_ptr<HttpStreamHandler> handler);
  // Unpauses a transfer paused by on_data returning false.
  void resume(TransferId id);
  // Removes the transfer; no handler call follows once this returns on the HTTP
  // thread, or once the removal ran when called from elsewhere.
  void cancel(TransferId id);

  // Collects a whole answer; `done` runs on the HTTP thread.
  void fetch(HttpRequest request, std::function<void(Result<HttpResponse>)> done);

  // Runs `fn` on the HTTP thread.
  void post(std::function<void()> fn);
  // Runs `fn` on the HTTP thread after `delay`.
  HttpTimerId post_after(std::chrono::steady_clock::duration delay, std::function<void()> fn);
  void cancel_timer(HttpTimerId id);

  bool on_http_thread() const;
  // Transfers currently in progress (tests and benchmarks).
  std::size_t active_transfers() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// `url` with its user information shown as "user:***@" (as kubectl prints it):
// every URL that reaches an error text or the diagnostic log goes through here.
std::string redact_url(std::string_view url);

}  // namespace tarnwick
