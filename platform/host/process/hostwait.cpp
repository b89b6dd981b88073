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
  int timeoutMs = -1;
  if (timeout != kNever)
    timeoutMs =
        timeout <= 0 ? 0 : static_cast<int>(std::min<Micros>((timeout + 999) / 1000, 1000000));
  const int rc = poll(fds.data(), fds.size(), timeoutMs);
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
