#pragma once

#include <string>
#include <vector>

namespace tarnwick::testing {

// A TCP listener on 127.0.0.1 whose accept queue is full, so that a further
// connect gets no answer to its SYN and hangs until the client's connect timeout.
class HangingListener {
 public:
  HangingListener();
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& scheme = "https") const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace tarnwick::testing
