/*
 * Runs HTTP transfers and timers on one background thread that drives a curl multi handle. Public
 * methods mostly queue closures through Impl::push, and loop() runs them, lets curl work, reports
 * finished transfers, fires due timers and then sleeps in curl_multi_poll until a socket, a wakeup
 * or the next timer needs it. The transfers map and the curl handles in it belong to that thread,
 * while the queue and the timers are shared under mu. Handlers, fetch results and timer functions
 * are called on the HTTP thread without mu held, so they may call back into the engine.
 */
#include "platform/http_engine.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/diagnostic_log.h"

namespace tarnwick {

namespace {

constexpr const char* kHttpEngineLog = "tarnwick::http_engine";
using Clock = std::chrono::steady_clock;

// Several engines may be created from different threads, and call_once makes the later ones wait
// until curl's global set-up has finished.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The name the server certificate must carry, kept on the SSL_CTX; the context
// may outlive the transfer that created it, so it owns a copy.
int server_name_index() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        // Runs when OpenSSL frees the context; for a context that never got a name ptr is null,
        // and deleting that does nothing.
        delete static_cast<std::string*>(ptr);
      });
  return index;
}

// Sends the configured name as SNI. curl sets the URL's host after creating the
// SSL object; the handshake start is the last moment before the ClientHello.
void sni_info_callback(const SSL* ssl, int where, int) {
  // OpenSSL reports many handshake states through this callback, and only the start comes early
  // enough to change the ClientHello.
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  auto* name =
      static_cast<std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), server_name_index()));
  if (name) SSL_set_tlsext_host_name(const_cast<SSL*>(ssl), name->c_str());
}

// curl calls this with a fresh SSL_CTX before connecting. userdata points at the server name
// inside the Transfer's request, and a result other than CURLE_OK fails the transfer.
CURLcode ssl_ctx_callback(CURL*, void* ssl_ctx, void* userdata) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto* name = static_cast<const std::string*>(userdata);
  // OpenSSL checks the name during the handshake (curl's own host check is off
  // for these transfers because it would compare against the URL's host).
  if (X509_VERIFY_PARAM_set1_host(SSL_CTX_get0_param(ctx), name->data(), name->size()) != 1) {
    return CURLE_SSL_CONNECT_ERROR;
  }
  auto* copy = new std::string(*name);
  auto* old = static_cast<std::string*>(SSL_CTX_get_ex_data(ctx, server_name_index()));
  // Setting ex data does not free the earlier value, so the old string is fetched first and
  // deleted only after the context points at the new one.
  SSL_CTX_set_ex_data(ctx, server_name_index(), copy);
  delete old;
  SSL_CTX_set_info_callback(ctx, sni_info_callback);
  return CURLE_OK;
}

// State of one request. curl holds raw pointers to this object and its members, so it must stay at
// one address and be taken off the multi handle before it is destroyed.
struct Transfer {
  TransferId id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;                             // keeps the strings curl points at
  std::shared_ptr<HttpStreamHandler> handler;      // streamed transfers
  std::function<void(Result<HttpResponse>)> done;  // fetch
  HttpResponse response;                           // fetch
  bool response_seen = false;
  // Set when the handler refuses a chunk, cleared by resume().
  bool paused = false;
  // Once set, the curl callbacks abort the transfer and finish() reports nothing.
  bool cancelled = false;
  bool too_large = false;  // the body passed request.max_body_bytes
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    // The easy handle goes first because curl does not copy the header list and refers to it until
    // the handle is cleaned up.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

struct TimerEntry {
  Clock::time_point due;
  std::function<void()> fn;
};

}  // namespace

struct HttpEngine::Impl {
  Options options;
  CURLM* multi = nullptr;
  std::thread thread;
  std::atomic<std::thread::id> thread_id{};
  std::atomic<std::size_t> active{0};
  std::atomic<TransferId> next_transfer{0};

  std::mutex mu;
  std::deque<std::function<void()>> commands;               // guarded by mu
  std::map<HttpTimerId, TimerEntry> timers;                 // guarded by mu
  // Holds the same timers as the map above, ordered by time and then by id, so the next one is at
  // the front and equal times fire in the order they were created. Both containers must change
  // together.
  std::set<std::pair<Clock::time_point, HttpTimerId>> due;  // guarded by mu
  HttpTimerId next_timer = 0;                               // guarded by mu
  bool stopping = false;                                    // guarded by mu

  // HTTP thread only.
  std::map<TransferId, std::shared_ptr<Transfer>> transfers;

  // Hands a closure to the HTTP thread and wakes its poll. Closures run in the order they were
  // pushed; one that arrives after stopping is set is dropped without being called.
  void push(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      commands.push_back(std::move(fn));
    }
    curl_multi_wakeup(multi);
  }

  // Receives one header line per call. Returning anything but n makes curl abort the transfer,
  // which is how a cancelled one ends here.
  static size_t header_cb(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * count;
    if (t->cancelled) return 0;
    // The blank line closes a header block; 1xx blocks are followed by the real one.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // After "100 Continue" the blank line comes with status 100 and is passed over; the blank
      // line of the 200 block that follows triggers the report.
      if (status >= 200 || status == 0) report_response(t, status);
      return n;
    }
    // Trailers after the body come through this callback too; response_seen keeps them away from
    // on_header.
    if (t->handler && !t->response_seen) {
      std::string_view line(data, n);
      const auto colon = line.find(':');
      if (colon != std::string_view::npos && !line.starts_with("HTTP/")) {
        // "Content-Type: text/plain\r\n" is handed over as the name "Content-Type" and the value
        // "text/plain".
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
          value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
        t->handler->on_header(line.substr(0, colon), value);
      }
    }
    return n;
  }

  // Announces status and content type at most once per transfer, whichever of header_cb, write_cb
  // or handle_done gets here first.
  static void report_response(Transfer* t, long status) {
    if (t->response_seen) return;
    t->response_seen = true;
    const char* content_type = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &content_type);
    // The text belongs to curl's handle: a fetch copies it below, and a handler must copy what it
    // wants to keep.
    std::string_view ct = content_type ? content_type : "";
    if (t->handler) {
      t->handler->on_response(status, ct);
    } else {
      t->response.status = status;
      t->response.content_type = std::string(ct);
    }
  }

  static size_t write_cb(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * count;
    if (t->cancelled) return 0;  // aborts the transfer; its completion is ignored
    if (!t->response_seen) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      report_response(t, status);
      // The handler may have cancelled from inside on_response, and must then get no data.
      if (t->cancelled) return 0;
    }
    if (!t->handler) {
      // The check comes before the append, so the stored body never exceeds the limit: with a
      // limit of 100 and 90 bytes held, a chunk of 10 fits and one of 11 aborts. For compressed
      // answers the decoded bytes count.
      if (t->request.max_body_bytes && t->response.body.size() + n > *t->request.max_body_bytes) {
        t->too_large = true;
        return 0;
      }
      t->response.body.append(data, n);
      return n;
    }
    if (!t->handler->on_data(std::string_view(data, n))) {
      // A cancel made inside on_data wins over a pause, since a paused transfer would just sit
      // there until removed.
      if (t->cancelled) return 0;
      // curl keeps this chunk and passes it again once unpaused.
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    return t->cancelled ? 0 : n;
  }

  // Creates the easy handle and sets every option from the request. The handle is stored in t at
  // once, so the destructor frees it even when a later step fails.
  Result<CURL*> configure(Transfer& t) {
    CURL* easy = curl_easy_init();
    if (!easy) return make_error("unable to create an HTTP transfer");
    t.easy = easy;
    const HttpRequest& r = t.request;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    // The path goes out as built: a "." or ".." segment is a name, never a step
    // up (names are checked before they get here).
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a 3xx answer reaches the caller like any other status.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    if (r.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // The proxy's CONNECT answer is not the server's: keep it out of on_response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Whole answers (large pod lists) may come compressed; streams stay plain so
    // that no compressor holds lines back.
    if (!t.handler) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::header_cb);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::write_cb);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    for (const auto& h : r.headers) t.headers = curl_slist_append(t.headers, h.c_str());
    if (t.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);

    // Dead peers of silent streams are found by keep-alive probes, not by a timeout.
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
    // curl has no "unlimited" (0 means its 300 s default): use a limit beyond the
    // kernel's own SYN retries.
    const long connect_ms =
        r.connect_timeout ? static_cast<long>(std::max<std::int64_t>(1, r.connect_timeout->count()))
                          : static_cast<long>(std::numeric_limits<int>::max());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    if (r.idle_timeout) {
      // curl counts this limit in whole seconds, so the milliseconds are rounded up: 1500 becomes
      // 2, 1000 stays 1, and 0 is raised to 1 because 0 would switch the check off.
      const long secs =
          std::max<long>(1, static_cast<long>((r.idle_timeout->count() + 999) / 1000));
      // Together these two end a transfer that averages less than one byte per second for that
      // long.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, secs);
    }
    if (r.total_timeout) {
      // At least 1 ms, because curl takes 0 as no limit at all.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(1, r.total_timeout->count())));
    }
    // Without a proxy in the request, curl still consults its environment variables such as
    // https_proxy.
    if (r.proxy) curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy->c_str());

    const TlsSettings& tls = r.tls;
    // This is the lowest version accepted; newer ones are still negotiated.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Stands in for libcurl's built-in default store, which applies the same way.
    if (options.system_ca_file) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.system_ca_file->c_str());
    }
    if (options.system_ca_path) {
      curl_easy_setopt(easy, CURLOPT_CAPATH, options.system_ca_path->c_str());
    }
    // Has to come after the system_ca settings above, because it clears the file and directory
    // they set. The blob is copied, so it may live on the stack.
    if (tls.ca_pem) {
      curl_blob blob{const_cast<char*>(tls.ca_pem->data()), tls.ca_pem->size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
      // The named CA is the only trust anchor: no default file or directory beside it.
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (tls.client_cert_pem) {
      curl_blob blob{const_cast<char*>(tls.client_cert_pem->data()), tls.client_cert_pem->size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &blob);
      curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    }
    if (tls.client_key_pem) {
      curl_blob blob{const_cast<char*>(tls.client_key_pem->data()), tls.client_key_pem->size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &blob);
      curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
    // The order of the cases matters: insecure_skip_verify wins even when a server name is given,
    // a server name replaces the check against the URL's host, and otherwise curl checks both
    // chain and host.
    if (tls.insecure_skip_verify) {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (tls.server_name && !tls.server_name->empty() && r.url.starts_with("https://")) {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
      // Fails when libcurl's TLS backend has no such callback; the transfer then ends with an
      // error instead of connecting without the name check.
      if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ssl_ctx_callback) != CURLE_OK) {
        return make_error("this libcurl cannot check a tls-server-name");
      }
      // Points into t.request, which lives as long as the transfer.
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &*tls.server_name);
      // curl matches cached connections and TLS sessions by the URL's host, not by
      // the name checked here: keep these connections to this transfer alone.
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    } else {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    return easy;
  }

  // Runs on the HTTP thread. A transfer that cannot start is reported through finish() right here
  // and never enters the map or the active count.
  void add(std::shared_ptr<Transfer> t) {
    auto configured = configure(*t);
    if (!configured) {
      finish(*t, std::unexpected(configured.error()));
      return;
    }
    if (CURLMcode rc = curl_multi_add_handle(multi, t->easy); rc != CURLM_OK) {
      finish(*t, make_error(std::string("unable to start an HTTP transfer: ") +
                            curl_multi_strerror(rc)));
      return;
    }
    active.fetch_add(1);
    transfers.emplace(t->id, std::move(t));
  }

  static Error transfer_error(const Transfer& t, CURLcode code) {
    // Tested first because curl only sees a write callback that stopped early and would report a
    // general write error.
    if (t.too_large) {
      return Error(fmt::format("the answer of {} is larger than {} bytes; it was not read",
                               strip_query(t.request.url), *t.request.max_body_bytes));
    }
    // The buffer holds curl's detailed message but can stay empty; the generic text for the code
    // then takes its place.
    std::string detail = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(code);
    return Error(fmt::format("request to {} failed: {}", strip_query(t.request.url), detail));
  }

  static std::string strip_query(const std::string& url) {
    auto q = url.find('?');
    return redact_url(q == std::string::npos ? url : url.substr(0, q));
  }

  // Reports the end of a transfer that never reached the multi handle, or whose
  // result curl delivered.
  static void finish(Transfer& t, Result<long> outcome) {
    if (t.cancelled) return;
    if (t.handler) {
      auto handler = t.handler;
      handler->on_complete(std::move(outcome));
    } else if (t.done) {
      // Moved out before the call, so done can run only once.
      auto done = std::move(t.done);
      if (outcome) {
        t.response.status = *outcome;
        done(std::move(t.response));
      } else {
        done(std::unexpected(outcome.error()));
      }
    }
  }

  // Drops a transfer without telling its owner. An unknown id, such as one that has already
  // completed, is ignored. The local t keeps the object alive until curl has let go of the handle.
  void remove(TransferId id) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    auto t = std::move(it->second);
    transfers.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    active.fetch_sub(1);
  }

  // Takes the transfer out of the map and off the multi handle before reporting, so a cancel()
  // made from the completion callback finds nothing left to remove. The local t keeps it alive
  // until the report is done.
  void handle_done(CURL* easy, CURLcode code) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    if (!raw) return;
    auto it = transfers.find(raw->id);
    if (it == transfers.end()) return;
    auto t = std::move(it->second);
    transfers.erase(it);
    curl_multi_remove_handle(multi, easy);
    active.fetch_sub(1);
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // Makes sure a successful transfer has its response reported before its completion.
      if (!t->response_seen) report_response(t.get(), status);
      finish(*t, status);
    } else {
      LOG_DEBUG(kHttpEngineLog, "transfer {} ended: {}", t->id, curl_easy_strerror(code));
      finish(*t, std::unexpected(transfer_error(*t, code)));
    }
  }

  // Swaps the queue out under the lock and runs it unlocked, so a closure may push more work
  // without a deadlock; that work waits for the next round.
  void run_commands() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mu);
      batch.swap(commands);
    }
    for (auto& fn : batch) {
      fn();
      // Releases what the closure captured right after it ran, not when the whole batch is done.
      fn = nullptr;
    }
  }

  // Runs due timers; returns how long the poll may wait.
  int run_timers() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (due.empty()) return 1000;
        auto [when, id] = *due.begin();
        const auto now = Clock::now();
        if (when > now) {
          // Rounded up so that the poll does not wake just before the timer is due: 2.3 ms becomes
          // 3. A timer 5 s away gives the cap of 1000.
          auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
          return static_cast<int>(std::min<std::int64_t>(ms, 1000));
        }
        due.erase(due.begin());
        auto it = timers.find(id);
        if (it == timers.end()) continue;
        fn = std::move(it->second.fn);
        timers.erase(it);
      }
      // Called after the lock is released, so a timer function may set or cancel timers itself.
      fn();
    }
  }

  void loop() {
    thread_id = std::this_thread::get_id();
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stopping) break;
      }
      run_commands();
      int running = 0;
      curl_multi_perform(multi, &running);
      int pending = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
        // The code is passed by value because the message becomes invalid once handle_done removes
        // the handle.
        if (msg->msg == CURLMSG_DONE) handle_done(msg->easy_handle, msg->data.result);
      }
      const int wait_ms = run_timers();
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        // Callbacks and timers of this round may have queued work; it runs at once instead of
        // after a poll.
        if (!commands.empty()) continue;
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    // Shutdown: drop every transfer without waiting for the network.
    for (auto& [id, t] : transfers) {
      // Owners hear nothing about transfers dropped here; the flag is set before the handle is
      // touched, so that no callback can reach them either.
      t->cancelled = true;
      curl_multi_remove_handle(multi, t->easy);
    }
    transfers.clear();
    active.store(0);
  }
};

HttpEngine::HttpEngine() : HttpEngine(Options{}) {}

HttpEngine::HttpEngine(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  global_init_once();
  impl_->multi = curl_multi_init();
  // Started only after options and multi are set, since loop() uses both without a lock.
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
  impl_->thread_id = impl_->thread.get_id();
}

// Stops the loop, waits for it and drops what is still queued without calling it. It must not run
// on the HTTP thread, which cannot join itself.
HttpEngine::~HttpEngine() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  impl_->thread.join();
  // Swapped out under the lock but destroyed at the end of the destructor without it, because
  // destroying captured objects may call back into the engine.
  std::deque<std::function<void()>> dropped;
  std::map<HttpTimerId, TimerEntry> dropped_timers;
  {
    std::lock_guard lock(impl_->mu);
    dropped.swap(impl_->commands);
    dropped_timers.swap(impl_->timers);
  }
  curl_multi_cleanup(impl_->multi);
}

// Returns before the transfer has begun, and the first callbacks may arrive on the HTTP thread
// before the caller has the id. A later cancel() or resume() queues behind the start, so it finds
// the transfer in place.
TransferId HttpEngine::start(HttpRequest request, std::shared_ptr<HttpStreamHandler> handler) {
  const TransferId id = ++impl_->next_transfer;
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->request = std::move(request);
  t->handler = std::move(handler);
  impl_->push([impl = impl_.get(), t = std::shared_ptr<Transfer>(std::move(t))] { impl->add(t); });
  return id;
}

// The caller gets no id, so a fetch cannot be cancelled. done runs on the HTTP thread, or not at
// all when the engine stops first.
void HttpEngine::fetch(HttpRequest request, std::function<void(Result<HttpResponse>)> done) {
  auto t = std::make_shared<Transfer>();
  t->id = ++impl_->next_transfer;
  t->request = std::move(request);
  t->done = std::move(done);
  impl_->push([impl = impl_.get(), t] { impl->add(t); });
}

// Going through the queue means that a resume() called while on_data is still refusing a chunk
// takes effect after the pause. It does nothing for a transfer that is not paused.
void HttpEngine::resume(TransferId id) {
  impl_->push([impl = impl_.get(), id] {
    auto it = impl->transfers.find(id);
    if (it == impl->transfers.end() || !it->second->paused || it->second->cancelled) return;
    // Cleared before unpausing, because write_cb may run inside that call and set it again.
    it->second->paused = false;
    // May deliver the kept chunk right here.
    curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
  });
}

// On the HTTP thread the flag silences the transfer at once. From another thread, callbacks may
// still arrive until the queued removal has run.
void HttpEngine::cancel(TransferId id) {
  if (on_http_thread()) {
    auto it = impl_->transfers.find(id);
    if (it != impl_->transfers.end()) it->second->cancelled = true;
  }
  // curl forbids removing a handle from inside its own callbacks: remove it from
  // the loop, after the callbacks have returned.
  impl_->push([impl = impl_.get(), id] { impl->remove(id); });
}

void HttpEngine::post(std::function<void()> fn) {
  impl_->push(std::move(fn));
}

HttpTimerId HttpEngine::post_after(std::chrono::steady_clock::duration delay,
                                   std::function<void()> fn) {
  HttpTimerId id;
  {
    std::lock_guard lock(impl_->mu);
    // Timer ids start at 1, so 0 tells the caller that nothing was scheduled.
    if (impl_->stopping) return 0;
    id = ++impl_->next_timer;
    const auto due = Clock::now() + delay;
    impl_->timers.emplace(id, TimerEntry{due, std::move(fn)});
    impl_->due.emplace(due, id);
  }
  // The poll may be sleeping for longer than the new delay; waking it makes the loop work out its
  // wait again.
  curl_multi_wakeup(impl_->multi);
  return id;
}

void HttpEngine::cancel_timer(HttpTimerId id) {
  std::function<void()> fn;  // released outside the lock
  std::lock_guard lock(impl_->mu);
  auto it = impl_->timers.find(id);
  // A timer that run_timers() has already taken out is no longer found, and its function still
  // runs.
  if (it == impl_->timers.end()) return;
  fn = std::move(it->second.fn);
  impl_->due.erase({it->second.due, id});
  impl_->timers.erase(it);
}

bool HttpEngine::on_http_thread() const {
  return std::this_thread::get_id() == impl_->thread_id;
}

// Counts transfers handed to curl; those still waiting in the command queue are not included.
std::size_t HttpEngine::active_transfers() const {
  return impl_->active.load();
}

// Hides the password in a URL and leaves the rest as it is; a URL without user information comes
// back unchanged.
std::string redact_url(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The search for '@' ends with the host part, so one in a path or query is not mistaken for the
  // end of a user name.
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  // The last '@' counts, so a password containing one is hidden whole: "u:p@q@h" becomes
  // "u:***@h".
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view info = url.substr(start, at);
  const auto colon = info.find(':');
  std::string out(url.substr(0, start));
  if (colon == std::string_view::npos) {
    out += info;  // a user name alone is no secret
  } else {
    out += info.substr(0, colon);
    out += ":***";
  }
  out += url.substr(start + at);
  return out;
}

}  // namespace tarnwick
