#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct KubeconfigCluster {
  std::string name = "test";
  std::string server;
  std::string ca_pem;   // written as certificate-authority-data
  std::string ca_file;  // written as certificate-authority
  std::string tls_server_name;
  bool insecure_skip_tls_verify = false;
  std::string proxy_url;
};

struct KubeconfigUser {
  std::string name = "test-user";
  std::string token;
  std::string token_file;
  std::string username;
  std::string password;
  std::string client_cert_pem;  // written as client-certificate-data
  std::string client_key_pem;   // written as client-key-data
  std::string client_cert_file;
  std::string client_key_file;
  std::string as;  // impersonation
  std::vector<std::string> as_groups;
};

struct KubeconfigContext {
  std::string name = "test";
  std::string cluster = "test";
  std::string user = "test-user";
  std::string namespace_;
};

struct Kubeconfig {
  std::vector<KubeconfigCluster> clusters;
  std::vector<KubeconfigUser> users;
  std::vector<KubeconfigContext> contexts;
  std::string current_context;
};

std::string kubeconfig_yaml(const Kubeconfig& config);
// Writes the YAML to `path`; false when the file cannot be written.
bool write_kubeconfig(const std::string& path, const Kubeconfig& config);

}  // namespace tarnwick::testing
