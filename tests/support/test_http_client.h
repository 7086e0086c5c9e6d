#pragma once

// A tiny curl client for the suites of the test API server: one-shot GETs and
// streams read on a thread of their own.

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_api_server.h"

namespace tarnwick::testing {

using ApiServer = tarnwick::testing::TestApiServer;

struct Credentials {
  std::string token = "test-token";
  std::string basic;  // "user:password"
  std::optional<CertKeyPem> cert;
  std::vector<std::string> headers;
};

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string content_type;
  std::string error;
};

inline curl_blob blob_of(const std::string& s) {
  return curl_blob{const_cast<char*>(s.data()), s.size(), CURL_BLOB_COPY};
}

// Sets up a handle for `url` against `server` (CA from the server, credentials as given).
inline CURL* make_handle(const ApiServer& server, const std::string& path, const Credentials& creds,
                         curl_slist*& headers) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, (server.url() + path).c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  if (server.tls()) {
    curl_blob ca = blob_of(server.ca_pem());
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  if (creds.cert) {
    curl_blob cert = blob_of(creds.cert->cert_pem);
    curl_blob key = blob_of(creds.cert->key_pem);
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  headers = nullptr;
  if (!creds.token.empty()) {
    headers = curl_slist_append(headers, ("Authorization: Bearer " + creds.token).c_str());
  }
  for (const auto& hdr : creds.headers) headers = curl_slist_append(headers, hdr.c_str());
  if (!creds.basic.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERPWD, creds.basic.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  return h;
}

inline size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

inline Reply finish(CURL* h, curl_slist* headers, CURLcode code, std::string body,
                    const char* err) {
  Reply r;
  r.code = code;
  r.body = std::move(body);
  r.error = err;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  char* ct = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
  if (ct != nullptr) r.content_type = ct;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return r;
}

inline Reply get(const ApiServer& server, const std::string& path, const Credentials& creds = {},
                 const std::function<void(CURL*)>& extra = {}) {
  curl_slist* headers = nullptr;
  CURL* h = make_handle(server, path, creds, headers);
  std::string body;
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  if (extra) extra(h);
  const CURLcode code = curl_easy_perform(h);
  return finish(h, headers, code, std::move(body), err);
}

// A log stream read on its own thread, so a test can watch lines arrive.
class StreamReader {
 public:
  StreamReader(const ApiServer& server, const std::string& path, Credentials creds = {}) {
    handle_ = make_handle(server, path, creds, headers_);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &StreamReader::on_data);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &StreamReader::on_progress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
    thread_ = std::thread([this] {
      const CURLcode code = curl_easy_perform(handle_);
      long status = 0;
      curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
      std::lock_guard lock(mu_);
      result_ = code;
      status_ = status;
      done_ = true;
      cv_.notify_all();
    });
  }
  ~StreamReader() {
    abort_ = true;
    thread_.join();
    curl_slist_free_all(headers_);
    curl_easy_cleanup(handle_);
  }

  // Waits until the body holds `n` line feeds or the transfer ended.
  bool wait_lines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return lines_ >= n || done_; }) && lines_ >= n;
  }
  bool wait_done(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
  }
  std::string body() const {
    std::lock_guard lock(mu_);
    return body_;
  }
  CURLcode result() const {
    std::lock_guard lock(mu_);
    return result_;
  }
  long status() const {
    std::lock_guard lock(mu_);
    return status_;
  }
  std::size_t reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  static size_t on_data(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<StreamReader*>(self_ptr);
    std::lock_guard lock(self->mu_);
    self->body_.append(data, size * n);
    ++self->reads_;
    self->lines_ += static_cast<std::size_t>(std::count(data, data + size * n, '\n'));
    self->cv_.notify_all();
    return size * n;
  }
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<StreamReader*>(self_ptr)->abort_ ? 1 : 0;
  }

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::thread thread_;
  std::atomic<bool> abort_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string body_;            // guarded by mu_
  std::size_t lines_ = 0;       // guarded by mu_
  std::size_t reads_ = 0;       // guarded by mu_
  bool done_ = false;           // guarded by mu_
  CURLcode result_ = CURLE_OK;  // guarded by mu_
  long status_ = 0;             // guarded by mu_
};

inline std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < body.size()) {
    const auto nl = body.find('\n', at);
    if (nl == std::string::npos) {
      out.push_back(body.substr(at));
      break;
    }
    out.push_back(body.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Watch events of a stream body, bookmarks left out.
inline std::vector<nlohmann::json> watch_events(const std::string& body) {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines_of(body)) {
    if (line.empty()) continue;
    nlohmann::json e = nlohmann::json::parse(line);
    if (e["type"] != "BOOKMARK") out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tarnwick::testing
