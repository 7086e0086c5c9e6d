#include "kube/kube_client.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/ascii.h"
#include "kube/exec_credential.h"
#include "kube/kube_api.h"
#include "kube/kubeconfig.h"

namespace tarnwick {

namespace {

using SteadyClock = std::chrono::steady_clock;
// Age at which make_request reads the token file again, so a token rotated on disk is picked up by
// the first request made a minute or more after the last successful read.
constexpr auto kTokenFileRefresh = std::chrono::minutes(1);

// Source of connection group numbers. It is incremented before use, so the first client gets 1 and
// 0 stays the value of a client not yet built.
std::atomic<std::uint64_t> g_next_connection_group{0};

// "open F: no such file or directory", as Go words it.
std::string os_error(const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = to_ascii_lower(text[0]);
  return "open " + path + ": " + text;
}

// Reads in binary mode so the bytes arrive unchanged. When the stream fails to open without
// setting errno, the error is reported as a missing file.
Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(os_error(path, errno ? errno : ENOENT));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// True when OpenSSL can decode a certificate from the text. Only the first one is parsed, so the
// rest of a bundle is not checked here.
bool has_pem_certificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr;
  X509_free(cert);
  BIO_free(bio);
  return ok;
}

// True when OpenSSL can decode a private key from the text. Whether the key belongs to the
// certificate is not compared.
bool has_pem_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  const bool ok = key != nullptr;
  EVP_PKEY_free(key);
  BIO_free(bio);
  return ok;
}

// What may stay as it is in an Impersonate-Extra- header name; the rest (and
// '%' itself) is percent-escaped, as client-go does.
constexpr std::string_view kHeaderKeyKept = "!#$&'*+-.^_`|~";

// The parts of a URL that the proxy rules need. A part the URL lacks stays empty, so the default
// port must be filled in by the caller.
struct ParsedUrl {
  std::string scheme;
  std::string host;  // without brackets or port
  std::string port;
};

ParsedUrl parse_url(std::string_view url) {
  ParsedUrl u;
  if (auto p = url.find("://"); p != std::string_view::npos) {
    u.scheme = std::string(url.substr(0, p));
    url.remove_prefix(p + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    const auto close = url.find(']');
    u.host = std::string(url.substr(1, close - 1));
    if (close + 1 < url.size() && url[close + 1] == ':')
      u.port = std::string(url.substr(close + 2));
  } else if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
    u.host = std::string(url.substr(0, colon));
    u.port = std::string(url.substr(colon + 1));
  } else {
    u.host = std::string(url);
  }
  lower_ascii_in_place(u.host);
  return u;
}

bool ipv4_in_cidr(const std::string& host, std::string_view cidr) {
  const auto slash = cidr.find('/');
  in_addr addr{}, net{};
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
  if (inet_pton(AF_INET, std::string(cidr.substr(0, slash)).c_str(), &net) != 1) return false;
  const int bits = std::atoi(std::string(cidr.substr(slash + 1)).c_str());
  if (bits < 0 || bits > 32) return false;
  // Shifting a 32-bit value by 32 is undefined in C++, so a prefix of 0 gets its empty mask
  // separately.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (ntohl(addr.s_addr) & mask) == (ntohl(net.s_addr) & mask);
}

// The upper-case variable wins. One that is set but empty counts as unset, so the lower-case one
// is still tried.
const char* env_either(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v && *v) return v;
  v = std::getenv(lower);
  return v && *v ? v : nullptr;
}

// The proxy Go's ProxyFromEnvironment would pick for `url`; "" for none.
std::string proxy_from_environment(const std::string& url) {
  const ParsedUrl u = parse_url(url);
  const char* proxy = u.scheme == "https" ? env_either("HTTPS_PROXY", "https_proxy")
                                          : env_either("HTTP_PROXY", "http_proxy");
  if (!proxy) return "";
  if (u.host == "localhost") return "";
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, u.host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) return "";
  if (inet_pton(AF_INET6, u.host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6)) return "";
  const std::string port = !u.port.empty() ? u.port : (u.scheme == "https" ? "443" : "80");
  if (const char* no_proxy = env_either("NO_PROXY", "no_proxy")) {
    std::string_view rest(no_proxy);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string entry = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      lower_ascii_in_place(entry);
      if (entry.empty()) continue;
      if (entry == "*") return "";
      if (entry.find('/') != std::string::npos) {
        if (ipv4_in_cidr(u.host, entry)) return "";
        continue;
      }
      std::string entry_port;
      if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
        entry_port = entry.substr(colon + 1);
        entry.resize(colon);
      }
      if (!entry_port.empty() && entry_port != port) continue;
      const bool leading_dot = entry.front() == '.';
      const std::string bare = leading_dot ? entry.substr(1) : entry;
      if ((!leading_dot && u.host == bare) ||
          (u.host.size() > bare.size() && u.host.ends_with("." + bare))) {
        return "";
      }
    }
  }
  std::string p = proxy;
  if (p.find("://") == std::string::npos) p = "http://" + p;
  return p;
}

class KubeClientImpl final : public KubeClient {
 public:
  std::string server_;
  TlsSettings tls_;
  std::string proxy_;
  std::optional<std::chrono::milliseconds> connect_timeout_;
  std::vector<std::string> headers_;  // impersonation and static credentials
  std::optional<std::string> token_file_;
  std::optional<ExecConfig> exec_;
  std::optional<ExecClusterInfo> exec_cluster_;
  std::optional<std::string> namespace_;
  std::uint64_t group_ = 0;
  std::function<SteadyClock::time_point()> now_;
  std::function<std::chrono::system_clock::time_point()> utc_now_;  // empty: the system clock

  std::mutex mu_;
  std::string file_token_;                     // guarded by mu_
  SteadyClock::time_point file_token_read_{};  // guarded by mu_
  std::optional<ExecCredential> exec_cred_;    // guarded by mu_; the one last used

  // The caller must hold mu_. On failure neither the token nor its read time changes, so the old
  // token stays in use and the next request tries the file again.
  Result<void> read_token_file_locked(SteadyClock::time_point now) {
    auto text = read_file(*token_file_);
    if (!text) return std::unexpected(text.error());
    file_token_ = trim(*text);
    file_token_read_ = now;
    return {};
  }

  Result<HttpRequest> make_request(std::string_view path_and_query) override {
    HttpRequest req;
    req.url = server_ + std::string(path_and_query);
    req.tls = tls_;
    req.proxy = proxy_;
    req.connect_timeout = connect_timeout_;
    req.connection_group = group_;
    req.headers.push_back("Accept: application/json, */*");
    req.headers.push_back("User-Agent: tarnwick/" TW_VERSION);
    req.headers.insert(req.headers.end(), headers_.begin(), headers_.end());
    if (token_file_) {
      std::lock_guard lock(mu_);
      const auto now = now_();
      if (now - file_token_read_ >= kTokenFileRefresh) {
        // A file that cannot be read now keeps the token read before.
        (void)read_token_file_locked(now);
      }
      if (!file_token_.empty()) req.headers.push_back("Authorization: Bearer " + file_token_);
    }
    if (exec_) {
      auto cred = get_exec_credential(*exec_, exec_cluster_, utc_now_);
      if (!cred) return std::unexpected(cred.error());
      if (cred->token) req.headers.push_back("Authorization: Bearer " + *cred->token);
      if (cred->client_cert_pem) {
        req.tls.client_cert_pem = cred->client_cert_pem;
        req.tls.client_key_pem = cred->client_key_pem;
      }
      std::lock_guard lock(mu_);
      exec_cred_ = std::move(*cred);
    }
    return req;
  }

  // Drops the credential last handed out, so that a later request does not go on using it. Without
  // an exec plugin nothing happens: static tokens stay, and a token file waits for its normal
  // reread.
  void on_unauthorized() override {
    if (!exec_) return;
    std::optional<ExecCredential> used;
    {
      std::lock_guard lock(mu_);
      used = std::move(exec_cred_);
      // A moved-from optional still counts as set, so the reset is needed. It makes a second 401
      // with no request in between find nothing to invalidate.
      exec_cred_.reset();
    }
    // Called after the lock is released, on a local copy, so requests on other threads are not
    // held up by it.
    if (used) invalidate_exec_credential(*exec_, exec_cluster_, *used);
  }

  std::optional<std::string> default_namespace() const override { return namespace_; }
  std::string server() const override { return server_; }
};

// Checks the user's settings and fills in the client's credentials. The cluster's TLS settings
// must already be applied, because the exec cluster info copies the CA from the client. Client
// certificates may be combined with a token or basic auth, but token and basic auth exclude each
// other.
Result<void> apply_user(KubeClientImpl& client, const KubeconfigUser& user,
                        const std::string& user_name, const KubeconfigCluster& cluster) {
  const bool has_token =
      (user.token && !user.token->empty()) || (user.token_file && !user.token_file->empty());
  const bool has_basic =
      (user.username && !user.username->empty()) || (user.password && !user.password->empty());
  if (has_token && has_basic) {
    return make_error("more than one authentication method found for " + user_name +
                      "; found [token basicAuth], only one is allowed");
  }

  // Client certificate and key: file or data.
  std::optional<std::string> cert = user.client_certificate_data;
  // Inline data wins over a file path; the file is read only when no data is given.
  std::optional<std::string> key = user.client_key_data;
  if (!cert && user.client_certificate && !user.client_certificate->empty()) {
    auto text = read_file(*user.client_certificate);
    if (!text) {
      return make_error("unable to read client-cert " + *user.client_certificate + " for " +
                        user_name + " due to " + text.error().message);
    }
    cert = std::move(*text);
  }
  if (!key && user.client_key && !user.client_key->empty()) {
    auto text = read_file(*user.client_key);
    if (!text) {
      return make_error("unable to read client-key " + *user.client_key + " for " + user_name +
                        " due to " + text.error().message);
    }
    key = std::move(*text);
  }
  if (cert && !key) {
    return make_error("client-key-data or client-key must be specified for " + user_name +
                      " to use the clientCert authentication method");
  }
  if (key && !cert) {
    return make_error("client-cert-data or client-cert must be specified for " + user_name +
                      " to use the clientCert authentication method");
  }
  if (cert) {
    if (!has_pem_certificate(*cert)) {
      return make_error("unable to load client certificate for " + user_name +
                        ": failed to find any PEM data in certificate input");
    }
    if (!has_pem_key(*key)) {
      return make_error("unable to load client key for " + user_name +
                        ": failed to find any PEM data in key input");
    }
    // Moving the contents out leaves the optional itself set, so the test of cert further down
    // still sees that the user has a certificate.
    client.tls_.client_cert_pem = std::move(cert);
    client.tls_.client_key_pem = std::move(key);
  }

  // A token file takes precedence over an inline token. It is read right away, so an unreadable
  // file fails the build, while later read failures fall back on the token already held.
  if (user.token_file && !user.token_file->empty()) {
    client.token_file_ = user.token_file;
    std::lock_guard lock(client.mu_);
    if (auto r = client.read_token_file_locked(client.now_()); !r) {
      return make_error("unable to read token file for " + user_name + ": " + r.error().message);
    }
  } else if (user.token && !user.token->empty()) {
    client.headers_.push_back("Authorization: Bearer " + *user.token);
  } else if (has_basic) {
    // A missing half becomes empty: user "bob" without a password is encoded as "bob:".
    client.headers_.push_back(
        "Authorization: Basic " +
        encode_base64(user.username.value_or("") + ":" + user.password.value_or("")));
  }

  // An auth provider counts only when neither token nor basic auth is set. Of the known names only
  // oidc works, and its id-token is sent as it stands, with no renewal.
  if (user.auth_provider && !has_token && !has_basic) {
    const auto& ap = *user.auth_provider;
    if (ap.name == "gcp") {
      return make_error(
          "The gcp auth plugin has been removed.\nPlease use the \"gke-gcloud-auth-plugin\" "
          "kubectl/client-go credential plugin instead.");
    }
    if (ap.name == "azure") {
      return make_error(
          "The azure auth plugin has been removed.\nPlease use the "
          "https://github.com/Azure/kubelogin kubectl/client-go credential plugin instead.");
    }
    if (ap.name != "oidc") return make_error("no Auth Provider found for name \"" + ap.name + "\"");
    auto it = ap.config.find("id-token");
    if (it == ap.config.end() || it->second.empty()) {
      return make_error("oidc auth provider for " + user_name + " has no id-token");
    }
    client.headers_.push_back("Authorization: Bearer " + it->second);
  }

  // The plugin runs only for users without their own credentials.
  if (user.exec && !has_token && !has_basic && !cert) {
    if (auto r = validate_exec_config(*user.exec, user_name); !r) return r;
    client.exec_ = user.exec;
    // Cluster details are passed on only if the plugin's configuration asks for them. The CA comes
    // from the client rather than the cluster entry, so one given as a file path is included as
    // PEM text.
    if (user.exec->provide_cluster_info) {
      ExecClusterInfo info;
      info.server = cluster.server;
      info.certificate_authority_data = client.tls_.ca_pem;
      info.tls_server_name = cluster.tls_server_name;
      info.insecure_skip_tls_verify = cluster.insecure_skip_tls_verify;
      info.proxy_url = cluster.proxy_url;
      info.config_json = cluster.exec_extension_json;
      client.exec_cluster_ = std::move(info);
    }
  }

  // Impersonation.
  const bool wants_more = user.as_uid || !user.as_groups.empty() || !user.as_user_extra.empty();
  if (wants_more && (!user.as || user.as->empty())) {
    return make_error("requesting uid, groups or user-extra for " + user_name +
                      " without impersonating a user");
  }
  if (user.as && !user.as->empty()) {
    client.headers_.push_back("Impersonate-User: " + *user.as);
    if (user.as_uid) client.headers_.push_back("Impersonate-Uid: " + *user.as_uid);
    for (const auto& g : user.as_groups) client.headers_.push_back("Impersonate-Group: " + g);
    // Each value gets a header line of its own, so a key with two values yields two lines of the
    // same name. Keys are escaped since they become part of the header name, where for example '/'
    // is not allowed.
    for (const auto& [k, values] : user.as_user_extra) {
      for (const auto& v : values) {
        client.headers_.push_back("Impersonate-Extra-" + percent_encode(k, kHeaderKeyKept) + ": " +
                                  v);
      }
    }
  }
  return {};
}

// Loads the cluster's trust settings into the client, with inline CA data winning over a file. A
// CA together with the insecure flag is refused, since the two contradict each other. With no CA,
// ca_pem stays unset.
Result<void> apply_cluster_tls(KubeClientImpl& client, const KubeconfigCluster& cluster,
                               const std::string& cluster_name) {
  std::optional<std::string> ca = cluster.certificate_authority_data;
  if (!ca && cluster.certificate_authority && !cluster.certificate_authority->empty()) {
    auto text = read_file(*cluster.certificate_authority);
    if (!text) {
      return make_error("unable to read certificate-authority " + *cluster.certificate_authority +
                        " for " + cluster_name + " due to " + text.error().message);
    }
    ca = std::move(*text);
  }
  if (ca && cluster.insecure_skip_tls_verify) {
    return make_error("specifying a root certificates file with the insecure flag is not allowed");
  }
  if (ca && !has_pem_certificate(*ca)) {
    return make_error("unable to load root certificates: unable to parse bytes as PEM block");
  }
  client.tls_.ca_pem = std::move(ca);
  client.tls_.insecure_skip_verify = cluster.insecure_skip_tls_verify;
  if (cluster.tls_server_name && !cluster.tls_server_name->empty()) {
    client.tls_.server_name = cluster.tls_server_name;
  }
  return {};
}

}  // namespace

// Every check returns an error before the client is handed out, so callers never see a half-built
// one. An empty `now` falls back on the steady clock; tests or callers may pass their own.
Result<std::shared_ptr<KubeClient>> build_kube_client(
    const Kubeconfig& config, std::string_view context,
    std::optional<std::chrono::milliseconds> connect_timeout,
    std::function<std::chrono::steady_clock::time_point()> now,
    std::function<std::chrono::system_clock::time_point()> utc_now) {
  const std::string context_name(context);
  const KubeconfigContext* ctx = config.find_context(context);
  if (!ctx) return make_error("context \"" + context_name + "\" does not exist");
  const KubeconfigCluster* cluster = config.find_cluster(ctx->cluster);
  if (!cluster || cluster->server.empty()) {
    return make_error("no server found for cluster \"" + ctx->cluster + "\"");
  }

  auto client = std::make_shared<KubeClientImpl>();
  // The clock must be set before the user is applied, because reading a token file at build time
  // stamps it with now_().
  client->now_ = now ? std::move(now) : [] { return SteadyClock::now(); };
  client->utc_now_ = std::move(utc_now);
  client->connect_timeout_ = connect_timeout;
  client->namespace_ = ctx->namespace_;
  // A number of its own for each client, copied into all its requests.
  client->group_ = ++g_next_connection_group;

  std::string server = cluster->server;
  while (server.size() > 1 && server.back() == '/') server.pop_back();
  const auto scheme_end = server.find("://");
  // A server without a scheme is taken as plain http, which also means that the user's credentials
  // are not applied below.
  if (scheme_end == std::string::npos) server = "http://" + server;
  const std::string scheme = server.substr(0, server.find("://"));
  if (scheme != "http" && scheme != "https") {
    return make_error("unsupported scheme \"" + scheme + "\" in server " +
                      redact_url(cluster->server) + " of cluster \"" + ctx->cluster + "\"");
  }
  client->server_ = server;

  // The cluster's own proxy-url wins over the environment, and NO_PROXY is then not consulted. It
  // must name its scheme, since a bare "host:port" is rejected here, unlike in the environment
  // variables.
  if (cluster->proxy_url && !cluster->proxy_url->empty()) {
    const std::string& p = *cluster->proxy_url;
    const auto colon = p.find("://");
    const std::string pscheme = colon == std::string::npos ? "" : p.substr(0, colon);
    if (pscheme != "http" && pscheme != "https" && pscheme != "socks5") {
      return make_error("invalid 'proxy-url' \"" + redact_url(p) + "\" for cluster \"" +
                        ctx->cluster + "\": unsupported scheme \"" + pscheme + "\"");
    }
    // Go's SOCKS5 dialer lets the proxy resolve the name; curl calls that socks5h.
    client->proxy_ = pscheme == "socks5" ? "socks5h" + p.substr(colon) : p;
  } else {
    client->proxy_ = proxy_from_environment(server);
  }

  // TLS settings and credentials count only for https servers, as in client-go.
  if (scheme == "https") {
    // Must run before apply_user, which may copy the loaded CA into the plugin's cluster info.
    if (auto r = apply_cluster_tls(*client, *cluster, ctx->cluster); !r) {
      return std::unexpected(r.error());
    }
    const KubeconfigUser* user = config.find_user(ctx->user);
    // A context whose user is not found gets an empty one, so the client is built without
    // credentials instead of failing.
    static const KubeconfigUser kNoUser;
    if (auto r = apply_user(*client, user ? *user : kNoUser, ctx->user, *cluster); !r) {
      return std::unexpected(r.error());
    }
  }
  return std::shared_ptr<KubeClient>(std::move(client));
}

// Loads the kubeconfig anew on each call and builds a client from it. Nothing is cached here, so
// each call yields a separate client with its own connection group.
Result<std::shared_ptr<KubeClient>> get_kube_client(
    std::optional<std::chrono::milliseconds> connect_timeout, std::string_view context) {
  auto config = load_kubeconfig();
  if (!config) return std::unexpected(config.error());
  return build_kube_client(*config, context, connect_timeout);
}

}  // namespace tarnwick
