#include "platform/host/terminal/crashguard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace pc {
namespace {

// The faults: the program's state cannot be trusted to keep anything. (The signals that only ask
// the program to end are host/process/signals.h's.)
constexpr std::array<int, 7> kCrashSignals = {SIGSEGV, SIGBUS,  SIGABRT, SIGFPE,
                                              SIGILL,  SIGTRAP, SIGSYS};

// Written only while no crash can read them half-done (armed is cleared first).
volatile std::sig_atomic_t armed = 0;
int guardedFd = -1;
termios guardedModes{};
char resetText[256];
std::size_t resetLength = 0;
bool installed = false;

// Room for the handler when the crash is a stack overflow.
alignas(16) char crashStack[64 * 1024];

extern "C" void OnCrash(int sig) {
  if (armed != 0) {
    armed = 0;
    for (std::size_t done = 0; done < resetLength;) {
      const ssize_t n = ::write(guardedFd, resetText + done, resetLength - done);
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    ::tcsetattr(guardedFd, TCSANOW, &guardedModes);
  }
  // The handler was installed to run once (SA_RESETHAND) and not to block its own signal
  // (SA_NODEFER): this raise ends the process with the default action at once.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
}

void InstallCrashHandlers() {
  if (installed)
    return;
  installed = true;
  stack_t alt{};
  alt.ss_sp = crashStack;
  alt.ss_size = sizeof crashStack;
  ::sigaltstack(&alt, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnCrash;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (const int sig : kCrashSignals)
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void GuardTerminal(int fd, const termios& modes, std::string_view reset) {
  armed = 0;
  guardedFd = fd;
  guardedModes = modes;
  resetLength = std::min(reset.size(), sizeof resetText);
  std::memcpy(resetText, reset.data(), resetLength);
  InstallCrashHandlers();
  std::atomic_signal_fence(std::memory_order_seq_cst);  // all of it in place before it is armed
  armed = 1;
}

void UnguardTerminal() {
  armed = 0;
}

}  // namespace pc
