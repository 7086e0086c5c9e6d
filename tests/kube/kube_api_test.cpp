#include "kube/kube_api.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::chrono;

std::string pod_list(const std::vector<std::string>& items) {
  std::string body =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"7"},"items":[)";
  for (size_t i = 0; i < items.size(); ++i) body += (i ? "," : "") + items[i];
  return body + "]}";
}

std::string pod_with_statuses(const std::string& statuses) {
  return R"({"metadata":{"name":"p"},"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Running","containerStatuses":)" +
         statuses + "}}";
}

TEST(KubeApi, PodPhaseFollowsTheStateOfTheLastContainerStatus) {
  struct Case {
    const char* name;
    std::string pod;
    PodPhase phase;
  };
  const std::vector<Case> cases = {
      {"no status", R"({"metadata":{"name":"p"}})", PodPhase::Undefined},
      {"no container statuses", R"({"metadata":{"name":"p"},"status":{"phase":"Pending"}})",
       PodPhase::Undefined},
      {"empty list", pod_with_statuses("[]"), PodPhase::Undefined},
      {"no state", pod_with_statuses(R"([{"name":"a","ready":false}])"), PodPhase::Undefined},
      {"empty state", pod_with_statuses(R"([{"name":"a","state":{}}])"), PodPhase::Undefined},
      {"last waiting, first running",
       pod_with_statuses(
           R"([{"name":"a","state":{"running":{"startedAt":"2024-01-01T00:00:00Z"}}},{"name":"b","state":{"waiting":{"reason":"ImagePullBackOff"}}}])"),
       PodPhase::Pending},
      {"last running, first waiting",
       pod_with_statuses(
           R"([{"name":"a","state":{"waiting":{}}},{"name":"b","state":{"running":{}}}])"),
       PodPhase::Running},
      {"waiting wins over running",
       pod_with_statuses(R"([{"name":"a","state":{"running":{},"waiting":{}}}])"),
       PodPhase::Pending},
      {"running wins over terminated",
       pod_with_statuses(R"([{"name":"a","state":{"terminated":{"exitCode":1},"running":{}}}])"),
       PodPhase::Running},
      {"terminated 0",
       pod_with_statuses(
           R"([{"name":"a","state":{"terminated":{"exitCode":0,"reason":"Completed"}},"lastState":{"terminated":{"exitCode":2}}}])"),
       PodPhase::Succeeded},
      {"terminated 1",
       pod_with_statuses(
           R"([{"name":"a","state":{"terminated":{"reason":"Error","exitCode":1}}}])"),
       PodPhase::Terminating},
      {"pod phase string is ignored",
       R"({"metadata":{"name":"p"},"status":{"phase":"Succeeded","containerStatuses":[{"state":{"running":{}}}]}})",
       PodPhase::Running},
  };
  for (const auto& c : cases) {
    auto pods = pods_from_list(pod_list({c.pod}));
    ASSERT_TRUE(pods) << c.name << ": " << pods.error().message;
    ASSERT_EQ(pods->size(), 1u) << c.name;
    EXPECT_EQ((*pods)[0].phase, c.phase) << c.name;
  }
}

TEST(KubeApi, PodFieldsAndTheirFallbacks) {
  const std::string body = pod_list({
      R"({"metadata":{"name":"web-1","namespace":"shop","creationTimestamp":"2024-05-01T10:00:00Z",)"
      R"("managedFields":[{"manager":"x","fieldsV1":{"f:metadata":{"f:name":{}}}}],"labels":{"name":"not-this"}},)"
      R"("spec":{"initContainers":[{"name":"init"}],"containers":[{"image":"i","name":"app"},{"name":"side\"car"}],)"
      R"("ephemeralContainers":[{"name":"debug"}]}})",
      R"({"metadata":{"generateName":"job-abc-"},"status":{}})",
      R"({"metadata":{"creationTimestamp":null}})",
  });
  auto pods = pods_from_list(body);
  ASSERT_TRUE(pods) << pods.error().message;
  ASSERT_EQ(pods->size(), 3u);
  const PodData& web = (*pods)[0];
  EXPECT_EQ(web.name, "web-1");
  EXPECT_EQ(web.namespace_, "shop");
  EXPECT_EQ(web.containers, (std::vector<std::string>{"app", "side\"car"}));
  ASSERT_TRUE(web.created);
  EXPECT_EQ(*web.created, UtcTime(sys_days(2024y / May / 1) + 10h));
  EXPECT_FALSE(web.selected);
  EXPECT_EQ((*pods)[1].name, "job-abc-");
  EXPECT_TRUE((*pods)[1].containers.empty());
  EXPECT_EQ((*pods)[2].name, "");
  EXPECT_EQ((*pods)[2].namespace_, "");
  EXPECT_FALSE((*pods)[2].created);

  auto empty = pods_from_list(R"({"kind":"PodList","items":[],"metadata":{}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(pods_from_list(R"({"kind":"PodList","items":[{"metadata":)"));
  EXPECT_FALSE(pods_from_list("<html>"));
}

TEST(KubeApi, NamespacesInServerOrder) {
  auto ns = namespaces_from_list(
      R"({"kind":"NamespaceList","items":[{"metadata":{"name":"kube-system"}},{"metadata":{"generateName":"tmp-"}},{"metadata":{"name":"default"}}]})");
  ASSERT_TRUE(ns) << ns.error().message;
  ASSERT_EQ(ns->size(), 3u);
  EXPECT_EQ((*ns)[0], (NamespaceData{"kube-system", "kube-system", false, false}));
  EXPECT_EQ((*ns)[1].name, "tmp-");
  EXPECT_EQ((*ns)[2].display_name, "default");
}

TEST(KubeApi, StatusAnswersGiveTheirMessageAndCode) {
  HttpResponse forbidden{
      403, "application/json",
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"namespaces is forbidden: User \"u\" cannot list resource \"namespaces\" in API group \"\" at the cluster scope","reason":"Forbidden","details":{"kind":"namespaces"},"code":403})"};
  ApiError e = decode_api_error(forbidden);
  EXPECT_EQ(e.code, 403);
  EXPECT_EQ(e.reason, "Forbidden");
  EXPECT_EQ(e.message,
            "namespaces is forbidden: User \"u\" cannot list resource \"namespaces\" in API group "
            "\"\" at the cluster scope");
  EXPECT_EQ(decode_api_error({401, "text/plain", ""}).message, "Unauthorized");
  // Not a Status: a quoted excerpt (control characters escaped, at most 200
  // bytes) and the HTTP status.
  const std::vector<std::pair<HttpResponse, std::string>> pages = {
      {{502, "text/html", "bad gateway"},
       "an error on the server (\"bad gateway\") has prevented the request from succeeding "
       "(HTTP status 502)"},
      {{500, "text/html", "<h1 class=\"x\">Oops</h1>\nERROR forged\x1b[31m"},
       "an error on the server (\"<h1 class=\\\"x\\\">Oops</h1>\\nERROR forged\\x1b[31m\") has "
       "prevented the request from succeeding (HTTP status 500)"},
      {{503, "text/html", std::string(300, 'a')},
       "an error on the server (\"" + std::string(200, 'a') +
           "\") has prevented the request from succeeding (HTTP status 503)"},
      {{500, "text/html", ""}, "the server returned HTTP status 500"},
  };
  for (const auto& [response, message] : pages) {
    EXPECT_EQ(decode_api_error(response).message, message) << response.body;
  }
}

TEST(KubeApi, Rfc3339) {
  const UtcTime base = UtcTime(sys_days(2024y / May / 1) + 10h);
  EXPECT_EQ(parse_rfc3339("2024-05-01T10:00:00Z"), base);
  EXPECT_EQ(parse_rfc3339("2024-05-01T10:00:00.5Z"), base + 500ms);
  EXPECT_EQ(parse_rfc3339("2024-05-01T12:00:00+02:00"), base);
  EXPECT_EQ(parse_rfc3339("2024-05-01T10:00:00.123456789Z"), base + 123456789ns);
  EXPECT_FALSE(parse_rfc3339("2024-05-01 10:00:00"));
  EXPECT_FALSE(parse_rfc3339("2024-13-01T10:00:00Z"));
  EXPECT_FALSE(parse_rfc3339("2024-05-01T10:00:00"));
}

}  // namespace
}  // namespace tarnwick
