#include "kube/kube_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include "kube/kube_test_env.h"
#include "kube/kubeconfig.h"
#include "platform/http_engine.h"
#include "platform/runtime.h"
#include "support/test_api_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::one_context_config;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApiServer;

// One server for the whole table: building its CA per case would only cost time.
std::unique_ptr<TestApiServer> make_table_server() {
  testing::TestApiServerOptions o;
  o.tokens = {{"test-token", "test-user"},
              {"file-token", "file-user"},
              {"exec-token", "exec-user"},
              {"oidc-token", "oidc-user"}};
  o.basic_users = {{"alice", "secret"}};
  o.extra_server_names = {"api.internal.example"};
  return std::make_unique<TestApiServer>(testing::Scenario{{"default"}, {}}, o);
}

std::string b64(const std::string& s) {
  return encode_base64(s);
}

// What a case gets to build its kubeconfig.
struct CaseEnv {
  TestApiServer& server;
  TempDir& dir;
  std::string cluster() const {  // server and its CA
    return "server: " + server.url() + "\ncertificate-authority-data: " + b64(server.ca_pem());
  }
};

struct ClientCase {
  std::string name;
  std::function<std::string(CaseEnv&)> kubeconfig;
  // Expected part of the error; empty: the request must reach the server and pass.
  std::string error;
  std::function<void(const RecordedRequest&, CaseEnv&)> check = nullptr;
};

std::string plugin_script(const std::string& body) {
  return "#!/bin/sh\n" + body;
}

// A plugin that prints an ExecCredential with `status_json` and records its runs
// and its KUBERNETES_EXEC_INFO next to itself.
std::string credential_plugin(const std::string& api_version, const std::string& status_json) {
  return plugin_script(
      "dir=$(dirname \"$0\")\n"
      "echo run >> \"$dir/runs\"\n"
      "printf '%s' \"$KUBERNETES_EXEC_INFO\" > \"$dir/info.json\"\n"
      "printf '%s' \"$PLUGIN_FLAVOUR\" > \"$dir/flavour\"\n"
      "echo 'noise on stderr' >&2\n"
      "cat <<'EOF'\n"
      "{\"kind\":\"ExecCredential\",\"apiVersion\":\"" +
      api_version + "\",\"status\":" + status_json + "}\nEOF\n");
}

std::string exec_user(const std::string& command, const std::string& api_version,
                      const std::string& more = "interactiveMode: Never\n") {
  return "exec:\n  command: " + command + "\n  apiVersion: " + api_version + "\n" +
         testing::indent_lines(more, 2);
}

const std::string kV1 = "client.authentication.k8s.io/v1";
const std::string kV1beta1 = "client.authentication.k8s.io/v1beta1";

std::vector<ClientCase> client_cases() {
  return {
      // Passwords in URLs never reach an error text (the table checks "hunter2").
      {"PasswordInServerUrlIsRedacted",
       [](CaseEnv&) {
         return one_context_config("server: ftp://alice:hunter2@127.0.0.1", "token: test-token");
       },
       "ftp://alice:***@127.0.0.1"},
      {"PasswordInProxyUrlIsRedacted",
       [](CaseEnv& e) {
         return one_context_config(e.cluster() + "\nproxy-url: ftp://bob:hunter2@proxy:1",
                                   "token: test-token");
       },
       "ftp://bob:***@proxy:1"},
      {"PasswordInUrlOfAFailedTransferIsRedacted",
       [](CaseEnv& e) {
         // Plain HTTP to the TLS port: the transfer fails and names its URL.
         std::string url = e.server.url();
         url.replace(0, url.find("://") + 3, "http://alice:hunter2@");
         return one_context_config("server: " + url, "");
       },
       "http://alice:***@127.0.0.1"},
      {"BearerToken",
       [](CaseEnv& e) { return one_context_config(e.cluster(), "token: test-token"); }, "",
       [](const RecordedRequest& r, CaseEnv&) {
         EXPECT_EQ(r.header("Authorization"), "Bearer test-token");
         EXPECT_EQ(r.user, "test-user");
         EXPECT_EQ(r.header("User-Agent"), "tarnwick/" TW_VERSION);
       }},
      {"TokenFileWinsOverTokenAndIsRelativeToTheConfig",
       [](CaseEnv& e) {
         e.dir.write("secrets/token", "file-token\n");
         return one_context_config(e.cluster(), "token: test-token\ntokenFile: secrets/token");
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "file-user"); }},
      {"BasicCredentials",
       [](CaseEnv& e) {
         return one_context_config(e.cluster(), "username: alice\npassword: secret");
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "alice"); }},
      {"TokenAndBasicTogether",
       [](CaseEnv& e) {
         return one_context_config(e.cluster(),
                                   "token: test-token\nusername: alice\npassword: secret");
       },
       "more than one authentication method found for u; found [token basicAuth], only one is "
       "allowed"},
      {"ClientCertificateData",
       [](CaseEnv& e) {
         auto cert = e.server.make_client_cert("cert-user");
         return one_context_config(e.cluster(), "client-certificate-data: " + b64(cert.cert_pem) +
                                                    "\nclient-key-data: " + b64(cert.key_pem));
       },
       "",
       [](const RecordedRequest& r, CaseEnv&) {
         EXPECT_NE(r.client_cert_subject.find("CN=cert-user"), std::string::npos);
         EXPECT_EQ(r.user, "cert-user");
         EXPECT_FALSE(r.header("Authorization").has_value());
       }},
      {"ClientCertificateFilesRelativeToTheConfig",
       [](CaseEnv& e) {
         auto cert = e.server.make_client_cert("file-cert-user");
         e.dir.write("pki/client.crt", cert.cert_pem);
         e.dir.write("pki/client.key", cert.key_pem);
         return one_context_config(
             e.cluster(), "client-certificate: pki/client.crt\nclient-key: pki/client.key");
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "file-cert-user"); }},
      {"ClientCertificateWithToken",
       [](CaseEnv& e) {
         auto cert = e.server.make_client_cert("cert-user");
         return one_context_config(e.cluster(), "client-certificate-data: " + b64(cert.cert_pem) +
                                                    "\nclient-key-data: " + b64(cert.key_pem) +
                                                    "\ntoken: test-token");
       },
       "",
       [](const RecordedRequest& r, CaseEnv&) {
         EXPECT_NE(r.client_cert_subject.find("CN=cert-user"), std::string::npos);
         EXPECT_EQ(r.header("Authorization"), "Bearer test-token");
       }},
      {"ClientCertificateWithoutKey",
       [](CaseEnv& e) {
         auto cert = e.server.make_client_cert("cert-user");
         return one_context_config(e.cluster(), "client-certificate-data: " + b64(cert.cert_pem));
       },
       "client-key-data or client-key must be specified for u"},
      {"CertificateAuthorityFileRelativeToTheConfig",
       [](CaseEnv& e) {
         e.dir.write("ca/ca.crt", e.server.ca_pem());
         return one_context_config(
             "server: " + e.server.url() + "\ncertificate-authority: ca/ca.crt",
             "token: test-token");
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "test-user"); }},
      {"CertificateAuthorityFileMissing",
       [](CaseEnv& e) {
         return one_context_config(
             "server: " + e.server.url() + "\ncertificate-authority: nope.crt",
             "token: test-token");
       },
       "nope.crt for c due to open "},
      {"CertificateAuthorityDataNotPem",
       [](CaseEnv& e) {
         return one_context_config(
             "server: " + e.server.url() + "\ncertificate-authority-data: " + b64("not a cert"),
             "token: test-token");
       },
       "unable to load root certificates: unable to parse bytes as PEM block"},
      {"CertificateAuthorityDataBadBase64",
       [](CaseEnv& e) {
         return one_context_config(
             "server: " + e.server.url() + "\ncertificate-authority-data: QUJD*A==",
             "token: test-token");
       },
       "illegal base64 data at input byte 4"},
      {"InsecureWithCertificateAuthority",
       [](CaseEnv& e) {
         return one_context_config(e.cluster() + "\ninsecure-skip-tls-verify: true", "");
       },
       "specifying a root certificates file with the insecure flag is not allowed"},
      {"InsecureWithoutCertificateAuthority",
       [](CaseEnv& e) {
         return one_context_config("server: " + e.server.url() + "\ninsecure-skip-tls-verify: true",
                                   "token: test-token");
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "test-user"); }},
      {"SystemRootsDoNotTrustTheTestCa",
       [](CaseEnv& e) {
         return one_context_config("server: " + e.server.url(), "token: test-token");
       },
       "request to https://127.0.0.1"},
      {"WrongCertificateAuthority",
       [](CaseEnv& e) {
         testing::TestCa other;
         return one_context_config(
             "server: " + e.server.url() + "\ncertificate-authority-data: " + b64(other.cert_pem()),
             "token: test-token");
       },
       "certificate"},
      {"TlsServerNameInTheCertificate",
       [](CaseEnv& e) {
         return one_context_config(e.cluster() + "\ntls-server-name: api.internal.example",
                                   "token: test-token");
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "test-user"); }},
      {"TlsServerNameNotInTheCertificate",
       [](CaseEnv& e) {
         return one_context_config(e.cluster() + "\ntls-server-name: other.example",
                                   "token: test-token");
       },
       "certificate"},
      {"Impersonation",
       [](CaseEnv& e) {
         return one_context_config(e.cluster(),
                                   "token: test-token\nas: jane\nas-uid: \"1234\"\n"
                                   "as-groups: [devs, ops]\n"
                                   "as-user-extra:\n  scopes/view all: [a, b]\n");
       },
       "",
       [](const RecordedRequest& r, CaseEnv&) {
         EXPECT_EQ(r.header("Impersonate-User"), "jane");
         EXPECT_EQ(r.header("Impersonate-Uid"), "1234");
         EXPECT_EQ(r.header_count("Impersonate-Group"), 2u);
         EXPECT_EQ(r.header_count("Impersonate-Extra-scopes%2Fview%20all"), 2u);
       }},
      {"ImpersonationGroupsWithoutUser",
       [](CaseEnv& e) {
         return one_context_config(e.cluster(), "token: test-token\nas-groups: [devs]");
       },
       "requesting uid, groups or user-extra for u without impersonating a user"},
      {"ProxyUrlWithUnsupportedScheme",
       [](CaseEnv& e) {
         return one_context_config(e.cluster() + "\nproxy-url: ftp://proxy:21", "");
       },
       "invalid 'proxy-url' \"ftp://proxy:21\" for cluster \"c\": unsupported scheme \"ftp\""},
      {"OidcIdTokenIsTheBearer",
       [](CaseEnv& e) {
         return one_context_config(
             e.cluster(), "auth-provider:\n  name: oidc\n  config:\n    id-token: oidc-token");
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "oidc-user"); }},
      {"GcpAuthProviderIsGone",
       [](CaseEnv& e) { return one_context_config(e.cluster(), "auth-provider:\n  name: gcp"); },
       "credential plugin instead"},
      {"ExecPluginToken",
       [](CaseEnv& e) {
         const auto plugin =
             e.dir.write("bin/plugin", credential_plugin(kV1, R"({"token":"exec-token"})"), true);
         return one_context_config(
             e.cluster(), exec_user(plugin, kV1,
                                    "interactiveMode: IfAvailable\nenv:\n- name: PLUGIN_FLAVOUR\n"
                                    "  value: mint\n"));
       },
       "",
       [](const RecordedRequest& r, CaseEnv& e) {
         EXPECT_EQ(r.user, "exec-user");
         EXPECT_EQ(e.dir.read("bin/flavour"), "mint");
         EXPECT_EQ(
             e.dir.read("bin/info.json"),
             R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":{"interactive":false}})");
       }},
      {"ExecPluginRelativeCommandAndClusterInfo",
       [](CaseEnv& e) {
         e.dir.write("bin/plugin", credential_plugin(kV1beta1, R"({"token":"exec-token"})"), true);
         return one_context_config(e.cluster(),
                                   exec_user("./bin/plugin", kV1beta1, "provideClusterInfo: true"));
       },
       "",
       [](const RecordedRequest& r, CaseEnv& e) {
         EXPECT_EQ(r.user, "exec-user");
         const std::string info = e.dir.read("bin/info.json");
         EXPECT_NE(info.find(R"("apiVersion":"client.authentication.k8s.io/v1beta1")"),
                   std::string::npos);
         EXPECT_NE(info.find(R"("server":")" + e.server.url() + "\""), std::string::npos) << info;
         EXPECT_NE(info.find(R"("certificate-authority-data":")" + b64(e.server.ca_pem())),
                   std::string::npos);
       }},
      {"ExecPluginClientCertificate",
       [](CaseEnv& e) {
         auto cert = e.server.make_client_cert("exec-cert-user");
         nlohmann::json status = {{"clientCertificateData", cert.cert_pem},
                                  {"clientKeyData", cert.key_pem}};
         const auto plugin = e.dir.write("plugin", credential_plugin(kV1, status.dump()), true);
         return one_context_config(e.cluster(), exec_user(plugin, kV1));
       },
       "", [](const RecordedRequest& r, CaseEnv&) { EXPECT_EQ(r.user, "exec-cert-user"); }},
      {"ExecPluginNotRunWhenTheUserHasAToken",
       [](CaseEnv& e) {
         const auto plugin =
             e.dir.write("plugin", credential_plugin(kV1, R"({"token":"exec-token"})"), true);
         return one_context_config(e.cluster(), "token: test-token\n" + exec_user(plugin, kV1));
       },
       "",
       [](const RecordedRequest& r, CaseEnv& e) {
         EXPECT_EQ(r.user, "test-user");
         EXPECT_FALSE(e.dir.exists("runs"));
       }},
      {"ExecPluginV1NeedsInteractiveMode",
       [](CaseEnv& e) { return one_context_config(e.cluster(), exec_user("/bin/true", kV1, "")); },
       "interactiveMode must be specified for u to use exec authentication plugin"},
      {"ExecPluginFails",
       [](CaseEnv& e) {
         const auto plugin =
             e.dir.write("plugin", plugin_script("echo 'token: hunter2' >&2\nexit 3\n"), true);
         return one_context_config(e.cluster(), exec_user(plugin, kV1));
       },
       "failed with exit code 3"},
      {"ExecPluginNotFound",
       [](CaseEnv& e) {
         return one_context_config(e.cluster(),
                                   exec_user("tw-no-such-plugin", kV1,
                                             "interactiveMode: Never\ninstallHint: get it from "
                                             "the platform team"));
       },
       "exec: executable tw-no-such-plugin not found\n\nget it from the platform team"},
      {"ExecPluginWrongApiVersion",
       [](CaseEnv& e) {
         const auto plugin =
             e.dir.write("plugin", credential_plugin(kV1beta1, R"({"token":"exec-token"})"), true);
         return one_context_config(e.cluster(), exec_user(plugin, kV1));
       },
       "plugin returned version client.authentication.k8s.io/v1beta1"},
      {"ExecPluginCertificateWithoutKey",
       [](CaseEnv& e) {
         const auto plugin = e.dir.write(
             "plugin", credential_plugin(kV1, R"({"clientCertificateData":"x"})"), true);
         return one_context_config(e.cluster(), exec_user(plugin, kV1));
       },
       "client certificate data and client key data must be given together"},
      {"ExecPluginEmptyStatus",
       [](CaseEnv& e) {
         const auto plugin = e.dir.write("plugin", credential_plugin(kV1, "{}"), true);
         return one_context_config(e.cluster(), exec_user(plugin, kV1));
       },
       "exec plugin didn't return a status field"},
      {"UnknownContext",
       [](CaseEnv& e) {
         std::string y = one_context_config(e.cluster(), "token: test-token");
         y.replace(y.find("- name: ctx"), 11, "- name: other");
         return y;
       },
       "context \"ctx\" does not exist"},
      {"ContextWithoutCluster",
       [](CaseEnv&) { return one_context_config("server: \"\"", "token: test-token"); },
       "no server found for cluster \"c\""},
      {"DuplicateUserName",
       [](CaseEnv& e) {
         std::string y = one_context_config(e.cluster(), "token: test-token");
         y.replace(y.find("contexts:"), 9, "- name: u\n  user: {}\ncontexts:");
         return y;
       },
       "duplicate name \"u\" in list"},
  };
}

class KubeClientCases : public ::testing::TestWithParam<ClientCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = make_table_server().release();
    engine_ = new HttpEngine();
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  static TestApiServer* server_;
  static HttpEngine* engine_;
};
TestApiServer* KubeClientCases::server_ = nullptr;
HttpEngine* KubeClientCases::engine_ = nullptr;

Result<HttpResponse> fetch(HttpEngine& engine, HttpRequest request) {
  auto [promise, sender] = make_promise<Result<HttpResponse>>();
  engine.fetch(std::move(request), [s = sender](Result<HttpResponse> r) mutable { s.send(r); });
  auto* r = promise.wait_for(20s);
  if (!r) return make_error("no answer within 20 s");
  return *r;
}

TEST_P(KubeClientCases, Case) {
  const ClientCase& c = GetParam();
  TestApiServer& server = *server_;
  TempDir dir;
  CaseEnv env{server, dir};
  const std::string config_path = dir.write("config", c.kubeconfig(env));
  ScopedEnv kubeconfig("KUBECONFIG", config_path);
  ScopedEnv no_proxy("HTTPS_PROXY", std::nullopt);
  server.clear_requests();

  Result<HttpResponse> response = make_error("not sent");
  auto client = get_kube_client(10s, "ctx");
  if (client) {
    auto request = (*client)->make_request("/api/v1/namespaces");
    if (request) {
      response = fetch(*engine_, std::move(*request));
    } else {
      response = std::unexpected(request.error());
    }
  } else {
    response = std::unexpected(client.error());
  }

  if (!c.error.empty()) {
    ASSERT_FALSE(response.has_value()) << "status " << response->status;
    EXPECT_NE(response.error().message.find(c.error), std::string::npos)
        << response.error().message;
    // Neither secrets nor plugin output leak into error texts.
    for (const char* secret : {"test-token", "secret", "hunter2", "PRIVATE KEY"}) {
      EXPECT_EQ(response.error().message.find(secret), std::string::npos) << secret;
    }
    return;
  }
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200) << response->body;
  auto requests = server.requests_to("/api/v1/namespaces");
  ASSERT_EQ(requests.size(), 1u);
  if (c.check) c.check(requests.back(), env);
}

INSTANTIATE_TEST_SUITE_P(KubeClient, KubeClientCases, ::testing::ValuesIn(client_cases()),
                         [](const auto& info) { return info.param.name; });

// Requests for one client, without a server: checks of what make_request builds.
class KubeClientRequests : public ::testing::Test {
 protected:
  Result<std::shared_ptr<KubeClient>> build(
      const std::string& yaml, std::function<std::chrono::steady_clock::time_point()> now = {}) {
    auto cfg = parse_kubeconfig(yaml, dir_.path());
    if (!cfg) return std::unexpected(cfg.error());
    return build_kube_client(*cfg, "ctx", 10s, std::move(now));
  }
  TempDir dir_;
};

std::optional<std::string> header(const HttpRequest& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.size() > name.size() && h.starts_with(name) && h[name.size()] == ':') {
      return h.substr(name.size() + 2);
    }
  }
  return std::nullopt;
}

TEST_F(KubeClientRequests, TokenFileIsReadAgainAfterAMinute) {
  auto now = std::chrono::steady_clock::now();
  dir_.write("token", "first\n");
  auto client = build(one_context_config("server: https://k8s.example", "tokenFile: token"),
                      [&] { return now; });
  ASSERT_TRUE(client) << client.error().message;
  auto r1 = (*client)->make_request("/api");
  ASSERT_TRUE(r1);
  EXPECT_EQ(header(*r1, "Authorization"), "Bearer first");
  dir_.write("token", "second\n");
  now += 30s;
  EXPECT_EQ(header(*(*client)->make_request("/api"), "Authorization"), "Bearer first");
  now += 31s;
  EXPECT_EQ(header(*(*client)->make_request("/api"), "Authorization"), "Bearer second");
  // A file that vanished keeps the last token.
  std::filesystem::remove(dir_.path() / "token");
  now += 61s;
  EXPECT_EQ(header(*(*client)->make_request("/api"), "Authorization"), "Bearer second");
}

TEST_F(KubeClientRequests, PlainHttpServerGetsNoCredentialsAndNoSchemeMeansHttp) {
  auto client =
      build(one_context_config("server: 127.0.0.1:8080", "token: abc\nas: jane"), nullptr);
  ASSERT_TRUE(client) << client.error().message;
  auto r = (*client)->make_request("/api/v1/namespaces");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "http://127.0.0.1:8080/api/v1/namespaces");
  EXPECT_FALSE(header(*r, "Authorization"));
  EXPECT_FALSE(header(*r, "Impersonate-User"));
  EXPECT_EQ(r->connect_timeout, std::chrono::milliseconds(10s));
}

TEST_F(KubeClientRequests, ProxyFromConfigOrEnvironment) {
  struct Case {
    std::string server;
    std::string cluster_extra;
    std::optional<std::string> https_proxy, http_proxy, no_proxy;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://k8s.example",
       "proxy-url: http://proxy.corp:3128",
       "http://env:1",
       {},
       {},
       "http://proxy.corp:3128"},
      {"https://k8s.example",
       "proxy-url: socks5://proxy.corp:1080",
       {},
       {},
       {},
       "socks5h://proxy.corp:1080"},
      {"https://k8s.example", "", "env-proxy:3128", {}, {}, "http://env-proxy:3128"},
      {"http://k8s.example", "", "http://s:1", "http://plain:2", {}, "http://plain:2"},
      {"https://k8s.example", "", "http://env:1", {}, ".example", ""},
      {"https://k8s.example:6443", "", "http://env:1", {}, "k8s.example:6443", ""},
      {"https://10.1.2.3", "", "http://env:1", {}, "10.0.0.0/8", ""},
      {"https://10.1.2.3", "", "http://env:1", {}, "192.168.0.0/16", "http://env:1"},
      {"https://127.0.0.1:6443", "", "http://env:1", {}, {}, ""},
      {"https://localhost:6443", "", "http://env:1", {}, {}, ""},
      {"https://k8s.example", "", {}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv a("HTTPS_PROXY", c.https_proxy), b("https_proxy", std::nullopt),
        d("HTTP_PROXY", c.http_proxy), e("http_proxy", std::nullopt), f("NO_PROXY", c.no_proxy),
        g("no_proxy", std::nullopt);
    auto client = build(one_context_config("server: " + c.server + "\n" + c.cluster_extra, ""));
    ASSERT_TRUE(client) << client.error().message;
    auto r = (*client)->make_request("/api");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->proxy, c.expected) << c.server << " " << c.no_proxy.value_or("");
  }
}

TEST_F(KubeClientRequests, ExecCredentialIsCachedUntilExpiryAndRunAgainAfterUnauthorized) {
  auto run = [&](const std::string& status) {
    const auto plugin = dir_.write("plugin", credential_plugin(kV1, status), true);
    return build(one_context_config("server: https://k8s.example", exec_user(plugin, kV1)));
  };
  auto runs = [&] {
    const std::string text = dir_.read("runs");
    return std::count(text.begin(), text.end(), '\n');
  };
  // No expiry: one run for the process, shared by every client of the same entry.
  auto a = run(R"({"token":"t1"})");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(header(*(*a)->make_request("/api"), "Authorization"), "Bearer t1");
  auto b = run(R"({"token":"t1"})");
  EXPECT_EQ(header(*(*b)->make_request("/api"), "Authorization"), "Bearer t1");
  EXPECT_EQ(runs(), 1);
  // After a 401 the next request runs the plugin again.
  (*b)->on_unauthorized();
  ASSERT_TRUE((*a)->make_request("/api"));
  EXPECT_EQ(runs(), 2);

  // An expiry in the past: every request runs it.
  TempDir other;
  const auto plugin = other.write(
      "plugin",
      credential_plugin(kV1, R"({"token":"t2","expirationTimestamp":"2001-01-01T00:00:00Z"})"),
      true);
  auto cfg = parse_kubeconfig(
      one_context_config("server: https://k8s.example", exec_user(plugin, kV1)), other.path());
  auto c = build_kube_client(*cfg, "ctx", 10s);
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->make_request("/api"));
  ASSERT_TRUE((*c)->make_request("/api"));
  const std::string text = other.read("runs");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // The expiry is read against the client's clock: moved past it, the cached
  // credential is not used again.
  TempDir later;
  const auto timed = later.write(
      "plugin",
      credential_plugin(kV1, R"({"token":"t3","expirationTimestamp":"2031-01-01T00:00:00Z"})"),
      true);
  auto timed_cfg = parse_kubeconfig(
      one_context_config("server: https://k8s.example", exec_user(timed, kV1)), later.path());
  std::chrono::system_clock::time_point now =
      std::chrono::sys_days(std::chrono::year(2030) / 6 / 1);
  auto d = build_kube_client(*timed_cfg, "ctx", 10s, {}, [&] { return now; });
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->make_request("/api"));
  ASSERT_TRUE((*d)->make_request("/api"));
  auto timed_runs = [&] {
    const std::string t = later.read("runs");
    return std::count(t.begin(), t.end(), '\n');
  };
  EXPECT_EQ(timed_runs(), 1);
  now = std::chrono::sys_days(std::chrono::year(2031) / 1 / 2);
  ASSERT_TRUE((*d)->make_request("/api"));
  EXPECT_EQ(timed_runs(), 2);
}

TEST_F(KubeClientRequests, MalformedPluginOutputStaysOutOfTheError) {
  const auto plugin = dir_.write("plugin", plugin_script("echo '{\"token\": SECRET-XYZ'\n"), true);
  auto client = build(one_context_config("server: https://k8s.example", exec_user(plugin, kV1)));
  ASSERT_TRUE(client);
  auto r = (*client)->make_request("/api");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("SECRET"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("did not print a valid ExecCredential"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A directory of hashed CA files, the shape of the system store.
std::string trust_directory(const TempDir& dir, const std::string& ca_pem) {
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const unsigned long hash = X509_subject_name_hash(cert);
  X509_free(cert);
  BIO_free(bio);
  dir.write(fmt::format("store/{:08x}.0", hash), ca_pem);
  return (dir.path() / "store").string();
}

// The system store (here a private stand-in that trusts the test server) counts
// only when the kubeconfig names no CA; a named CA is the only anchor.
TEST(KubeClientTrust, KubeconfigCaReplacesTheSystemStore) {
  TestApiServer server(testing::Scenario{{"default"}, {}});
  // Named unlike the server's CA, so the chain search looks beyond the named CA.
  const std::string other_ca = testing::make_self_signed_cert("other cluster CA").cert_pem;
  TempDir dir;
  HttpEngine trusting(HttpEngine::Options{.system_ca_path = trust_directory(dir, server.ca_pem())});
  TempDir empty;
  std::filesystem::create_directories(empty.path() / "store");
  HttpEngine untrusting(HttpEngine::Options{.system_ca_path = (empty.path() / "store").string()});
  ScopedEnv no_proxy("HTTPS_PROXY", std::nullopt);

  struct Case {
    std::string name;
    std::string cluster;
    HttpEngine& engine;
    bool passes;
  };
  const std::string server_line = "server: " + server.url();
  const Case cases[] = {
      {"OtherCaNamed", server_line + "\ncertificate-authority-data: " + b64(other_ca), trusting,
       false},
      {"NoCaNamed", server_line, trusting, true},
      {"NoCaNamedNorInTheStore", server_line, untrusting, false},
      {"ServerCaNamed", server_line + "\ncertificate-authority-data: " + b64(server.ca_pem()),
       untrusting, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = parse_kubeconfig(one_context_config(c.cluster, "token: test-token"), dir.path());
    ASSERT_TRUE(cfg) << cfg.error().message;
    auto client = build_kube_client(*cfg, "ctx", 10s);
    ASSERT_TRUE(client) << client.error().message;
    auto request = (*client)->make_request("/api/v1/namespaces");
    ASSERT_TRUE(request) << request.error().message;
    server.clear_requests();
    auto response = fetch(c.engine, std::move(*request));
    if (c.passes) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->status, 200);
    } else {
      ASSERT_FALSE(response) << response->status;
      EXPECT_NE(response.error().message.find("certificate"), std::string::npos)
          << response.error().message;
      // Refused in the handshake: the token never left.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

}  // namespace
}  // namespace tarnwick
