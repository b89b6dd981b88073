// TCP sockets on the loopback interface at ports the kernel picks (port 0), so that tests running
// at the same time never meet.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A socket bound to 127.0.0.1 at a port the kernel picks, which goes to `port`; -1 when none
// could be had.
inline int BoundSocket(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A port nobody listens on: bound, then given back.
inline int ClosedPort() {
  int port = 0;
  const int fd = BoundSocket(port);
  if (fd >= 0)
    close(fd);
  return port;
}

}  // namespace testsupport
