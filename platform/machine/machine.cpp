#include "platform/machine/machine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/machine/cpu.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

bool virtualClock = false;
Micros virtualNow = 0;
Micros virtualBudgetEnd = kDefaultVirtualBudget;
// Waits in a row that found the virtual clock where the one before left it.
std::uint64_t waitsWithoutTime = 0;
constexpr std::uint64_t kMaxWaitsWithoutTime = 100000;
Micros realStart = -1;
Micros lastRealNow = 0;
Micros realScale = 1;
bool runningDue = false;
std::uint64_t waitCount = 0;
std::uint64_t blockingWaitCount = 0;
Micros lastHostLook = -kNever;

// Each attached device with its NextDue as last asked, and the earliest of them. A device's
// schedule changes only when the machine calls into it (RunDue, HostReadable) or when it says so
// (ScheduleChanged: after a port access or a BIOS call that moved it), so a port access compares
// the time with this instead of asking every device.
struct Scheduled {
  TimedDevice* device;
  Micros due;
};
std::vector<Scheduled> schedule;
Micros earliestDue = kNever;
// ScheduleChanged() without a device: every device is asked at the next look.
std::atomic<bool> scheduleStale = false;
std::atomic<std::uint64_t> scheduleEpoch = 0;

// A load and a store, not an atomic increment (this runs on every wait): a signal handler's
// count that races with the program's may be lost, but the count has moved either way.
void NextEpoch() {
  scheduleEpoch.store(scheduleEpoch.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

Micros (*hostUtcClock)() = nullptr;

Micros HostMonotonic() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TakeEarliest() {
  Micros due = kNever;
  for (const Scheduled& s : schedule)
    due = std::min(due, s.due);
  earliestDue = due;
}

// Asks every device again (a wait, a clock switch, or a change nobody named).
Micros EarliestDue() {
  scheduleStale.store(false, std::memory_order_relaxed);
  for (Scheduled& s : schedule)
    s.due = s.device->NextDue();
  TakeEarliest();
  return earliestDue;
}

// The earliest due time, asking only if something changed that no device was named for.
Micros KnownEarliestDue() {
  return scheduleStale.load(std::memory_order_relaxed) ? EarliestDue() : earliestDue;
}

Scheduled* Find(const TimedDevice* device) {
  for (Scheduled& s : schedule)
    if (s.device == device)
      return &s;
  return nullptr;
}

// Asks one device again after the machine or the program has reached it.
void Reschedule(Scheduled& s) {
  const Micros was = s.due;
  s.due = s.device->NextDue();
  if (s.due <= earliestDue)
    earliestDue = s.due;
  else if (was == earliestDue)
    TakeEarliest();  // it was the earliest and has moved later
}

// Runs every device's due work; devices may schedule more work at the same time, so repeat until
// nothing is due (bounded, so a faulty device cannot hang the machine).
// `ready` lists devices whose host descriptor the host waiter found ready; they run even when
// nothing is due, so that they take their input.
void RunDevicesAt(Micros now, const std::vector<TimedDevice*>& ready = {}) {
  if (runningDue)
    return;  // a device touching a port must not recurse into the loop
  if (ready.empty() && KnownEarliestDue() > now)
    return;  // every port access comes here: nothing due is the common case
  runningDue = true;
  // Not re-entered (runningDue): one list, kept, spares an allocation per port access.
  static std::vector<TimedDevice*> devices;
  for (int round = 0; round < 64; ++round) {
    devices.clear();
    for (const Scheduled& s : schedule)
      devices.push_back(s.device);
    bool any = false;
    for (TimedDevice* d : devices) {
      Scheduled* s = Find(d);
      if (s == nullptr)
        continue;  // detached by an earlier device's work
      const bool isReady = round == 0 && std::find(ready.begin(), ready.end(), d) != ready.end();
      if (isReady)
        d->HostReadable(now);
      if (isReady || s->due <= now) {
        d->RunDue(now);
        if ((s = Find(d)) != nullptr)  // a device may detach itself
          Reschedule(*s);
        any = true;
      }
    }
    if (!any || KnownEarliestDue() > now)
      break;
  }
  runningDue = false;
}

void (*idleHook)() = nullptr;

// What one wait on the real clock watches, and what it found ready.
struct WaitLists {
  std::vector<HostWatch> watches;
  std::vector<TimedDevice*> watched;
  std::vector<TimedDevice*> ready;
};
HostWaiter hostWaiter = nullptr;

// A wait that would take the virtual clock to `target`, past the test's budget: reported with the
// waiting call, and the process ends.
void CheckVirtualBudget(Micros target, const CallSite& where) {
  if (target <= virtualBudgetEnd)
    return;
  std::fprintf(stderr,
               "machine: the virtual clock would pass its budget (%lld s) in the wait at %s:%u "
               "(%s): a loop that waits for what never comes?\n",
               static_cast<long long>(virtualBudgetEnd / 1000000), where.file, where.line,
               where.function);
  std::abort();
}

std::uint64_t clockReads = 0;
constexpr int kAccessesBetweenClockReads = 16;
int accessesSinceClockRead = 0;

}  // namespace

std::uint64_t ClockReads() {
  return clockReads;
}

Micros Now() {
  ++clockReads;
  if (virtualClock)
    return virtualNow;
  if (realStart < 0)
    realStart = HostMonotonic();
  lastRealNow = (HostMonotonic() - realStart) * realScale;
  return lastRealNow;
}

Micros UtcMicros() {
  if (!virtualClock && hostUtcClock != nullptr)
    return hostUtcClock();
  return kVirtualUtcStart + Now();
}

Micros UtcAt(Micros at) {
  if (!virtualClock && hostUtcClock != nullptr)
    return hostUtcClock() - (Now() - at);
  return kVirtualUtcStart + at;
}

void SetHostUtcClock(Micros (*clock)()) {
  hostUtcClock = clock;
}

Micros RecentNow() {
  if (virtualClock)
    return virtualNow;
  return realStart < 0 ? Now() : lastRealNow;
}

void SetRealClockScale(int factor) {
  realScale = std::max(1, factor);
}

void SetRealClockScaleFromSetting(const char* setting) {
  if (setting == nullptr)
    return;
  int factor = 0;
  int count = 0;
  for (const char* at = setting; *at != '\0'; ++at, ++count) {
    if (*at < '0' || *at > '9' || count == 3)
      return;
    factor = factor * 10 + (*at - '0');
  }
  if (count > 0)
    SetRealClockScale(std::min(100, factor));
}

void UseVirtualClock() {
  virtualClock = true;
  virtualNow = 0;
  virtualBudgetEnd = kDefaultVirtualBudget;
  waitsWithoutTime = 0;
  lastHostLook = -kNever;
  ScheduleChanged();  // a device's schedule may depend on which clock runs
}

void SetVirtualTimeBudget(Micros budget) {
  virtualBudgetEnd = virtualNow + budget;
}

void UseRealClock() {
  virtualClock = false;
  realStart = -1;
  lastRealNow = 0;
  lastHostLook = -kNever;
  ScheduleChanged();
}

bool IsVirtualClock() {
  return virtualClock;
}

void AttachDevice(TimedDevice* device) {
  Scheduled* s = Find(device);
  if (s == nullptr) {
    schedule.push_back(Scheduled{device, kNever});
    s = &schedule.back();
  }
  Reschedule(*s);  // attaching again is how some devices say they have more to do
}

void DetachDevice(TimedDevice* device) {
  std::erase_if(schedule, [device](const Scheduled& s) { return s.device == device; });
  TakeEarliest();
}

void RunDueEvents() {
  // Every port access comes here: with nothing due, or only what was due by the time last read,
  // neither the devices nor the host's clock are asked.
  const Micros due = KnownEarliestDue();
  if (due != kNever) {
    Micros now = RecentNow();
    // For an event due later the clock is read only every 16th access: a handful of accesses
    // take well under a character time, and each wake-up reads it anyway.
    if (due > now && ++accessesSinceClockRead >= kAccessesBetweenClockReads) {
      accessesSinceClockRead = 0;
      now = Now();
    }
    if (due <= now)
      RunDevicesAt(now);
  }
  DeliverPendingInterrupts();
}

void ScheduleChanged(TimedDevice* device) {
  if (Scheduled* s = Find(device))
    Reschedule(*s);
}

void ScheduleChanged() {
  scheduleStale.store(true, std::memory_order_relaxed);
  NextEpoch();
}

std::uint64_t ScheduleEpoch() {
  return scheduleEpoch.load(std::memory_order_relaxed);
}

void AdvanceVirtualClock(Micros by, CallSite where) {
  if (by > 0)
    ++blockingWaitCount;  // time passes as in a wait of the program's
  const Micros target = virtualNow + by;
  CheckVirtualBudget(target, where);
  for (;;) {
    const Micros due = EarliestDue();
    if (due > target)
      break;
    virtualNow = std::max(virtualNow, due);
    RunDueEvents();
    if (EarliestDue() <= virtualNow) {
      // A device that keeps asking for the same instant would stall the clock: move on.
      if (EarliestDue() == due)
        break;
    }
  }
  virtualNow = target;
  RunDueEvents();
}

std::uint64_t WaitCount() {
  return waitCount;
}

Micros LastHostLook() {
  return lastHostLook;
}

std::uint64_t BlockingWaitCount() {
  return blockingWaitCount;
}

void WaitIdle(Micros maxWait, CallSite where) {
  ++waitCount;
  NextEpoch();
  if (maxWait > 0)
    ++blockingWaitCount;
  HaltIfTerminationRequested();
  // A wait asks every device: the program's turn has ended (what a UART holds for it is due).
  EarliestDue();
  RunDueEvents();
  const Micros now = Now();
  Micros until = maxWait == kNever ? kNever : now + maxWait;
  until = std::min(until, EarliestDue());
  if (virtualClock) {
    if (idleHook)
      idleHook();
    if (until == kNever) {
      std::fprintf(stderr,
                   "machine: waiting forever on the virtual clock with nothing due, at %s:%u "
                   "(%s)\n",
                   where.file, where.line, where.function);
      std::abort();
    }
    CheckVirtualBudget(until, where);
    if (until > virtualNow) {
      virtualNow = until;
      waitsWithoutTime = 0;
    } else if (++waitsWithoutTime > kMaxWaitsWithoutTime) {
      std::fprintf(stderr,
                   "machine: %llu waits in a row on the virtual clock at %lld us without it "
                   "moving, the last at %s:%u (%s): a loop that waits for what never comes\n",
                   static_cast<unsigned long long>(waitsWithoutTime),
                   static_cast<long long>(virtualNow), where.file, where.line, where.function);
      std::abort();
    }
    lastHostLook = virtualNow;
    RunDueEvents();
    return;
  }
  if (idleHook)
    idleHook();
  if (hostWaiter == nullptr) {
    std::fprintf(stderr, "machine: waiting on the real clock with no host waiter installed\n");
    std::abort();
  }
  // Kept across waits, so that a wait allocates nothing; a wait inside this one (a termination
  // hook's, which never comes back here) gets lists of its own.
  static WaitLists kept;
  static bool keptInUse = false;
  WaitLists nested;
  WaitLists& lists = keptInUse ? nested : kept;
  const bool usesKept = !keptInUse;
  keptInUse = true;
  lists.watches.clear();
  lists.watched.clear();
  lists.ready.clear();
  const Micros start = Now();
  // Machine time to the waiter's host time, rounded up so that nothing is looked at early.
  const auto hostMicros = [&](Micros t) { return (t - start + realScale - 1) / realScale; };
  for (const Scheduled& s : schedule) {
    TimedDevice* d = s.device;
    const int fd = d->HostFd();
    if (fd >= 0) {
      lists.watches.push_back(HostWatch{fd, false, 0});
      lists.watched.push_back(d);
      continue;
    }
    const DeferredHostFd later = d->LaterHostFd();
    if (later.fd >= 0 && later.from < until) {
      lists.watches.push_back(
          HostWatch{later.fd, false, std::max<Micros>(0, hostMicros(later.from))});
      lists.watched.push_back(d);
    }
  }
  hostWaiter(lists.watches, until == kNever ? kNever : std::max<Micros>(0, hostMicros(until)));
  lastHostLook = Now();
  HaltIfTerminationRequested();
  for (std::size_t i = 0; i < lists.watches.size(); ++i)
    if (lists.watches[i].ready)
      lists.ready.push_back(lists.watched[i]);
  RunDevicesAt(Now(), lists.ready);
  if (usesKept)
    keptInUse = false;
  DeliverPendingInterrupts();
}

void SetHostWaiter(HostWaiter waiter) {
  hostWaiter = waiter;
}

void SetIdleHook(void (*hook)()) {
  idleHook = hook;
}

void Delay(std::uint32_t ms, CallSite where) {
  const Micros until = Now() + static_cast<Micros>(ms) * 1000;
  if (virtualClock) {
    if (idleHook)
      idleHook();  // the program waits here, as WaitIdle does on the real clock
    AdvanceVirtualClock(until - virtualNow, where);
    return;
  }
  while (Now() < until)
    WaitIdle(until - Now(), where);
}

}  // namespace pc
