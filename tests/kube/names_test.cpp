/*
 * Pins down which Kubernetes names are accepted and how a refusal reads. One table drives both
 * name predicates; the second test covers the checks that return an error message and the
 * shortening of text.
 */
#include "kube/names.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(KubeNames, LabelsAndSubdomainsAsTheApiServerChecksThem) {
  struct Case {
    std::string name;
    bool label;
    bool subdomain;
  };
  // The pairs at 63/64 and 253/254 characters sit on either side of each length limit; 64 letters
  // fail as a label yet pass as a subdomain.
  const Case cases[] = {
      {"default", true, true},
      {"web-7d4b9c-xk2p", true, true},
      {"a", true, true},
      {"0db", true, true},
      {"db.example.com", false, true},
      {"..", false, false},
      {".", false, false},
      {"a..b", false, false},
      {"-a", false, false},
      {"a-", false, false},
      {"Web", false, false},
      {"a/b", false, false},
      {"a%2e", false, false},
      {"", false, false},
      {"default##spoof", false, false},
      {std::string(63, 'a'), true, true},
      {std::string(64, 'a'), false, true},
      // The API server bounds a subdomain as a whole, not label by label.
      {std::string(253, 'a'), false, true},
      {std::string(254, 'a'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_dns1123_label(c.name), c.label) << c.name;
    EXPECT_EQ(is_dns1123_subdomain(c.name), c.subdomain) << c.name;
  }
}

TEST(KubeNames, RefusalsNameTheKindAndAShortEscapedExcerpt) {
  auto refused = check_namespace_name("..");
  // Stops the test here on success, since error() is read next.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message.starts_with("invalid namespace name \"..\": a lowercase RFC "
                                          "1123 label"))
      << refused.error().message;
  EXPECT_TRUE(check_pod_name("web-1"));
  auto huge = check_pod_name(std::string(1 << 20, 'A') + "\n");
  ASSERT_FALSE(huge);
  EXPECT_LT(huge.error().message.size(), 400u);
  // A dot passes in a subdomain, so container names are held to the label rule.
  EXPECT_FALSE(check_container_name("a.b"));
  // The limit counts bytes: the accented letter takes bytes 4 and 5, so the cut falls back to 3,
  // and the ellipsis comes on top of the limit.
  EXPECT_EQ(bounded_text("caf\xc3\xa9", 4), "caf\u2026");  // never half a character
  EXPECT_EQ(bounded_text("short", 10), "short");
}

}  // namespace
}  // namespace tarnwick
