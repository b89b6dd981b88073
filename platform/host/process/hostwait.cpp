#include "platform/host/process/hostwait.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

// The signals whose handlers want the program's thread to look: termination and resizing.
constexpr int kWakeSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

std::atomic<bool> woken = false;
static_assert(std::atomic<bool>::is_always_lock_free);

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

  // The machine looked for a termination request before it rendered; a signal that came since
  // is seen here, with the signals blocked, and one that comes from now on stays pending until
  // ppoll lets it in while it waits. So none is left waiting for the next key.
  sigset_t wake;
  sigemptyset(&wake);
  for (const int sig : kWakeSignals)
    sigaddset(&wake, sig);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &wake, &old);
  sigset_t during = old;
  for (const int sig : kWakeSignals)
    sigdelset(&during, sig);
  int rc = 0;
  if (!woken.exchange(false) && !TerminationRequested())
    rc = ppoll(fds.data(), fds.size(), timeout == kNever ? nullptr : &limit, &during);
  const int waitErrno = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);

  if (rc < 0 && waitErrno != EINTR) {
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

void WakeHostWaiter() {
  woken = true;
}

}  // namespace pc
