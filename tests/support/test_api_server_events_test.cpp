// The test API server's core/v1 events: the two shapes recorders write, lists
// with paging and field selectors, watches of repeats, and 403 for events
// alone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/test_api_server.h"
#include "support/test_http_client.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The server's clock is fixed at this instant, so ages and timestamps in the replies can be
// compared exactly.
const SysTime kNow = SysTime(std::chrono::seconds(1'800'000'000));

// As kubectl sends a selector: '=', ',' and braces percent-encoded.
std::string query_value(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Only these five characters are escaped: "type!=Warning" becomes "type%21%3DWarning". Others,
    // such as '&' or '%', pass through unchanged, so a selector holding them would need more here.
    if (c == '=' || c == ',' || c == '{' || c == '}' || c == '!')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

// Three events in shop and one in other. The pod and the deployment are both called web, so a
// selector on the name alone matches events of both kinds.
Scenario shop_with_events() {
  Scenario s;
  s.namespaces = {"shop", "other"};
  PodSpec web;
  web.namespace_ = "shop";
  web.name = "web";
  ContainerSpec app;
  app.name = "app";
  app.state = ContainerState::running(kNow - 1h);
  web.containers = {app};
  s.pods = {web};
  EventSpec pulled;
  pulled.namespace_ = "shop";
  pulled.object_name = "web";
  pulled.field_path = "spec.containers{app}";
  pulled.reason = "Pulled";
  pulled.message = "Container image \"app:1\" already present on machine";
  pulled.time = kNow - 10min;
  // Copied from Pulled, so it keeps the same object and field path. The later time also gives it a
  // different generated name.
  EventSpec unhealthy = pulled;
  unhealthy.reason = "Unhealthy";
  unhealthy.type = "Warning";
  unhealthy.message = "Readiness probe failed: HTTP probe failed with statuscode: 503";
  unhealthy.count = 13;
  unhealthy.time = kNow - 9min;
  unhealthy.last_time = kNow - 1min;
  EventSpec scaled;
  scaled.namespace_ = "shop";
  scaled.object_kind = "Deployment";
  scaled.object_name = "web";
  scaled.reason = "ScalingReplicaSet";
  scaled.message = "Scaled up replica set web-5d8f7 to 1";
  scaled.component = "deployment-controller";
  scaled.new_api = true;
  // The odd microseconds show whether eventTime keeps its fraction.
  scaled.time = kNow - 8min + 123456us;
  // The same object name and time in another namespace; it must appear in the cluster-wide list
  // but not in shop's.
  EventSpec elsewhere = pulled;
  elsewhere.namespace_ = "other";
  s.events = {pulled, unhealthy, scaled, elsewhere};
  return s;
}

class TestApiServerEvents : public ::testing::Test {
 protected:
  static TestApiServerOptions options() {
    TestApiServerOptions o;
    o.clock = [] { return kNow; };
    // Short, so that the watch test soon sees a bookmark.
    o.bookmark_interval = 50ms;
    return o;
  }
  // A status other than 200 is recorded without stopping the test. The parse does not throw
  // either: a body that is not JSON comes back as a discarded value.
  json list(const std::string& query = "") {
    const Reply r = get(server_, "/api/v1/namespaces/shop/events" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // The reasons of the listed items, in list order.
  std::vector<std::string> reasons(const std::string& query) {
    std::vector<std::string> out;
    const json listed = list(query);
    for (const auto& item : listed["items"]) out.push_back(item["reason"]);
    return out;
  }

  ApiServer server_{shop_with_events(), options()};
};

TEST_F(TestApiServerEvents, ListsHoldBothShapesAndPages) {
  const json all = list();
  EXPECT_EQ(all["kind"], "EventList");
  ASSERT_EQ(all["items"].size(), 3u) << all.dump();
  // The scenario gives its events no object uid, so comparing with the pod list shows that the
  // server filled it in from the pod.
  const json pods = json::parse(get(server_, "/api/v1/namespaces/shop/pods").body);
  auto item = [&](const std::string& reason) {
    for (const auto& i : all["items"])
      if (i["reason"] == reason) return i;
    return json();
  };
  // The core/v1 recorder's shape: whole seconds and a count, no eventTime.
  const json unhealthy = item("Unhealthy");
  // List items leave out their own kind, whereas objects in a watch carry it.
  EXPECT_FALSE(unhealthy.contains("kind"));
  EXPECT_EQ(unhealthy["involvedObject"]["kind"], "Pod");
  EXPECT_EQ(unhealthy["involvedObject"]["uid"], pods["items"][0]["metadata"]["uid"]);
  EXPECT_EQ(unhealthy["involvedObject"]["fieldPath"], "spec.containers{app}");
  EXPECT_EQ(unhealthy["type"], "Warning");
  EXPECT_EQ(unhealthy["count"], 13);
  // The first timestamp comes from the spec's time and the last from last_time, eight minutes
  // apart here.
  EXPECT_EQ(unhealthy["firstTimestamp"], format_rfc3339(kNow - 9min));
  EXPECT_EQ(unhealthy["lastTimestamp"], format_rfc3339(kNow - 1min));
  EXPECT_TRUE(unhealthy["eventTime"].is_null());
  EXPECT_EQ(unhealthy["source"]["component"], "kubelet");
  // The newer API's: eventTime in micro-seconds, no timestamps, no count.
  const json scaled = item("ScalingReplicaSet");
  EXPECT_EQ(scaled["involvedObject"]["apiVersion"], "apps/v1");
  EXPECT_TRUE(scaled["firstTimestamp"].is_null());
  EXPECT_TRUE(scaled["lastTimestamp"].is_null());
  EXPECT_FALSE(scaled.contains("count"));
  // The first 19 characters run up to the whole seconds, so the expected value is
  // 2027-01-15T07:52:00.123456Z.
  EXPECT_EQ(scaled["eventTime"], format_rfc3339(kNow - 8min).substr(0, 19) + ".123456Z");
  EXPECT_EQ(scaled["reportingComponent"], "deployment-controller");

  // Three events at two a page leave one for the second page, which must not offer a further
  // token.
  const json first = list("?limit=2");
  ASSERT_EQ(first["items"].size(), 2u);
  const std::string token = first["metadata"]["continue"];
  const json rest = list("?limit=2&continue=" + token);
  EXPECT_EQ(rest["items"].size(), 1u);
  EXPECT_FALSE(rest["metadata"].contains("continue"));
  // Shop's three events and the one in other.
  EXPECT_EQ(json::parse(get(server_, "/api/v1/events").body)["items"].size(), 4u);
}

TEST_F(TestApiServerEvents, FieldSelectorsPickEventsAsTheApiServerDoes) {
  // Generated names end in the hex time, so the oldest event, Pulled, is listed first and this is
  // the pod's uid.
  const std::string uid = list()["items"][0]["involvedObject"]["uid"];
  struct Case {
    std::string selector;
    std::vector<std::string> reasons;
  };
  // Comma-separated terms must all match, and '=' and '==' mean the same. Expected reasons stand
  // in alphabetical order because the received ones are sorted before comparing. The last case
  // expects an empty list, not an error.
  const std::vector<Case> cases = {
      {"involvedObject.kind=Pod", {"Pulled", "Unhealthy"}},
      {"involvedObject.kind==Deployment", {"ScalingReplicaSet"}},
      {"type=Warning", {"Unhealthy"}},
      {"type!=Warning,involvedObject.name=web", {"Pulled", "ScalingReplicaSet"}},
      {"involvedObject.name=web,involvedObject.namespace=shop,involvedObject.uid=" + uid,
       {"Pulled", "Unhealthy"}},
      {"reason=Unhealthy", {"Unhealthy"}},
      {"source=kubelet", {"Pulled", "Unhealthy"}},
      {"reportingComponent=deployment-controller", {"ScalingReplicaSet"}},
      {"involvedObject.fieldPath=spec.containers{app}", {"Pulled", "Unhealthy"}},
      {"involvedObject.name=db", {}},
  };
  for (const Case& c : cases) {
    auto got = reasons("?fieldSelector=" + query_value(c.selector));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.reasons) << c.selector;
  }
  const Reply bad =
      get(server_, "/api/v1/namespaces/shop/events?fieldSelector=" + query_value("spec.node=a"));
  // An unknown field label is refused rather than ignored, which would have returned every event.
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["message"], "field label not supported: spec.node");
}

// Repeats change the one object; a watch sees each as MODIFIED, in order,
// only for what its selector asks, and 410 once the version is gone.
TEST_F(TestApiServerEvents, WatchesSeeRecordsRepeatsAndDeletions) {
  // Both watches start from the version of this list, so the scenario's own events are not sent
  // again.
  const std::string rv = list()["metadata"]["resourceVersion"];
  const std::string base = "/api/v1/namespaces/shop/events?watch=1&resourceVersion=" + rv;
  StreamReader all(server_, base + "&allowWatchBookmarks=true");
  StreamReader warnings(server_, base + "&fieldSelector=type%3DWarning");
  // Both streams are open before the first change is made.
  ASSERT_TRUE(server_.wait_for_event_watches(2, 5s));
  EXPECT_EQ(server_.active_watches(), 0u);  // pod watches are counted apart
  EventSpec backoff;
  backoff.namespace_ = "shop";
  backoff.object_name = "web";
  backoff.reason = "BackOff";
  backoff.type = "Warning";
  backoff.message = "Back-off restarting failed container app in pod web_shop(1)";
  backoff.time = kNow - 30s;
  // The spec has no name, so the generated one is kept for the repeats and the deletion.
  const std::string name = server_.record_event(backoff);
  server_.repeat_event("shop", name, kNow - 20s);
  server_.repeat_event("shop", name, kNow - 10s);
  EventSpec scheduled;
  scheduled.namespace_ = "shop";
  scheduled.object_name = "web-2";
  scheduled.reason = "Scheduled";
  // In this shape a repeat shows up as a series rather than as a count.
  scheduled.new_api = true;
  scheduled.time = kNow - 5s;
  const std::string scheduled_name = server_.record_event(scheduled);
  server_.repeat_event("shop", scheduled_name, kNow - 2s);
  ASSERT_TRUE(server_.delete_event("shop", name));
  // Six changes: BackOff added, repeated twice and deleted, Scheduled added and repeated once.
  // Scheduled is no Warning, so the other stream gets only four.
  ASSERT_TRUE(all.wait_lines(6));
  ASSERT_TRUE(warnings.wait_lines(4));
  std::vector<std::string> seen;
  for (const json& e : watch_events(all.body())) {
    const json& o = e["object"];
    // The count comes from the series if there is one, else from count, else it is 0. Scheduled
    // therefore prints 0 when added and 2 after its repeat.
    seen.push_back(
        fmt::format("{} {} {}", e["type"].get<std::string>(), o["reason"].get<std::string>(),
                    o.contains("series") ? o["series"]["count"].get<int>() : o.value("count", 0)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED BackOff 1", "MODIFIED BackOff 2",
                                            "MODIFIED BackOff 3", "ADDED Scheduled 0",
                                            "MODIFIED Scheduled 2", "DELETED BackOff 3"}));
  const auto events = watch_events(all.body());
  // Index 2 is the second BackOff repeat: the last timestamp has moved to that repeat while the
  // first stays at the recording time. Index 4 is the repeat of Scheduled.
  EXPECT_EQ(events[2]["object"]["lastTimestamp"], format_rfc3339(kNow - 10s));
  EXPECT_EQ(events[2]["object"]["firstTimestamp"], format_rfc3339(kNow - 30s));
  EXPECT_EQ(events[4]["object"]["series"]["lastObservedTime"],
            format_rfc3339(kNow - 2s).substr(0, 19) + ".000000Z");
  EXPECT_EQ(watch_events(warnings.body()).size(), 4u);
  // Bookmarks come on a timer, so this one is polled for.
  ASSERT_TRUE(eventually([&] { return all.body().find("BOOKMARK") != std::string::npos; }));
  EXPECT_NE(all.body().find(R"("kind":"Event")"), std::string::npos);

  // The base query still names the old version, which is no longer held. The refusal arrives as a
  // single event inside the stream, which then ends.
  server_.expire_watch_history();
  StreamReader expired(server_, base);
  ASSERT_TRUE(expired.wait_done());
  const auto error = watch_events(expired.body());
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0]["object"]["code"], 410);
}

TEST_F(TestApiServerEvents, ForbiddenEventsLeaveLogsAllowed) {
  // The fault covers events alone: lists, watches and the cluster-wide path answer 403, while pods
  // and their logs still answer 200.
  server_.update_faults([](Faults& f) { f.forbid_events = true; });
  const Reply listed = get(server_, "/api/v1/namespaces/shop/events");
  EXPECT_EQ(listed.status, 403);
  // Compared as raw text, so key order and the final newline count too.
  EXPECT_EQ(listed.body,
            R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":)"
            R"("events is forbidden: User \"test-user\" cannot list resource \"events\" in API )"
            R"(group \"\" in the namespace \"shop\"","reason":"Forbidden","details":{"kind":)"
            R"("events"},"code":403})"
            "\n");
  const Reply watched = get(server_, "/api/v1/namespaces/shop/events?watch=1");
  EXPECT_EQ(watched.status, 403);
  // The raw body is searched, so the quotes appear with their JSON backslashes.
  EXPECT_NE(watched.body.find("cannot watch resource \\\"events\\\""), std::string::npos);
  EXPECT_EQ(get(server_, "/api/v1/events").status, 403);
  EXPECT_EQ(get(server_, "/api/v1/namespaces/shop/pods/web/log").status, 200);
  EXPECT_EQ(get(server_, "/api/v1/namespaces/shop/pods").status, 200);
}

TEST_F(TestApiServerEvents, TableForKubectl) {
  const Reply r =
      get(server_, "/api/v1/namespaces/shop/events",
          {.headers = {"Accept: application/json;as=Table;v=v1;g=meta.k8s.io,application/json"}});
  ASSERT_EQ(r.status, 200);
  const json table = json::parse(r.body);
  EXPECT_EQ(table["kind"], "Table");
  std::vector<std::string> columns;
  for (const auto& c : table["columnDefinitions"]) columns.push_back(c["name"]);
  EXPECT_EQ(columns,
            (std::vector<std::string>{"Last Seen", "Type", "Reason", "Object", "Subobject",
                                      "Source", "Message", "First Seen", "Count", "Name"}));
  for (const auto& row : table["rows"]) {
    // Cells follow the column order checked above, so index 2 is the reason.
    if (row["cells"][2] != "Unhealthy") continue;
    // Last Seen is counted from last_time, one minute ago and written in seconds; First Seen is
    // counted from time, nine minutes ago.
    EXPECT_EQ(row["cells"][0], "60s");
    EXPECT_EQ(row["cells"][3], "pod/web");
    EXPECT_EQ(row["cells"][5], "kubelet, node-1");
    EXPECT_EQ(row["cells"][7], "9m");
    EXPECT_EQ(row["cells"][8], 13);
    // Returning at the matching row means the failure below is reached only when there is none.
    return;
  }
  ADD_FAILURE() << "no Unhealthy row: " << r.body;
}

}  // namespace
}  // namespace tarnwick::testing
