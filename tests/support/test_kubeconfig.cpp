/*
 * Builds kubeconfig YAML from a Kubeconfig with one yaml-cpp emitter and writes it to a file. The
 * emitter keeps state, so each BeginMap and BeginSeq needs its matching End in the order the
 * document nests. Optional strings go through put, which leaves the key out when the value is
 * empty, while the three lists and the name of each entry are written even when empty. PEM text is
 * base64-encoded before it goes under a -data key.
 */
#include "support/test_kubeconfig.h"

#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include <fstream>

namespace tarnwick::testing {
namespace {

// EVP_EncodeBlock writes 4 characters for each started group of 3 bytes plus a closing NUL, and
// returns the length without the NUL. For 4 bytes of data the buffer is 4 * 2 + 1 = 9 long and the
// resize cuts it to 8.
std::string base64(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void put(YAML::Emitter& out, const char* key, const std::string& value) {
  if (!value.empty()) out << YAML::Key << key << YAML::Value << value;
}

}  // namespace

std::string kubeconfig_yaml(const Kubeconfig& config) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "apiVersion" << YAML::Value << "v1";
  out << YAML::Key << "kind" << YAML::Value << "Config";
  out << YAML::Key << "clusters" << YAML::Value << YAML::BeginSeq;
  for (const auto& c : config.clusters) {
    out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << c.name;
    out << YAML::Key << "cluster" << YAML::Value << YAML::BeginMap;
    put(out, "server", c.server);
    if (!c.ca_pem.empty()) put(out, "certificate-authority-data", base64(c.ca_pem));
    put(out, "certificate-authority", c.ca_file);
    put(out, "tls-server-name", c.tls_server_name);
    // Only true is written; false leaves the key out, so the reader's own default applies.
    if (c.insecure_skip_tls_verify) {
      out << YAML::Key << "insecure-skip-tls-verify" << YAML::Value << true;
    }
    put(out, "proxy-url", c.proxy_url);
    out << YAML::EndMap << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::Key << "users" << YAML::Value << YAML::BeginSeq;
  for (const auto& u : config.users) {
    out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << u.name;
    out << YAML::Key << "user" << YAML::Value << YAML::BeginMap;
    put(out, "token", u.token);
    put(out, "tokenFile", u.token_file);
    put(out, "username", u.username);
    put(out, "password", u.password);
    if (!u.client_cert_pem.empty()) put(out, "client-certificate-data", base64(u.client_cert_pem));
    if (!u.client_key_pem.empty()) put(out, "client-key-data", base64(u.client_key_pem));
    put(out, "client-certificate", u.client_cert_file);
    put(out, "client-key", u.client_key_file);
    put(out, "as", u.as);
    if (!u.as_groups.empty()) {
      out << YAML::Key << "as-groups" << YAML::Value << YAML::BeginSeq;
      for (const auto& g : u.as_groups) out << g;
      out << YAML::EndSeq;
    }
    out << YAML::EndMap << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::Key << "contexts" << YAML::Value << YAML::BeginSeq;
  for (const auto& c : config.contexts) {
    out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << c.name;
    out << YAML::Key << "context" << YAML::Value << YAML::BeginMap;
    put(out, "cluster", c.cluster);
    put(out, "user", c.user);
    put(out, "namespace", c.namespace_);
    out << YAML::EndMap << YAML::EndMap;
  }
  out << YAML::EndSeq;
  put(out, "current-context", config.current_context);
  out << YAML::EndMap;
  // The emitter puts no newline after the closing map, so one is added to end the last line.
  return std::string(out.c_str()) + "\n";
}

bool write_kubeconfig(const std::string& path, const Kubeconfig& config) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << kubeconfig_yaml(config);
  // The stream buffers its output, so a failed write may show only at the flush; the result covers
  // both.
  return static_cast<bool>(file.flush());
}

}  // namespace tarnwick::testing
