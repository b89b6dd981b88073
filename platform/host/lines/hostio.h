// The system calls of the host line backends, behind one seam: tests give a backend an
// implementation that injects EINTR, EAGAIN, EIO or short writes, and check what it does next.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace pc {

class HostIo {
 public:
  virtual ~HostIo() = default;
  virtual ssize_t Read(int fd, void* buffer, std::size_t size);
  virtual ssize_t Write(int fd, const void* buffer, std::size_t size);
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs);
  // TIOCMGET, TIOCMBIS, TIOCMBIC and TIOCOUTQ: all take an int.
  virtual int Ioctl(int fd, unsigned long request, int* value);
  virtual int TcGetAttr(int fd, termios* settings);
  virtual int TcSetAttr(int fd, int when, const termios* settings);
  virtual int TcFlush(int fd, int queue);
  virtual int Close(int fd);
};

// The host's own calls.
HostIo& RealHostIo();

}  // namespace pc
