#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick::testing {

// A small HTTPS web site on 127.0.0.1 with a CA made for it: serves the files
// it is given and counts the requests for each path.
//
//   TestSiteServer site;
//   site.serve("/static/version.toml", 200, "current = \"0.5.0\"\n");
//   check(site.url(), site.ca_pem());
class TestSiteServer {
 public:
  // tls false: plain HTTP (for the program itself, which trusts only the system's roots).
  explicit TestSiteServer(bool tls = true);
  ~TestSiteServer();
  TestSiteServer(const TestSiteServer&) = delete;
  TestSiteServer& operator=(const TestSiteServer&) = delete;

  std::string url() const;  // "https://127.0.0.1:PORT" (or http://)
  const std::string& ca_pem() const;
  void serve(const std::string& path, int status, std::string body);
  // 200 with a body that never ends: `chunk` again and again, one byte at a
  // time every `interval` when that is not zero, until the client goes or the
  // server stops.
  void serve_endless(const std::string& path, std::string chunk,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(0));
  // Body bytes handed to connections by the endless answers so far.
  std::uint64_t endless_bytes_sent() const;
  int requests(const std::string& path) const;
  // Every request, whatever its path.
  int total_requests() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::testing
