// The 16450 model through the port bus and its interrupt line, on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/devices/uart.h"
#include "platform/host/lines/comports.h"
#include "platform/host/lines/hardware.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"
#include "tests/support/scripted_line.h"

namespace {

using namespace pc::uart;

constexpr std::uint16_t kBase = 0x3F8;

// When an unreachable UART at 9600 baud 8N1 that nobody reads stops listening.
constexpr pc::Micros Uart16450Deaf() {
  return pc::Uart16450::kDeafCharacters * 1042;
}

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::ResetCpu();
    pc::DisableInterrupts();  // the tests look at the line; nothing is delivered
    std::unique_ptr<pc::SerialLine> lines[4];
    auto line = std::make_unique<pc::ScriptedLine>();
    line_ = line.get();
    lines[0] = std::move(line);
    pc::InstallSerialHardwareWith(lines);
    uart_ = pc::InstalledUart(0);
  }
  void TearDown() override {
    pc::RemoveSerialHardware();
    pc::EnableInterrupts();
  }

  static std::uint8_t ReadRegister(int reg) {
    return pc::PortIn(static_cast<std::uint16_t>(kBase + reg));
  }
  static void WriteRegister(int reg, std::uint8_t v) {
    pc::PortOut(static_cast<std::uint16_t>(kBase + reg), v);
  }
  static void SetDivisor(std::uint16_t d, std::uint8_t lcr) {
    WriteRegister(kLcr, kLcrDlab);
    WriteRegister(kRbrThr, static_cast<std::uint8_t>(d & 0xFF));
    WriteRegister(kIer, static_cast<std::uint8_t>(d >> 8));
    WriteRegister(kLcr, lcr);
  }
  bool Irq() const { return uart_->IrqOutputLevel(); }
  // In loopback, two characters sent and none read give overrun and received data; THR is empty
  // again, and the MCR change to `modemOutputs` gives modem-status deltas. Every source is pending.
  static void PendEverySource(std::uint8_t modemOutputs) {
    WriteRegister(kMcr, kLoop);
    SetDivisor(12, 0x03);
    WriteRegister(kRbrThr, 'a');
    pc::AdvanceVirtualClock(1100);
    WriteRegister(kRbrThr, 'b');
    pc::AdvanceVirtualClock(1100);
    WriteRegister(kMcr, static_cast<std::uint8_t>(kLoop | modemOutputs));
  }

  pc::ScriptedLine* line_ = nullptr;
  pc::Uart16450* uart_ = nullptr;
};

TEST_F(UartTest, PowerOnValues) {
  EXPECT_EQ(ReadRegister(kIer), 0x00);
  EXPECT_EQ(ReadRegister(kIir), 0x01);
  EXPECT_EQ(ReadRegister(kLcr), 0x00);
  EXPECT_EQ(ReadRegister(kMcr), 0x00);
  EXPECT_EQ(ReadRegister(kLsr), kThre | kTemt);
  EXPECT_EQ(ReadRegister(kMsr), kCts | kDsr | kDcd) << "line's inputs, no deltas";
  EXPECT_FALSE(Irq());
  EXPECT_EQ(pc::PortIn(0x2F8 + kLsr), 0xFF) << "no UART at COM2";
  EXPECT_EQ(pc::InstalledUart(1), nullptr);
}

TEST_F(UartTest, DivisorLatchReroutesOffsetsZeroAndOne) {
  WriteRegister(kIer, 0x05);
  SetDivisor(0x0180, 0x80);
  EXPECT_EQ(ReadRegister(kRbrThr), 0x80);
  EXPECT_EQ(ReadRegister(kIer), 0x01);
  EXPECT_TRUE(line_->SentText().empty()) << "a DLL write is no character";
  WriteRegister(kLcr, 0x03);
  EXPECT_EQ(ReadRegister(kIer), 0x05);
  EXPECT_EQ(line_->LastFormat().baud, 300u);
}

TEST_F(UartTest, FormatReachesTheLine) {
  struct Row {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::uint32_t baud;
    int dataBits;
    char parity;
    int stopBits;
    pc::Micros characterMicros;
  };
  const Row rows[] = {{12, 0x03, 9600, 8, 'N', 1, 1042},   {1, 0x03, 115200, 8, 'N', 1, 87},
                      {384, 0x1E, 300, 7, 'E', 2, 36667},  {12, 0x0B, 9600, 8, 'O', 1, 1146},
                      {12, 0x2B, 9600, 8, 'M', 1, 1146},   {12, 0x3B, 9600, 8, 'S', 1, 1146},
                      {2304, 0x04, 50, 5, 'N', 2, 150000}, {96, 0x02, 1200, 7, 'N', 1, 7500},
                      {0, 0x03, 1, 8, 'N', 1, 5688889}};
  for (const Row& r : rows) {
    SetDivisor(r.divisor, r.lcr);
    const auto& f = line_->LastFormat();
    EXPECT_EQ(f.baud, r.baud) << "divisor " << r.divisor;
    EXPECT_EQ(f.dataBits, r.dataBits) << "lcr " << int{r.lcr};
    EXPECT_EQ(f.parity, r.parity) << "lcr " << int{r.lcr};
    EXPECT_EQ(f.stopBits, r.stopBits) << "lcr " << int{r.lcr};
    EXPECT_EQ(uart_->CharacterTime(), r.characterMicros) << "lcr " << int{r.lcr};
  }
}

TEST_F(UartTest, InterruptIdentificationByPriority) {
  // Loopback and two unread characters give overrun and data; THRE is armed by IER; MCR changes
  // in loopback give modem-status deltas. Each read clears the cause IIR named.
  PendEverySource(kRts | kDtr);
  WriteRegister(kIer, 0x0F);
  EXPECT_EQ(ReadRegister(kIir), kIirLineStatus);
  EXPECT_EQ(ReadRegister(kLsr) & (kOe | kDr), kOe | kDr);
  EXPECT_EQ(ReadRegister(kIir), kIirReceived);
  EXPECT_EQ(ReadRegister(kRbrThr), 'b') << "the later character destroyed the earlier";
  EXPECT_EQ(ReadRegister(kIir), kIirThre);
  EXPECT_EQ(ReadRegister(kIir), kIirModem) << "reading IIR that showed THRE consumed it";
  // DCD fell when loopback wired it to OUT2 (off); CTS and DSR fell and rose again.
  EXPECT_EQ(ReadRegister(kMsr), kDcts | kDdsr | kDdcd | kCts | kDsr);
  EXPECT_EQ(ReadRegister(kIir), kIirNone);
  EXPECT_EQ(ReadRegister(kMsr), kCts | kDsr) << "deltas cleared by the read";
}

TEST_F(UartTest, OnlyEnabledSourcesAreIdentified) {
  struct Row {
    std::uint8_t ier;
    std::uint8_t iir;
  };
  // All four sources pending; IER decides which one IIR shows.
  const Row rows[] = {{0x00, 0x01}, {0x01, 0x04}, {0x02, 0x02}, {0x04, 0x06}, {0x08, 0x00},
                      {0x0A, 0x02}, {0x09, 0x04}, {0x0C, 0x06}, {0x0B, 0x04}, {0x0F, 0x06}};
  for (const Row& r : rows) {
    uart_->Reset();
    PendEverySource(kRts);
    WriteRegister(kIer, r.ier);
    EXPECT_EQ(ReadRegister(kIir), r.iir) << "IER " << int{r.ier};
  }
}

TEST_F(UartTest, ThreInterruptOnEnableAndOnEmptying) {
  SetDivisor(12, 0x03);
  WriteRegister(kMcr, kOut2);
  WriteRegister(kIer, kEtbei);
  EXPECT_TRUE(Irq()) << "enabling THRE with THR empty interrupts at once";
  EXPECT_EQ(ReadRegister(kIir), kIirThre);
  EXPECT_FALSE(Irq()) << "the IIR read consumed it";
  WriteRegister(kIer, kEtbei);
  EXPECT_FALSE(Irq()) << "no new request without a 0 to 1 change";
  WriteRegister(kIer, 0);
  WriteRegister(kIer, kEtbei);
  EXPECT_TRUE(Irq()) << "re-armed";
  WriteRegister(kRbrThr, 'x');
  EXPECT_TRUE(Irq()) << "THR moved to the shift register at once and is empty again";
  EXPECT_EQ(ReadRegister(kLsr) & (kThre | kTemt), kThre);
  EXPECT_EQ(ReadRegister(kIir), kIirThre);
  WriteRegister(kRbrThr, 'y');
  EXPECT_EQ(ReadRegister(kLsr) & kThre, 0) << "waits behind x";
  EXPECT_FALSE(Irq());
  pc::AdvanceVirtualClock(1041);
  EXPECT_FALSE(Irq());
  pc::AdvanceVirtualClock(1);
  EXPECT_TRUE(Irq()) << "x is out, y moved on";
  EXPECT_EQ(line_->SentText(), "x");
  pc::AdvanceVirtualClock(1042);
  EXPECT_EQ(line_->SentText(), "xy");
  EXPECT_EQ(ReadRegister(kLsr) & (kThre | kTemt), kThre | kTemt);
  EXPECT_EQ(line_->SentBytes()[1].at - line_->SentBytes()[0].at, 1042);
}

TEST_F(UartTest, ReceivedBytesArriveOneCharacterTimeApart) {
  SetDivisor(12, 0x03);
  line_->Feed("hello", 1000);  // all at once, as a pseudo-terminal gives them
  std::string got;
  std::vector<pc::Micros> at;
  while (got.size() < 5) {
    pc::WaitIdle();
    if (ReadRegister(kLsr) & kDr) {
      at.push_back(pc::Now());
      got.push_back(static_cast<char>(ReadRegister(kRbrThr)));
    }
  }
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(at[0], 1000 + 1042);
  for (std::size_t i = 1; i < at.size(); ++i)
    EXPECT_EQ(at[i] - at[i - 1], 1042);
  EXPECT_EQ(ReadRegister(kLsr) & kOe, 0) << "a reader that keeps up is not overrun";
}

TEST_F(UartTest, CharactersLandAtTheirLineTimesWhateverTheReaderDoes) {
  // "abc" is on the wire back to back from 1000 on: they land at 2042, 3084 and 4126. A reader
  // that takes "a" late does not move "b"; one that has not taken "a" when "b" lands is overrun.
  constexpr pc::Micros kA = 1000 + 1042, kB = kA + 1042, kC = kB + 1042;
  struct Case {
    const char* name;
    pc::Micros readAAt;  // 0: "a" is never read
    pc::Micros lookAt;
    std::uint8_t lsr;  // DR and OE at lookAt, before RBR is read
    char rbr;
  };
  const Case cases[] = {
      {"nothing yet", 0, kA - 1, 0, 0},
      {"a has landed", 0, kA, kDr, 'a'},
      {"a read at once, b on time", kA, kB, kDr, 'b'},
      {"a read late, b still on time", kB - 1, kB, kDr, 'b'},
      {"a read late, b not early", kB - 1, kB - 1, 0, 0},
      {"a never read: b overruns it", 0, kB, kDr | kOe, 'b'},
      {"just before b", 0, kB - 1, kDr, 'a'},
      {"a read, b and c unread", kA, kC, kDr | kOe, 'c'},
      {"long after", 0, 50000, kDr | kOe, 'c'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    SetDivisor(12, 0x03);
    line_->Feed("abc", 1000);
    if (c.readAAt != 0) {
      pc::AdvanceVirtualClock(c.readAAt - pc::Now());
      EXPECT_EQ(ReadRegister(kRbrThr), 'a');
    }
    pc::AdvanceVirtualClock(c.lookAt - pc::Now());
    EXPECT_EQ(ReadRegister(kLsr) & (kDr | kOe), c.lsr);
    if (c.rbr != 0) {
      EXPECT_EQ(ReadRegister(kRbrThr), c.rbr);
    }
  }
}

TEST_F(UartTest, ADevicesOwnPaceLandsEachCharacterAsSoonAsRbrIsRead) {
  // A block handed over at once is taken as fast as the program reads, with no character time
  // in between; what it does not read waits in the line, and nothing is overrun.
  SetDivisor(12, 0x03);
  line_->SetPacedByDevice(true);
  WriteRegister(kIer, kErbfi);
  WriteRegister(kMcr, kOut2);
  line_->Feed("hello", 1000);
  pc::AdvanceVirtualClock(999);
  EXPECT_EQ(ReadRegister(kLsr) & kDr, 0) << "not before it is there";
  pc::AdvanceVirtualClock(1);
  EXPECT_TRUE(Irq());
  std::string got;
  while (ReadRegister(kLsr) & kDr)
    got.push_back(static_cast<char>(ReadRegister(kRbrThr)));
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(pc::Now(), 1000) << "taken in one turn";

  line_->Feed("abc", 2000);
  pc::AdvanceVirtualClock(50000);
  EXPECT_EQ(ReadRegister(kLsr) & (kDr | kOe), kDr)
      << "a reader long away finds the first, not overrun";
  EXPECT_EQ(line_->PendingInput(), 1u) << "the rest waits in the line";
  got.clear();
  while (ReadRegister(kLsr) & kDr)
    got.push_back(static_cast<char>(ReadRegister(kRbrThr)));
  EXPECT_EQ(got, "abc");
}

// On a device's own pace the next character lands with the RBR read itself, as from a FIFO in
// front of the UART: the interrupt stays up from one character to the next. One that comes later
// rises at its own time: the read told the machine when the UART's next event is.
TEST_F(UartTest, TheNextCharacterLandsWithTheRbrReadAndALaterOneAtItsTime) {
  SetDivisor(12, 0x03);
  line_->SetPacedByDevice(true);
  WriteRegister(kIer, kErbfi | kEdssi);
  WriteRegister(kMcr, kOut2);
  line_->Feed("ab", 1000);
  line_->Feed("c", 1500);
  pc::AdvanceVirtualClock(1000);
  ASSERT_TRUE(Irq());
  // Accesses that move nothing leave what the machine knows.
  EXPECT_EQ(ReadRegister(kIir), kIirReceived);
  WriteRegister(kIer, kErbfi | kEdssi);
  WriteRegister(kScr, 0x55);
  EXPECT_EQ(ReadRegister(kRbrThr), 'a');
  EXPECT_TRUE(Irq()) << "'b' landed with the read";
  EXPECT_EQ(ReadRegister(kLsr) & (kDr | kOe), kDr);
  EXPECT_EQ(ReadRegister(kRbrThr), 'b');
  EXPECT_FALSE(Irq());
  EXPECT_EQ(pc::Now(), 1000);
  pc::AdvanceVirtualClock(499);
  EXPECT_FALSE(Irq());
  pc::AdvanceVirtualClock(1);
  EXPECT_TRUE(Irq()) << "'c' at its time";
  EXPECT_EQ(ReadRegister(kRbrThr), 'c');
}

TEST_F(UartTest, AnUnreachableUartThatNobodyReadsTakesNothing) {
  // OUT2 off (or received-data interrupts off) and neither LSR nor RBR read for 16 character
  // times: the UART asks its line for nothing, so the machine has no reason to wake. The next
  // look finds what came meanwhile dropped, the last character in RBR with an overrun.
  constexpr pc::Micros kDeaf = Uart16450Deaf();
  struct Case {
    const char* name;
    std::uint8_t mcr, ier;
    bool listening;
  };
  const Case cases[] = {
      {"OUT2 off", 0, kErbfi, false},
      {"received-data interrupt off", kOut2, kElsi, false},
      {"the interrupt reaches the program", kOut2, kErbfi, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    SetDivisor(12, 0x03);
    WriteRegister(kIer, c.ier);
    WriteRegister(kMcr, c.mcr);
    line_->Feed("abc", kDeaf + 1000, 1042);
    // The first arrival after that time wakes it once, to stop listening.
    pc::AdvanceVirtualClock(kDeaf + 1500);
    EXPECT_EQ(uart_->Listening(), c.listening);
    EXPECT_EQ(uart_->NextDue() != pc::kNever, c.listening) << "a reason to wake";
    pc::AdvanceVirtualClock(10000);
    EXPECT_EQ(line_->PendingInput(), c.listening ? 0u : 3u);
    EXPECT_EQ(ReadRegister(kLsr) & (kDr | kOe), kDr | kOe);
    EXPECT_EQ(ReadRegister(kRbrThr), 'c');
    EXPECT_EQ(line_->PendingInput(), 0u);
    line_->Feed("d", pc::Now());
    pc::AdvanceVirtualClock(1042);
    EXPECT_EQ(ReadRegister(kLsr) & (kDr | kOe), kDr) << "listening again from the look on";
    EXPECT_EQ(ReadRegister(kRbrThr), 'd');
  }
}

TEST_F(UartTest, LoopbackKeepsTheLineOut) {
  SetDivisor(12, 0x03);
  WriteRegister(kMcr, kDtr | kRts | kOut2);
  EXPECT_TRUE(line_->Dtr());
  EXPECT_TRUE(line_->Rts());
  WriteRegister(kMcr, kLoop | kDtr | kRts | kOut1 | kOut2);
  EXPECT_FALSE(line_->Dtr()) << "outputs inactive in loopback";
  EXPECT_FALSE(line_->Rts());
  EXPECT_EQ(ReadRegister(kMsr) & 0xF0, kCts | kDsr | kRi | kDcd) << "inputs wired to the outputs";
  line_->Feed("L", 0);
  WriteRegister(kIer, kErbfi);
  WriteRegister(kRbrThr, 0x5A);
  pc::AdvanceVirtualClock(1042);
  EXPECT_EQ(ReadRegister(kLsr) & kDr, kDr);
  EXPECT_FALSE(Irq()) << "OUT2 pin is inactive in loopback";
  EXPECT_EQ(ReadRegister(kRbrThr), 0x5A);
  pc::AdvanceVirtualClock(5000);
  EXPECT_EQ(ReadRegister(kLsr) & kDr, 0) << "the line's byte is not taken while looping";
  EXPECT_TRUE(line_->SentText().empty());
  WriteRegister(kMcr, kOut1 | kDtr | kOut2);
  EXPECT_EQ(ReadRegister(kMsr) & (kTeri | kRi), kTeri)
      << "leaving loopback: RI (OUT1) gives way to the line's";
  pc::AdvanceVirtualClock(1100);
  EXPECT_EQ(ReadRegister(kRbrThr), 'L');
}

TEST_F(UartTest, Out2GatesTheInterruptOntoThePic) {
  SetDivisor(12, 0x03);
  WriteRegister(kIer, kErbfi);
  line_->Feed("r", 0);
  pc::AdvanceVirtualClock(1100);
  EXPECT_EQ(ReadRegister(kIir), kIirReceived);
  EXPECT_FALSE(Irq());
  EXPECT_EQ(pc::InstalledPic()->Irr() & 0x10, 0);
  WriteRegister(kMcr, kOut2);
  EXPECT_TRUE(Irq());
  EXPECT_EQ(pc::InstalledPic()->Irr() & 0x10, 0x10) << "IRQ 4 requested";
  ReadRegister(kRbrThr);
  EXPECT_FALSE(Irq());
}

TEST_F(UartTest, ModemInputChangesGiveDeltas) {
  WriteRegister(kIer, kEdssi);
  WriteRegister(kMcr, kOut2);
  pc::ModemInputs ringing{true, true, true, true};
  line_->SetModemInputsAt(ringing, 100);
  pc::AdvanceVirtualClock(200);
  EXPECT_EQ(ReadRegister(kIir), kIirNone) << "RI rising is no event";
  EXPECT_FALSE(Irq());
  pc::ModemInputs changed{false, true, false, false};
  line_->SetModemInputsAt(changed, 300);
  pc::AdvanceVirtualClock(200);
  EXPECT_TRUE(Irq()) << "seen at the time of the change";
  EXPECT_EQ(ReadRegister(kIir), kIirModem);
  EXPECT_EQ(ReadRegister(kMsr), kDcts | kTeri | kDdcd | kDsr);
  EXPECT_FALSE(Irq());
  WriteRegister(kMcr, kOut2 | kDtr);
  EXPECT_TRUE(line_->Dtr());
  EXPECT_FALSE(line_->Rts());
}

// A virtual-clock machine whose COM1 has a line of the test's own kind (interrupts off: the test
// looks at the UART).
template <typename Line>
Line* OnCom1() {
  pc::UseVirtualClock();
  pc::ResetCpu();
  pc::DisableInterrupts();
  std::unique_ptr<pc::SerialLine> lines[4];
  auto owned = std::make_unique<Line>();
  Line* line = owned.get();
  lines[0] = std::move(owned);
  pc::InstallSerialHardwareWith(lines);
  return line;
}

// Modem inputs that change when the test says, with or without telling (NextModemChangeTime),
// and a count of the looks at them.
class ModemLine final : public pc::SerialLine {
 public:
  pc::ModemInputs inputs;
  pc::Micros changeAt = pc::kNever;  // told: the change at that time
  int looks = 0;
  void SetFormat(std::uint32_t, int, char, int) override {}
  void SetModemOutputs(bool, bool) override {}
  pc::ModemInputs GetModemInputs() override {
    ++looks;
    if (changeAt <= pc::Now())
      changeAt = pc::kNever;
    return inputs;
  }
  void Transmit(std::uint8_t) override {}
  bool Receive(std::uint8_t&, pc::Micros) override { return false; }
  pc::Micros NextModemChangeTime() const override { return changeAt; }
};

// The modem inputs are looked at on an MSR read and where the line says they may have changed,
// not on every access; a change the line tells of still interrupts at its time.
TEST(UartModemInputs, LookedAtOnAnMsrReadOrWhenTheLineTellsOfAChange) {
  ModemLine* line = OnCom1<ModemLine>();
  const pc::Uart16450* uart = pc::InstalledUart(0);
  const auto in = [](int reg) { return pc::PortIn(static_cast<std::uint16_t>(kBase + reg)); };
  const auto out = [](int reg, std::uint8_t v) {
    pc::PortOut(static_cast<std::uint16_t>(kBase + reg), v);
  };
  out(kIer, kEdssi | kErbfi);
  out(kMcr, kOut2 | kDtr | kRts);
  in(kMsr);
  line->looks = 0;
  for (int i = 0; i < 100; ++i) {
    in(kIir);
    in(kLsr);
    in(kRbrThr);
    out(kIer, kEdssi | kErbfi);
    pc::AdvanceVirtualClock(10);
  }
  EXPECT_EQ(line->looks, 0) << "accesses that change nothing do not look";
  // A change nobody told of: an MSR read sees it.
  line->inputs.cts = false;
  EXPECT_EQ(in(kMsr), kDcts | kDsr | kDcd);
  EXPECT_EQ(line->looks, 1);
  EXPECT_EQ(in(kMsr), kDsr | kDcd) << "the deltas were read";
  // A change told of: seen at its time, with the modem-status interrupt, before any MSR read.
  line->inputs.cts = true;
  line->changeAt = pc::Now() + 500;
  pc::AdvanceVirtualClock(499);
  EXPECT_FALSE(uart->IrqOutputLevel());
  pc::AdvanceVirtualClock(1);
  EXPECT_TRUE(uart->IrqOutputLevel());
  EXPECT_EQ(in(kIir), kIirModem);
  EXPECT_EQ(in(kMsr), kDcts | kCts | kDsr | kDcd);
  // An MCR write looks too (loopback wires the outputs to the inputs).
  line->looks = 0;
  out(kMcr, kLoop | kOut2 | kRts);
  EXPECT_EQ(line->looks, 1);
  EXPECT_EQ(in(kMsr)&0xF0, kCts | kDcd);
  pc::RemoveSerialHardware();
  pc::EnableInterrupts();
}

TEST_F(UartTest, ScratchAndFifoControl) {
  WriteRegister(kScr, 0xA5);
  EXPECT_EQ(ReadRegister(kScr), 0xA5);
  WriteRegister(kIir, 0xC1);  // a 16550 FIFO enable: a 16450 has none
  EXPECT_EQ(ReadRegister(kIir), 0x01);
  WriteRegister(kMcr, 0xFF);
  EXPECT_EQ(ReadRegister(kMcr), 0x1F) << "bits 5-7 read 0";
  WriteRegister(kIer, 0xFF);
  EXPECT_EQ(ReadRegister(kIer), 0x0F);
}

// A line that takes characters ahead of the wire and can be full, as a host line whose far end
// takes nothing.
class HoldingLine final : public pc::SerialLine {
 public:
  bool ready = true;
  pc::Micros retryAt = pc::kNever;
  std::string sent;
  std::vector<pc::Micros> at;
  void SetFormat(std::uint32_t, int, char, int) override {}
  void SetModemOutputs(bool, bool) override {}
  pc::ModemInputs GetModemInputs() override { return {}; }
  void Transmit(std::uint8_t byte) override {
    sent.push_back(static_cast<char>(byte));
    at.push_back(pc::Now());
  }
  pc::Micros TransmitLead() const override { return 4 * 1042; }
  bool TransmitReady() const override { return ready; }
  bool Receive(std::uint8_t&, pc::Micros) override { return false; }
  pc::Micros NextServiceTime() const override { return ready ? pc::kNever : retryAt; }
};

TEST(UartTransmitter, RunsAheadByTheLeadAndHoldsWhileTheLineIsFull) {
  HoldingLine* line = OnCom1<HoldingLine>();
  auto out = [](int reg, std::uint8_t v) {
    pc::PortOut(static_cast<std::uint16_t>(kBase + reg), v);
  };
  auto lsr = [] { return pc::PortIn(static_cast<std::uint16_t>(kBase + kLsr)); };
  out(kLcr, kLcrDlab);
  out(kRbrThr, 12);
  out(kIer, 0);
  out(kLcr, 0x03);
  // Each character as soon as THR is empty: the first four go at once, the rest at the line's
  // pace, each a lead ahead of its end on the wire.
  for (const char c : std::string("abcdef")) {
    while (!(lsr() & kThre))
      pc::WaitIdle();
    out(kRbrThr, static_cast<std::uint8_t>(c));
  }
  while (!(lsr() & kTemt))
    pc::WaitIdle();
  EXPECT_EQ(line->sent, "abcdef");
  const std::vector<pc::Micros> expected{0, 0, 0, 0, 1042, 2084};
  EXPECT_EQ(line->at, expected);

  // The line is full: the character waits in the transmitter, TEMT stays off, until the line
  // has room again.
  line->ready = false;
  line->retryAt = pc::Now() + 50000;
  out(kRbrThr, 'g');
  pc::AdvanceVirtualClock(40000);
  EXPECT_EQ(line->sent, "abcdef");
  EXPECT_EQ(lsr() & kTemt, 0);
  line->ready = true;  // taken at the machine's next step
  pc::AdvanceVirtualClock(20000);
  EXPECT_EQ(line->sent, "abcdefg");
  EXPECT_EQ(line->at.back(), line->at[5] + 40000);
  EXPECT_EQ(lsr() & kTemt, kTemt);
  pc::RemoveSerialHardware();
  pc::EnableInterrupts();
}

}  // namespace
