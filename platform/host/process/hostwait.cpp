#include "platform/host/process/hostwait.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/host/process/signals.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

// The signals whose handlers want the program's thread to look: termination and resizing.
sigset_t WakeSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : TerminationSignals())
    sigaddset(&set, sig);
  sigaddset(&set, SIGWINCH);
  return set;
}

std::atomic<bool> woken = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// Runs wait(during) with the wake signals blocked: `during` is the mask to wait with, which lets
// them in. A signal that arrives before the wait stays pending until then.
template <typename Wait>
int WithWakeSignalsBlocked(Wait wait) {
  static const sigset_t blocked = WakeSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &blocked, &old);
  sigset_t during = old;
  for (const int sig : TerminationSignals())
    sigdelset(&during, sig);
  sigdelset(&during, SIGWINCH);
  const int rc = wait(static_cast<const sigset_t&>(during));
  const int savedErrno = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = savedErrno;
  return rc;
}

// Written by WakeHostWaiter and watched by every wait, so that a signal that comes after the
// wait's last look and before it blocks still ends it at once, without the mask changed around
// each wait (two system calls each). -1 where it could not be made: the mask then does it.
std::atomic<int> wakeFd = -1;
static_assert(std::atomic<int>::is_always_lock_free);

void TakeWake() {
  const int fd = wakeFd.load();
  std::uint64_t count = 0;
  if (fd >= 0)
    (void)!::read(fd, &count, sizeof count);
}

timespec Limit(Micros micros) {
  // To the microsecond: a character at 9600 baud lasts 1.04 ms, so whole milliseconds would
  // wake the machine late for every one.
  micros = std::clamp<Micros>(micros, 0, Micros{1000} * 1000000);
  return timespec{static_cast<time_t>(micros / 1000000),
                  static_cast<long>(micros % 1000000) * 1000};
}

// One ppoll of `fds` for at most `timeout` (kNever: no limit); -1 with errno as ppoll leaves it.
int PollFor(std::vector<pollfd>& fds, Micros timeout) {
  const timespec limit = Limit(timeout);
  const timespec* until = timeout == kNever ? nullptr : &limit;
  if (wakeFd.load() >= 0)
    return ppoll(fds.data(), fds.size(), until, nullptr);
  // The machine looked for a termination request before it rendered; a signal that came since
  // is seen here, with the signals blocked, and one that comes from now on stays pending until
  // ppoll lets it in while it waits. So none is left waiting for the next key.
  int waitErrno = 0;
  const int rc = WithWakeSignalsBlocked([&](const sigset_t& during) {
    if (woken.exchange(false) || TerminationRequested())
      return 0;
    const int n = ppoll(fds.data(), fds.size(), until, &during);
    waitErrno = errno;
    return n;
  });
  errno = waitErrno;
  return rc;
}

void PollWait(std::span<HostWatch> watches, Micros timeout) {
  if (woken.exchange(false)) {
    TakeWake();
    return;
  }
  if (TerminationRequested())
    return;
  // Kept: a wait allocates nothing.
  static std::vector<pollfd> fds;
  // In phases: the descriptors watched at once, then from each later `after` on those too.
  Micros elapsed = 0;
  int rc = 0;
  for (;;) {
    fds.clear();
    Micros next = kNever;
    for (const HostWatch& w : watches) {
      if (w.after <= elapsed)
        fds.push_back(pollfd{w.fd, POLLIN, 0});
      else
        next = std::min(next, w.after);
    }
    if (wakeFd.load() >= 0)
      fds.push_back(pollfd{wakeFd.load(), POLLIN, 0});
    const Micros phaseEnd = std::min(timeout, next);
    rc = PollFor(fds, phaseEnd == kNever ? kNever : phaseEnd - elapsed);
    if (rc != 0 || phaseEnd == timeout)
      break;
    elapsed = phaseEnd;
  }

  if (rc < 0 && errno != EINTR) {
    // Nothing sensible to wait on; do not spin.
    struct timespec ts {
      0, 1000000
    };
    nanosleep(&ts, nullptr);
  }
  if (woken.exchange(false))
    TakeWake();
  if (rc > 0) {
    std::size_t i = 0;
    for (HostWatch& w : watches)
      if (w.after <= elapsed)
        w.ready = fds[i++].revents != 0;
  }
}

}  // namespace

namespace {

Micros HostUtc() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return Micros{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

void InstallHostUtcClock() {
  SetHostUtcClock(HostUtc);
}

void InstallHostWaiter() {
  InstallHostUtcClock();
  if (wakeFd.load() < 0)
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  SetHostWaiter(PollWait);
}

void WakeHostWaiter() {
  woken = true;
  const int fd = wakeFd.load();
  if (fd < 0)
    return;
  const int savedErrno = errno;
  const std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
  errno = savedErrno;
}

int PollUnlessTerminated(pollfd* fds, nfds_t count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    timespec limit{};
    if (timeoutMs >= 0) {
      const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration{0});
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      limit.tv_sec = static_cast<time_t>(nanos / 1000000000);
      limit.tv_nsec = static_cast<long>(nanos % 1000000000);
    }
    const int rc = WithWakeSignalsBlocked([&](const sigset_t& during) {
      if (TerminationRequested()) {
        errno = EINTR;
        return -1;
      }
      return ppoll(fds, count, timeoutMs < 0 ? nullptr : &limit, &during);
    });
    // A resize or any other signal that asks for no end: wait on for the rest of the time.
    if (rc < 0 && errno == EINTR && !TerminationRequested())
      continue;
    return rc;
  }
}

}  // namespace pc
