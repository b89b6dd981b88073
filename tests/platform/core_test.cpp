// The machine core: clock and event loop, interrupt delivery, port bus, data segment, exit chain.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/process/hostwait.h"
#include "platform/machine/cpu.h"
#include "platform/machine/dataseg.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"
#include "platform/machine/paths.h"
#include "platform/machine/ports.h"
#include "platform/machine/runtime.h"
#include "platform/machine/textparts.h"

namespace {

// A device with a list of event times; records when each ran.
class Ticker : public pc::TimedDevice {
 public:
  explicit Ticker(std::vector<pc::Micros> times) : times_(std::move(times)) {}
  pc::Micros NextDue() const override { return next_ < times_.size() ? times_[next_] : pc::kNever; }
  void RunDue(pc::Micros now) override {
    while (next_ < times_.size() && times_[next_] <= now) {
      ran_.push_back(now);
      ++next_;
    }
  }
  std::vector<pc::Micros> ran_;

 private:
  std::vector<pc::Micros> times_;
  std::size_t next_ = 0;
};

TEST(VirtualClock, DelayRunsEveryEventAtItsTime) {
  pc::UseVirtualClock();
  Ticker t({1000, 1500, 250000});
  pc::AttachDevice(&t);
  pc::Delay(2);
  EXPECT_EQ(pc::Now(), 2000);
  EXPECT_EQ(t.ran_, (std::vector<pc::Micros>{1000, 1500}));
  pc::WaitIdle();  // jumps to the next event instead of sleeping
  EXPECT_EQ(pc::Now(), 250000);
  EXPECT_EQ(t.ran_.size(), 3u);
  pc::DetachDevice(&t);
}

TEST(RealClock, TakesOverFromTheVirtualClock) {
  pc::UseVirtualClock();
  pc::AdvanceVirtualClock(60000000);
  pc::UseRealClock();
  pc::InstallHostWaiter();
  EXPECT_FALSE(pc::IsVirtualClock());
  const auto hostStart = std::chrono::steady_clock::now();
  const pc::Micros start = pc::Now();
  EXPECT_LT(start, 1000000);  // counts from 0 again, not from the virtual minute
  pc::Delay(30);              // real time passes: nothing is due, so this blocks in the host's wait
  EXPECT_GE(pc::Now() - start, 30000);
  EXPECT_GE(std::chrono::steady_clock::now() - hostStart, std::chrono::milliseconds(30));
  pc::UseVirtualClock();
}

TEST(VirtualClock, WaitingForeverWithNothingDueAborts) {
  EXPECT_DEATH(
      {
        pc::UseVirtualClock();
        pc::WaitIdle();
      },
      "waiting forever");
}

// A device that keeps time moving, as a receiver that talks on does, or one that is always due at
// once; neither ever gives what the loops below wait for.
class Metronome : public pc::TimedDevice {
 public:
  explicit Metronome(pc::Micros period) : period_(period) {}
  pc::Micros NextDue() const override { return next_; }
  void RunDue(pc::Micros now) override { next_ = now + period_; }

 private:
  pc::Micros period_;
  pc::Micros next_ = 0;
};

// A loop that waits for what never comes while time moves (a UART that never interrupts) fails
// within moments, naming the waiting call, instead of at the test runner's time-out; so does one
// that waits without time moving at all.
// Waits for ever beside a Metronome of the given period.
[[noreturn]] void WaitForEverBeside(pc::Micros period) {
  pc::UseVirtualClock();
  Metronome device(period);
  pc::AttachDevice(&device);
  for (;;)
    pc::WaitIdle();
}

TEST(VirtualClock, ALoopThatNeverEndsAbortsNamingTheWait) {
  EXPECT_DEATH(WaitForEverBeside(1000), "budget \\(600 s\\) in the wait at .*core_test.cpp:[0-9]+");
  EXPECT_DEATH(WaitForEverBeside(0), "without it moving, the last at .*core_test.cpp:[0-9]+");
  EXPECT_DEATH(
      {
        pc::UseVirtualClock();
        pc::Delay(601000);
      },
      "budget \\(600 s\\) in the wait at .*core_test.cpp:[0-9]+");
}

// A test that means to run longer says so; its budget counts from then.
TEST(VirtualClock, ALongerBudgetLetsALongTestRun) {
  pc::UseVirtualClock();
  pc::Delay(1000);
  pc::SetVirtualTimeBudget(pc::Micros{3600} * 1000000);
  pc::Delay(3600 * 1000);
  EXPECT_EQ(pc::Now(), pc::Micros{3601} * 1000000);
  pc::UseVirtualClock();  // the default again
  EXPECT_DEATH(pc::AdvanceVirtualClock(pc::Micros{601} * 1000000), "budget \\(600 s\\)");
}

// An interrupt source with one request line, as a PIC with one input would be.
class OneLine : public pc::InterruptSource {
 public:
  int PendingVector() override { return raised && !inService ? 0x0C : -1; }
  void Acknowledge(int) override { inService = true; }
  bool raised = false;
  bool inService = false;
};

int handlerCalls = 0;
bool flagInsideHandler = true;
OneLine* line = nullptr;
void Handler() {
  ++handlerCalls;
  flagInsideHandler = pc::InterruptsEnabled();
  line->raised = false;
  line->inService = false;
}

TEST(Interrupts, DeliveredOnlyWithFlagSetAndWithFlagClearInside) {
  pc::ResetCpu();
  OneLine l;
  line = &l;
  pc::SetInterruptSource(&l);
  pc::SetVector(0x0C, pc::CodeAddressOf(Handler));
  handlerCalls = 0;
  pc::DisableInterrupts();
  l.raised = true;
  pc::RunDueEvents();
  pc::PortIn(0x3F8);
  EXPECT_EQ(handlerCalls, 0);
  pc::EnableInterrupts();
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_FALSE(flagInsideHandler);
  EXPECT_TRUE(pc::InterruptsEnabled());
  pc::SetInterruptSource(nullptr);
}

TEST(Interrupts, VectorsLiveInTheTableAtAddressZero) {
  pc::ResetCpu();
  pc::SetVector(0x21, pc::MakeCodeAddress(0x1234, 0x5678));
  EXPECT_EQ(pc::ReadWord(0x84), 0x5678);
  EXPECT_EQ(pc::ReadWord(0x86), 0x1234);
  EXPECT_EQ(pc::CodeAddressOf(Handler), pc::CodeAddressOf(Handler));
  EXPECT_EQ(pc::RoutineAt(pc::CodeAddressOf(Handler)), &Handler);
  EXPECT_EQ(pc::RoutineAt(pc::MakeCodeAddress(0x1234, 0x5678)), nullptr);
}

TEST(PortBus, UnclaimedPortsReadAsAllOnes) {
  EXPECT_EQ(pc::PortIn(0x2E8), 0xFF);
}

// A device whose event the test sets by hand, as a BIOS call or a port access of the program's
// would.
class Alarm : public pc::TimedDevice {
 public:
  pc::Micros at = pc::kNever;
  std::vector<pc::Micros> ran;
  pc::Micros NextDue() const override { return at; }
  void RunDue(pc::Micros now) override {
    ran.push_back(now);
    at = pc::kNever;
  }
};

// The machine keeps what each device said it was due at: an event moved between its calls into
// the device, and said so, runs at the first port access that finds it due, not only at the next
// wait.
TEST(Schedule, AnEventMovedOutsideTheMachinesCallsRunsAtTheNextAccess) {
  const struct {
    const char* name;
    void (*move)(Alarm&);
  } cases[] = {
      {"said by the device",
       [](Alarm& a) {
         a.at = pc::Now();
         pc::ScheduleChanged(&a);
       }},
      {"said without naming it",
       [](Alarm& a) {
         a.at = pc::Now();
         pc::ScheduleChanged();
       }},
      {"attached again",
       [](Alarm& a) {
         a.at = pc::Now();
         pc::AttachDevice(&a);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::UseVirtualClock();
    pc::AdvanceVirtualClock(5000);
    Alarm alarm;
    pc::AttachDevice(&alarm);
    pc::PortIn(0x2E8);  // the machine has looked: nothing due
    EXPECT_TRUE(alarm.ran.empty());
    c.move(alarm);
    pc::PortIn(0x2E8);
    EXPECT_EQ(alarm.ran, (std::vector<pc::Micros>{5000}));
    pc::DetachDevice(&alarm);
  }
}

// A device that moves without saying so is asked again at every wait, and runs on time then.
TEST(Schedule, AWaitAsksEveryDeviceAgain) {
  pc::UseVirtualClock();
  Alarm alarm;
  pc::AttachDevice(&alarm);
  Ticker later({9000});
  pc::AttachDevice(&later);
  pc::PortIn(0x2E8);
  alarm.at = 3000;  // unannounced
  pc::WaitIdle();
  EXPECT_EQ(pc::Now(), 3000);
  EXPECT_EQ(alarm.ran, (std::vector<pc::Micros>{3000}));
  pc::DetachDevice(&later);
  pc::DetachDevice(&alarm);
}

struct Record {
  double value;
  char text[3];
};
pc::DataVar<Record> first;
pc::DataVar<std::uint16_t> second;

TEST(DataSegment, RecordsLiveInEmulatedMemoryWithoutOverlap) {
  first->value = 2.5;
  *second = 0xBEEF;
  const std::uint32_t at = pc::LinearAddress(first.Address());
  EXPECT_EQ(at, pc::LinearAddress(pc::kDataSegment, first.Offset()));
  EXPECT_GE(second.Offset(), first.Offset() + sizeof(Record));
  EXPECT_EQ(pc::ReadWord(pc::LinearAddress(second.Address())), 0xBEEF);
  EXPECT_LE(second.Offset() + 2u, pc::DataSegmentEnd());
  pc::ClearDataSegment();
  EXPECT_EQ(first->value, 0.0);
}

void ChainB();
pc::ExitHandler previous = nullptr;
void ChainA() {
  std::fputs("A", stderr);
  pc::SetExitHandler(previous);
}
void ChainB() {
  std::fputs("B", stderr);
}

TEST(ExitChain, RunsEachHandlerOnceThenReportsTheRuntimeError) {
  EXPECT_EXIT(
      {
        pc::SetExitHandler(ChainB);
        previous = pc::GetExitHandler();
        pc::SetExitHandler(ChainA);
        pc::RunError(106, pc::MakeCodeAddress(0x0000, 0x01A4));
      },
      testing::ExitedWithCode(106), "^AB[\r]?Runtime error 106 at 0000:01A4\\.\n$");
}

void HaltingHandler() {
  std::fputs("H", stderr);
  pc::SetExitHandler(previous);
  pc::Halt(5);
}
void ReleaseMark() {
  std::fputs("R", stderr);
}

TEST(ExitChain, HaltInsideAHandlerRunsTheRestOfTheChainAndGivesTheTerminalBack) {
  EXPECT_EXIT(
      {
        pc::SetTerminalHooks({ReleaseMark, nullptr});
        pc::SetExitHandler(ChainB);
        previous = pc::GetExitHandler();
        pc::SetExitHandler(HaltingHandler);
        pc::Halt(3);
      },
      testing::ExitedWithCode(5), "^HBR$");
}

TEST(ExitChain, HaltRunsTheChainAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        pc::SetExitHandler(ChainB);
        pc::Halt(3);
      },
      testing::ExitedWithCode(3), "^B$");
}

TEST(Paths, DirectoryOf) {
  struct Case {
    const char* path;
    const char* dir;
  };
  for (const Case& c : {Case{"/opt/ham/lunecho", "/opt/ham/"}, Case{"/lunecho", "/"},
                        Case{"lunecho", ""}, Case{"", ""}, Case{"a/b/", "a/b/"}}) {
    EXPECT_EQ(pc::DirectoryOf(c.path), c.dir) << c.path;
  }
}

TEST(TextParts, CutAtTheSeparator) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,b,", {"a", "b"}},  // a separator at the end starts no further part
      {",a,,b", {"", "a", "", "b"}},
      {",", {""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    pc::ForEachPart(c.text, ',', [&parts](std::string_view part) { parts.emplace_back(part); });
    EXPECT_EQ(parts, c.parts) << '"' << c.text << '"';
  }
}

}  // namespace
