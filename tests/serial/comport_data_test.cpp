// Receiving and sending through the rings and the interrupt handler, and the flow controls.
#include <string>

#include "tests/serial/comport_fixture.h"

namespace fixloc::testing {
namespace {

// Runs from '!' to 'z' and starts again every 90 characters: index 89 is 'z', index 90 is '!' once
// more. Neither 0 nor a control character occurs, so the text can't be taken for an empty read or
// for XON and XOFF.
std::string Pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s.push_back(static_cast<char>('!' + i % 90));
  return s;
}

TEST_F(ComPortTest, InputRingKeepsItsSizeAndDropsTheRest) {
  OpenRunning(1);
  EXPECT_EQ(ComBufferCount(1, 'I'), 256) << "empty";
  Receive(1, Pattern(10));
  EXPECT_EQ(ComBufferCount(1, 'I'), 246);
  EXPECT_EQ(ComBufferCount(1, 'i'), 246);
  // With 'I' the count is the room left, so an empty ring shows its whole size; with 'O' an idle
  // port shows 0.
  EXPECT_EQ(ComBufferCount(1, 'O'), 0);
  // These 246 characters fill the last slot and # comes one too late. All 256 slots are usable
  // because flags, not a spare slot, tell a full ring from an empty one.
  Receive(1, Pattern(256).substr(10) + "#");
  EXPECT_TRUE(Status(1) & InFull);
  EXPECT_EQ(ComBufferCount(1, 'I'), 0) << "a full ring has no room";
  EXPECT_EQ(ComReadChar(1), Pattern(1)[0]);
  EXPECT_FALSE(Status(1) & InFull);
  EXPECT_EQ(ComBufferCount(1, 'I'), 1);
  Receive(1, "@");
  EXPECT_EQ(ComBufferCount(1, 'I'), 0);
  std::string got;
  // The flag ends the loop, since a returned 0 could also be a received byte.
  while (!(Status(1) & InEmpty))
    got.push_back(ComReadChar(1));
  EXPECT_EQ(got, Pattern(256).substr(1) + "@") << "the 257th (#) was dropped";
  EXPECT_EQ(ComBufferCount(1, 'I'), 256);
  EXPECT_EQ(ComReadChar(1), 0) << "empty ring";
  const ComPortState s = ComGetState(1);
  EXPECT_EQ(s.inReadIndex, s.inWriteIndex);
  EXPECT_EQ(ComReadChar(1), 0);
  EXPECT_EQ(ComGetState(1).inReadIndex, s.inReadIndex) << "an empty take changes nothing";
}

TEST_F(ComPortTest, WaitCharWaitsForTheNextByte) {
  OpenRunning(1);
  // The character starts at 50000 and takes about 1042 us at 9600 baud, so it is there near 51042,
  // inside the window checked below.
  Line(1).Feed("Z", 50000);
  EXPECT_EQ(ComWaitChar(1), 'Z');
  EXPECT_GE(pc::Now(), 50000 + 1000) << "arrives one character time after it started";
  EXPECT_LT(pc::Now(), 50000 + 2000);
  EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(ComPortTest, FlushEmptiesTheChosenRing) {
  OpenRunning(1);
  Receive(1, "abc");
  ComFlush(1, 'o');
  EXPECT_EQ(ComBufferCount(1, 'I'), 253);
  ComFlush(1, 'x');
  EXPECT_EQ(ComBufferCount(1, 'I'), 253);
  ComFlush(1, 'i');
  EXPECT_EQ(ComBufferCount(1, 'I'), 256);
  EXPECT_EQ(ComGetState(1).inWriteIndex, 0);
  EXPECT_EQ(Status(1), InEmpty | OutEmpty);
}

TEST_F(ComPortTest, CharactersLeaveAtTheLineSpeed) {
  OpenRunning(1);
  ComWriteLine(1, "abc");
  // An empty ring doesn't mean a silent line: the last character may still be in the UART, so the
  // clock runs on before the text is read.
  ComDrain(1);
  pc::AdvanceVirtualClock(5000);
  const auto& sent = Line(1).SentBytes();
  ASSERT_EQ(Line(1).SentText(), "abc\r\n");
  // 10 / 9600 s rounds to 1042 us. The exact match shows that the handler refills the transmitter
  // with no pause between characters.
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].at - sent[i - 1].at, 1042) << "10 bits at 9600 baud, byte " << i;
  EXPECT_EQ(Reg(1, 1) & 0x02, 0) << "THRE interrupt off once the ring is empty";
}

TEST_F(ComPortTest, WriteLineCutsAt80AndEndsWithCrLf) {
  OpenRunning(1, 256, 16);  // a small output ring makes the writer wait for the handler
  const std::string text = Pattern(100);
  // 82 bytes pass through the 16-byte ring: 80 of the 100 characters, then CR and LF, which are
  // not counted in the 80.
  ComWriteLine(1, text);
  ComDrain(1);
  pc::AdvanceVirtualClock(5000);
  EXPECT_EQ(Line(1).SentText(), text.substr(0, 80) + "\r\n");
  ComClose(1);
  Line(1).ClearSent();
  ComWriteLine(1, text);
  pc::AdvanceVirtualClock(5000);
  EXPECT_TRUE(Line(1).SentText().empty());
}

TEST_F(ComPortTest, DrainReturnsWhenAKeyWaits) {
  OpenRunning(1);
  ComXonXoff(1, true, 0x11, 0x13);
  Receive(1, "\x13");
  ASSERT_TRUE(Status(1) & XoffHold);
  ComWriteLine(1, "held");
  // XOFF keeps the ring from emptying, so the key is the one way out of ComDrain here.
  pc::ScriptKeys("q", pc::Now() + 30000);
  const pc::Micros start = pc::Now();
  ComDrain(1);
  EXPECT_EQ(pc::Now() - start, 30000) << "returned when the key came";
  EXPECT_FALSE(Status(1) & OutEmpty) << "characters still queued";
  ASSERT_TRUE(pc::KeyPressed()) << "the key is left unread";
  EXPECT_EQ(pc::ReadKey(), 'q');
}

TEST_F(ComPortTest, XoffHoldsTheTransmitterUntilXon) {
  OpenRunning(1);
  ComXonXoff(1, true, 0x11, 0x13);
  // The literal is split because \x13b would be read as one hex escape.
  Receive(1,
          "a\x13"
          "b");
  EXPECT_TRUE(Status(1) & XoffHold);
  ComWriteLine(1, "later");
  pc::AdvanceVirtualClock(100000);
  EXPECT_TRUE(Line(1).SentText().empty());
  EXPECT_EQ(Reg(1, 1) & 0x02, 0) << "held: THRE interrupt off";
  // Unlike a CTS release, XON restarts the transmitter itself: nothing more is written before the
  // text goes out.
  Receive(1, "\x11");
  EXPECT_FALSE(Status(1) & XoffHold);
  ComDrain(1);
  pc::AdvanceVirtualClock(5000);
  EXPECT_EQ(Line(1).SentText(), "later\r\n");
  EXPECT_EQ(ComReadChar(1), 'a');
  EXPECT_EQ(ComReadChar(1), 'b') << "pause characters are not stored";
  EXPECT_EQ(ComReadChar(1), 0);

  ComXonXoff(1, false, 0x11, 0x13);
  Receive(1, "\x13");
  EXPECT_FALSE(Status(1) & XoffHold) << "switched off: XOFF is data";
  EXPECT_EQ(ComReadChar(1), 0x13);
}

TEST_F(ComPortTest, CtsLowHoldsTheTransmitter) {
  OpenRunning(1);
  ComCtsFlow(1, true);
  pc::ModemInputs low;
  low.cts = false;
  Line(1).SetModemInputsAt(low, pc::Now());
  pc::AdvanceVirtualClock(1000);
  EXPECT_TRUE(Status(1) & CtsHold) << "seen through the modem-status interrupt";
  ComWriteLine(1, "wait");
  pc::AdvanceVirtualClock(100000);
  EXPECT_TRUE(Line(1).SentText().empty());
  Line(1).SetModemInputsAt(pc::ModemInputs{}, pc::Now() + 1000);
  pc::AdvanceVirtualClock(2000);
  EXPECT_FALSE(Status(1) & CtsHold);
  // The release only clears the hold; the next queued character switches the transmitter on.
  ComWriteChar(1, '!');
  ComDrain(1);
  pc::AdvanceVirtualClock(5000);
  EXPECT_EQ(Line(1).SentText(), "wait\r\n!");
}

TEST_F(ComPortTest, RtsFollowsTheMarks) {
  OpenRunning(1);
  // Two marks keep RTS from flickering: it drops when 6 wait and comes back when 3 are left. From
  // 8 waiting, four reads leave 7, 6, 5 and 4 with RTS still low, and the fifth leaves 3.
  ComRtsFlow(1, true, 3, 6);
  Receive(1, "12345");
  EXPECT_TRUE(Line(1).Rts()) << "5 waiting, below the high mark";
  Receive(1, "6");
  EXPECT_FALSE(Line(1).Rts()) << "dropped at the high mark";
  // RTS is bit 0x02 of the modem control register. DTR and OUT2 (0x09) must stay up, as OUT2 gates
  // the UART's interrupt on a PC.
  EXPECT_EQ(Reg(1, 4), 0x09);
  Receive(1, "78");
  EXPECT_FALSE(Line(1).Rts());
  for (int i = 0; i < 4; ++i) {
    ComReadChar(1);
    EXPECT_FALSE(Line(1).Rts()) << "still " << 7 - i << " waiting";
  }
  ComReadChar(1);
  EXPECT_TRUE(Line(1).Rts()) << "raised when 3 are left";
  EXPECT_EQ(Reg(1, 4), 0x0B);
}

TEST_F(ComPortTest, FlowControlSettings) {
  OpenRunning(1);
  struct MarkRow {
    std::uint16_t low, high, wantLow, wantHigh;
  };
  // The high mark is held to the ring size less one, 255 here, and raised to the low mark if it
  // lies below: 200,100 becomes 200,200.
  const MarkRow marks[] = {{10, 300, 10, 255},
                           {200, 100, 200, 200},
                           {10, 256, 10, 255},
                           {10, 255, 10, 255},
                           {0, 0, 0, 0}};
  for (const MarkRow& r : marks) {
    ComRtsFlow(1, true, r.low, r.high);
    EXPECT_EQ(ComGetState(1).lowMark, r.wantLow) << r.low << "," << r.high;
    EXPECT_EQ(ComGetState(1).highMark, r.wantHigh) << r.low << "," << r.high;
  }
  ComRtsFlow(1, true, 7, 9);
  ComRtsFlow(1, false, 100, 200);
  EXPECT_EQ(ComGetState(1).lowMark, 7) << "disabling keeps the marks";
  EXPECT_EQ(ComGetState(1).highMark, 9);

  struct PauseRow {
    char xon, xoff;
    std::uint8_t wantXon, wantXoff;
  };
  // A character from 0x20 up is replaced by its own default, 0x11 or 0x13, while a good partner is
  // kept; two equal ones bring back both defaults. '\xF0' is negative where char is signed, so a
  // plain signed comparison would let it through.
  const PauseRow pauses[] = {{0x05, 0x05, 0x11, 0x13}, {'A', 0x13, 0x11, 0x13},
                             {0x01, 0x02, 0x01, 0x02}, {0x01, 'z', 0x01, 0x13},
                             {0x20, 0x20, 0x11, 0x13}, {'\xF0', 0x02, 0x11, 0x02}};
  for (const PauseRow& r : pauses) {
    ComXonXoff(1, true, r.xon, r.xoff);
    EXPECT_EQ(ComGetState(1).xonChar, r.wantXon) << int{r.xon};
    EXPECT_EQ(ComGetState(1).xoffChar, r.wantXoff) << int{r.xoff};
  }
  ComXonXoff(1, false, 0x05, 0x06);
  EXPECT_EQ(ComGetState(1).xonChar, 0x11) << "disabling keeps the characters";

  ComCtsFlow(1, true);
  EXPECT_EQ(ComGetState(1).portOptions, CtsFlow);
  ComRtsFlow(1, true, 1, 2);
  ComXonXoff(1, true, 1, 2);
  EXPECT_EQ(ComGetState(1).portOptions, RtsFlow | CtsFlow | XonXoff);
  ComCtsFlow(1, false);
  EXPECT_EQ(ComGetState(1).portOptions, RtsFlow | XonXoff);
}

TEST_F(ComPortTest, BothPortsOfALineAreServed) {
  OpenRunning(1);
  OpenRunning(3);
  // COM1 and COM3 share IRQ 4, and the two spacings make their interrupts overlap. A port passed
  // over by the handler could hold the shared line up, leaving the edge-triggered PIC no new edge.
  Line(1).Feed("one", pc::Now(), 1042);
  Line(3).Feed("three", pc::Now(), 700);
  ComWriteLine(3, "to3");
  ComWriteLine(1, "to1");
  ComDrain(1);
  ComDrain(3);
  pc::AdvanceVirtualClock(20000);
  std::string one, three;
  while (char c = ComReadChar(1))
    one.push_back(c);
  while (char c = ComReadChar(3))
    three.push_back(c);
  EXPECT_EQ(one, "one");
  EXPECT_EQ(three, "three");
  EXPECT_EQ(Line(1).SentText(), "to1\r\n");
  EXPECT_EQ(Line(3).SentText(), "to3\r\n");
  EXPECT_EQ(pc::InstalledPic()->Isr(), 0) << "every entry ended with its EOI";
}

TEST_F(ComPortTest, ExitHandlerClosesPortsLeftOpen) {
  OpenRunning(1);
  pc::ExitHandler handler = pc::GetExitHandler();
  ASSERT_NE(handler, nullptr);
  // Port 0x21 is the PIC's mask register and bit 0x10 stands for IRQ 4. Comparing with the earlier
  // value shows that closing masks that line and leaves the other bits alone.
  const std::uint8_t mask = pc::PortIn(0x21);
  handler();
  EXPECT_FALSE(ComGetState(1).open);
  EXPECT_EQ(pc::GetVector(0x0C), kBiosVector0C);
  EXPECT_EQ(pc::PortIn(0x21), mask | 0x10);
  EXPECT_EQ(Reg(1, 4), 0x00);
  EXPECT_NE(pc::GetExitHandler(), handler) << "handed the chain on";
  pc::SetExitHandler(handler);  // the chain as it was for later tests
}

}  // namespace
}  // namespace fixloc::testing
