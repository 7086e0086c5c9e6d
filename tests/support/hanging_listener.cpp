/*
 * Opens a loopback listener on a port the kernel picks, then uses up its accept queue with client
 * connections of its own. The constructor must learn the port before it can connect, and it
 * returns only once a connect has failed to complete. The filler sockets stay open as long as the
 * object lives, and the destructor closes them before the listener.
 */
#include "support/hanging_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarnwick::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// True when a non-blocking connect completes within the wait.
bool connect_completes(int fd, int port, int wait_ms) {
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, wait_ms) != 1) return false;
  // A socket also turns writable when the connect fails, so SO_ERROR has to tell success from
  // refusal.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0;
}

}  // namespace

HangingListener::HangingListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  // Port 0 in `addr` lets the kernel choose a free port, which getsockname reads back below.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 0) != 0) {
    throw std::runtime_error("HangingListener: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Connections that are never accepted fill the accept queue; once it is
  // full the kernel drops further SYNs, so the next connect hangs.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect_completes(fd, port_, 100)) {
      fillers_.push_back(fd);
    } else {
      ::close(fd);
      // The first connect still pending after 100 ms is the sign that the queue is full.
      return;
    }
  }
  throw std::runtime_error("HangingListener: accept queue never filled");
}

HangingListener::~HangingListener() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string HangingListener::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tarnwick::testing
