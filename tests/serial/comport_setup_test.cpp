// Opening, setting up and closing ports: register values, divisors, line formats, the hooking of
// the interrupt lines, and the refusals.
#include <string>

#include "tests/serial/comport_fixture.h"

namespace fixloc::testing {
namespace {

// Follows one port through its whole life, since the expected values depend on order. Open
// programs IER but leaves MCR at 0, and setup then writes MCR without touching IER. OUT2 is what
// lets a PC UART's interrupt reach the interrupt controller, so nothing can arrive through the
// handler before setup.
TEST_F(ComPortTest, RegisterValuesThroughOpenSetupAndClose) {
  EXPECT_EQ(Reg(1, 4), 0x00) << "ComInitAll clears MCR";
  ASSERT_TRUE(ComOpen(1, 256, 256));
  // 0x0D is received data (1), line status (4) and modem status (8). The transmitter-empty bit (2)
  // stays off while there is nothing to send.
  EXPECT_EQ(Reg(1, 1), 0x0D) << "IER after open";
  EXPECT_EQ(Reg(1, 4), 0x00) << "OUT2 still off after open";
  ComSetup(1, 9600, 8, 'N', 1);
  EXPECT_EQ(Reg(1, 1), 0x0D) << "setup leaves IER";
  EXPECT_EQ(Reg(1, 4), 0x0B) << "DTR, RTS, OUT2";
  EXPECT_EQ(Reg(1, 3), 0x03);
  // 115200 / 9600 = 12.
  EXPECT_EQ(Divisor(1), 12);
  EXPECT_TRUE(Line(1).Dtr());
  EXPECT_TRUE(Line(1).Rts());
  EXPECT_EQ(Line(1).LastFormat().baud, 9600u);
  EXPECT_EQ(Status(1), InEmpty | OutEmpty);
  ComClose(1);
  EXPECT_EQ(Reg(1, 1), 0x00);
  EXPECT_EQ(Reg(1, 4), 0x00);
  EXPECT_FALSE(ComGetState(1).open);
  // Checked last, so a path through open, setup or close that left interrupts disabled would show
  // here.
  EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(ComPortTest, DivisorFromBaud) {
  struct Row {
    std::int32_t baud;
    std::uint16_t divisor;
  };
  // The divisor is 115200 / baud, rounded down: 110 gives 1047.27, so 1047. Rates below 50, zero
  // and negative ones included, are taken as 50 (2304), and rates above 115200 end at divisor 1,
  // never 0.
  const Row rows[] = {{9600, 12},   {0, 2304},   {-9600, 2304}, {50, 2304},  {49, 2304},
                      {300, 384},   {110, 1047}, {2400, 48},    {115200, 1}, {115201, 1},
                      {1000000, 1}, {19200, 6},  {57600, 2}};
  OpenRunning(1);
  for (const Row& r : rows) {
    ComSetup(1, r.baud, 8, 'N', 1);
    EXPECT_EQ(Divisor(1), r.divisor) << "baud " << r.baud;
  }
}

TEST_F(ComPortTest, LineControlFromFormat) {
  struct Row {
    std::uint8_t dataBits;
    char parity;
    std::uint8_t stopBits;
    std::uint8_t lcr;
  };
  // Data bits less 5 go in bits 0-1, a second stop bit is 0x04, and parity is O 0x08, E 0x18, M
  // 0x28, S 0x38. So 7E1 is 0x02 + 0x18 = 0x1A. Each bad field falls back by itself to 8 bits, no
  // parity or one stop bit: {0, 'E', 2} still gives 0x03 + 0x04 + 0x18 = 0x1F.
  const Row rows[] = {{8, 'N', 1, 0x03}, {8, 'n', 1, 0x03}, {7, 'E', 1, 0x1A}, {7, 'e', 1, 0x1A},
                      {8, 'O', 1, 0x0B}, {8, 'o', 2, 0x0F}, {8, 'M', 1, 0x2B}, {8, 'm', 1, 0x2B},
                      {8, 'S', 1, 0x3B}, {8, 's', 1, 0x3B}, {8, 'X', 1, 0x03}, {5, 'N', 1, 0x00},
                      {6, 'N', 2, 0x05}, {4, 'N', 1, 0x03}, {9, 'N', 1, 0x03}, {8, 'N', 0, 0x03},
                      {8, 'N', 3, 0x03}, {0, 'E', 2, 0x1F}};
  ASSERT_TRUE(ComOpen(1, 256, 256));
  for (const Row& r : rows) {
    ComSetup(1, 9600, r.dataBits, r.parity, r.stopBits);
    EXPECT_EQ(Reg(1, 3), r.lcr) << int{r.dataBits} << r.parity << int{r.stopBits};
    EXPECT_EQ(Divisor(1), 12);
  }
  ComSetup(1, 9600, 7, 'e', 2);
  EXPECT_EQ(Line(1).LastFormat().dataBits, 7);
  EXPECT_EQ(Line(1).LastFormat().parity, 'E');
  EXPECT_EQ(Line(1).LastFormat().stopBits, 2);
}

TEST_F(ComPortTest, SharedLineHookedOnceAndPutBackByTheLastClose) {
  const std::uint8_t maskBefore = pc::PortIn(0x21);
  // Without this the unmasking checks below would prove nothing, as clearing a bit that is already
  // clear changes no value.
  ASSERT_TRUE(maskBefore & 0x10) << "line 4 starts masked";
  const pc::CodeAddress handler = pc::CodeAddressOf(ComInterruptHandler);

  OpenRunning(1);
  EXPECT_EQ(pc::GetVector(0x0C), handler);
  EXPECT_EQ(pc::PortIn(0x21), maskBefore & ~0x10);

  // A program hooking the vector in between must not be saved by the second open.
  pc::SetVector(0x0C, handler);
  OpenRunning(3);
  EXPECT_EQ(pc::GetVector(0x0C), handler);
  EXPECT_EQ(pc::PortIn(0x21), maskBefore & ~0x10);
  EXPECT_EQ(pc::GetVector(0x0B), kBiosVector0B) << "line 3 untouched";

  ComClose(1);
  EXPECT_EQ(pc::GetVector(0x0C), handler) << "COM3 still uses line 4";
  EXPECT_EQ(pc::PortIn(0x21), maskBefore & ~0x10);
  // Shows that the line still delivers to COM3 after COM1 has gone, not just that vector and mask
  // look right.
  Receive(3, "ok");
  EXPECT_EQ(ComReadChar(3), 'o');
  EXPECT_EQ(ComReadChar(3), 'k');

  ComClose(3);
  EXPECT_EQ(pc::GetVector(0x0C), kBiosVector0C);
  EXPECT_EQ(pc::PortIn(0x21), maskBefore);
}

TEST_F(ComPortTest, OpenRefusalsChangeNothing) {
  const std::uint8_t mask = pc::PortIn(0x21);
  EXPECT_FALSE(ComOpen(0, 256, 256));
  EXPECT_FALSE(ComOpen(5, 256, 256));
  EXPECT_FALSE(ComPresent(0));
  EXPECT_FALSE(ComPresent(5));
  EXPECT_FALSE(ComPresent(2)) << "no UART at 0x2F8";
  EXPECT_FALSE(ComOpen(2, 256, 256));
  EXPECT_FALSE(ComOpen(1, 1, 256)) << "input ring below 2";
  EXPECT_FALSE(ComOpen(1, 256, 0)) << "output ring below 2";
  // The argument is how many allocations still succeed: 1 fails the second block, 0 the first, and
  // -1 ends the failures so that the later open can work.
  pc::FailAllocationAfter(1);
  EXPECT_FALSE(ComOpen(1, 256, 256)) << "second block cannot be had";
  pc::FailAllocationAfter(0);
  EXPECT_FALSE(ComOpen(1, 256, 256)) << "first block cannot be had";
  pc::FailAllocationAfter(-1);
  EXPECT_EQ(pc::PortIn(0x21), mask);
  EXPECT_EQ(pc::GetVector(0x0C), kBiosVector0C);
  EXPECT_EQ(pc::GetVector(0x0B), kBiosVector0B);
  EXPECT_EQ(Reg(1, 1), 0x00) << "IER untouched";
  EXPECT_FALSE(ComGetState(1).open);

  ASSERT_TRUE(ComOpen(1, 2, 2)) << "the smallest rings";
  const ComPortState before = ComGetState(1);
  EXPECT_EQ(before.lowMark, 0);
  EXPECT_EQ(before.highMark, 1);
  EXPECT_FALSE(ComOpen(1, 256, 256)) << "already open";
  // The refused open asked for 256, so sizes still at 2 show that the running port kept its rings.
  const ComPortState after = ComGetState(1);
  EXPECT_EQ(after.inSize, 2);
  EXPECT_EQ(after.outSize, 2);
}

TEST_F(ComPortTest, PresenceTestPutsTheRegistersBack) {
  const std::uint16_t base = 0x3F8;
  // With bit 0x80 of the line control register set, the first two registers hold the divisor. It
  // must be cleared again, as the 0x1A below does, before they act as data and IER.
  pc::PortOut(base + 3, 0x80);
  pc::PortOut(base, 0x30);  // divisor 0x0130
  pc::PortOut(base + 1, 0x01);
  pc::PortOut(base + 3, 0x1A);
  pc::PortOut(base + 4, 0x03);
  const pc::Micros start = pc::Now();
  EXPECT_TRUE(ComPresent(1));
  EXPECT_EQ(pc::Now() - start, 40000) << "two 20 ms waits";
  EXPECT_EQ(Reg(1, 3), 0x1A);
  EXPECT_EQ(Reg(1, 4), 0x03);
  EXPECT_EQ(Divisor(1), 0x0130);
  EXPECT_TRUE(Line(1).SentText().empty()) << "the probe stays inside the UART";
}

// Port 1 has a UART but is not opened here, while 0 and 5 are outside the valid range.
TEST_F(ComPortTest, OperationsOnBadOrClosedPortsDoNothing) {
  for (std::uint8_t port : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{5}}) {
    ComSetup(port, 9600, 8, 'N', 1);
    ComRtsFlow(port, true, 1, 2);
    ComCtsFlow(port, true);
    ComXonXoff(port, true, 1, 2);
    ComWriteChar(port, 'x');
    ComWriteLine(port, "text");
    ComDrain(port);
    ComFlush(port, 'B');
    EXPECT_EQ(ComBufferCount(port, 'I'), 0);
    EXPECT_EQ(ComReadChar(port), 0);
    EXPECT_EQ(ComWaitChar(port), 0);
    ComClose(port);
  }
  const ComPortState s = ComGetState(1);
  EXPECT_EQ(s.portOptions, 0);
  EXPECT_EQ(s.portStatus, InEmpty | OutEmpty);
  EXPECT_EQ(Reg(1, 4), 0x00);
  EXPECT_TRUE(Line(1).SentText().empty());
  // ComWaitChar and ComDrain are the calls that could wait, and on a port that is not open they
  // must return at once.
  EXPECT_EQ(pc::Now(), 0) << "nothing waited";
  EXPECT_TRUE(pc::InterruptsEnabled());
}

}  // namespace
}  // namespace fixloc::testing
