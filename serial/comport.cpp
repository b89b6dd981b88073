// Interrupt-driven COM port driver.
//
// Two actors share the per-port tables: the program and ComInterruptHandler. Only the handler
// advances InWriteIndex and OutReadIndex; only the program advances InReadIndex and OutWriteIndex.
// The program disables interrupts around every step that touches more than one shared item, and
// its waiting loops poll with interrupts enabled so that the handler keeps running.
#include "serial/comport.h"

#include <cmath>

#include "platform/devices/keyboard.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"
#include "platform/machine/runtime.h"

namespace fixloc {

namespace {

// Fixed port table.
constexpr std::uint16_t PortBase[PortCount + 1] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint8_t PortIrq[PortCount + 1] = {0, 4, 3, 4, 3};
constexpr std::uint8_t ProbeValue1 = 0x0F;
constexpr std::uint8_t ProbeValue2 = 0xF1;

// UART register offsets.
constexpr std::uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, LCR = 3, MCR = 4,
                        LSR = 5, MSR = 6;
constexpr std::uint8_t IerOpen = 0x0D;  // received data, receiver line status, modem status
constexpr std::uint8_t IerThre = 0x02;
constexpr std::uint8_t McrRunning = 0x0B;  // DTR, RTS, OUT2
constexpr std::uint8_t McrRts = 0x02;
constexpr std::uint8_t McrLoopback = 0x10;
constexpr std::uint8_t LcrDlab = 0x80;
constexpr std::uint8_t MsrCts = 0x10;

// The first 8259.
constexpr std::uint16_t PicCommand = 0x20;
constexpr std::uint16_t PicMask = 0x21;
constexpr std::uint8_t PicEoi = 0x20;

constexpr std::uint8_t Cr = 13;
constexpr std::uint8_t Lf = 10;
constexpr std::size_t MaxLineLength = 80;
constexpr std::uint16_t MaxCausesPerEntry = 1024;

// Per-port tables, index 1..4 (entry 0 unused).
std::uint8_t* InBuffer[PortCount + 1];
std::uint8_t* OutBuffer[PortCount + 1];
std::uint16_t InWriteIndex[PortCount + 1];
std::uint16_t OutWriteIndex[PortCount + 1];
std::uint16_t InReadIndex[PortCount + 1];
std::uint16_t OutReadIndex[PortCount + 1];
std::uint16_t InSize[PortCount + 1];
std::uint16_t OutSize[PortCount + 1];
std::uint16_t LowMark[PortCount + 1];
std::uint16_t HighMark[PortCount + 1];
std::uint8_t XonChar[PortCount + 1];
std::uint8_t XoffChar[PortCount + 1];
std::uint8_t PortStatus[PortCount + 1];
std::uint8_t PortOptions[PortCount + 1];
// What the driver last wrote to each open port's IER (nothing else writes it).
std::uint8_t IerWritten[PortCount + 1];
bool PortOpen[PortCount + 1];
// Vector in place before the handler was hooked, per interrupt line 1..4.
pc::CodeAddress SavedVector[5];

bool exitHookChained = false;
pc::ExitHandler previousExitHandler = nullptr;

std::uint8_t ReadRegister(std::uint8_t port, std::uint16_t reg) {
  return pc::PortIn(static_cast<std::uint16_t>(PortBase[port] + reg));
}
void WriteRegister(std::uint8_t port, std::uint16_t reg, std::uint8_t value) {
  pc::PortOut(static_cast<std::uint16_t>(PortBase[port] + reg), value);
}

void WriteIer(std::uint8_t port, std::uint8_t value) {
  IerWritten[port] = value;
  WriteRegister(port, IER, value);
}

bool ValidPort(std::uint8_t port) {
  return port >= 1 && port <= PortCount;
}
bool IsOpenPort(std::uint8_t port) {
  return ValidPort(port) && PortOpen[port];
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::uint16_t Advance(std::uint16_t index, std::uint16_t size) {
  const auto next = static_cast<std::uint16_t>(index + 1);
  return next < size ? next : 0;
}

std::uint16_t Waiting(std::uint16_t write, std::uint16_t read, std::uint16_t size) {
  return write >= read ? static_cast<std::uint16_t>(write - read)
                       : static_cast<std::uint16_t>(size - (read - write));
}

bool LineInUse(std::uint8_t line) {
  for (std::uint8_t p = 1; p <= PortCount; ++p)
    if (PortOpen[p] && PortIrq[p] == line)
      return true;
  return false;
}

// Reads that clear whatever a 16450 holds pending.
void ClearPending(std::uint8_t port) {
  ReadRegister(port, MSR);
  ReadRegister(port, LSR);
  ReadRegister(port, RBR);
  ReadRegister(port, IIR);
}

// Writes IER with THRE off and then back as it was: a fresh edge for a THRE that is still due.
// With THRE off (nothing to send) the two writes would change nothing, and neither they nor a
// read of IER are done: the driver knows what it wrote there.
void RearmTransmit(std::uint8_t port) {
  const std::uint8_t ier = IerWritten[port];
  if (!(ier & IerThre))
    return;
  WriteIer(port, static_cast<std::uint8_t>(ier & ~IerThre));
  WriteIer(port, ier);
}

// Ports left open when the program ends would leave the handler on a vector of a program that
// is gone and the line unmasked.
void CloseOpenPortsOnExit() {
  pc::SetExitHandler(previousExitHandler);
  for (std::uint8_t p = 1; p <= PortCount; ++p)
    if (PortOpen[p])
      ComClose(p);
}

// Switching a flow control changes only its option bit (one byte store): holds in force and an RTS
// already dropped stay as they are until the next event that looks at them.
void SetOption(std::uint8_t port, std::uint8_t option, bool on) {
  PortOptions[port] =
      static_cast<std::uint8_t>(on ? (PortOptions[port] | option) : (PortOptions[port] & ~option));
}

void ServeLineStatus(std::uint8_t port) {
  ReadRegister(port, LSR);
  RearmTransmit(port);
}

void EnableStep(std::uint8_t port, std::uint8_t status) {
  PortStatus[port] = status;
  std::uint8_t ier = ReadRegister(port, IER);
  if (status & (OutEmpty | CtsHold | XoffHold))
    ier = static_cast<std::uint8_t>(ier & ~IerThre);
  else
    ier |= IerThre;
  WriteIer(port, ier);
}

void ServeModemStatus(std::uint8_t port, std::uint8_t status) {
  const std::uint8_t msr = ReadRegister(port, MSR);
  if (PortOptions[port] & CtsFlow) {
    if (msr & MsrCts)
      status = static_cast<std::uint8_t>(status & ~CtsHold);
    else
      status |= CtsHold;
  }
  EnableStep(port, status);
}

void ServeReceived(std::uint8_t port) {
  const std::uint8_t ch = ReadRegister(port, RBR);
  std::uint8_t status = PortStatus[port];
  if ((PortOptions[port] & XonXoff) && (ch == XoffChar[port] || ch == XonChar[port])) {
    if (ch == XoffChar[port])
      status |= XoffHold;
    else
      status = static_cast<std::uint8_t>(status & ~XoffHold);
    EnableStep(port, status);
    return;
  }
  status = static_cast<std::uint8_t>(status & ~InEmpty);
  bool dropRts = false;
  if (!(status & InFull)) {
    InWriteIndex[port] = Advance(InWriteIndex[port], InSize[port]);
    InBuffer[port][InWriteIndex[port]] = ch;
    if (InWriteIndex[port] == InReadIndex[port]) {
      status |= InFull;
      dropRts = true;
    } else {
      dropRts = Waiting(InWriteIndex[port], InReadIndex[port], InSize[port]) >= HighMark[port];
    }
  }
  if (dropRts && (PortOptions[port] & RtsFlow))
    WriteRegister(port, MCR, static_cast<std::uint8_t>(ReadRegister(port, MCR) & ~McrRts));
  PortStatus[port] = status;
  RearmTransmit(port);
}

void ServeTransmit(std::uint8_t port) {
  std::uint8_t status = PortStatus[port];
  if (!(status & OutEmpty)) {
    OutReadIndex[port] = Advance(OutReadIndex[port], OutSize[port]);
    WriteRegister(port, THR, OutBuffer[port][OutReadIndex[port]]);
    if (OutReadIndex[port] == OutWriteIndex[port])
      status |= OutEmpty;
  }
  status = static_cast<std::uint8_t>(status & ~OutFull);
  ServeModemStatus(port, status);
}

}  // namespace

void ComInitAll() {
  for (std::uint8_t p = 1; p <= PortCount; ++p) {
    PortOpen[p] = false;
    InBuffer[p] = nullptr;
    OutBuffer[p] = nullptr;
    SavedVector[p] = 0;
    InWriteIndex[p] = OutWriteIndex[p] = InReadIndex[p] = OutReadIndex[p] = 0;
    InSize[p] = OutSize[p] = LowMark[p] = HighMark[p] = 0;
    XonChar[p] = 0x11;
    XoffChar[p] = 0x13;
    PortStatus[p] = InEmpty | OutEmpty;
    PortOptions[p] = 0;
    WriteRegister(p, MCR, 0);
  }
  if (!exitHookChained) {
    exitHookChained = true;
    previousExitHandler = pc::GetExitHandler();
    pc::SetExitHandler(CloseOpenPortsOnExit);
  }
}

bool ComPresent(std::uint8_t port) {
  if (!ValidPort(port))
    return false;
  const std::uint8_t savedMcr = ReadRegister(port, MCR);
  const std::uint8_t savedLcr = ReadRegister(port, LCR);
  WriteRegister(port, MCR, McrLoopback);
  WriteRegister(port, LCR, LcrDlab);
  const std::uint8_t savedDll = ReadRegister(port, DLL);
  const std::uint8_t savedDlm = ReadRegister(port, DLM);
  WriteRegister(port, DLL, 4);
  WriteRegister(port, DLM, 0);
  WriteRegister(port, LCR, 0x03);
  WriteRegister(port, THR, ProbeValue1);
  pc::Delay(20);
  if (ReadRegister(port, RBR) != ProbeValue1)
    return false;
  WriteRegister(port, THR, ProbeValue2);
  pc::Delay(20);
  if (ReadRegister(port, RBR) != ProbeValue2)
    return false;
  WriteRegister(port, LCR, LcrDlab);
  WriteRegister(port, DLL, savedDll);
  WriteRegister(port, DLM, savedDlm);
  WriteRegister(port, LCR, savedLcr);
  WriteRegister(port, MCR, savedMcr);
  return true;
}

bool ComOpen(std::uint8_t port, std::uint16_t inSize, std::uint16_t outSize) {
  // Sizes below 2 are refused: the default marks InSize - 2 and InSize - 1 need at least 2.
  if (!ValidPort(port) || PortOpen[port] || inSize < 2 || outSize < 2 || !ComPresent(port))
    return false;
  // Both blocks are taken before anything is hooked, so that a failure leaves nothing behind.
  auto* in = static_cast<std::uint8_t*>(pc::GetMem(inSize));
  auto* out = in ? static_cast<std::uint8_t*>(pc::GetMem(outSize)) : nullptr;
  if (out == nullptr) {
    if (in != nullptr)
      pc::FreeMem(in, inSize);
    return false;
  }
  pc::DisableInterrupts();
  WriteIer(port, IerOpen);
  ClearPending(port);
  const std::uint8_t line = PortIrq[port];
  const auto vector = static_cast<std::uint8_t>(line + 8);
  if (!LineInUse(line)) {
    SavedVector[line] = pc::GetVector(vector);
    pc::SetVector(vector, pc::CodeAddressOf(ComInterruptHandler));
    pc::PortOut(PicMask, static_cast<std::uint8_t>(pc::PortIn(PicMask) & ~(1u << line)));
  }
  InSize[port] = inSize;
  OutSize[port] = outSize;
  InBuffer[port] = in;
  OutBuffer[port] = out;
  LowMark[port] = static_cast<std::uint16_t>(inSize - 2);
  HighMark[port] = static_cast<std::uint16_t>(inSize - 1);
  XonChar[port] = 0x11;
  XoffChar[port] = 0x13;
  PortOpen[port] = true;
  pc::EnableInterrupts();
  return true;
}

void ComSetup(std::uint8_t port, std::int32_t baud, std::uint8_t dataBits, char parity,
              std::uint8_t stopBits) {
  if (!IsOpenPort(port))
    return;
  pc::DisableInterrupts();
  double rate = static_cast<double>(baud);
  if (rate < 50.0)
    rate = 50.0;
  if (rate > 115200.0)
    rate = 115200.0;
  const auto divisor = static_cast<std::uint16_t>(std::lround(2304.0 / (rate / 50.0)));
  std::uint8_t parityBits = 0x00;
  switch (Upper(parity)) {
    case 'E':
      parityBits = 0x18;
      break;
    case 'O':
      parityBits = 0x08;
      break;
    case 'M':
      parityBits = 0x28;
      break;
    case 'S':
      parityBits = 0x38;
      break;
    default:
      break;
  }
  const std::uint8_t stopBitsBits = stopBits == 2 ? 0x04 : 0x00;
  const std::uint8_t wordLength =
      (dataBits >= 5 && dataBits <= 8) ? static_cast<std::uint8_t>(dataBits - 5) : 0x03;
  ReadRegister(port, LSR);
  ReadRegister(port, RBR);
  WriteRegister(port, LCR, static_cast<std::uint8_t>(parityBits + stopBitsBits + wordLength));
  WriteRegister(port, LCR, static_cast<std::uint8_t>(ReadRegister(port, LCR) | LcrDlab));
  WriteRegister(port, DLL, static_cast<std::uint8_t>(divisor & 0xFF));
  WriteRegister(port, DLM, static_cast<std::uint8_t>(divisor >> 8));
  WriteRegister(port, LCR, static_cast<std::uint8_t>(ReadRegister(port, LCR) & 0x7F));
  ClearPending(port);
  WriteRegister(port, MCR, McrRunning);
  ComFlush(port, 'B');
  pc::EnableInterrupts();
}

void ComRtsFlow(std::uint8_t port, bool enable, std::uint16_t lowMark, std::uint16_t highMark) {
  if (!IsOpenPort(port))
    return;
  SetOption(port, RtsFlow, enable);
  if (!enable)
    return;
  if (InSize[port] <= highMark)
    highMark = static_cast<std::uint16_t>(InSize[port] - 1);
  if (lowMark > highMark)
    highMark = lowMark;
  LowMark[port] = lowMark;
  HighMark[port] = highMark;
}

void ComCtsFlow(std::uint8_t port, bool enable) {
  if (IsOpenPort(port))
    SetOption(port, CtsFlow, enable);
}

void ComXonXoff(std::uint8_t port, bool enable, char xonChar, char xoffChar) {
  if (!IsOpenPort(port))
    return;
  SetOption(port, XonXoff, enable);
  if (!enable)
    return;
  auto xon = static_cast<std::uint8_t>(xonChar);
  auto xoff = static_cast<std::uint8_t>(xoffChar);
  if (xon == xoff) {
    xon = 0x11;
    xoff = 0x13;
  }
  if (xon > 0x20)
    xon = 0x11;
  if (xoff > 0x20)
    xoff = 0x13;
  XonChar[port] = xon;
  XoffChar[port] = xoff;
}

void ComFlush(std::uint8_t port, char which) {
  if (!IsOpenPort(port))
    return;
  which = Upper(which);
  const bool wasEnabled = pc::InterruptsEnabled();
  pc::DisableInterrupts();
  if (which == 'I' || which == 'B') {
    InWriteIndex[port] = 0;
    InReadIndex[port] = 0;
    PortStatus[port] = static_cast<std::uint8_t>((PortStatus[port] & ~InFull) | InEmpty);
    ClearPending(port);
  }
  if (which == 'O' || which == 'B') {
    OutWriteIndex[port] = 0;
    OutReadIndex[port] = 0;
    PortStatus[port] = static_cast<std::uint8_t>((PortStatus[port] & ~OutFull) | OutEmpty);
    ReadRegister(port, IIR);
    ReadRegister(port, MSR);
    ReadRegister(port, LSR);
  }
  // ComSetup calls this with interrupts already off and enables them itself.
  if (wasEnabled)
    pc::EnableInterrupts();
}

std::uint16_t ComBufferCount(std::uint8_t port, char which) {
  if (!IsOpenPort(port) || Upper(which) != 'I')
    return 0;
  // A full ring has equal indices like an empty one; its flag tells them apart.
  if (PortStatus[port] & InFull)
    return 0;
  const std::uint16_t write = InWriteIndex[port];
  const std::uint16_t read = InReadIndex[port];
  if (write >= read)
    return static_cast<std::uint16_t>(InSize[port] - (write - read));
  return static_cast<std::uint16_t>(read - write);
}

namespace {

// The take, with interrupts disabled; enables them again.
char TakeReceived(std::uint8_t port) {
  InReadIndex[port] = Advance(InReadIndex[port], InSize[port]);
  const std::uint8_t ch = InBuffer[port][InReadIndex[port]];
  std::uint8_t status = static_cast<std::uint8_t>(PortStatus[port] & ~InFull);
  if (InReadIndex[port] == InWriteIndex[port])
    status |= InEmpty;
  PortStatus[port] = status;
  const std::uint16_t waiting =
      (status & InEmpty) ? 0 : Waiting(InWriteIndex[port], InReadIndex[port], InSize[port]);
  if (waiting <= LowMark[port] && (PortOptions[port] & RtsFlow))
    WriteRegister(port, MCR, static_cast<std::uint8_t>(ReadRegister(port, MCR) | McrRts));
  pc::EnableInterrupts();
  return static_cast<char>(ch);
}

}  // namespace

char ComReadChar(std::uint8_t port) {
  pc::DisableInterrupts();
  if (!IsOpenPort(port) || (PortStatus[port] & InEmpty)) {
    pc::EnableInterrupts();
    return 0;
  }
  return TakeReceived(port);
}

char ComWaitChar(std::uint8_t port) {
  if (!IsOpenPort(port))
    return 0;
  while (PortStatus[port] & InEmpty)
    pc::WaitIdle();
  pc::DisableInterrupts();
  return TakeReceived(port);
}

void ComWriteChar(std::uint8_t port, char ch) {
  if (!IsOpenPort(port))
    return;
  while (PortStatus[port] & OutFull)
    pc::WaitIdle();
  pc::DisableInterrupts();
  OutWriteIndex[port] = Advance(OutWriteIndex[port], OutSize[port]);
  OutBuffer[port][OutWriteIndex[port]] = static_cast<std::uint8_t>(ch);
  std::uint8_t status = PortStatus[port];
  if (OutWriteIndex[port] == OutReadIndex[port])
    status |= OutFull;
  status = static_cast<std::uint8_t>(status & ~OutEmpty);
  PortStatus[port] = status;
  if (!(status & (CtsHold | XoffHold)))
    WriteIer(port, static_cast<std::uint8_t>(ReadRegister(port, IER) | IerThre));
  pc::EnableInterrupts();
}

void ComWriteLine(std::uint8_t port, std::string_view text) {
  if (!IsOpenPort(port))
    return;
  text = text.substr(0, MaxLineLength);
  for (char ch : text)
    ComWriteChar(port, ch);
  ComWriteChar(port, static_cast<char>(Cr));
  ComWriteChar(port, static_cast<char>(Lf));
}

void ComDrain(std::uint8_t port) {
  if (!IsOpenPort(port))
    return;
  for (;;) {
    if ((PortStatus[port] & OutEmpty) && !(ReadRegister(port, IER) & IerThre))
      return;
    if (pc::KeyPressed())
      return;
    pc::WaitIdle();
  }
}

bool ComDrainWithin(std::uint8_t port, std::uint32_t limitMs) {
  if (!IsOpenPort(port))
    return true;
  const pc::Micros deadline = pc::Now() + pc::Micros{limitMs} * 1000;
  for (;;) {
    if ((PortStatus[port] & OutEmpty) && !(ReadRegister(port, IER) & IerThre))
      return true;
    const pc::Micros now = pc::Now();
    if (now >= deadline)
      return false;
    pc::WaitIdle(deadline - now);
  }
}

void ComClose(std::uint8_t port) {
  if (!IsOpenPort(port))
    return;
  pc::DisableInterrupts();
  WriteRegister(port, MCR, 0);
  WriteIer(port, 0);
  PortOpen[port] = false;
  const std::uint8_t line = PortIrq[port];
  if (!LineInUse(line)) {
    pc::PortOut(PicMask, static_cast<std::uint8_t>(pc::PortIn(PicMask) | (1u << line)));
    pc::SetVector(static_cast<std::uint8_t>(line + 8), SavedVector[line]);
  }
  ClearPending(port);
  pc::FreeMem(InBuffer[port], InSize[port]);
  pc::FreeMem(OutBuffer[port], OutSize[port]);
  InBuffer[port] = nullptr;
  OutBuffer[port] = nullptr;
  pc::EnableInterrupts();
}

void ComInterruptHandler() {
  std::uint8_t port = 1;
  // Each serve clears its cause. A value the handler does not know is answered by reading LSR,
  // MSR and RBR once, which clears every source a 16450 has, and that port is not looked at
  // again in this entry, so a cause that cannot be served never keeps the handler looping.
  // The same happens to a port that keeps reporting causes far beyond what its line can bring
  // in one entry (a UART left with its divisor latch open answers RBR reads with DLL and never
  // clears received data).
  bool skip[PortCount + 1] = {};
  std::uint16_t served[PortCount + 1] = {};
  while (port <= PortCount) {
    if (!PortOpen[port] || skip[port]) {
      ++port;
      continue;
    }
    const std::uint8_t iir = ReadRegister(port, IIR);
    if (iir & 0x01) {
      ++port;
      continue;
    }
    // Bits 6-7 are a 16550's FIFO flags; its character timeout (0x0C) is received data too.
    std::uint8_t cause = iir & 0x0E;
    if (cause == 0x0C)
      cause = 0x04;
    if (++served[port] > MaxCausesPerEntry)
      cause = 0x0E;
    switch (cause) {
      case 0x06:
        ServeLineStatus(port);
        break;
      case 0x04:
        ServeReceived(port);
        break;
      case 0x02:
        ServeTransmit(port);
        break;
      case 0x00:
        ServeModemStatus(port, PortStatus[port]);
        break;
      default:
        ReadRegister(port, LSR);
        ReadRegister(port, MSR);
        ReadRegister(port, RBR);
        skip[port] = true;
        break;
    }
    port = 1;
  }
  pc::PortOut(PicCommand, PicEoi);
}

ComPortState ComGetState(std::uint8_t port) {
  if (!ValidPort(port))
    return ComPortState{};
  return ComPortState{PortOpen[port],    InWriteIndex[port], OutWriteIndex[port],
                      InReadIndex[port], OutReadIndex[port], InSize[port],
                      OutSize[port],     LowMark[port],      HighMark[port],
                      XonChar[port],     XoffChar[port],     PortStatus[port],
                      PortOptions[port]};
}

}  // namespace fixloc
