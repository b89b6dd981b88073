// The handler against a UART that reports what a 16450 never does: FIFO-style values, a cause
// the driver does not know, a cause that reading does not clear. It must always come back.
#include <deque>
#include <string>

#include "tests/serial/comport_fixture.h"

namespace fixloc::testing {
namespace {

// At COM2's addresses: echoes THR into RBR (enough for the presence probe) and answers IIR from
// a script, then with a fixed value.
class OddUart : public pc::PortDevice {
 public:
  bool Claims(std::uint16_t port) const override { return port >= 0x2F8 && port < 0x300; }
  std::uint8_t ReadPort(std::uint16_t port) override {
    const int reg = port - 0x2F8;
    const bool dlab = regs_[3] & 0x80;
    if (reg == 0 && !dlab) {
      ++rbrReads;
      if (!rbrScript.empty()) {
        rbr_ = rbrScript.front();
        rbrScript.pop_front();
      }
      return rbr_;
    }
    if (reg == 0)
      return dll_;
    if (reg == 2) {
      ++iirReads;
      if (!iirScript.empty()) {
        const std::uint8_t v = iirScript.front();
        iirScript.pop_front();
        return v;
      }
      return iirAfter;
    }
    if (reg == 1 && !dlab)
      ++ierReads;
    if (reg == 5)
      ++lsrReads;
    if (reg == 6)
      ++msrReads;
    return regs_[reg];
  }
  void WritePort(std::uint16_t port, std::uint8_t value) override {
    const int reg = port - 0x2F8;
    if (reg == 0 && (regs_[3] & 0x80))
      dll_ = value;
    else if (reg == 0)
      rbr_ = value;
    else
      regs_[reg] = value;
    if (reg == 1 && !(regs_[3] & 0x80))
      ++ierWrites;
  }
  std::uint8_t Ier() const { return regs_[1]; }

  std::deque<std::uint8_t> iirScript;
  std::uint8_t iirAfter = 0x01;
  std::deque<std::uint8_t> rbrScript;
  int iirReads = 0, rbrReads = 0, lsrReads = 0, msrReads = 0, ierReads = 0, ierWrites = 0;

 private:
  std::uint8_t regs_[8] = {};
  std::uint8_t rbr_ = 0, dll_ = 0;
};

class OddUartTest : public ComPortTest {
 protected:
  void SetUp() override {
    ComPortTest::SetUp();
    pc::AttachPortDevice(&odd_);
    ASSERT_TRUE(ComOpen(2, 256, 256));
    ComSetup(2, 9600, 8, 'N', 1);
    odd_.iirReads = odd_.rbrReads = odd_.lsrReads = odd_.msrReads = odd_.ierWrites = 0;
  }
  void TearDown() override {
    ComClose(2);
    pc::DetachPortDevice(&odd_);
    ComPortTest::TearDown();
  }
  // One entry through vector 0x0B, as the PIC would make it.
  void EnterHandler() {
    pc::InstalledPic()->SetInput(3, 9, true);
    pc::InstalledPic()->SetInput(3, 9, false);
    pc::RunDueEvents();
  }
  std::string Drain() {
    std::string s;
    while (!(Status(2) & InEmpty))
      s.push_back(ComReadChar(2));
    return s;
  }
  OddUart odd_;
};

// A received byte or a line status with nothing to send leaves IER alone, not even read (THRE
// is off already: writing it off and back would change nothing); with a character waiting, THRE
// gets its fresh edge as before.
TEST_F(OddUartTest, TransmitIsRearmedOnlyWithSomethingToSend) {
  struct Case {
    const char* name;
    std::uint8_t cause;
    bool waiting;     // a character waits to be sent
    int ierAccesses;  // reads and writes
  };
  const Case cases[] = {
      {"received, nothing to send", 0x04, false, 0},
      {"line status, nothing to send", 0x06, false, 0},
      {"received, a character waiting", 0x04, true, 2},
      {"line status, a character waiting", 0x06, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComFlush(2, 'B');
    if (c.waiting)
      ComWriteChar(2, 'x');
    ASSERT_EQ((odd_.Ier() & 0x02) != 0, c.waiting);
    odd_.ierReads = odd_.ierWrites = 0;
    odd_.iirScript = {c.cause};
    odd_.rbrScript = {'A'};
    EnterHandler();
    EXPECT_EQ(odd_.ierReads + odd_.ierWrites, c.ierAccesses);
    EXPECT_EQ((odd_.Ier() & 0x02) != 0, c.waiting) << "THRE as it was";
    EXPECT_EQ(Drain(), c.cause == 0x04 ? "A" : "");
  }
}

TEST_F(OddUartTest, FifoStyleValuesAreServedAsTheirCause) {
  odd_.iirScript = {0xCC, 0xC4, 0xC4, 0x01};  // character timeout, then data twice
  odd_.rbrScript = {'A', 'B', 'C'};
  EnterHandler();
  EXPECT_EQ(Drain(), "ABC");
  EXPECT_EQ(pc::InstalledPic()->Isr(), 0);
}

TEST_F(OddUartTest, UnknownCauseIsClearedOnceAndLeftAlone) {
  odd_.iirAfter = 0x08;  // no such value on a 16450; it never goes away here
  EnterHandler();
  EXPECT_EQ(odd_.iirReads, 1) << "the port is not asked again in this entry";
  EXPECT_EQ(odd_.lsrReads, 1);
  EXPECT_EQ(odd_.msrReads, 1);
  EXPECT_EQ(odd_.rbrReads, 1);
  EXPECT_EQ(pc::InstalledPic()->Isr(), 0) << "the entry ended with its EOI";
  EXPECT_EQ(Status(2) & InEmpty, InEmpty) << "nothing was stored";
  EnterHandler();
  EXPECT_EQ(odd_.iirReads, 2) << "a new entry looks again";
}

TEST_F(OddUartTest, CauseThatNeverClearsEndsTheEntry) {
  odd_.iirAfter = 0x04;  // received data that reading RBR does not clear
  odd_.rbrScript = std::deque<std::uint8_t>(300, 'x');
  EnterHandler();
  EXPECT_EQ(pc::InstalledPic()->Isr(), 0);
  EXPECT_EQ(ComBufferCount(2, 'I'), 0) << "the ring filled up on the way";
  EXPECT_LT(odd_.iirReads, 2000);
  ASSERT_TRUE(ComOpen(1, 16, 16));  // a port on the other line keeps working
  ComSetup(1, 9600, 8, 'N', 1);
  Receive(1, "z");
  EXPECT_EQ(ComReadChar(1), 'z');
}

}  // namespace
}  // namespace fixloc::testing
