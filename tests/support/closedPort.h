#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

// A TCP socket bound to a free loopback port, which it sets; raises
// std::runtime_error when there is none.
inline int BindLoopbackSocket(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port where nothing listens, for as long as this object lives:
// a socket is bound to it without listening, so connections to it are
// refused and no server started meanwhile (by this test or one running
// beside it) can be given the port. A stopped server's port gives no such
// guarantee.
class ClosedPort {
 public:
  ClosedPort() : fd_(BindLoopbackSocket(port_)) {}
  ~ClosedPort() { close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
};

}  // namespace testing_support
