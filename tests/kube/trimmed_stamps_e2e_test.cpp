// Kubelets before 2020 wrote line stamps without the fraction's trailing
// zeros. Through KubeSvc and the test API server, such lines take their place
// among those of a current kubelet as any other line does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "kube/kube_svc.h"
#include "kube/kube_test_env.h"
#include "support/eventually.h"
#include "support/test_api_server.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ContainerSpec;
using testing::eventually;
using testing::PodSpec;
using testing::Scenario;
using testing::ScopedEnv;
using testing::SysTime;
using testing::TempDir;
using testing::TestApiServer;

TEST(TrimmedStampsStream, LinesKeepTheirTimesAndOrderAmongCurrentOnes) {
  // A whole second, so every line below ends its fraction in zeros.
  const SysTime start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                        std::chrono::minutes(2);
  struct Written {
    const char* container;
    std::chrono::nanoseconds after;
    std::string text;
  };
  // Time order; the two containers interleave. The old kubelet writes
  // "...:00Z", "...:00.5Z", "...:01.25Z", "...:02.000001Z".
  const std::vector<Written> written = {
      {"legacy", 0ns, "legacy at the whole second"},
      {"current", 250ms, "current a quarter on"},
      {"legacy", 500ms, "legacy half a second on"},
      {"current", 750ms, "current three quarters on"},
      {"legacy", 1250ms, "legacy a second and a quarter on"},
      {"current", 1500ms, "current a second and a half on"},
      {"legacy", 2s + 1us, "legacy a microsecond past two seconds"},
      {"current", 2100ms, "current last"},
  };
  PodSpec pod;
  pod.namespace_ = "default";
  pod.name = "mixed";
  ContainerSpec legacy{"legacy"}, current{"current"};
  legacy.trimmed_timestamps = true;
  for (const Written& w : written) {
    ContainerSpec& c = std::string_view(w.container) == "legacy" ? legacy : current;
    c.log.push_back({start + std::chrono::duration_cast<SysTime::duration>(w.after), w.text});
  }
  pod.containers = {legacy, current};
  TestApiServer server(Scenario{{"default"}, {pod}});

  TempDir dir;
  ASSERT_TRUE(testing::write_kubeconfig((dir.path() / "config").string(), server.kubeconfig()));
  ScopedEnv kubeconfig{"KUBECONFIG", (dir.path() / "config").string()};
  ScopedEnv no_proxy{"HTTPS_PROXY", std::nullopt};
  KubeSvc svc{Runtime::Options{.workers = 2}};
  PodData data;
  data.name = "mixed";
  data.namespace_ = "default";
  data.containers = {"legacy", "current"};
  auto stream = svc.get_log_stream("test", {data}, 600, false, {}, [] {});
  ASSERT_TRUE(eventually([&] { return stream.log_data->read()->size() == written.size(); }, 20s))
      << stream.log_data->read()->size();

  auto lines = stream.log_data->read();
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(written[i].text);
    const LogData& line = *(*lines)[i];
    EXPECT_EQ(line.container(), written[i].container);
    EXPECT_EQ(line.content(), written[i].text);
    ASSERT_TRUE(line.timestamp());
    EXPECT_EQ(*line.timestamp(), UtcTime(start.time_since_epoch() + written[i].after));
  }
}

}  // namespace
}  // namespace tarnwick
