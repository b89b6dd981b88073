// The emulated machine's clock and its one cooperative event loop.
//
// Everything runs on the program's thread. Devices (keyboard, UARTs, the scripted test lines) are
// attached here; they say when their next event is due and which host descriptor, if any, brings
// them input. Time passes only through Delay() and WaitIdle(); port accesses and EnableInterrupts()
// only run what is already due. On the real clock, waiting blocks in the host's waiter; on the
// virtual clock used by tests, waiting jumps the clock to the next due event, so no test sleeps.
#pragma once

#include <cstdint>
#include <span>

namespace pc {

// Where a call was made, as the caller's default argument finds it (std::source_location, which
// not every compiler in use has yet).
struct CallSite {
  const char* file;
  unsigned line;
  const char* function;
  constexpr CallSite(const char* fileName = __builtin_FILE(),
                     unsigned lineNumber = __builtin_LINE(),
                     const char* functionName = __builtin_FUNCTION())
      : file(fileName), line(lineNumber), function(functionName) {}
};

using Micros = std::int64_t;
inline constexpr Micros kNever = INT64_MAX;

// A host descriptor that a device wants watched only from a later machine time on.
struct DeferredHostFd {
  int fd = -1;  // -1: none
  Micros from = kNever;
};

// A device that has timed events or host input. Implementations never call back into the program;
// they change their own state and may raise interrupt lines.
// The machine keeps each device's NextDue as last asked: it asks again after its own calls into
// the device (RunDue, HostReadable) and at every wait. A device whose schedule changes in any
// other way (a port access, a BIOS call of the program's, a test scripting its input) says so
// with ScheduleChanged, or its event may run only at the next wait; a later event than it said
// costs a look that finds nothing, an earlier one is missed.
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // Machine time of the next event this device wants to run, or kNever.
  virtual Micros NextDue() const = 0;
  // Runs every event due at or before now, and takes any input the host descriptor has ready.
  virtual void RunDue(Micros now) = 0;
  // Host descriptor to poll for readability (and POLLHUP), or -1. RunDue is then also called
  // whenever WaitIdle finds it ready, even when nothing is due.
  virtual int HostFd() const { return -1; }
  // While HostFd holds its descriptor back for a while only (a line resting after a read, so that
  // a trickle is read in blocks): the descriptor and when it is to be watched again. A wait that
  // lasts past that time watches it from then on, so the end of the rest costs no wake-up.
  virtual DeferredHostFd LaterHostFd() const { return {}; }
  // WaitIdle found HostFd ready: the device takes its input here, just before RunDue.
  virtual void HostReadable(Micros /*now*/) {}
};

// Machine time in microseconds since the machine started (or since the virtual clock was reset).
Micros Now();
// The machine time Now() gave last: never later than Now(), and fresh whenever an event is due
// after it (RunDueEvents reads the clock then). Port accesses take it instead of reading the
// host's clock each time.
Micros RecentNow();
// How often Now() has been called (the host's clock read, on the real clock): a character should
// cost no read of its own, only each wake-up one.
std::uint64_t ClockReads();

// The machine's battery clock, kept in UTC: microseconds since 1970-01-01. On the real clock it is
// the host's (which the host side installs with SetHostUtcClock); on the virtual clock, and before
// the host has installed one, it is kVirtualUtcStart plus machine time, so that tests see a fixed
// day: 2027-01-05T12:00:00.30Z, where a simulated receiver's first sentences, which leave 0.3 s
// after their time as a real receiver's do, read 12:00:00.00.
Micros UtcMicros();
// The battery clock at machine time `at` (earlier or later than now), exactly kVirtualUtcStart +
// `at` where there is no host clock.
Micros UtcAt(Micros at);
inline constexpr Micros kVirtualUtcStart = Micros{1799150400} * 1000000 + 300'000;
void SetHostUtcClock(Micros (*clock)());

// Switches to the virtual clock, starting at 0, with the default budget. Tests call this before
// anything else.
void UseVirtualClock();
// A test's budget of virtual time: a wait that would take the virtual clock past it (a loop
// waiting for what never comes while other devices keep time moving, as a UART that never
// interrupts does) is reported with the place of the waiting call, and the process aborts, within
// moments instead of at the test runner's time-out. The same for a loop that keeps waiting without
// the clock moving at all. UseVirtualClock sets the default; a test that means to run longer
// sets its own, counted from now.
inline constexpr Micros kDefaultVirtualBudget = Micros{600} * 1000000;  // 10 minutes
void SetVirtualTimeBudget(Micros budget);
// Back to the host's clock, machine time starting at 0 again (tests that talk to real devices).
// Attach devices after the switch: times they were given before no longer mean anything.
void UseRealClock();
bool IsVirtualClock();
// A testing aid: on the host's clock machine time runs `factor` times faster than the host's
// (1: as fast; the entry file sets it from FIXLOC_TEST_TIME_SCALE), so that a test about the
// dialogue does not sit through its time-outs and end delays.
void SetRealClockScale(int factor);
// The same from a setting's text (FIXLOC_TEST_TIME_SCALE, LUNECHO_TEST_TIME_SCALE): digits only,
// 1 to 100 (more is 100); anything else, or no setting (nullptr), leaves the clock as it is.
void SetRealClockScaleFromSetting(const char* setting);
// Moves the virtual clock forward, running every event on the way (tests only).
void AdvanceVirtualClock(Micros by, CallSite where = {});

// Attaching a device that is attached already asks it for its NextDue again.
void AttachDevice(TimedDevice* device);
void DetachDevice(TimedDevice* device);
// The device's next event has moved outside the machine's calls into it: it is asked again now.
void ScheduleChanged(TimedDevice* device);
// Something changed a schedule without knowing whose (a test's scripted line, a signal handler:
// safe there): every device is asked at the next port access.
void ScheduleChanged();
// Counts what may move a device's events without a call into it: waits (the program's turn ends),
// ScheduleChanged() and clock switches. A device that keeps what it found due may trust it while
// this stays the same.
std::uint64_t ScheduleEpoch();

// Runs everything due now and delivers pending interrupts when the interrupt flag is set.
// Called on every port access and whenever interrupts are enabled.
void RunDueEvents();

// Waits until something may have changed (a device event or host input), or at most maxWait.
// Polling loops of the programs call this instead of spinning. On the virtual clock with nothing
// ever due, a wait without limit is a test that would hang: it is reported and the process aborts,
// as is a wait beyond the test's budget (SetVirtualTimeBudget). `where` names the waiting call.
void WaitIdle(Micros maxWait = kNever, CallSite where = {});
// How many times WaitIdle has been entered: a device can tell from it whether the program has
// had its turn (it waits only once it has done what it had to) since something happened.
std::uint64_t WaitCount();
// Machine time at which WaitIdle last looked at the host's descriptors (on the virtual clock:
// last returned), -kNever before the first; a look of its own (the keyboard's) is not needed
// again so soon.
Micros LastHostLook();
// How many of those waits allowed time to pass (a limit above 0, not a look): a line can tell
// from it whether the program has come to a real wait since it handed over a block.
std::uint64_t BlockingWaitCount();

// One host descriptor the real clock's wait watches for input (or hang-up), from `after`
// microseconds into the wait on (0: at once); the waiter marks it ready.
struct HostWatch {
  int fd = -1;
  bool ready = false;
  Micros after = 0;
};
// Blocks until a watched descriptor is ready, `timeout` microseconds have passed (kNever: no
// limit) or a signal arrives. A descriptor whose `after` is later than the timeout is not
// watched. The host side provides it (platform/host/process); on the real clock
// a wait without one is reported and the process aborts.
using HostWaiter = void (*)(std::span<HostWatch> watches, Micros timeout);
void SetHostWaiter(HostWaiter waiter);

// Called by WaitIdle just before it blocks: front ends render the screen model here.
void SetIdleHook(void (*hook)());

// The delay of the run-time library: milliseconds of machine time, events running meanwhile.
void Delay(std::uint32_t ms, CallSite where = {});

}  // namespace pc
