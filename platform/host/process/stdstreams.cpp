#include "platform/host/process/stdstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace pc {

bool FillClosedStandardStreams() {
  bool outputClosed = false;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    outputClosed = outputClosed || fd == STDOUT_FILENO;
    // The lowest free number: fd itself unless standard input is closed too.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return outputClosed;
}

}  // namespace pc
