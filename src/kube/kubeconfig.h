#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarnwick {

// Entries of a kubeconfig as client-go reads them. Relative paths are already
// resolved against the directory of the file that named them; `*_data` fields
// hold decoded bytes.
struct KubeconfigCluster {
  std::string server;
  std::optional<std::string> certificate_authority;  // path
  std::optional<std::string> certificate_authority_data;
  bool insecure_skip_tls_verify = false;
  std::optional<std::string> tls_server_name;
  std::optional<std::string> proxy_url;
  // The cluster's "client.authentication.k8s.io/exec" extension, as JSON text.
  std::optional<std::string> exec_extension_json;
};

struct ExecEnvVar {
  std::string name;
  std::string value;
};

struct ExecConfig {
  std::string command;  // resolved when it contains '/'
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string api_version;
  std::string install_hint;
  bool provide_cluster_info = false;
  std::string interactive_mode;  // Never, IfAvailable, Always; empty when not set
};

struct AuthProviderConfig {
  std::string name;
  std::map<std::string, std::string> config;
};

struct KubeconfigUser {
  std::optional<std::string> client_certificate;  // path
  std::optional<std::string> client_certificate_data;
  std::optional<std::string> client_key;  // path
  std::optional<std::string> client_key_data;
  std::optional<std::string> token;
  std::optional<std::string> token_file;  // path
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> as;
  std::optional<std::string> as_uid;
  std::vector<std::string> as_groups;
  std::vector<std::pair<std::string, std::vector<std::string>>> as_user_extra;
  std::optional<ExecConfig> exec;
  std::optional<AuthProviderConfig> auth_provider;
};

struct KubeconfigContext {
  std::string cluster;
  std::string user;
  std::optional<std::string> namespace_;
};

template <typename T>
using NamedList = std::vector<std::pair<std::string, T>>;

struct Kubeconfig {
  NamedList<KubeconfigCluster> clusters;
  NamedList<KubeconfigUser> users;
  NamedList<KubeconfigContext> contexts;  // in file order, first file first
  std::optional<std::string> current_context;

  const KubeconfigContext* find_context(std::string_view name) const;
  const KubeconfigCluster* find_cluster(std::string_view name) const;
  const KubeconfigUser* find_user(std::string_view name) const;
};

// The files client-go would read: the entries of KUBECONFIG (split at ':', empty
// ones and repeats dropped), else ~/.kube/config.
std::vector<std::filesystem::path> kubeconfig_paths();

// Reads and merges the files: the first file that names an entry wins, whole
// entry; the first current-context wins. Missing files are skipped.
Result<Kubeconfig> load_kubeconfig(const std::vector<std::filesystem::path>& paths);
Result<Kubeconfig> load_kubeconfig();

// Parses one file's text; `dir` resolves its relative paths.
Result<Kubeconfig> parse_kubeconfig(std::string_view yaml, const std::filesystem::path& dir);

// Context names for the cluster selector, in file order.
Result<std::vector<std::string>> list_contexts();

// Standard base64 as Go decodes it (line breaks ignored, padding required);
// errors read "illegal base64 data at input byte N".
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace tarnwick
