// Requests of the test API server: who asks, the record of what was asked, and
// the routes of the discovery, namespace and pod endpoints.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "support/hostile_answers.h"
#include "support/test_api_server_state.h"

namespace tarnwick::testing {

bool iequals(const std::string& a, const std::string& b) {
  return iequals_ascii(a, b);
}

// A flag that is present counts as true unless its value is "0" or "false" in either case, so
// `?watch`, `?watch=` and `?watch=no` all switch it on.
bool query_bool(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return false;
  const std::string v = req.get_param_value(name);
  return !(v == "0" || iequals(v, "false"));
}

// Tells three outcomes apart: absent (`present` false), readable, and present with `error` set.
// Test `error` before using `value`: for "12x" the parser has already stored 12 when the leftover
// "x" makes it an error.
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

namespace {

// The output is sized above the three bytes that every four characters decode to, then cut to the
// real length. "YTo=" decodes to 3 bytes, and its one padding sign brings that down to the 2 bytes
// of "a:".
std::string base64_decode(const std::string& in) {
  std::string out(3 * in.size() / 4 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  // Malformed input, such as a length that is no multiple of four, ends as an empty string. That
  // holds no colon, so the Basic login fails.
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (in.size() >= 1 && in.back() == '=') --len;
  // The second padding sign takes off one more byte: "YQ==" goes from 3 to 2 to 1, leaving "a".
  if (in.size() >= 2 && in[in.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// Keeps empty segments, so positions stay fixed for `route`: "/api/v1/namespaces/" gives four
// parts, the last one empty, and "/" gives a single empty part. A path without a leading slash
// gives none.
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

std::string x509_subject(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The RFC 2253 form puts the last name component first and separates with commas, for example
  // "CN=jane,O=dev".
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // The bytes belong to the memory BIO, so they must be copied before `BIO_free`.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string x509_common_name(X509* cert) {
  char buf[256] = {};
  const int n =
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  // A certificate without a common name gives a negative count and so an empty user, which counts
  // as not identified.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The user of a client certificate the CA signed, empty otherwise. `subject`
// records any certificate shown.
std::string certificate_user(const httplib::Request& req, bool accept, std::string& subject) {
  // A plain HTTP connection has no TLS session to ask.
  if (req.ssl == nullptr) return {};
  X509* peer = SSL_get1_peer_certificate(req.ssl);
  // This test must come before the verify result, which OpenSSL also reports as X509_V_OK when the
  // peer showed no certificate at all.
  if (peer == nullptr) return {};
  // Set before the certificate is judged, so `authenticate` can tell a refused certificate from
  // none.
  subject = x509_subject(peer);
  std::string user;
  if (accept && SSL_get_verify_result(req.ssl) == X509_V_OK) user = x509_common_name(peer);
  // The get1 call above took a reference of its own, which has to be given back on this path.
  X509_free(peer);
  return user;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string http_date(SysTime t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(secs - day);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                     kDays[std::chrono::weekday(day).c_encoding()],
                     static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Copies the request as the client sent it. `handle` calls this before it drops Accept-Encoding,
// so the record still shows that header.
RecordedRequest record_of(const httplib::Request& req, SysTime now) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.target = req.target;
  rec.time = now;
  for (const auto& [k, v] : req.params) rec.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) {
    // The library adds these itself.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    rec.headers.emplace(k, v);
  }
  return rec;
}

// Answers only exact discovery paths. False means `res` is untouched and `route` should go on
// matching.
bool serve_discovery(const std::string& path, int port, httplib::Response& res) {
  std::string body;
  if (path == "/version") {
    body = version_json();
  } else if (path == "/api") {
    body = api_versions_json(port);
  } else if (path == "/apis") {
    body = api_group_list_json();
  } else if (path == "/api/v1") {
    body = api_resource_list_json();
  } else {
    return false;
  }
  res.set_content(body, "application/json");
  return true;
}

// Reads of one pod need its namespace and, for a namespace-scoped user, one of
// theirs. True when refused (the answer is set).
bool refuse_pod_read(const ApiCall& call, const std::string& ns, const std::string& pod_name,
                     const char* resource) {
  // An empty namespace comes from a doubled slash: "/api/v1/namespaces//pods/web" has "" as its
  // fourth part.
  if (ns.empty()) {
    set_status(call.res, bad_request_status("Namespace parameter required."));
    return true;
  }
  if (!call.may_read(ns)) {
    set_status(call.res, forbidden_pod_status(call.user, "get", resource, pod_name, ns));
    return true;
  }
  return false;
}

// Below /api and /apis a client gets a Status object; elsewhere it gets plain text. The emptiness
// test protects `parts[0]` for a path that `split_path` could not split.
void unknown_path(const std::vector<std::string>& parts, httplib::Response& res) {
  if (!parts.empty() && (parts[0] == "api" || parts[0] == "apis")) {
    set_status(res, page_not_found_status());
    return;
  }
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace

void TestApiServer::State::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec = record_of(req, now());
  // The library would gzip text and JSON answers for clients that accept it,
  // and a compressor holds back the lines of a follow stream. The request
  // object is the library's own non-const local, so dropping the header is sound.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  std::string user = authenticate(req, rec);
  rec.user = user;
  {
    std::lock_guard lock(mu);
    requests.push_back(std::move(rec));
  }
  changed.notify_all();
  if (user.empty()) {
    res.set_header("Date", http_date(now()));
    set_status(res, unauthorized_status());
    return;
  }
  // Impersonation: the API server checks the impersonator's rights and then
  // authorizes as the impersonated user; this server only does the latter.
  if (req.has_header("Impersonate-User")) user = req.get_header_value("Impersonate-User");
  if (!wait_unless_stalled()) {
    res.status = 503;
    return;
  }
  // As every API server answer has, by the server's clock.
  res.set_header("Date", http_date(now()));
  route(req, res, user);
}

// A valid client certificate, a known bearer token or basic credentials; any
// one that succeeds is enough. Anonymous only when no credentials are given.
std::string TestApiServer::State::authenticate(const httplib::Request& req,
                                               RecordedRequest& rec) const {
  std::string user = certificate_user(req, options.accept_client_certs, rec.client_cert_subject);
  if (!user.empty()) return user;
  const bool has_authorization = req.has_header("Authorization");
  if (has_authorization) user = authorization_user(req.get_header_value("Authorization"));
  // A certificate that was shown but not accepted still counts as credentials. Such a client ends
  // with an empty user and a 401 instead of falling back to anonymous.
  const bool credentials_given = has_authorization || !rec.client_cert_subject.empty();
  if (user.empty() && !credentials_given && options.allow_anonymous) user = "system:anonymous";
  return user;
}

std::string TestApiServer::State::authorization_user(const std::string& authorization) const {
  // Searching backwards from position 0 makes this a prefix test. The scheme must match in case
  // and be followed by a space; the 7 below is the length of that prefix.
  if (authorization.rfind("Bearer ", 0) == 0) {
    std::lock_guard lock(mu);  // tokens change while running
    auto it = options.tokens.find(authorization.substr(7));
    return it != options.tokens.end() ? it->second : std::string();
  }
  if (authorization.rfind("Basic ", 0) == 0) {
    const std::string decoded = base64_decode(authorization.substr(6));
    // Only the first colon separates, so a password may contain more: "a:b:c" is user "a" with
    // password "b:c".
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) return {};
    auto it = options.basic_users.find(decoded.substr(0, colon));
    if (it != options.basic_users.end() && it->second == decoded.substr(colon + 1))
      return it->first;
  }
  return {};
}

bool TestApiServer::State::wait_unless_stalled() {
  std::unique_lock lock(mu);
  // The wait has no timeout, so code that clears `stall_requests` or sets `stopping` must also
  // notify `changed`. Stopping wins over a stall and gives false.
  changed.wait(lock, [this] { return stopping || !faults.stall_requests; });
  return !stopping;
}

void TestApiServer::State::route(const httplib::Request& req, httplib::Response& res,
                                 const std::string& user) {
  if (req.method != "GET") {
    set_status(res, method_not_allowed_status());
    return;
  }
  if (serve_discovery(req.path, port, res)) return;
  const ApiCall call = api_call(req, res, user);
  const auto parts = split_path(req.path);
  const std::size_t n = parts.size();
  const bool in_namespaces =
      n >= 3 && parts[0] == "api" && parts[1] == "v1" && parts[2] == "namespaces";
  const bool pods = in_namespaces && n >= 5 && parts[4] == "pods";
  if (req.path == "/api/v1/pods") return list_pods(call, "");
  if (req.path == "/api/v1/events") return list_events(call, "");
  if (in_namespaces && n == 5 && parts[4] == "events") return list_events(call, parts[3]);
  if (in_namespaces && n == 3) return list_namespaces(call);
  if (in_namespaces && n == 4) return get_namespace(call, parts[3]);
  if (pods && n == 5) return list_pods(call, parts[3]);
  if (pods && n == 6) return get_pod(call, parts[3], parts[5]);
  if (pods && n == 7 && parts[6] == "log") {
    if (refuse_pod_read(call, parts[3], parts[5], "pods/log")) return;
    return serve_log(call, parts[3], parts[5]);
  }
  // Owners of pods: /apis/apps/v1/namespaces/NS/replicasets/NAME and
  // /apis/batch/v1/namespaces/NS/jobs/NAME.
  if (n == 7 && parts[0] == "apis" && parts[3] == "namespaces" &&
      ((parts[1] == "apps" && parts[2] == "v1" && parts[5] == "replicasets") ||
       (parts[1] == "batch" && parts[2] == "v1" && parts[5] == "jobs"))) {
    return get_owner(call, parts[5] == "jobs" ? "Job" : "ReplicaSet", parts[4], parts[6]);
  }
  unknown_path(parts, res);
}

ApiCall TestApiServer::State::api_call(const httplib::Request& req, httplib::Response& res,
                                       const std::string& user) const {
  ApiCall call{.req = req, .res = res, .user = user};
  // An unreadable, zero or negative limit is ignored, not refused, and leaves the default in
  // `call.list`.
  const auto limit = query_int(req, "limit");
  if (limit.present && limit.error.empty() && limit.value > 0) {
    call.list.limit = static_cast<std::size_t>(limit.value);
  }
  call.list.continue_token = req.get_param_value("continue");
  call.list.table = req.get_header_value("Accept").find("as=Table") != std::string::npos;
  auto scoped = options.namespace_scoped_users.find(user);
  // Points into `options` without copying, so the map entry must stay in place while the call is
  // in use.
  if (scoped != options.namespace_scoped_users.end()) call.scope = &scoped->second;
  return call;
}

void TestApiServer::State::list_namespaces(const ApiCall& call) {
  std::unique_lock lock(mu);
  // The faults are tried in a fixed order, and the first one set decides the answer: a refusal
  // hides the endless list, which hides the gzip answer, which hides the status message.
  if (faults.forbid_namespace_list || faults.namespace_list_forbidden_users.contains(call.user) ||
      call.scoped()) {
    lock.unlock();
    set_status(call.res, forbidden_cluster_list_status(call.user, "namespaces"));
    return;
  }
  if (faults.endless_namespace_list) {
    lock.unlock();
    // The sender runs without `mu` and gets a callback that reads `stopping`, so an endless answer
    // can end when the server shuts down.
    send_endless_namespace_list(call.res, [this] { return stopping.load(); });
    return;
  }
  if (const std::size_t bomb = faults.namespace_list_gzip_bomb_bytes; bomb > 0) {
    lock.unlock();
    send_gzip_bomb_namespace_list(call.res, bomb);
    return;
  }
  if (auto message = faults.namespace_list_status_message) {
    lock.unlock();
    set_status(call.res, make_status(500, "InternalError", *message));
    return;
  }
  auto reply = namespace_list_json(namespaces, std::to_string(resource_version), call.list, now());
  lock.unlock();
  send_list(call.res, reply);
}

void TestApiServer::State::get_namespace(const ApiCall& call, const std::string& ns) {
  std::unique_lock lock(mu);
  auto it = std::find_if(namespaces.begin(), namespaces.end(),
                         [&](const auto& v) { return v.name == ns; });
  if (it == namespaces.end()) {
    lock.unlock();
    set_status(call.res, not_found_status("namespaces", ns));
    return;
  }
  // A table request gets a list of one row that carries this namespace's own version, not the
  // server's current one.
  const std::string body =
      call.list.table ? namespace_list_json({*it}, it->resource_version, call.list, now()).body
                      : namespace_json(*it);
  lock.unlock();
  call.res.set_content(body, "application/json");
}

void TestApiServer::State::list_pods(const ApiCall& call, const std::string& ns) {
  const bool cluster = ns.empty();
  std::unique_lock lock(mu);
  if (faults.forbid_pod_list_namespaces.contains(ns) ||
      (cluster ? call.scoped() : !call.may_read(ns))) {
    lock.unlock();
    set_status(call.res, cluster ? forbidden_cluster_list_status(call.user, "pods")
                                 : forbidden_pod_list_status(call.user, ns));
    return;
  }
  if (query_bool(call.req, "watch")) {
    lock.unlock();
    serve_watch(call, ns, "pods");
    return;
  }
  auto reply = pod_list(ns, cluster, call.list);
  lock.unlock();
  send_list(call.res, reply);
}

void TestApiServer::State::get_pod(const ApiCall& call, const std::string& ns,
                                   const std::string& pod_name) {
  // Permission comes before the lookup, so a user without access gets the same 403 whether or not
  // the pod exists.
  if (refuse_pod_read(call, ns, pod_name, "pods")) return;
  std::unique_lock lock(mu);
  auto pod = find_pod(ns, pod_name);
  if (!pod) {
    lock.unlock();
    set_status(call.res, not_found_status("pods", pod_name));
    return;
  }
  // kubectl asks for a one-row table when it prints a single pod.
  const std::string body = call.list.table
                               ? pod_list_json({&pod->spec}, {pod->resource_version},
                                               pod->resource_version, call.list, now())
                                     .body
                               : dump_json(pod_json(pod->spec, pod->resource_version, true));
  lock.unlock();
  call.res.set_content(body, "application/json");
}

}  // namespace tarnwick::testing

namespace tarnwick::testing {

void TestApiServer::State::get_owner(const ApiCall& call, const std::string& kind,
                                     const std::string& ns, const std::string& name) {
  std::unique_lock lock(mu);
  for (const auto& [owner, created] : owners) {
    if (owner.kind == kind && owner.namespace_ == ns && owner.name == name) {
      // The owner is sent with the server's current version, since the list keeps only the owner
      // and its creation time.
      const std::string body = owner_object_json(owner, std::to_string(resource_version), created);
      lock.unlock();
      call.res.set_content(body, "application/json");
      return;
    }
  }
  lock.unlock();
  const std::string group = kind == "Job" ? "batch" : "apps";
  const std::string plural = kind == "Job" ? "jobs" : "replicasets";
  StatusReply reply = not_found_status(plural, name);
  // The API server names the group in the message: replicasets.apps "x" not found.
  reply = make_status(404, "NotFound", fmt::format("{}.{} \"{}\" not found", plural, group, name),
                      nlohmann::ordered_json{{"name", name}, {"group", group}, {"kind", plural}});
  set_status(call.res, reply);
}

namespace {

// State of one watch answer between calls of its content provider.
struct WatchCursor {
  std::string ns;  // empty: every namespace
  std::string resource;
  std::function<bool(const nlohmann::ordered_json&)> match;
  std::uint64_t cursor = 0;
  std::string initial;  // synthetic ADDED events of a watch from no version
  bool end_after_initial = false;
  std::uint64_t cuts = 0;
  bool bookmarks = false;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point next_bookmark;
};

// The status body is parsed back into JSON so that it nests in the event as an object and not as a
// quoted string; the ordered type keeps its keys in order.
std::string expired_event(std::uint64_t asked, std::uint64_t oldest) {
  nlohmann::ordered_json status = nlohmann::ordered_json::parse(
      make_status(410, "Expired", fmt::format("too old resource version: {} ({})", asked, oldest))
          .body);
  return watch_event_json("ERROR", status);
}

}  // namespace

// GET .../pods?watch=1 (or events): every change after the asked version as
// one JSON line, bookmarks when asked for, 410 Expired for a version no
// longer kept.
void TestApiServer::State::serve_watch(const ApiCall& call, const std::string& ns,
                                       const std::string& resource,
                                       std::function<bool(const nlohmann::ordered_json&)> match) {
  const bool of_pods = resource == "pods";
  const std::string version = call.req.get_param_value("resourceVersion");
  const auto timeout = query_int(call.req, "timeoutSeconds");
  auto w = std::make_shared<WatchCursor>();
  w->ns = ns;
  w->resource = resource;
  w->match = std::move(match);
  w->bookmarks = query_bool(call.req, "allowWatchBookmarks");
  const auto start = std::chrono::steady_clock::now();
  if (timeout.present && timeout.error.empty() && timeout.value > 0)
    w->deadline = start + std::chrono::seconds(timeout.value);
  w->next_bookmark = start + options.bookmark_interval;
  std::unique_lock lock(mu);
  if (version.empty() || version == "0") {
    if (of_pods) {
      for (const auto& p : pods) {
        if (!ns.empty() && p->spec.namespace_ != ns) continue;
        w->initial += watch_event_json("ADDED", pod_json(p->spec, p->resource_version, true));
      }
    } else {
      for (const auto& e : events) {
        if (!ns.empty() && e->spec.namespace_ != ns) continue;
        if (!w->match || w->match(e->object)) w->initial += watch_event_json("ADDED", e->object);
      }
    }
    w->cursor = resource_version;
  } else {
    std::uint64_t asked = 0;
    const auto [ptr, ec] = std::from_chars(version.data(), version.data() + version.size(), asked);
    if (ec != std::errc() || ptr != version.data() + version.size()) {
      lock.unlock();
      set_status(call.res,
                 bad_request_status(fmt::format("invalid resource version \"{}\"", version)));
      return;
    }
    w->cursor = asked;
    // Changes after this version are no longer all kept: the client must list.
    if (asked < oldest_watchable) w->initial = expired_event(asked, oldest_watchable);
  }
  if (of_pods && faults.hostile_watch != Faults::HostileWatch::None) {
    w->initial.clear();
    for (const auto& p : pods) {
      if (p->deleted || (!ns.empty() && p->spec.namespace_ != ns)) continue;
      w->initial = watch_event_json("MODIFIED", pod_json(p->spec, p->resource_version, true));
      break;
    }
    w->initial += faults.hostile_watch == Faults::HostileWatch::OneEventThenExpired
                      ? expired_event(w->cursor, w->cursor + 1)
                      : std::string("this is no watch event\n");
    w->end_after_initial = true;
  }
  w->cuts = watch_cuts;
  std::size_t& counter = of_pods ? active_watches : active_event_watches;
  ++counter;
  changed.notify_all();
  lock.unlock();
  std::shared_ptr<void> count_guard(nullptr, [this, &counter](void*) {
    {
      std::lock_guard guard(mu);
      --counter;
    }
    changed.notify_all();
  });
  call.res.set_chunked_content_provider(
      "application/json", [this, w, count_guard](std::size_t, httplib::DataSink& sink) {
        std::string out;
        bool finish = false;
        bool cut = false;
        {
          std::unique_lock lock(mu);
          if (!w->initial.empty()) {
            out = std::move(w->initial);
            finish = w->end_after_initial || w->cursor < oldest_watchable;
          }
          while (out.empty()) {
            if (stopping) return false;
            if (watch_cuts != w->cuts) {
              cut = true;
              break;
            }
            auto it = std::upper_bound(
                watch_log.begin(), watch_log.end(), w->cursor,
                [](std::uint64_t rv, const WatchRecord& e) { return rv < e.resource_version; });
            for (; it != watch_log.end(); ++it) {
              w->cursor = it->resource_version;
              if (it->resource != w->resource || (!w->ns.empty() && it->namespace_ != w->ns))
                continue;
              if (w->match && !w->match(it->object)) continue;
              out += watch_event_json(it->type, it->object);
            }
            if (!out.empty()) break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= w->deadline) {
              finish = true;
              break;
            }
            if (w->bookmarks && now >= w->next_bookmark) {
              w->next_bookmark = now + options.bookmark_interval;
              nlohmann::ordered_json object;
              object["kind"] = w->resource == "pods" ? "Pod" : "Event";
              object["apiVersion"] = "v1";
              object["metadata"] = {{"resourceVersion", std::to_string(resource_version)}};
              w->cursor = std::max(w->cursor, resource_version);
              out = watch_event_json("BOOKMARK", object);
              break;
            }
            auto until = std::min(w->deadline, now + std::chrono::milliseconds(200));
            if (w->bookmarks) until = std::min(until, w->next_bookmark);
            changed.wait_until(lock, until);
          }
        }
        if (!out.empty() && !sink.write(out.data(), out.size())) return false;
        if (cut) return false;
        if (finish) sink.done();
        return true;
      });
}

}  // namespace tarnwick::testing
