// Seeded fuzz: random register pokes, line traffic, modem changes and driver calls. Nothing may
// hang, every handler entry must end with its EOI, and the rings must stay consistent.
#include <algorithm>
#include <random>
#include <string>

#include "tests/serial/comport_fixture.h"

namespace fixloc::testing {
namespace {

// The ring invariants that hold between any two driver operations.
::testing::AssertionResult RingsConsistent(std::uint8_t port) {
  const ComPortState s = ComGetState(port);
  const auto fail = [&](const char* what) {
    return ::testing::AssertionFailure()
           << what << " (status " << int{s.portStatus} << ", in " << s.inWriteIndex << "/"
           << s.inReadIndex << " of " << s.inSize << ", out " << s.outWriteIndex << "/"
           << s.outReadIndex << " of " << s.outSize << ")";
  };
  if (s.inWriteIndex >= s.inSize || s.inReadIndex >= s.inSize)
    return fail("input index outside the ring");
  if (s.outWriteIndex >= s.outSize || s.outReadIndex >= s.outSize)
    return fail("output index outside the ring");
  if ((s.portStatus & InEmpty) && (s.portStatus & InFull))
    return fail("input both empty and full");
  if ((s.portStatus & OutEmpty) && (s.portStatus & OutFull))
    return fail("output both empty and full");
  // Equal indices mean either empty or full, and just the flags tell which. So a flag demands
  // equal indices, and equal indices demand a flag.
  if ((s.portStatus & (InEmpty | InFull)) && s.inWriteIndex != s.inReadIndex)
    return fail("input flag without equal indices");
  if (!(s.portStatus & (InEmpty | InFull)) && s.inWriteIndex == s.inReadIndex)
    return fail("input indices equal without a flag");
  if ((s.portStatus & (OutEmpty | OutFull)) && s.outWriteIndex != s.outReadIndex)
    return fail("output flag without equal indices");
  if (!(s.portStatus & (OutEmpty | OutFull)) && s.outWriteIndex == s.outReadIndex)
    return fail("output indices equal without a flag");
  // Past the wrap the count goes round the end: size 10, write 2 and read 7 give 10 - (7 - 2) = 5
  // waiting. An empty ring takes the middle branch and gives 0.
  const int waiting = (s.portStatus & InFull) ? s.inSize
                      : s.inWriteIndex >= s.inReadIndex
                          ? s.inWriteIndex - s.inReadIndex
                          : s.inSize - (s.inReadIndex - s.inWriteIndex);
  const int free = ComBufferCount(port, 'I');
  if (free != s.inSize - waiting)
    return fail("ComBufferCount disagrees with the ring");
  return ::testing::AssertionSuccess();
}

class ComPortFuzz : public ComPortTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ComPortFuzz, RegisterPokesNeverHangOrBreakTheRings) {
  std::mt19937 rng(GetParam());
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto inSize = static_cast<std::uint16_t>(2 + pick(40));
  const auto outSize = static_cast<std::uint16_t>(2 + pick(40));
  OpenRunning(1, inSize, outSize);
  const std::uint16_t base = 0x3F8;
  for (int step = 0; step < 4000; ++step) {
    const pc::Micros before = pc::Now();
    // The virtual time an operation may use. It stays 0 except for the clock step and the drain,
    // so another call that waits is caught at the end of the step.
    pc::Micros allowed = 0;
    const int op = pick(14);
    switch (op) {
      case 0:
        pc::PortOut(static_cast<std::uint16_t>(base + pick(8)), static_cast<std::uint8_t>(rng()));
        break;
      case 1:
        pc::PortIn(static_cast<std::uint16_t>(base + pick(8)));
        break;
      case 2: {
        std::string bytes;
        // One to eight bytes; about a quarter are forced to 0x11 or 0x13 so that the pause
        // characters turn up often.
        for (int i = pick(8); i >= 0; --i)
          bytes.push_back(static_cast<char>(pick(4) == 0 ? 0x11 + 2 * pick(2) : rng()));
        Line(1).Feed(bytes, pc::Now() + pick(3000), pick(1500));
        break;
      }
      case 3:
        allowed = pick(5000);
        pc::AdvanceVirtualClock(allowed);
        break;
      case 4:
      case 5:
        ComReadChar(1);
        break;
      case 6:
        // On a full ring the write would wait for a UART whose interrupts a poke may have switched
        // off, so it is skipped.
        if (!(Status(1) & OutFull))
          ComWriteChar(1, static_cast<char>(rng()));
        break;
      case 7:
        ComFlush(1, "IOBioX"[pick(6)]);
        break;
      case 8: {
        // Settings a UART cannot take are mixed in, such as 0 baud or 4 and 9 data bits. The rings
        // must stay consistent through them.
        static constexpr std::int32_t kBauds[] = {9600, 115200, 19200, 300, 0, 57600};
        ComSetup(1, kBauds[pick(6)], static_cast<std::uint8_t>(4 + pick(6)), "NEOMSX"[pick(6)],
                 static_cast<std::uint8_t>(pick(4)));
        break;
      }
      case 9:
        ComRtsFlow(1, pick(2) == 0, static_cast<std::uint16_t>(pick(50)),
                   static_cast<std::uint16_t>(pick(50)));
        break;
      case 10:
        ComCtsFlow(1, pick(2) == 0);
        // Values up to 0x2F fall on both sides of 0x20, from where the driver turns to its
        // defaults.
        ComXonXoff(1, pick(2) == 0, static_cast<char>(pick(0x30)), static_cast<char>(pick(0x30)));
        break;
      case 11: {
        pc::ModemInputs in{pick(2) == 0, pick(2) == 0, pick(2) == 0, pick(2) == 0};
        Line(1).SetModemInputsAt(in, pc::Now() + pick(2000));
        break;
      }
      case 12:
        // Drain may wait for output that a poked UART never sends: a key ends it.
        allowed = 10000;
        pc::ScriptKeys("k", pc::Now() + allowed);
        ComDrain(1);
        // The key may be unread, or not yet due if the ring emptied first. Left in place it could
        // end a later drain early, so the keyboard is put back as in SetUp.
        pc::ResetKeyboard();
        pc::UseScriptedKeyboard();
        break;
      case 13:
        // allowed is 0 here, so the call is made just when a byte is already stored and needs no
        // wait.
        if (!(Status(1) & InEmpty))
          ComWaitChar(1);
        break;
      default:
        break;
    }
    ASSERT_TRUE(RingsConsistent(1)) << "seed " << GetParam() << " step " << step << " op " << op;
    ASSERT_TRUE(pc::InterruptsEnabled()) << "step " << step << " op " << op;
    // A bit left in service would keep the PIC from passing on that line and those of lower
    // priority.
    ASSERT_EQ(pc::InstalledPic()->Isr(), 0) << "a handler entry without EOI, step " << step;
    ASSERT_LE(pc::Now() - before, allowed) << "step " << step << " op " << op << " waited";
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ComPortFuzz, ::testing::Values(1u, 2u, 3u, 20261222u, 99u));

TEST_F(ComPortTest, RandomTrafficArrivesWholeAndInOrder) {
  std::mt19937 rng(7);
  // 300 bursts of at most 11 bytes are 3300, below 4096, so no input is lost for want of room,
  // however few bytes the rounds read.
  OpenRunning(1, 4096, 8);  // the small output ring makes writers wait on the handler
  std::string fed, got, written;
  pc::Micros lastArrival = 0;
  for (int round = 0; round < 300; ++round) {
    std::string burst;
    // Zero is left out of the fed bytes because the read loops take it as the sign of an empty
    // ring; the written bytes may hold it.
    for (int i = static_cast<int>(rng() % 12); i > 0; --i)
      burst.push_back(static_cast<char>(1 + rng() % 255));
    // Bursts one after another, so that arrival order is feeding order.
    const pc::Micros start = std::max<pc::Micros>(pc::Now() + rng() % 2000, lastArrival + 1);
    const pc::Micros spacing = rng() % 1200;
    Line(1).Feed(burst, start, spacing);
    // lastArrival is when the last byte starts: three bytes from 1000 at spacing 500 give 2000, so
    // the next burst begins at 2001 or later. An empty burst leaves it alone.
    if (!burst.empty())
      lastArrival = start + static_cast<pc::Micros>(burst.size() - 1) * spacing;
    fed += burst;
    for (int i = static_cast<int>(rng() % 10); i > 0; --i) {
      const char c = static_cast<char>(rng());
      ComWriteChar(1, c);
      written.push_back(c);
    }
    pc::AdvanceVirtualClock(rng() % 4000);
    for (int i = static_cast<int>(rng() % 16); i > 0; --i)
      if (char c = ComReadChar(1))
        got.push_back(c);
    ASSERT_TRUE(RingsConsistent(1)) << "round " << round;
  }
  ComDrain(1);
  // Allows 1100 us for each byte fed, more than the 1042 of one character, plus slack, so that
  // what is still on the line arrives before the last reads.
  pc::AdvanceVirtualClock(static_cast<pc::Micros>(fed.size()) * 1100 + 100000);
  while (char c = ComReadChar(1))
    got.push_back(c);
  EXPECT_EQ(got, fed);
  EXPECT_EQ(Line(1).SentText(), written);
}

}  // namespace
}  // namespace fixloc::testing
