// The real clock's wait misses no signal: one that arrives after the machine last looked for a
// termination request, just before it blocks (here: raised by the idle hook, which runs exactly
// there), still ends the wait at once instead of at the next key.
#include "platform/host/process/hostwait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host/process/signals.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"

namespace {

// Input that never comes: the read end of a pipe nobody writes.
class SilentInput : public pc::TimedDevice {
 public:
  SilentInput() {
    if (::pipe(fds_) != 0)
      fds_[0] = fds_[1] = -1;
  }
  pc::Micros NextDue() const override { return pc::kNever; }
  void RunDue(pc::Micros) override {}
  int HostFd() const override { return fds_[0]; }

 private:
  int fds_[2];
};

int raisedSignal = 0;
void RaiseJustBeforeTheWait() {
  ::raise(raisedSignal);
}

extern "C" void OnWakeSignal(int) {
  pc::WakeHostWaiter();
}

TEST(HostWait, ASignalJustBeforeTheWaitEndsItAtOnce) {
  const struct {
    const char* name;
    int signal;
    int exitCode;
  } cases[] = {
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, 128 + SIGHUP},
      {"SIGINT", SIGINT, 128 + SIGINT},
      // The other signals whose default would end the program without a word.
      {"SIGQUIT", SIGQUIT, 128 + SIGQUIT},
      {"SIGUSR1", SIGUSR1, 128 + SIGUSR1},
      {"SIGUSR2", SIGUSR2, 128 + SIGUSR2},
      {"SIGALRM", SIGALRM, 128 + SIGALRM},
      {"SIGPIPE", SIGPIPE, 128 + SIGPIPE},
      {"SIGXCPU", SIGXCPU, 128 + SIGXCPU},
      {"SIGXFSZ", SIGXFSZ, 128 + SIGXFSZ},
      {"SIGVTALRM", SIGVTALRM, 128 + SIGVTALRM},
      {"SIGPROF", SIGPROF, 128 + SIGPROF},
      {"SIGIO", SIGIO, 128 + SIGIO},
      {"SIGPWR", SIGPWR, 128 + SIGPWR},
      {"SIGRTMIN", SIGRTMIN, 128 + SIGRTMIN},
      {"SIGRTMAX", SIGRTMAX, 128 + SIGRTMAX},
      // Resizing only wakes the wait: the program goes on.
      {"SIGWINCH", SIGWINCH, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raisedSignal = c.signal;
    EXPECT_EXIT(
        {
          ::alarm(5);  // a missed signal would block for ever: the alarm ends the child instead
          pc::UseRealClock();
          pc::InstallHostWaiter();
          pc::InstallTerminationSignals();
          struct sigaction sa {};
          sa.sa_handler = OnWakeSignal;
          sigemptyset(&sa.sa_mask);
          ::sigaction(SIGWINCH, &sa, nullptr);
          SilentInput input;
          pc::AttachDevice(&input);
          pc::SetIdleHook(RaiseJustBeforeTheWait);
          pc::WaitIdle();
          std::_Exit(50);
        },
        ::testing::ExitedWithCode(c.exitCode), "");
  }
}

// Input that is there already, which the device wants looked at only from `from` on (a line
// resting after a read); nothing of its own is ever due.
class RestingInput : public pc::TimedDevice {
 public:
  RestingInput() {
    if (::pipe(fds_) != 0 || ::write(fds_[1], "x", 1) != 1)
      fds_[0] = -1;
  }
  pc::Micros from = 0;
  pc::Micros readAt = -1;
  pc::Micros NextDue() const override { return pc::kNever; }
  void RunDue(pc::Micros) override {}
  pc::DeferredHostFd LaterHostFd() const override {
    return readAt < 0 ? pc::DeferredHostFd{fds_[0], from} : pc::DeferredHostFd{};
  }
  void HostReadable(pc::Micros now) override { readAt = now; }
  bool Ok() const { return fds_[0] >= 0; }

 private:
  int fds_[2];
};

TEST(HostWait, ADescriptorHeldBackIsWatchedFromItsTimeInTheSameWait) {
  // Nothing is due: the wait ends only because it watches the descriptor once its time has come,
  // and not before that time. One whose time lies beyond the wait's limit is not watched.
  EXPECT_EXIT(
      {
        ::alarm(5);  // a descriptor never watched would block for ever
        pc::UseRealClock();
        pc::InstallHostWaiter();
        RestingInput input;
        if (!input.Ok())
          std::_Exit(2);
        pc::AttachDevice(&input);
        input.from = pc::Now() + 3000;
        pc::WaitIdle(1000);
        if (input.readAt >= 0)
          std::_Exit(3);  // its time lay beyond the wait
        pc::WaitIdle();
        std::_Exit(input.readAt >= input.from ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
