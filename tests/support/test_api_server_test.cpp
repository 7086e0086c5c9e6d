/*
 * Drives a test Kubernetes API server with real HTTP requests and checks its status codes, bodies,
 * log streams and watches. The fixture builds the server from one small scenario and a manual
 * clock; tests that need other options make a server of their own. A test changes the scenario or
 * the faults through the server's methods, then reads the effect with a single request or with a
 * StreamReader that collects a body as it arrives. Server and client run at the same time, so
 * tests wait until a stream is registered before changing what it should see. The last tests cover
 * a listener that stalls connects and the kubeconfig writer.
 */
#include "support/test_api_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/eventually.h"
#include "support/test_http_client.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// --- the scenario -------------------------------------------------------------

// A manual clock: lines are written at fixed times and sinceSeconds is
// measured from here, so no test depends on the wall clock.
struct ManualClock {
  // Copies of the clock share this counter, so the copy stored in the server's options and the
  // fixture's own clock_ show the same time. It is atomic because server threads read it while the
  // test thread may move it. The start is a whole number of seconds, and of minutes, so stamps
  // made from it by subtracting minutes have a zero fraction.
  std::shared_ptr<std::atomic<SysTime::rep>> now = std::make_shared<std::atomic<SysTime::rep>>(
      SysTime(std::chrono::seconds(1'800'000'000)).time_since_epoch().count());
  SysTime operator()() const { return SysTime(SysTime::duration(now->load())); }
  void advance(SysTime::duration d) { *now += d.count(); }
};

ContainerSpec running_container(const std::string& name, SysTime now,
                                std::vector<std::string> log) {
  ContainerSpec c;
  c.name = name;
  c.state = ContainerState::running(now - 1h);
  // One line a minute, the last one a minute ago.
  for (std::size_t i = 0; i < log.size(); ++i) {
    // The loop condition keeps i below log.size(), so the unsigned subtraction gives at least 1
    // and cannot wrap.
    c.log.push_back({now - std::chrono::minutes(log.size() - i), log[i]});
  }
  return c;
}

// Makes six pods, three in shop and three in default, while kube-system stays empty. Tests rely on
// these counts, on the names and on the log ages, so a pod added here changes the expected lists,
// tables and pages. The pods are pushed in no particular order; the server keeps them by namespace
// and name, which gives crash, no-id, pending, multi, pulling, web.
Scenario small_scenario(SysTime now) {
  Scenario s;
  s.namespaces = {"default", "kube-system", "shop"};
  PodSpec web;
  web.name = "web";
  web.namespace_ = "shop";
  web.created = now - 2h;
  web.labels = {{"app", "web"}};
  web.containers.push_back(running_container("nginx", now, {"a", "b", "c", "d", "e"}));
  s.pods.push_back(web);

  // Has two regular containers and an init container, so a log request without a container name is
  // ambiguous and gets an error listing all three. The init container counts there but not in the
  // READY column, which shows 2/2.
  PodSpec multi;
  multi.name = "multi";
  multi.namespace_ = "shop";
  multi.created = now - 1h;
  ContainerSpec init;
  init.name = "i1";
  init.state =
      ContainerState::terminated(0, "Completed", now - 1h, now - 1h + 5s, "containerd://init1");
  multi.init_containers.push_back(init);
  multi.containers.push_back(running_container("c", now, {"c1"}));
  // Restarted: the previous run's log is readable with previous=true.
  ContainerSpec side = running_container("side", now, {"s-new"});
  // The restart count, last state and previous log describe the same earlier run: it lasted from
  // 120 to 90 minutes ago, and its lines are from 100 and 95 minutes ago. The end of that run is
  // also what the table's "90m ago" is measured from.
  side.restart_count = 1;
  side.last_state =
      ContainerState::terminated(1, "Error", now - 2h, now - 90min, "containerd://old");
  side.previous_log = {{now - 100min, "s-old-1"}, {now - 95min, "s-old-2"}};
  multi.containers.push_back(side);
  s.pods.push_back(multi);

  // Its container has not started and has no earlier run, so a log request has nothing to fall
  // back on and is answered with the reason for waiting.
  PodSpec pulling;
  pulling.name = "pulling";
  pulling.namespace_ = "shop";
  ContainerSpec p;
  p.name = "app";
  p.state = ContainerState::waiting("ImagePullBackOff", "Back-off pulling image");
  pulling.containers.push_back(p);
  s.pods.push_back(pulling);

  // Between two runs: the current state is waiting, and the output is in previous_log. No restart
  // count is set, which is why the table test expects 0 restarts even though there is a last
  // state.
  PodSpec crash;
  crash.name = "crash";
  crash.namespace_ = "default";
  ContainerSpec cc;
  cc.name = "app";
  cc.state = ContainerState::waiting("CrashLoopBackOff");
  cc.last_state =
      ContainerState::terminated(2, "Error", now - 10min, now - 9min, "containerd://c0");
  cc.previous_log = {{now - 9min, "panic: boom"}};
  crash.containers.push_back(cc);
  s.pods.push_back(crash);

  // An unscheduled pod needs both settings: the empty node name keeps nodeName out of the spec,
  // and the flag keeps containerStatuses out of the status. Its log request is answered with 204
  // and no body.
  PodSpec pending;
  pending.name = "pending";
  pending.namespace_ = "default";
  pending.node_name.clear();
  pending.has_container_statuses = false;
  ContainerSpec pc;
  pc.name = "app";
  pending.containers.push_back(pc);
  s.pods.push_back(pending);

  // Covers two ways for a log to be unreadable. The container "app" ended but has an empty
  // container id, so its log is refused as "is terminated"; "late" has no status entry at all and
  // is refused as "is not available".
  PodSpec gone;
  gone.name = "no-id";
  gone.namespace_ = "default";
  ContainerSpec g;
  g.name = "app";
  g.state = ContainerState::terminated(137, "OOMKilled", now - 5min, now - 4min, "");
  gone.containers.push_back(g);
  ContainerSpec missing;
  missing.name = "late";
  missing.has_status = false;
  gone.containers.push_back(missing);
  s.pods.push_back(gone);
  return s;
}

// Inside this unnamed namespace the fixture's name hides the server class of the same name in
// tarnwick::testing, so the tests refer to the server as ApiServer.
class TestApiServer : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock_ is ready when the scenario and the options
  // read it. Moving server_ above clock_ would make both read a clock that does not exist yet.
  TestApiServer() : server_(small_scenario(clock_()), options()) {}

  // Runs while server_ is still being constructed, so it may use clock_ but not server_. It sets
  // no tokens: test-token for test-user, which the tests use by default, comes from the options'
  // own defaults.
  TestApiServerOptions options() {
    TestApiServerOptions o;
    o.clock = clock_;
    o.basic_users = {{"admin", "s3cret"}};
    o.extra_server_names = {"api.internal.test"};
    return o;
  }

  ManualClock clock_;
  ApiServer server_;
};

// The start shared by the failure bodies. The tests compare raw text, so the order of the keys
// matters as well as their values: message comes next, then reason, optional details and code, and
// a newline ends the body.
std::string status_prefix() {
  return R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",)";
}

// --- TLS and authentication ------------------------------------------------------

TEST_F(TestApiServer, ServesTlsWithItsOwnCaAndRejectsOtherTrust) {
  const Reply ok = get(server_, "/version");
  EXPECT_EQ(ok.code, CURLE_OK) << ok.error;
  EXPECT_EQ(ok.status, 200);

  // Without the run's CA the handshake fails.
  const Reply untrusted = get(server_, "/version", {}, [](CURL* h) {
    // Takes away each source of trust in turn: the CA given in memory, the bundle file, replaced
    // by an empty one, and the CA directory. If one stayed, the handshake could still find an
    // issuer and the check would prove nothing.
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO, "/dev/null");
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  });
  EXPECT_NE(untrusted.code, CURLE_OK);

  // The extra DNS name is in the certificate; another name is not.
  const std::string resolve_ok =
      "api.internal.test:" + std::to_string(server_.port()) + ":127.0.0.1";
  const std::string resolve_bad = "other.test:" + std::to_string(server_.port()) + ":127.0.0.1";
  for (const auto& [host, resolve, expected] :
       {std::tuple{"api.internal.test", resolve_ok, CURLE_OK},
        std::tuple{"other.test", resolve_bad, CURLE_PEER_FAILED_VERIFICATION}}) {
    curl_slist* entries = curl_slist_append(nullptr, resolve.c_str());
    const std::string url =
        std::string("https://") + host + ":" + std::to_string(server_.port()) + "/version";
    const Reply r = get(server_, "/version", {}, [&](CURL* h) {
      // Replaces the URL for "/version" that the request would otherwise use, so that curl
      // verifies the certificate against this host name. The entries list has to live until the
      // transfer is over, hence the free after get returns.
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_RESOLVE, entries);
    });
    curl_slist_free_all(entries);
    EXPECT_EQ(r.code, expected) << host << ": " << r.error;
  }
}

// Each case sends one kind of credentials and checks both the answer and the user the server
// recorded. An empty token switches off the default bearer token, which would otherwise let every
// case in.
TEST_F(TestApiServer, AuthenticatesTokensBasicAndClientCertificates) {
  const std::string unauthorized =
      status_prefix() + R"("message":"Unauthorized","reason":"Unauthorized","code":401})" + "\n";
  struct Case {
    const char* name;
    Credentials creds;
    long status;
    std::string user;
  };
  Credentials none{.token = ""};
  Credentials wrong{.token = "nope"};
  Credentials basic{.token = "", .basic = "admin:s3cret"};
  Credentials bad_basic{.token = "", .basic = "admin:wrong"};
  Credentials cert{.token = "", .cert = server_.make_client_cert("alice", {"devs"})};
  // A certificate from another issuer does not break the TLS handshake: the transfer itself
  // succeeds, and the refusal comes as an ordinary 401 with a Status body.
  Credentials foreign_cert{.token = "", .cert = make_self_signed_cert("mallory")};
  const std::vector<Case> cases = {
      {"token", {}, 200, "test-user"},         {"none", none, 401, ""},
      {"wrong token", wrong, 401, ""},         {"basic", basic, 200, "admin"},
      {"bad basic", bad_basic, 401, ""},       {"client cert", cert, 200, "alice"},
      {"foreign cert", foreign_cert, 401, ""},
  };
  for (const auto& c : cases) {
    // Rejected requests are recorded too, with an empty user. Clearing the list first makes the
    // record at index 0 the one of this case.
    server_.clear_requests();
    const Reply r = get(server_, "/api/v1/namespaces", c.creds);
    ASSERT_EQ(r.code, CURLE_OK) << c.name << ": " << r.error;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(r.body, unauthorized) << c.name;
      EXPECT_EQ(r.content_type, "application/json") << c.name;
    }
    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 1u) << c.name;
    EXPECT_EQ(recorded[0].user, c.user) << c.name;
  }
  server_.clear_requests();
  get(server_, "/api/v1/namespaces", cert);
  // The subject carries the user name as CN and the group as O, the two fields from which
  // Kubernetes takes a client certificate's user and groups.
  EXPECT_EQ(server_.requests().at(0).client_cert_subject, "CN=alice,O=devs");
}

TEST_F(TestApiServer, RecordsHeadersQueryAndImpersonation) {
  Credentials creds;
  creds.headers = {"Impersonate-User: bob", "Impersonate-Group: g1", "Impersonate-Group: g2"};
  // The refusal is provoked on purpose: the 403 message names the user the request was judged as,
  // which shows that impersonation replaced test-user with bob.
  server_.update_faults([](Faults& f) { f.forbid_pod_list_namespaces = {"shop"}; });
  const Reply r =
      get(server_, "/api/v1/namespaces/shop/pods?limit=500&labelSelector=app%3Dweb", creds);
  EXPECT_EQ(r.status, 403);
  // The answer names the impersonated user.
  EXPECT_NE(r.body.find(R"(User \"bob\" cannot list)"), std::string::npos) << r.body;
  const auto recorded = server_.requests_to("/api/v1/namespaces/shop/pods");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("authorization"), "Bearer test-token");
  // The two group headers must stay separate entries; a record that kept one value per header name
  // would lose g1 or g2.
  EXPECT_EQ(recorded[0].header_count("Impersonate-Group"), 2u);
  EXPECT_EQ(recorded[0].param("limit"), "500");
  // The query string held app%3Dweb, so recorded parameters are the decoded values.
  EXPECT_EQ(recorded[0].param("labelSelector"), "app=web");
  EXPECT_EQ(recorded[0].method, "GET");
}

// --- lists -----------------------------------------------------------------------

TEST_F(TestApiServer, ListsHaveTheApiShapes) {
  const Reply ns = get(server_, "/api/v1/namespaces");
  ASSERT_EQ(ns.status, 200);
  const json nsl = json::parse(ns.body);
  EXPECT_EQ(nsl["kind"], "NamespaceList");
  EXPECT_EQ(nsl["apiVersion"], "v1");
  EXPECT_TRUE(nsl["metadata"]["resourceVersion"].is_string());
  std::vector<std::string> names;
  for (const auto& item : nsl["items"]) {
    // Items of a list leave out their kind, since the list's own kind implies it. A pod fetched on
    // its own does carry kind "Pod", as a later test checks.
    EXPECT_FALSE(item.contains("kind"));
    names.push_back(item["metadata"]["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default", "kube-system", "shop"}));

  const Reply pods = get(server_, "/api/v1/namespaces/shop/pods");
  const json pl = json::parse(pods.body);
  EXPECT_EQ(pl["kind"], "PodList");
  ASSERT_EQ(pl["items"].size(), 3u);
  // Index 0 is multi although web was added first, because items come in name order: multi,
  // pulling, web. The indexes below depend on it.
  const json& multi = pl["items"][0];
  EXPECT_EQ(multi["metadata"]["name"], "multi");
  EXPECT_EQ(multi["spec"]["initContainers"][0]["name"], "i1");
  EXPECT_EQ(multi["spec"]["containers"].size(), 2u);
  EXPECT_TRUE(RE2::FullMatch(multi["metadata"]["creationTimestamp"].get<std::string>(),
                             std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  const json& side = multi["status"]["containerStatuses"][1];
  EXPECT_EQ(side["name"], "side");
  EXPECT_TRUE(side["state"].contains("running"));
  EXPECT_EQ(side["lastState"]["terminated"]["exitCode"], 1);
  EXPECT_EQ(side["lastState"]["terminated"]["containerID"], "containerd://old");
  // A container without an earlier run has an empty lastState object, not a missing key.
  EXPECT_EQ(multi["status"]["containerStatuses"][0]["lastState"], json::object());
  EXPECT_EQ(pl["items"][1]["status"]["containerStatuses"][0]["state"]["waiting"]["reason"],
            "ImagePullBackOff");

  // The pending pod has no container statuses.
  const json dl = json::parse(get(server_, "/api/v1/namespaces/default/pods").body);
  for (const auto& item : dl["items"]) {
    if (item["metadata"]["name"] == "pending") {
      EXPECT_FALSE(item["status"].contains("containerStatuses"));
      EXPECT_FALSE(item["spec"].contains("nodeName"));
    }
  }

  // Cluster-wide lists by both paths; a namespace that does not exist is an empty list.
  for (const char* path : {"/api/v1/namespaces//pods", "/api/v1/pods"}) {
    // An empty namespace segment means the whole cluster, so both paths return the three pods of
    // shop and the three of default.
    const json all = json::parse(get(server_, path).body);
    EXPECT_EQ(all["items"].size(), 6u) << path;
  }
  const Reply nowhere = get(server_, "/api/v1/namespaces/nowhere/pods");
  EXPECT_EQ(nowhere.status, 200);
  EXPECT_TRUE(json::parse(nowhere.body)["items"].empty());
}

// The Accept header lists the Table form first and plain JSON last, as kubectl does, and the
// server answers with rows of ready-made cells. Lists and single objects both have to honour it.
TEST_F(TestApiServer, TablesForKubectl) {
  const std::string accept =
      "Accept: application/json;as=Table;v=v1;g=meta.k8s.io,application/json;as=Table;v=v1beta1;"
      "g=meta.k8s.io,application/json";
  Credentials creds;
  creds.headers = {accept};
  const json pods = json::parse(get(server_, "/api/v1/namespaces/default/pods", creds).body);
  EXPECT_EQ(pods["kind"], "Table");
  EXPECT_EQ(pods["columnDefinitions"][2]["name"], "Status");
  ASSERT_EQ(pods["rows"].size(), 3u);
  // NAME READY STATUS RESTARTS AGE
  EXPECT_EQ(pods["rows"][0]["cells"][0], "crash");
  EXPECT_EQ(pods["rows"][0]["cells"][1], "0/1");
  EXPECT_EQ(pods["rows"][0]["cells"][2], "CrashLoopBackOff");
  EXPECT_EQ(pods["rows"][0]["cells"][3], "0");
  EXPECT_EQ(pods["rows"][0]["object"]["metadata"]["namespace"], "default");
  // Row 1 is no-id: a terminated container shows its reason as the pod's status. Row 2, pending,
  // has no container statuses to take a reason from and shows Pending.
  EXPECT_EQ(pods["rows"][1]["cells"][2], "OOMKilled");
  EXPECT_EQ(pods["rows"][2]["cells"][2], "Pending");

  const json one = json::parse(get(server_, "/api/v1/namespaces/shop/pods/multi", creds).body);
  EXPECT_EQ(one["kind"], "Table");
  EXPECT_EQ(one["rows"][0]["cells"][1], "2/2");
  // The cell joins the restart count with the time since the last run ended, taken from side's
  // last state, 90 minutes before the manual clock. The age of one hour is written 60m, not 1h.
  EXPECT_EQ(one["rows"][0]["cells"][3], "1 (90m ago)");
  EXPECT_EQ(one["rows"][0]["cells"][4], "60m");
  const json ns = json::parse(get(server_, "/api/v1/namespaces", creds).body);
  // The scenario gives namespaces by name alone, so the age of 3d comes from the server's default
  // and not from this file.
  EXPECT_EQ(ns["rows"][0]["cells"], json::parse(R"(["default","Active","3d"])"));
}

// Follows the continue token until a page comes without one. Six pods at four a page make two
// pages, of 4 and 2, and the joined names show that no pod is skipped or repeated at the seam.
TEST_F(TestApiServer, ListsHonourLimitAndContinue) {
  std::vector<std::string> names;
  std::string next;
  int pages = 0;
  do {
    std::string path = "/api/v1/pods?limit=4";
    // The token is put into the URL without escaping, so it must consist of characters that a
    // query can carry as they are.
    if (!next.empty()) path += "&continue=" + next;
    const json page = json::parse(get(server_, path).body);
    for (const auto& item : page["items"]) names.push_back(item["metadata"]["name"]);
    // The last page may have no continue key at all; the default of an empty string then ends the
    // loop. The limit of ten pages keeps a token that never runs out from looping forever.
    next = page["metadata"].value("continue", "");
    ++pages;
  } while (!next.empty() && pages < 10);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(names,
            (std::vector<std::string>{"crash", "no-id", "pending", "multi", "pulling", "web"}));
}

// --- logs ----------------------------------------------------------------------------

TEST_F(TestApiServer, LogOptionsSelectLines) {
  const std::string base = "/api/v1/namespaces/shop/pods/web/log?container=nginx";
  struct Case {
    std::string query;
    std::vector<std::string> lines;
  };
  // Lines a to e are 300, 240, 180, 120 and 60 seconds old. A limit of 60 still returns e, so a
  // line exactly at the limit is included. With tailLines=4 and sinceSeconds=200, the tail leaves
  // b to e and the time limit then drops b, at 240 seconds.
  const std::vector<Case> cases = {
      {"", {"a", "b", "c", "d", "e"}},
      {"&tailLines=2", {"d", "e"}},
      {"&tailLines=0", {}},
      // Lines are a minute apart, the last a minute ago.
      {"&sinceSeconds=150", {"d", "e"}},
      {"&sinceSeconds=60", {"e"}},
      {"&tailLines=4&sinceSeconds=200", {"c", "d", "e"}},
      {"&limitBytes=5", {"a", "b", "c"}},  // "a\nb\nc" cut in the middle of the third line
      {"&follow=false", {"a", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases) {
    const Reply r = get(server_, base + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(lines_of(r.body), c.lines) << c.query;
  }
  const Reply stamped = get(server_, base + "&timestamps=true&tailLines=1");
  EXPECT_EQ(stamped.content_type, "text/plain");
  // The stamp has nine fraction digits even when they are zeros, followed by one space and the
  // line.
  EXPECT_EQ(stamped.body, format_log_timestamp(clock_() - 1min) + " e\n");
  EXPECT_TRUE(
      RE2::FullMatch(stamped.body, std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z e\n)")));

  // sinceTime is cut to whole seconds.
  const std::string since = format_rfc3339(clock_() - 2min);
  // The line d is exactly two minutes old, so this also shows that a line stamped at sinceTime
  // itself is returned.
  EXPECT_EQ(lines_of(get(server_, base + "&sinceTime=" + since).body),
            (std::vector<std::string>{"d", "e"}));
}

TEST_F(TestApiServer, RotationTakesOlderLinesOutOfReach) {
  TestApiServerOptions options;
  options.log_rotate_bytes = 20;
  ApiServer server(small_scenario(clock_()), options);
  const std::string path = "/api/v1/namespaces/shop/pods/web/log";
  StreamReader reader(server, path + "?follow=true&tailLines=0");
  // With tailLines=0 the stream starts at the end of the log as it is when it opens. A line
  // appended before that would be skipped, so the test waits until the server has registered the
  // stream.
  ASSERT_TRUE(server.wait_for_follow_streams(1, 5s));
  // Each of the first two lines overflows the 20-byte file and starts a new one.
  for (const char* line : {"0123456789", "abcdefghi", "rotated"}) {
    // Counting newlines, the five scenario lines take 10 bytes. The first new line adds 11, which
    // makes 21 and starts a file; the second adds 10 to those 11, again 21, and starts another;
    // "rotated" makes 18 and fits. A new request therefore sees the last two lines.
    server.append_log("shop", "web", "nginx", line);
  }
  // The open stream reads the old files to their end, however far behind it is.
  ASSERT_TRUE(reader.wait_lines(3));
  EXPECT_EQ(reader.body(), "0123456789\nabcdefghi\nrotated\n");
  EXPECT_EQ(get(server, path).body, "abcdefghi\nrotated\n");
}

TEST_F(TestApiServer, TrimmedTimestampsDropTrailingZeros) {
  TestApiServerOptions options;
  options.clock = clock_;
  options.trimmed_timestamps = true;
  ApiServer server(small_scenario(clock_()), options);
  // Half a second gives a fraction with a single digit once zeros are trimmed, while line e, on a
  // whole second, loses its fraction and the point too.
  server.append_log_at("shop", "web", "nginx", clock_() + 500ms, "half");
  const std::string body =
      get(server, "/api/v1/namespaces/shop/pods/web/log?timestamps=true&tailLines=2").body;
  const std::string whole = format_rfc3339(clock_() - 1min);
  // The first 19 characters are the date and time up to the seconds; cutting there removes the Z
  // so that the fraction can go in front of it.
  const std::string half = format_rfc3339(clock_()).substr(0, 19) + ".5Z";
  EXPECT_EQ(body, whole + " e\n" + half + " half\n");
}

TEST_F(TestApiServer, PreviousAndCrashLoopingContainers) {
  const std::string multi = "/api/v1/namespaces/shop/pods/multi/log";
  EXPECT_EQ(lines_of(get(server_, multi + "?container=side&previous=true").body),
            (std::vector<std::string>{"s-old-1", "s-old-2"}));
  EXPECT_EQ(lines_of(get(server_, multi + "?container=side").body),
            (std::vector<std::string>{"s-new"}));
  // A crash-looping container without previous=true shows its last run.
  EXPECT_EQ(get(server_, "/api/v1/namespaces/default/pods/crash/log").body, "panic: boom\n");
  // A completed init container's log is readable.
  EXPECT_EQ(get(server_, multi + "?container=i1").status, 200);
  // An unscheduled pod answers 204, even when following.
  const Reply pending = get(server_, "/api/v1/namespaces/default/pods/pending/log?follow=true");
  EXPECT_EQ(pending.status, 204);
  EXPECT_EQ(pending.body, "");

  // A restart moves the current log to previous and starts an empty one, so the five lines are now
  // found with previous=1 and the plain request returns nothing. The exit code given here becomes
  // that of lastState.
  server_.restart_container("shop", "web", "nginx", 137);
  EXPECT_EQ(lines_of(get(server_, "/api/v1/namespaces/shop/pods/web/log?previous=1").body).size(),
            5u);
  EXPECT_EQ(get(server_, "/api/v1/namespaces/shop/pods/web/log").body, "");
  const json pod = json::parse(get(server_, "/api/v1/namespaces/shop/pods/web").body);
  EXPECT_EQ(pod["kind"], "Pod");
  EXPECT_EQ(pod["status"]["containerStatuses"][0]["restartCount"], 1);
  EXPECT_EQ(pod["status"]["containerStatuses"][0]["lastState"]["terminated"]["exitCode"], 137);
}

// Checks that each refusal has the right status, message and reason. The expected messages are
// written as they appear in the JSON text, with escaped quotes, because they are compared with the
// raw body and not with parsed values.
TEST_F(TestApiServer, LogErrorsAreTheApiServersStatusObjects) {
  struct Case {
    std::string path;
    long status;
    std::string message;
    std::string reason;
  };
  const std::string shop = "/api/v1/namespaces/shop/pods/";
  // Some cases fix less obvious rules. A namespace that does not exist is reported as a missing
  // pod, and the empty namespace that means the whole cluster in a list is refused for a log.
  // Several invalid options are reported together in brackets, and the conflict between the two
  // since options has no field name, so its entry starts with a colon.
  const std::vector<Case> cases = {
      {shop + "gone/log", 404, R"(pods \"gone\" not found)", "NotFound"},
      {"/api/v1/namespaces/nowhere/pods/web/log", 404, R"(pods \"web\" not found)", "NotFound"},
      {shop + "web/log?container=nope", 400, "container nope is not valid for pod web",
       "BadRequest"},
      {shop + "multi/log", 400,
       "a container name must be specified for pod multi, choose one of: [i1 c side]",
       "BadRequest"},
      {shop + "multi/log?container=c&previous=true", 400,
       R"(previous terminated container \"c\" in pod \"multi\" not found)", "BadRequest"},
      {shop + "pulling/log", 400,
       R"(container \"app\" in pod \"pulling\" is waiting to start: trying and failing to pull image)",
       "BadRequest"},
      {"/api/v1/namespaces/default/pods/no-id/log?container=app", 400,
       R"(container \"app\" in pod \"no-id\" is terminated)", "BadRequest"},
      {"/api/v1/namespaces/default/pods/no-id/log?container=late", 400,
       R"(container \"late\" in pod \"no-id\" is not available)", "BadRequest"},
      {"/api/v1/namespaces//pods/web/log", 400, "Namespace parameter required.", "BadRequest"},
      {shop + "web/log?tailLines=-1", 422,
       R"(PodLogOptions \"web\" is invalid: tailLines: Invalid value: -1: must be greater than or equal to 0)",
       "Invalid"},
      {shop + "web/log?sinceSeconds=0", 422,
       R"(PodLogOptions \"web\" is invalid: sinceSeconds: Invalid value: 0: must be greater than 0)",
       "Invalid"},
      {shop + "web/log?limitBytes=0&sinceSeconds=5&sinceTime=2026-01-01T00:00:00Z", 422,
       "PodLogOptions \\\"web\\\" is invalid: [limitBytes: Invalid value: 0: must be greater than "
       "0, "
       ": Forbidden: at most one of `sinceTime` or `sinceSeconds` may be specified]",
       "Invalid"},
  };
  for (const auto& c : cases) {
    const Reply r = get(server_, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, "application/json") << c.path;
    // Compares the body up to the reason and then looks for the code at the end. What lies between
    // is the details object, which differs from case to case.
    const std::string expected_start =
        status_prefix() + R"("message":")" + c.message + R"(","reason":")" + c.reason + "\"";
    EXPECT_EQ(r.body.substr(0, expected_start.size()), expected_start) << c.path;
    EXPECT_NE(r.body.find(",\"code\":" + std::to_string(c.status) + "}\n"), std::string::npos)
        << r.body;
  }
  // Two whole bodies, byte for byte.
  EXPECT_EQ(
      get(server_, shop + "gone/log").body,
      status_prefix() +
          R"("message":"pods \"gone\" not found","reason":"NotFound","details":{"name":"gone","kind":"pods"},"code":404})" +
          "\n");
  EXPECT_EQ(
      get(server_, shop + "web/log?tailLines=-1").body,
      status_prefix() +
          R"("message":"PodLogOptions \"web\" is invalid: tailLines: Invalid value: -1: must be greater than or equal to 0","reason":"Invalid","details":{"name":"web","kind":"PodLogOptions","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: -1: must be greater than or equal to 0","field":"tailLines"}]},"code":422})" +
          "\n");
  // Log access is denied by "namespace/pod", so the entry concerns one pod. The message names the
  // resource pods/log, while the details still say pods.
  server_.update_faults([](Faults& f) { f.forbid_pod_log = {"shop/web"}; });
  EXPECT_EQ(
      get(server_, shop + "web/log").body,
      status_prefix() +
          R"("message":"pods \"web\" is forbidden: User \"test-user\" cannot get resource \"pods/log\" in API group \"\" in the namespace \"shop\"","reason":"Forbidden","details":{"name":"web","kind":"pods"},"code":403})" +
          "\n");
}

TEST_F(TestApiServer, ForbiddenListsCarryTheExactStatus) {
  // A refused namespace list speaks of the cluster scope and a refused pod list of its namespace.
  // The final request to default shows that the second fault is limited to the namespace it names.
  server_.update_faults([](Faults& f) {
    f.forbid_namespace_list = true;
    f.forbid_pod_list_namespaces = {"shop"};
  });
  const Reply ns = get(server_, "/api/v1/namespaces");
  EXPECT_EQ(ns.status, 403);
  EXPECT_EQ(
      ns.body,
      status_prefix() +
          R"("message":"namespaces is forbidden: User \"test-user\" cannot list resource \"namespaces\" in API group \"\" at the cluster scope","reason":"Forbidden","details":{"kind":"namespaces"},"code":403})" +
          "\n");
  const Reply pods = get(server_, "/api/v1/namespaces/shop/pods");
  EXPECT_EQ(pods.status, 403);
  EXPECT_EQ(
      pods.body,
      status_prefix() +
          R"("message":"pods is forbidden: User \"test-user\" cannot list resource \"pods\" in API group \"\" in the namespace \"shop\"","reason":"Forbidden","details":{"kind":"pods"},"code":403})" +
          "\n");
  EXPECT_EQ(get(server_, "/api/v1/namespaces/default/pods").status, 200);
}

// A namespace-scoped user may list pods and read logs in the namespaces given for them. Anything
// wider is refused: the namespace list, both spellings of the cluster-wide pod list, and other
// namespaces.
TEST_F(TestApiServer, NamespaceScopedUsersSeeOnlyTheirNamespaces) {
  TestApiServerOptions options;
  options.tokens = {{"jane-token", "jane"}};
  options.namespace_scoped_users["jane"] = {"shop"};
  ApiServer server(small_scenario(clock_()), options);
  const Credentials jane{.token = "jane-token"};
  const std::vector<std::pair<std::string, long>> cases = {
      {"/api/v1/namespaces", 403},
      {"/api/v1/pods", 403},
      {"/api/v1/namespaces//pods", 403},
      {"/api/v1/namespaces/default/pods", 403},
      {"/api/v1/namespaces/shop/pods", 200},
      {"/api/v1/namespaces/shop/pods/web/log", 200},
      {"/api/v1/namespaces/default/pods/crash/log", 403},
  };
  for (const auto& [path, status] : cases) {
    EXPECT_EQ(get(server, path, jane).status, status) << path;
  }
  EXPECT_NE(
      get(server, "/api/v1/pods", jane)
          .body.find(
              R"(User \"jane\" cannot list resource \"pods\" in API group \"\" at the cluster scope)"),
      std::string::npos);
}

// --- follow streams and faults --------------------------------------------------------

TEST_F(TestApiServer, FollowStreamsLiveLinesUntilThePodIsDeleted) {
  // With tailLines=1 the stream starts with whatever line is last when it opens. The appends wait
  // for the registered stream, because an earlier live-1 would take the place of e.
  StreamReader reader(server_, "/api/v1/namespaces/shop/pods/web/log?follow=true&tailLines=1");
  ASSERT_TRUE(server_.wait_for_follow_streams(1, 5s));
  ASSERT_TRUE(reader.wait_lines(1));
  server_.append_log("shop", "web", "nginx", "live-1");
  server_.append_log("shop", "web", "nginx", "live-2");
  ASSERT_TRUE(reader.wait_lines(3));
  EXPECT_EQ(reader.body(), "e\nlive-1\nlive-2\n");

  // Deleting the pod ends its logs, and the stream closes in an orderly way with the final chunk.
  // That is what separates this CURLE_OK from the CURLE_PARTIAL_FILE of a cut connection.
  EXPECT_TRUE(server_.delete_pod("shop", "web"));
  ASSERT_TRUE(reader.wait_done());
  EXPECT_EQ(reader.result(), CURLE_OK);  // ended with the final chunk
  EXPECT_TRUE(server_.wait_for_no_follow_streams(5s));
  EXPECT_EQ(get(server_, "/api/v1/namespaces/shop/pods/web/log?follow=true").status, 404);
}

TEST_F(TestApiServer, RestartEndsTheFollowStreamOfTheOldInstance) {
  StreamReader reader(server_, "/api/v1/namespaces/shop/pods/web/log?follow=true&tailLines=0");
  ASSERT_TRUE(server_.wait_for_follow_streams(1, 5s));
  // The line is written right before the restart, so the stream has to deliver what the old
  // instance still holds before it ends, and must not go on with the new instance's log.
  server_.append_log("shop", "web", "nginx", "last words");
  server_.restart_container("shop", "web", "nginx");
  ASSERT_TRUE(reader.wait_done());
  EXPECT_EQ(reader.result(), CURLE_OK);
  EXPECT_EQ(reader.body(), "last words\n");
}

TEST_F(TestApiServer, FollowFaultsCloseOrCutAfterNLines) {
  // Clean close after 2 lines, for one stream only; the next request is served normally.
  server_.update_faults([](Faults& f) {
    f.close_follow_after_lines = 2;
    // The fault is used up by the first stream. The second one gets all five lines and is still
    // open 50 ms later, which shows that it is being followed normally.
    f.follow_fault_streams = 1;
  });
  {
    StreamReader reader(server_, "/api/v1/namespaces/shop/pods/web/log?follow=true");
    ASSERT_TRUE(reader.wait_done());
    EXPECT_EQ(reader.result(), CURLE_OK);
    EXPECT_EQ(reader.body(), "a\nb\n");
  }
  {
    StreamReader reader(server_, "/api/v1/namespaces/shop/pods/web/log?follow=true");
    ASSERT_TRUE(reader.wait_lines(5));
    EXPECT_FALSE(reader.wait_done(50ms));
  }
  // Cut without the final chunk: the client sees a transfer error.
  server_.update_faults([](Faults& f) {
    // The clean close is removed first, so that the cut after three lines is the one fault left.
    // SIZE_MAX in place of the used-up count makes it apply to further streams without a practical
    // limit.
    f.close_follow_after_lines.reset();
    f.cut_follow_after_lines = 3;
    f.follow_fault_streams = SIZE_MAX;
  });
  StreamReader cut(server_, "/api/v1/namespaces/shop/pods/web/log?follow=true");
  ASSERT_TRUE(cut.wait_done());
  EXPECT_EQ(cut.body(), "a\nb\nc\n");
  EXPECT_EQ(cut.result(), CURLE_PARTIAL_FILE);
}

// --- watches, owners, restarts ---------------------------------------------------

TEST_F(TestApiServer, WatchReplaysEveryChangeAfterAVersionAndExpiresOldOnes) {
  const json list = json::parse(get(server_, "/api/v1/namespaces/shop/pods").body);
  const std::string rv = list["metadata"]["resourceVersion"];
  StreamReader reader(server_, "/api/v1/namespaces/shop/pods?watch=1&resourceVersion=" + rv +
                                   "&allowWatchBookmarks=true");
  ASSERT_TRUE(server_.wait_for_watches(1, 5s));
  PodSpec added;
  added.namespace_ = "shop";
  added.name = "late";
  added.owners.push_back(OwnerRef{"apps/v1", "ReplicaSet", "late-5d8f7", true});
  added.containers.push_back(running_container("app", clock_(), {}));
  server_.add_pod(added);
  server_.restart_container("shop", "late", "app", 137);
  server_.delete_pod("shop", "late");
  PodSpec elsewhere = added;
  elsewhere.namespace_ = "other";
  server_.add_pod(elsewhere);  // another namespace: not in this watch
  ASSERT_TRUE(reader.wait_lines(3));
  // A bookmark comes within the interval and carries only a version.
  ASSERT_TRUE(eventually([&] { return reader.body().find("BOOKMARK") != std::string::npos; }));
  // The body holds at least one bookmark by now, yet three events are expected, so watch_events
  // leaves bookmarks out of its result.
  const auto events = watch_events(reader.body());
  ASSERT_EQ(events.size(), 3u) << reader.body();
  EXPECT_EQ(events[0]["type"], "ADDED");
  EXPECT_EQ(events[0]["object"]["kind"], "Pod");
  EXPECT_EQ(events[0]["object"]["metadata"]["ownerReferences"][0]["name"], "late-5d8f7");
  EXPECT_EQ(events[0]["object"]["metadata"]["ownerReferences"][0]["controller"], true);
  EXPECT_EQ(events[1]["type"], "MODIFIED");
  const json status = events[1]["object"]["status"]["containerStatuses"][0];
  EXPECT_EQ(status["restartCount"], 1);
  EXPECT_EQ(status["lastState"]["terminated"]["exitCode"], 137);
  EXPECT_EQ(events[2]["type"], "DELETED");
  std::vector<long> versions;
  for (const auto& e : events)
    versions.push_back(std::stol(e["object"]["metadata"]["resourceVersion"].get<std::string>()));
  EXPECT_TRUE(std::is_sorted(versions.begin(), versions.end()));
  EXPECT_GT(versions[0], std::stol(rv));

  // A watch from the middle replays what came after; one from before a
  // compaction gets 410 Expired and ends.
  StreamReader from_middle(server_, "/api/v1/namespaces/shop/pods?watch=1&resourceVersion=" +
                                        std::to_string(versions[0]));
  ASSERT_TRUE(from_middle.wait_lines(2));
  EXPECT_EQ(watch_events(from_middle.body())[0]["type"], "MODIFIED");
  // After this the list's version is older than the oldest one kept. The refusal arrives inside
  // the stream as an ERROR event whose object is a Status with code 410, and the stream then ends.
  server_.expire_watch_history();
  StreamReader expired(server_, "/api/v1/namespaces/shop/pods?watch=1&resourceVersion=" + rv);
  ASSERT_TRUE(expired.wait_done());
  const auto error = watch_events(expired.body());
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0]["type"], "ERROR");
  EXPECT_EQ(error[0]["object"]["code"], 410);
  EXPECT_EQ(error[0]["object"]["reason"], "Expired");
  // Open watches are cut on request, without the final chunk.
  server_.cut_watches();
  ASSERT_TRUE(reader.wait_done());
  EXPECT_EQ(reader.result(), CURLE_PARTIAL_FILE);
}

TEST_F(TestApiServer, OwnersCrashLoopsAndCutFollowStreams) {
  // The ReplicaSet's name is made from the two parts, "web" and "5d8f7", and its owner is the
  // Deployment "web". This gives the chain from a pod's owner up to its workload.
  server_.add_owner(replica_set("shop", "web", "5d8f7"));
  const json rs =
      json::parse(get(server_, "/apis/apps/v1/namespaces/shop/replicasets/web-5d8f7").body);
  EXPECT_EQ(rs["kind"], "ReplicaSet");
  EXPECT_EQ(rs["metadata"]["ownerReferences"][0]["kind"], "Deployment");
  EXPECT_EQ(rs["metadata"]["ownerReferences"][0]["name"], "web");
  const Reply missing = get(server_, "/apis/apps/v1/namespaces/shop/replicasets/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body)["message"], "replicasets.apps \"nope\" not found");

  StreamReader follow(server_, "/api/v1/namespaces/shop/pods/web/log?follow=true&tailLines=0");
  ASSERT_TRUE(server_.wait_for_follow_streams(1, 5s));
  server_.append_log("shop", "web", "nginx", "before the cut");
  // The line has to arrive before the cut, since a dropped connection may lose what is still on
  // its way. The cut affects the connection and not the container: the same line is found in the
  // log later.
  ASSERT_TRUE(follow.wait_lines(1));
  server_.cut_follow_streams("shop", "web", "nginx");
  ASSERT_TRUE(follow.wait_done());
  EXPECT_EQ(follow.result(), CURLE_PARTIAL_FILE);

  // Crash: waiting in back-off with the failed run as lastState and its log as
  // the previous one; start: a new instance with a new container id.
  server_.crash_container("shop", "web", "nginx", 2, "Error");
  json pod = json::parse(get(server_, "/api/v1/namespaces/shop/pods/web").body);
  json status = pod["status"]["containerStatuses"][0];
  EXPECT_EQ(status["state"]["waiting"]["reason"], "CrashLoopBackOff");
  EXPECT_EQ(status["lastState"]["terminated"]["exitCode"], 2);
  // The restart is counted at the crash and not at the next start. While the container waits it
  // has no container id of its own; the id of the failed run is in lastState.
  EXPECT_EQ(status["restartCount"], 1);
  EXPECT_FALSE(status.contains("containerID"));
  EXPECT_NE(get(server_, "/api/v1/namespaces/shop/pods/web/log?previous=true")
                .body.find("before the cut"),
            std::string::npos);
  // Read before the container starts again, because status is then replaced and the old id is
  // needed to show that the new instance has a different one.
  const std::string old_id = status["lastState"]["terminated"]["containerID"];
  server_.start_container("shop", "web", "nginx");
  status = json::parse(
      get(server_, "/api/v1/namespaces/shop/pods/web").body)["status"]["containerStatuses"][0];
  EXPECT_TRUE(status["state"].contains("running"));
  EXPECT_NE(status["containerID"], old_id);
  server_.append_log("shop", "web", "nginx", "second run");
  // Once a new instance runs, the plain log is its own. Falling back to the earlier run applies
  // while the container waits in back-off.
  EXPECT_EQ(get(server_, "/api/v1/namespaces/shop/pods/web/log").body, "second run\n");
}

TEST_F(TestApiServer, SmallWritePiecesSplitLinesAcrossReads) {
  server_.update_faults([](Faults& f) { f.write_piece_bytes = 3; });
  // The two lines make 8 bytes, sent as pieces of 3, 3 and 2: "e", newline, "c"; then "a", "f" and
  // the first byte of é; then its second byte and the newline. The client has to join them without
  // damage. The network may merge pieces, so the test asks for more than one read and not for
  // three.
  server_.append_log("shop", "web", "nginx", "caf\xc3\xa9");  // é straddles two pieces
  StreamReader reader(server_, "/api/v1/namespaces/shop/pods/web/log?tailLines=2");
  ASSERT_TRUE(reader.wait_done());
  EXPECT_EQ(reader.body(), "e\ncaf\xc3\xa9\n");
  EXPECT_GT(reader.reads(), 1u);
}

TEST_F(TestApiServer, TokensCanBeRevokedAndAdded) {
  server_.revoke_token("test-token");
  EXPECT_EQ(get(server_, "/api/v1/namespaces").status, 401);
  server_.set_token("rotated", "carol");
  EXPECT_EQ(get(server_, "/api/v1/namespaces", {.token = "rotated"}).status, 200);
  // Both requests count towards the two, the refused one as well. The last record belongs to
  // carol, the user that the new token was mapped to.
  EXPECT_TRUE(server_.wait_for_requests("/api/v1/namespaces", 2, 1s));
  EXPECT_EQ(server_.requests().back().user, "carol");
}

TEST_F(TestApiServer, StallingRequestsKeepsTheClientWaiting) {
  server_.update_faults([](Faults& f) { f.stall_requests = true; });
  // The client gives up after 300 ms without an answer. The request after the fault is lifted
  // shows that the abandoned one does not keep the server blocked.
  const Reply r = get(server_, "/api/v1/namespaces", {},
                      [](CURL* h) { curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 300L); });
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  server_.update_faults([](Faults& f) { f.stall_requests = false; });
  EXPECT_EQ(get(server_, "/api/v1/namespaces").status, 200);
}

TEST_F(TestApiServer, LogBodyErrorArrivesAfterTheLines) {
  server_.update_faults([](Faults& f) {
    // The error text follows the lines in the same body, without a newline at its end, so a reader
    // gets it as if it were log output.
    f.log_body_error = "unable to retrieve container logs for containerd://abc";
  });
  EXPECT_EQ(get(server_, "/api/v1/namespaces/shop/pods/web/log?tailLines=1").body,
            "e\nunable to retrieve container logs for containerd://abc");
}

// Uses a server of its own, since it has to be destroyed in the middle of the test. One connection
// is busy with a follow stream and the other is idle; stopping has to end both at once instead of
// waiting for them.
TEST_F(TestApiServer, StoppingCutsOpenStreamsAndIdleConnections) {
  auto server = std::make_unique<ApiServer>(small_scenario(std::chrono::system_clock::now()));
  StreamReader reader(*server, "/api/v1/namespaces/shop/pods/web/log?follow=true");
  ASSERT_TRUE(reader.wait_lines(5));
  // An idle keep-alive connection from another client.
  CURL* idle = nullptr;
  curl_slist* headers = nullptr;
  // curl keeps the connection open after the request for as long as the handle exists, so the
  // handle is cleaned up only after the server has gone. The header list is freed at the end for
  // the same reason: the handle still refers to it.
  idle = make_handle(*server, "/version", {}, headers);
  std::string sink;
  curl_easy_setopt(idle, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(idle, CURLOPT_WRITEDATA, &sink);
  ASSERT_EQ(curl_easy_perform(idle), CURLE_OK);

  const auto start = std::chrono::steady_clock::now();
  server.reset();
  // Generous bound: the keep-alive timeout (30 s) is what a missed connection would cost.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(reader.wait_done());
  // Checks for an error without naming one, because the code depends on where in the transfer the
  // connection breaks.
  EXPECT_NE(reader.result(), CURLE_OK);
  curl_slist_free_all(headers);
  curl_easy_cleanup(idle);
}

// Neither the scenario's namespaces nor the pod's namespace is set, and the pod is read under
// default. At 400 lines a second and a tick of 5 ms, about two lines are due at each tick.
TEST_F(TestApiServer, PlainHttpAndGeneratedLines) {
  TestApiServerOptions options;
  options.tls = false;
  options.generator_tick = 5ms;
  Scenario s;
  PodSpec pod;
  pod.name = "gen";
  ContainerSpec c;
  c.name = "app";
  c.state = ContainerState::running(std::chrono::system_clock::now());
  c.generator.lines_per_second = 400;
  c.generator.kinds = {LineKind::Json, LineKind::StackTrace, LineKind::Long, LineKind::InvalidUtf8};
  pod.containers.push_back(c);
  s.pods.push_back(pod);
  ApiServer server(s, options);
  EXPECT_EQ(server.url().rfind("http://127.0.0.1:", 0), 0u);
  StreamReader reader(server,
                      "/api/v1/namespaces/default/pods/gen/log?follow=true&timestamps=true");
  // One entry of each kind: 1 + 8 + 3 (40000 bytes in 16 KiB pieces) + 1 lines.
  ASSERT_TRUE(reader.wait_lines(13));
  const auto lines = lines_of(reader.body());
  EXPECT_NE(lines[0].find(R"("level":)"), std::string::npos);
  EXPECT_NE(lines[3].find("\tat com.example"), std::string::npos);
  // The prefix is 31 characters, a 30-character stamp and a space, and the first piece is filled
  // up to the limit. The limit applies to the text without the stamp.
  EXPECT_EQ(lines[9].size(), 31 + kRuntimeLineLimit);
  EXPECT_NE(lines[12].find("\xff\xfe"), std::string::npos);
}

TEST_F(TestApiServer, BurstOfLinesReachesTheReader) {
  ApiServer server(small_scenario(std::chrono::system_clock::now()));
  StreamReader reader(server, "/api/v1/namespaces/shop/pods/web/log?follow=true&tailLines=0");
  ASSERT_TRUE(server.wait_for_follow_streams(1, 5s));
  // The stream starts at the end of the log, so the five scenario lines are not sent and the
  // served count must be exactly the size of the burst.
  server.append_burst("shop", "web", "nginx", 100000);
  ASSERT_TRUE(reader.wait_lines(100000, 20s));
  EXPECT_EQ(server.lines_served(), 100000u);
}

TEST_F(TestApiServer, HangingListenerMakesConnectTimeOut) {
  HangingListener listener;
  CURL* h = curl_easy_init();
  // curl copies the URL string, so the temporary may go away after this call.
  curl_easy_setopt(h, CURLOPT_URL, listener.url("http").append("/version").c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 200L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const auto start = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(h);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  curl_easy_cleanup(h);
  EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
  // The lower bound shows that the connect really waited and was not refused at once. It is a
  // little below the 200 ms timeout to allow for timer rounding.
  EXPECT_GE(elapsed, 150ms);
}

// Writes a config to disk and reads it back with a YAML parser, so the keys and the encoding are
// checked independently of the writer.
TEST_F(TestApiServer, KubeconfigWriterRoundTrips) {
  Kubeconfig config;
  config.clusters.push_back({.name = "c1",
                             .server = "https://127.0.0.1:1",
                             .ca_pem = "PEM\n",
                             .tls_server_name = "api.test"});
  config.users.push_back({.name = "u1", .token = "t"});
  KubeconfigUser cert_user;
  cert_user.name = "u2";
  cert_user.client_cert_pem = "CERT";
  cert_user.client_key_pem = "KEY";
  cert_user.as = "bob";
  cert_user.as_groups = {"g1", "g2"};
  config.users.push_back(cert_user);
  config.contexts.push_back({.name = "ctx", .cluster = "c1", .user = "u1", .namespace_ = "shop"});
  config.current_context = "ctx";
  // The process id keeps test processes that run at the same time from sharing the file. It is
  // removed as soon as it is parsed, before the checks, so a failed check leaves nothing behind.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tw-kubeconfig-" + std::to_string(::getpid()) + ".yaml");
  ASSERT_TRUE(write_kubeconfig(path.string(), config));
  const YAML::Node y = YAML::LoadFile(path.string());
  std::filesystem::remove(path);
  EXPECT_EQ(y["current-context"].as<std::string>(), "ctx");
  // PEM fields are stored as base64 of their exact bytes: the four bytes of "PEM" with its newline
  // become UEVNCg==, and the three bytes of "KEY" become S0VZ without padding.
  EXPECT_EQ(y["clusters"][0]["cluster"]["certificate-authority-data"].as<std::string>(),
            "UEVNCg==");
  EXPECT_EQ(y["clusters"][0]["cluster"]["tls-server-name"].as<std::string>(), "api.test");
  EXPECT_EQ(y["users"][1]["user"]["client-key-data"].as<std::string>(), "S0VZ");
  EXPECT_EQ(y["users"][1]["user"]["as-groups"][1].as<std::string>(), "g2");
  EXPECT_EQ(y["contexts"][0]["context"]["namespace"].as<std::string>(), "shop");
  // A user with just a token gets no username key; an unset field is left out of the file and not
  // written as an empty string.
  EXPECT_FALSE(y["users"][0]["user"]["username"]);
}

}  // namespace
}  // namespace tarnwick::testing
