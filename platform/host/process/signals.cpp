#include "platform/host/process/signals.h"

#include <atomic>
#include <csignal>
#include <vector>

#include "platform/host/process/hostwait.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

// Every signal whose default action ends the process and that says nothing about the program's
// own state. SIGPIPE too: a write to a closed pipe then fails with EPIPE where it is made.
std::vector<int> MakeTerminationSignals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,
                              SIGUSR2,   SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    signals.push_back(sig);
  return signals;
}

std::atomic<void (*)()> signalAction = nullptr;
static_assert(std::atomic<void (*)()>::is_always_lock_free);

extern "C" void OnTerminationSignal(int sig) {
  RequestTermination(128 + sig);
  if (void (*action)() = signalAction.load(); action != nullptr)
    action();
  WakeHostWaiter();
}

}  // namespace

std::span<const int> TerminationSignals() {
  static const std::vector<int> signals = MakeTerminationSignals();
  return signals;
}

void SetTerminationSignalAction(void (*action)()) {
  signalAction = action;
}

void InstallTerminationSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking poll returns at once with EINTR
  for (const int sig : TerminationSignals())
    sigaction(sig, &sa, nullptr);
}

}  // namespace pc
