/*
 * Checks how kubeconfig files are found, merged and rejected, and how base64 is decoded. Path
 * lookup is driven through environment variables; the merge and error tests write small YAML files
 * into a temporary directory and hand their paths to load_kubeconfig in order of precedence.
 * Results and failures come back in one object, which tests true when there is a value and carries
 * error().message otherwise. The base64 table checks the decoder alone, with the exact texts and
 * offsets of its errors.
 */
#include "kube/kubeconfig.h"

#include <gtest/gtest.h>

#include "kube/kube_test_env.h"

namespace tarnwick {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Split at the colons, the value has five entries: /a/one, empty, /b/two, /a/one again and empty.
// Two survive, in the order of their first appearance.
TEST(Kubeconfig, PathsFromKubeconfigVariableSkipEmptyAndRepeatedEntries) {
  {
    ScopedEnv env("KUBECONFIG", "/a/one::/b/two:/a/one:");
    const auto paths = kubeconfig_paths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/a/one");
    EXPECT_EQ(paths[1], "/b/two");
  }
  // The block above has ended, so the two overrides of KUBECONFIG do not overlap. Without the
  // variable, the path is built from HOME.
  ScopedEnv env("KUBECONFIG", std::nullopt);
  ScopedEnv home("HOME", "/home/someone");
  const auto paths = kubeconfig_paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], "/home/someone/.kube/config");
}

TEST(Kubeconfig, FirstFileWinsPerNameAndForCurrentContextAndMissingFilesAreSkipped) {
  TempDir dir;
  const auto first = dir.write("first", R"(
clusters:
- name: shared
  cluster: {server: "https://first", certificate-authority: ca.crt}
users:
- name: shared
  user: {token: first-token}
contexts:
- name: a
  context: {cluster: shared, user: shared, namespace: ns-a}
- name: shared
  context: {cluster: shared, user: shared}
unknown-field: [1, 2]
)");
  const auto second = dir.write("sub/second", R"(
current-context: b
clusters:
- name: shared
  cluster: {server: "https://second", insecure-skip-tls-verify: true}
- name: only-second
  cluster: {server: "https://only-second"}
users:
- name: shared
  user: {username: bob, password: pw}
contexts:
- name: shared
  context: {cluster: only-second, user: shared}
- name: b
  context: {cluster: only-second, user: shared}
)");
  auto cfg = load_kubeconfig({first, (dir.path() / "missing").string(), second});
  ASSERT_TRUE(cfg) << cfg.error().message;
  std::vector<std::string> names;
  for (const auto& [name, ctx] : cfg->contexts) names.push_back(name);
  // The second file's "shared" neither repeats the name nor moves it; "b" is new and goes to the
  // end.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "shared", "b"}));
  EXPECT_EQ(cfg->current_context, "b");
  // Whole entries from the first file: no field of the later one is merged in.
  const auto* cluster = cfg->find_cluster("shared");
  ASSERT_NE(cluster, nullptr);
  EXPECT_EQ(cluster->server, "https://first");
  EXPECT_FALSE(cluster->insecure_skip_tls_verify);
  // ca.crt is relative in the YAML and is resolved against the directory of the file that names
  // it.
  EXPECT_EQ(cluster->certificate_authority, (dir.path() / "ca.crt").string());
  const auto* user = cfg->find_user("shared");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->token, "first-token");
  EXPECT_FALSE(user->username);
  EXPECT_EQ(cfg->find_context("shared")->cluster, "shared");
  EXPECT_EQ(cfg->find_context("a")->namespace_, "ns-a");
  EXPECT_NE(cfg->find_cluster("only-second"), nullptr);

  // All files missing: an empty configuration, not an error.
  auto empty = load_kubeconfig({(dir.path() / "none").string()});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->contexts.empty());
}

TEST(Kubeconfig, ListContextsReadsTheFilesAgainEachTime) {
  TempDir dir;
  const auto a = dir.write("a", "contexts:\n- name: one\n  context: {cluster: c}\n");
  const auto b = dir.write(
      "b", "contexts:\n- name: two\n  context: {cluster: c}\n- name: one\n  context: {}\n");
  ScopedEnv env("KUBECONFIG", a + ":" + b);
  auto names = list_contexts();
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{"one", "two"}));
  // With "one" gone from the first file, the entry in the second is no longer shadowed and shows
  // at its own place, after "two".
  dir.write("a", "contexts:\n- name: zero\n  context: {cluster: c}\n");
  names = list_contexts();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"zero", "two", "one"}));
}

TEST(Kubeconfig, LoadErrorsNameTheFile) {
  TempDir dir;
  struct Case {
    std::string yaml;
    std::string error;
  };
  // A name may repeat across files but not within one list. "abc" fails at byte 0 because its
  // single group of four is incomplete.
  const std::vector<Case> cases = {
      {"users:\n- name: u\n  user: {}\n- name: u\n  user: {token: x}\n",
       "duplicate name \"u\" in list"},
      {"clusters:\n- name: c\n  cluster: {certificate-authority-data: \"abc\"}\n",
       "illegal base64 data at input byte 0"},
      {"clusters: [unclosed\n", "error loading config file"},
      {"clusters:\n- name: c\n  cluster: {insecure-skip-tls-verify: maybe}\n",
       "insecure-skip-tls-verify must be true or false"},
  };
  for (const auto& c : cases) {
    const auto path = dir.write("config", c.yaml);
    auto cfg = load_kubeconfig({path});
    ASSERT_FALSE(cfg) << c.yaml;
    EXPECT_NE(cfg.error().message.find(c.error), std::string::npos) << cfg.error().message;
    EXPECT_NE(cfg.error().message.find(path), std::string::npos) << cfg.error().message;
  }
}

TEST(Kubeconfig, Base64AsGoDecodesIt) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
    std::string error;
  };
  // An incomplete group is reported at its start: "aGVsbG8" has one whole group, so the error is
  // at byte 4. A wrong character is reported at its own place, 2 for the "!", and so is data after
  // padding, 4 in "aGk=aGk=".
  const std::vector<Case> cases = {
      {"aGVsbG8=", "hello", ""},
      {"aGVs\nbG8h", "hello!", ""},
      {"aGk=", "hi", ""},
      {"", "", ""},
      {"aGVsbG8", std::nullopt, "illegal base64 data at input byte 4"},
      {"aG!sbG8=", std::nullopt, "illegal base64 data at input byte 2"},
      {"aGk=aGk=", std::nullopt, "illegal base64 data at input byte 4"},
      {"a===", std::nullopt, "illegal base64 data at input byte 1"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message;
      EXPECT_EQ(*r, *c.out);
      // The decoder accepts line breaks but the encoder writes none, so they are removed before
      // comparing.
      std::string clean = c.in;
      std::erase(clean, '\n');
      EXPECT_EQ(encode_base64(*r), clean);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.error) << c.in;
    }
  }
}

}  // namespace
}  // namespace tarnwick
