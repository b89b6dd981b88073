/*
 * Passes each call straight to the system, leaving results and errno untouched, so that retries
 * stay with the line backends.
 */
#include "platform/host/lines/hostio.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace pc {

ssize_t HostIo::Read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}

ssize_t HostIo::Write(int fd, const void* buffer, std::size_t size) {
  return ::write(fd, buffer, size);
}

// With no descriptors and a count of 0 it merely sleeps, as WaitForTheDriver uses it.
int HostIo::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  return ::poll(fds, count, timeoutMs);
}

int HostIo::Ioctl(int fd, unsigned long request, int* value) {
  return ::ioctl(fd, request, value);
}

int HostIo::TcGetAttr(int fd, termios* settings) {
  return ::tcgetattr(fd, settings);
}

int HostIo::TcSetAttr(int fd, int when, const termios* settings) {
  return ::tcsetattr(fd, when, settings);
}

int HostIo::TcFlush(int fd, int queue) {
  return ::tcflush(fd, queue);
}

int HostIo::Close(int fd) {
  return ::close(fd);
}

// One stateless object, built on first use and shared by reference.
HostIo& RealHostIo() {
  static HostIo io;
  return io;
}

}  // namespace pc
