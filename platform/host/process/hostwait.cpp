#include "platform/host/process/hostwait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/machine/machine.h"

namespace pc {
namespace {

void PollWait(std::span<HostWatch> watches, Micros timeout) {
  std::vector<pollfd> fds;
  fds.reserve(watches.size());
  for (const HostWatch& w : watches)
    fds.push_back(pollfd{w.fd, POLLIN, 0});
  // To the microsecond: a character at 9600 baud lasts 1.04 ms, so whole milliseconds would
  // wake the machine late for every one.
  timespec limit{};
  if (timeout != kNever) {
    const Micros micros = std::clamp<Micros>(timeout, 0, Micros{1000} * 1000000);
    limit.tv_sec = static_cast<time_t>(micros / 1000000);
    limit.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  }
  const int rc = ppoll(fds.data(), fds.size(), timeout == kNever ? nullptr : &limit, nullptr);
  if (rc < 0 && errno != EINTR) {
    // Nothing sensible to wait on; do not spin.
    struct timespec ts {
      0, 1000000
    };
    nanosleep(&ts, nullptr);
  }
  if (rc > 0)
    for (std::size_t i = 0; i < fds.size(); ++i)
      watches[i].ready = fds[i].revents != 0;
}

}  // namespace

void InstallHostWaiter() {
  SetHostWaiter(PollWait);
}

}  // namespace pc
