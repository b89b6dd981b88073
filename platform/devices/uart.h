// An 8250A/16450 UART: the registers a driver sees at base+0..7, with their read side effects,
// the interrupt identification by priority, and character timing on the machine clock.
//
// The UART knows nothing of its host: behind it is a SerialLine (bytes and modem signals), and
// its interrupt is an output it drives; OUT2 gates that output the way a PC serial card does.
//
// Modelling choices:
// - THRE is a latched event: it is raised when THR empties (its byte moves to the shift register)
//   or when IER bit 1 goes from 0 to 1 while THR is empty; reading IIR while it shows 02h, writing
//   THR, or clearing IER bit 1 consumes it.
// - Receive timing is the wire's: a character starts when the line has it and the previous one
//   has ended, and lands in RBR one character time later, whatever the program did meanwhile. A
//   character that lands while RBR is still full overwrites it and sets OE, as on the 8250. So
//   does one after which the line reports characters lost (the source was faster than the line).
//   On the host's clock the machine wakes once for a few characters that are back to back, and
//   the program has until it next waits to read RBR before the next one lands: the line keeps
//   its timing by catching up, and a program that waits without reading is overrun.
// - A line whose device delivers at its own pace (PacedByDevice) has no wire timing: the next
//   character lands as soon as RBR has been read, so a block the host hands over is taken in
//   one turn of the handler however fast it came, and what the program does not read waits in
//   the line (which bounds it) instead of overrunning RBR.
// - A UART that cannot reach the program (OUT2 off, loopback, or received-data interrupts off)
//   and whose LSR and RBR nobody has read for kDeafCharacters character times (a line paced by
//   its device: kDeafDeviceMicros) stops listening:
//   it takes nothing from its line and wakes nobody. The next read of LSR or RBR, or the
//   interrupt reaching the program again, finds what came meanwhile dropped, the last character
//   in RBR with an overrun if more than one came, as an 8250 that nobody read would show.
// - The transmitter hands a character to the line up to the line's TransmitLead ahead of the
//   wire (a host line paces its own output), and holds it while the line is not ready.
// - In loopback the IRQ output stays off (the OUT2 pin is inactive), as on a PC serial card.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/devices/line.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"

namespace pc {

namespace uart {
// Register offsets.
inline constexpr int kRbrThr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                     kScr = 7;
// IER
inline constexpr std::uint8_t kErbfi = 0x01, kEtbei = 0x02, kElsi = 0x04, kEdssi = 0x08;
// IIR
inline constexpr std::uint8_t kIirNone = 0x01, kIirLineStatus = 0x06, kIirReceived = 0x04,
                              kIirThre = 0x02, kIirModem = 0x00;
// LCR
inline constexpr std::uint8_t kLcrWls = 0x03, kLcrStb = 0x04, kLcrPen = 0x08, kLcrEps = 0x10,
                              kLcrStick = 0x20, kLcrBreak = 0x40, kLcrDlab = 0x80;
// MCR
inline constexpr std::uint8_t kDtr = 0x01, kRts = 0x02, kOut1 = 0x04, kOut2 = 0x08, kLoop = 0x10;
// LSR
inline constexpr std::uint8_t kDr = 0x01, kOe = 0x02, kPe = 0x04, kFe = 0x08, kBi = 0x10,
                              kThre = 0x20, kTemt = 0x40;
inline constexpr std::uint8_t kLsrErrors = kOe | kPe | kFe | kBi;
// MSR
inline constexpr std::uint8_t kDcts = 0x01, kDdsr = 0x02, kTeri = 0x04, kDdcd = 0x08, kCts = 0x10,
                              kDsr = 0x20, kRi = 0x40, kDcd = 0x80;
inline constexpr std::uint8_t kMsrDeltas = 0x0F;

// Speed of a divisor on the PC's 1.8432 MHz clock (divisor 0 counts as 65536).
std::uint32_t BaudOfDivisor(std::uint16_t divisor);
// Duration of one character (start, data, parity, stop bits) at a divisor and LCR, in micros.
Micros CharacterMicros(std::uint16_t divisor, std::uint8_t lcr);
}  // namespace uart

class Uart16450 final : public PortDevice, public TimedDevice {
 public:
  using IrqOutput = std::function<void(bool level)>;

  // line may be null: a UART with nothing on its wire (no input, modem inputs off).
  Uart16450(std::uint16_t base, std::unique_ptr<SerialLine> line);

  // Power-on values of every register.
  void Reset();
  void ConnectIrq(IrqOutput output);

  SerialLine* Line() const { return line_.get(); }
  // The interrupt output after the OUT2 gate (what the PIC input sees).
  bool IrqOutputLevel() const { return irqLevel_; }
  Micros CharacterTime() const { return characterTime_; }
  // Back-to-back characters taken per wake-up on the host's clock.
  static constexpr int kReceiveBatch = 16;
  // Character times without a look at LSR or RBR after which an unreachable UART stops listening
  // (on a line paced by its device: micros).
  static constexpr int kDeafCharacters = 16;
  static constexpr Micros kDeafDeviceMicros = 1000000;
  bool Listening() const { return listening_; }

  bool Claims(std::uint16_t port) const override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;

  Micros NextDue() const override;
  void RunDue(Micros now) override;
  // Whether what the line receives is taken now (the UART listens, not in loopback): a line that
  // fetches its input need not fetch it otherwise.
  bool TakesLineInput() const { return line_ && !Loopback() && listening_; }
  // The line has taken input outside the UART's calls into it: its next event is looked for again.
  void LineInputArrived() { EventsMoved(); }

 private:
  bool Loopback() const { return (mcr_ & uart::kLoop) != 0; }
  std::uint16_t Divisor() const { return static_cast<std::uint16_t>(dll_ | (dlm_ << 8)); }
  // The one place that decides IIR and the interrupt output; called after every change.
  std::uint8_t IdentifyInterrupt() const;
  void UpdateInterrupt();
  void SampleModemInputs();
  // SampleModemInputs where the line says its inputs may have changed by now.
  void SampleReportedModemInputs(Micros now);
  void ApplyModemOutputs();
  void ApplyFormat();
  void StartTransmit(Micros at);
  void CompleteTransmit();
  void CompleteReceive(std::uint8_t byte);
  // The line delivers at its own pace (asked once where several steps need it).
  bool Paced() const { return line_ != nullptr && line_->PacedByDevice(); }
  void PullReceive(Micros now, bool paced);
  bool ReceiveHeld(bool paced) const;
  Micros ReceiveDue(bool paced) const;
  Micros TransmitDue() const;
  void RunEvents(Micros now);
  // RunEvents for a port access: without the line's steps when NextDue, asked since the last
  // change, found nothing due before now.
  // True when it could skip them.
  bool CatchUp(Micros now);
  // A port access may have moved the next event: the machine is told.
  void EventsMoved();
  void NoteQuietUntil(Micros until) const;
  // When an unreachable UART nobody reads stops listening (kNever: it listens on).
  Micros DeafAt(bool paced) const;
  // The receiver and transmitter events due by now.
  void RunLine(Micros now, bool paced);
  // Kept with the divisor and LCR: a character's time is asked for on every port access.
  void TakeCharacterTime();
  bool Reachable() const;
  // The program may get characters again (it reads LSR or RBR, or the interrupt reaches it).
  void Listen(Micros now);

  std::uint16_t base_;
  std::unique_ptr<SerialLine> line_;
  IrqOutput irq_;
  bool irqLevel_ = false;

  std::uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = 0, msr_ = 0, scr_ = 0;
  std::uint8_t dll_ = 12, dlm_ = 0;
  Micros characterTime_ = 0;
  bool threPending_ = false;

  bool thrFull_ = false;
  bool tsrBusy_ = false;
  std::uint8_t tsr_ = 0;
  Micros txDoneAt_ = 0;
  Micros txWireEnd_ = 0;  // when the last character handed over ends on the wire

  bool rsrBusy_ = false;
  std::uint8_t rsr_ = 0;
  bool rsrLost_ = false;  // the line lost characters before the one in the shift register
  Micros rxDoneAt_ = 0;
  Micros lastRxDoneAt_ = 0;
  std::uint64_t rbrLoadedWait_ = 0;  // WaitCount() when RBR was last loaded
  bool listening_ = true;
  Micros lastHeardAt_ = 0;  // last read of LSR or RBR, or last moment the interrupt could reach

  // Until when the line's steps have nothing to do, as NextDue found with the machine's schedule
  // at quietEpoch_; quietKnown_ false: not known (changed since).
  mutable Micros quietUntil_ = 0;
  mutable std::uint64_t quietEpoch_ = 0;
  mutable bool quietKnown_ = false;

  // Last format and outputs handed to the line, so that the host is told only of changes.
  std::uint32_t lineBaud_ = 0;
  std::uint8_t lineLcr_ = 0xFF;
  int lineOutputs_ = -1;
};

}  // namespace pc
