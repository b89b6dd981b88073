#include "platform/host/process/signals.h"

#include <csignal>

#include "platform/host/process/hostwait.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

extern "C" void OnTerminationSignal(int sig) {
  if (sig == SIGINT)
    RequestInterrupt();
  else
    RequestTermination(128 + sig);
  WakeHostWaiter();
}

}  // namespace

void InstallTerminationSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking poll returns at once with EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace pc
