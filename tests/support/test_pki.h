#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A certificate and its private key, both PEM.
struct CertKeyPem {
  std::string cert_pem;
  std::string key_pem;
};

// A throw-away certificate authority made for one test run (EC P-256 keys, so
// making one costs about a millisecond).
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return ca_.cert_pem; }

  // Server certificate for 127.0.0.1 (IP SAN) and localhost plus `extra_dns_names` (DNS SANs).
  CertKeyPem make_server_cert(const std::vector<std::string>& extra_dns_names) const;

  // Client certificate: the API server reads the common name as the user and
  // each organization as a group.
  CertKeyPem make_client_cert(const std::string& common_name,
                              const std::vector<std::string>& organizations = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  CertKeyPem ca_;
};

// A key pair and self-signed certificate that no TestCa knows, for tests of
// certificates the server must not trust.
CertKeyPem make_self_signed_cert(const std::string& common_name);

}  // namespace tarnwick::testing
