#include "platform/devices/uart.h"

#include <algorithm>

namespace pc {

using namespace uart;

namespace uart {

std::uint32_t BaudOfDivisor(std::uint16_t divisor) {
  const std::uint32_t d = divisor == 0 ? 65536u : divisor;
  return std::max<std::uint32_t>(1, 115200u / d);
}

Micros CharacterMicros(std::uint16_t divisor, std::uint8_t lcr) {
  const Micros d = divisor == 0 ? 65536 : divisor;
  const int dataBits = 5 + (lcr & kLcrWls);
  // Counted in half bits: two stop bits of a 5-bit word are one and a half.
  int halfBits = 2 * (1 + dataBits) + ((lcr & kLcrPen) ? 2 : 0);
  if (lcr & kLcrStb)
    halfBits += dataBits == 5 ? 3 : 4;
  else
    halfBits += 2;
  // One bit lasts divisor / 115200 s.
  const Micros micros = (static_cast<Micros>(halfBits) * d * 1000000 + 115200) / (2 * 115200);
  return std::max<Micros>(1, micros);
}

}  // namespace uart

std::size_t SerialLine::DiscardReceived(Micros now, std::uint8_t& last) {
  std::size_t dropped = 0;
  for (std::uint8_t byte = 0; Receive(byte, now); ++dropped)
    last = byte;
  return dropped;
}

Uart16450::Uart16450(std::uint16_t base, std::unique_ptr<SerialLine> line)
    : base_(base), line_(std::move(line)) {
  Reset();
}

void Uart16450::Reset() {
  quietKnown_ = false;
  rbr_ = 0;
  thr_ = 0;
  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  lsr_ = kThre | kTemt;
  scr_ = 0;
  dll_ = 12;
  dlm_ = 0;
  TakeCharacterTime();
  threPending_ = false;
  thrFull_ = false;
  tsrBusy_ = false;
  rsrBusy_ = false;
  rsrLost_ = false;
  lastRxDoneAt_ = 0;
  rbrLoadedWait_ = 0;
  listening_ = true;
  lastHeardAt_ = Now();
  txWireEnd_ = 0;
  lineBaud_ = 0;
  lineLcr_ = 0xFF;
  lineOutputs_ = -1;
  msr_ = 0;
  SampleModemInputs();
  msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);
  ApplyModemOutputs();
  UpdateInterrupt();
  ScheduleChanged(this);  // once attached, the machine's look at it is out of date
}

void Uart16450::ConnectIrq(IrqOutput output) {
  irq_ = std::move(output);
  if (irq_)
    irq_(irqLevel_);
}

void Uart16450::TakeCharacterTime() {
  characterTime_ = CharacterMicros(Divisor(), lcr_);
}

bool Uart16450::Claims(std::uint16_t port) const {
  return port >= base_ && port < base_ + 8;
}

std::uint8_t Uart16450::IdentifyInterrupt() const {
  if ((ier_ & kElsi) && (lsr_ & kLsrErrors))
    return kIirLineStatus;
  if ((ier_ & kErbfi) && (lsr_ & kDr))
    return kIirReceived;
  if ((ier_ & kEtbei) && threPending_)
    return kIirThre;
  if ((ier_ & kEdssi) && (msr_ & kMsrDeltas))
    return kIirModem;
  return kIirNone;
}

void Uart16450::UpdateInterrupt() {
  const bool pending = (IdentifyInterrupt() & kIirNone) == 0;
  const bool level = pending && (mcr_ & kOut2) && !Loopback();
  if (level != irqLevel_) {
    irqLevel_ = level;
    if (irq_)
      irq_(level);
  }
}

void Uart16450::SampleReportedModemInputs(Micros now) {
  if (line_ && line_->ModemInputsMayChange(now))
    SampleModemInputs();
}

void Uart16450::SampleModemInputs() {
  std::uint8_t upper = 0;
  // The line is asked even in loopback, so that its scheduled changes are taken when due.
  const ModemInputs in = line_ ? line_->GetModemInputs() : ModemInputs{false, false, false, false};
  if (Loopback()) {
    // The modem inputs are wired to the outputs: RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD.
    if (mcr_ & kRts)
      upper |= kCts;
    if (mcr_ & kDtr)
      upper |= kDsr;
    if (mcr_ & kOut1)
      upper |= kRi;
    if (mcr_ & kOut2)
      upper |= kDcd;
  } else if (line_) {
    upper = static_cast<std::uint8_t>((in.cts ? kCts : 0) | (in.dsr ? kDsr : 0) |
                                      (in.ri ? kRi : 0) | (in.dcd ? kDcd : 0));
  }
  const std::uint8_t old = msr_ & 0xF0;
  if (upper == old)
    return;  // no edge: MSR stays as it is
  std::uint8_t deltas = msr_ & kMsrDeltas;
  if ((old ^ upper) & kCts)
    deltas |= kDcts;
  if ((old ^ upper) & kDsr)
    deltas |= kDdsr;
  if ((old & kRi) && !(upper & kRi))
    deltas |= kTeri;  // trailing edge only
  if ((old ^ upper) & kDcd)
    deltas |= kDdcd;
  msr_ = static_cast<std::uint8_t>(upper | deltas);
}

void Uart16450::ApplyModemOutputs() {
  if (!line_)
    return;
  // In loopback the output pins are inactive.
  const bool dtr = !Loopback() && (mcr_ & kDtr);
  const bool rts = !Loopback() && (mcr_ & kRts);
  const int outputs = (dtr ? 1 : 0) | (rts ? 2 : 0);
  if (outputs != lineOutputs_) {
    lineOutputs_ = outputs;
    line_->SetModemOutputs(dtr, rts);
  }
}

void Uart16450::ApplyFormat() {
  if (!line_)
    return;
  const std::uint32_t baud = BaudOfDivisor(Divisor());
  const std::uint8_t format = lcr_ & (kLcrWls | kLcrStb | kLcrPen | kLcrEps | kLcrStick);
  if (baud == lineBaud_ && format == lineLcr_)
    return;
  lineBaud_ = baud;
  lineLcr_ = format;
  char parity = 'N';
  if (format & kLcrPen) {
    static constexpr char kParity[4] = {'O', 'E', 'M', 'S'};
    parity = kParity[(format >> 4) & 0x03];
  }
  line_->SetFormat(baud, 5 + (format & kLcrWls), parity, (format & kLcrStb) ? 2 : 1);
}

void Uart16450::StartTransmit(Micros at) {
  // THR moves to the shift register at once: THR is empty again and says so.
  tsr_ = thr_;
  thrFull_ = false;
  tsrBusy_ = true;
  const Micros wireStart = std::max(at, txWireEnd_);
  txWireEnd_ = wireStart + CharacterTime();
  const Micros lead = line_ && !Loopback() ? line_->TransmitLead() : 0;
  txDoneAt_ = std::max(at, txWireEnd_ - lead);
  lsr_ = static_cast<std::uint8_t>((lsr_ | kThre) & ~kTemt);
  threPending_ = true;
}

void Uart16450::CompleteTransmit() {
  tsrBusy_ = false;
  if (Loopback())
    CompleteReceive(tsr_);
  else if (line_)
    line_->Transmit(tsr_);
  if (thrFull_)
    StartTransmit(txDoneAt_);
  else
    lsr_ |= kTemt;
}

void Uart16450::CompleteReceive(std::uint8_t byte) {
  // One-byte receiver: a character that finds RBR still full destroys the previous one.
  if (lsr_ & kDr)
    lsr_ |= kOe;
  rbr_ = byte;
  lsr_ |= kDr;
  rbrLoadedWait_ = WaitCount();
}

bool Uart16450::Reachable() const {
  return (mcr_ & kOut2) && !Loopback() && (ier_ & kErbfi);
}

void Uart16450::Listen(Micros now) {
  lastHeardAt_ = now;
  if (listening_)
    return;
  listening_ = true;
  lastRxDoneAt_ = now;
  std::uint8_t last = 0;
  const std::size_t dropped = line_ ? line_->DiscardReceived(now, last) : 0;
  if (dropped == 0 || Loopback())
    return;
  CompleteReceive(last);
  if (dropped > 1)
    lsr_ |= kOe;
}

void Uart16450::PullReceive(Micros now, bool paced) {
  if (Loopback() || !line_ || rsrBusy_ || !listening_)
    return;
  const Micros arrival = line_->NextReceiveTime();
  if (arrival > now)
    return;
  std::uint8_t byte = 0;
  if (!line_->Receive(byte, now))
    return;
  rsr_ = byte;
  rsrLost_ = line_->ReceiveLost();
  rsrBusy_ = true;
  // A device's own pace: there as soon as RBR has room (ReceiveDue).
  rxDoneAt_ = paced ? now : std::max(arrival, lastRxDoneAt_) + CharacterTime();
}

bool Uart16450::ReceiveHeld(bool paced) const {
  // On the host's clock the machine may wake after several characters have come due: the
  // program gets until it next waits to read RBR, and the line catches up meanwhile.
  return rsrBusy_ && (lsr_ & kDr) && !paced && !IsVirtualClock() && WaitCount() == rbrLoadedWait_;
}

Micros Uart16450::ReceiveDue(bool paced) const {
  if (!rsrBusy_)
    return kNever;
  if (paced)
    return (lsr_ & kDr) ? kNever : rxDoneAt_;
  return ReceiveHeld(paced) ? kNever : rxDoneAt_;
}

Micros Uart16450::TransmitDue() const {
  if (!tsrBusy_)
    return kNever;
  if (line_ && !Loopback() && !line_->TransmitReady())
    return std::max(txDoneAt_, line_->NextServiceTime());
  return txDoneAt_;
}

Micros Uart16450::DeafAt(bool paced) const {
  if (!listening_ || Reachable())
    return kNever;
  // A wire overruns a reader held up that long anyway; a device's own pace loses nothing on the
  // way, so only a program that has really stopped looking loses what it holds.
  return lastHeardAt_ + (paced ? kDeafDeviceMicros : kDeafCharacters * CharacterTime());
}

void Uart16450::RunEvents(Micros now) {
  if (line_ && line_->NextServiceTime() <= now)
    line_->Service(now);
  // Asked once: the line's pace does not change while the UART runs its events.
  const bool paced = Paced();
  const Micros deafAt = DeafAt(paced);
  if (now > deafAt) {
    RunLine(deafAt, paced);
    listening_ = false;
    rsrBusy_ = false;  // the character on its way is not taken either
  }
  RunLine(now, paced);
  SampleReportedModemInputs(now);
}

bool Uart16450::CatchUp(Micros now) {
  const bool quiet = quietKnown_ && now < quietUntil_ && quietEpoch_ == ScheduleEpoch() &&
                     (listening_ && !Reachable() ? now <= DeafAt(Paced()) : true);
  if (quiet) {
    SampleReportedModemInputs(now);  // the rest of RunEvents would find nothing to do
  } else {
    quietKnown_ = false;
    RunEvents(now);
  }
  return quiet;
}

void Uart16450::EventsMoved() {
  quietKnown_ = false;
  ScheduleChanged(this);  // NextDue, asked again, knows the quiet time again
}

void Uart16450::NoteQuietUntil(Micros until) const {
  quietUntil_ = until;
  quietEpoch_ = ScheduleEpoch();
  quietKnown_ = true;
}

void Uart16450::RunLine(Micros now, bool paced) {
  for (;;) {
    PullReceive(now, paced);
    const Micros tx = TransmitDue();
    const Micros rx = ReceiveDue(paced);
    if (std::min(tx, rx) > now)
      break;
    if (rx <= tx) {
      rsrBusy_ = false;
      lastRxDoneAt_ = rxDoneAt_;
      if (!Loopback()) {
        CompleteReceive(rsr_);
        if (rsrLost_)
          lsr_ |= kOe;
      }
    } else {
      CompleteTransmit();
    }
  }
}

Micros Uart16450::NextDue() const {
  if (!line_) {
    const Micros tx = TransmitDue();  // asked on every port access: a card with nothing on its wire
    NoteQuietUntil(tx);
    return tx;
  }
  const bool paced = line_->PacedByDevice();
  const Micros rxDue = ReceiveDue(paced);
  Micros rx = rxDue;
  if (ReceiveHeld(paced)) {
    // Due as soon as the program waits, which then does not block.
    rx = RecentNow() + 1;
  } else if (rx != kNever && !paced && !IsVirtualClock() && line_->NextReceiveTime() <= rxDoneAt_) {
    // On the host's clock, a character with more already waiting behind it wakes the machine
    // only when a few have landed: they are taken in one go instead of one wake-up each.
    rx += (kReceiveBatch - 1) * CharacterTime();
  }
  const Micros tx = TransmitDue();
  Micros lineDue = line_->NextServiceTime();
  if (!Loopback() && !rsrBusy_ && listening_)
    lineDue = std::min(lineDue, line_->NextReceiveTime());
  // Before the earliest of these, as they are now, RunLine and the line's service have nothing
  // to do.
  NoteQuietUntil(std::min({tx, rxDue, lineDue}));
  Micros due = std::min({tx, rx, lineDue});
  // Modem inputs need a timed look only for the modem-status interrupt; MSR reads and every
  // other access look anyway.
  if (ier_ & kEdssi)
    due = std::min(due, line_->NextModemChangeTime());
  return due;
}

void Uart16450::RunDue(Micros now) {
  quietKnown_ = false;
  RunEvents(now);
  UpdateInterrupt();
}

std::uint8_t Uart16450::ReadPort(std::uint16_t port) {
  // The port access has just run what was due (RunDueEvents): its time is fresh enough.
  const Micros now = RecentNow();
  const bool quiet = CatchUp(now);
  const bool wasListening = listening_;
  const int reg = port - base_;
  if (reg == kLsr || (reg == kRbrThr && !(lcr_ & kLcrDlab)))
    Listen(now);  // a program that polls
  std::uint8_t value = 0xFF;
  switch (reg) {
    case kRbrThr:
      if (lcr_ & kLcrDlab) {
        value = dll_;
      } else {
        value = rbr_;
        lsr_ = static_cast<std::uint8_t>(lsr_ & ~kDr);
        const bool paced = Paced();
        PullReceive(now, paced);
        // A device's own pace lands the next character as soon as RBR has been read: here, in
        // this access, rather than through the machine's schedule at the next one (the
        // interrupt output then stays up from one character to the next).
        if (paced && rsrBusy_ && rxDoneAt_ <= now && !Loopback()) {
          rsrBusy_ = false;
          lastRxDoneAt_ = rxDoneAt_;
          CompleteReceive(rsr_);
          if (rsrLost_)
            lsr_ |= kOe;
          PullReceive(now, paced);
        }
      }
      break;
    case kIer:
      value = (lcr_ & kLcrDlab) ? dlm_ : ier_;
      break;
    case kIir:
      value = IdentifyInterrupt();
      if (value == kIirThre)
        threPending_ = false;
      break;
    case kLcr:
      value = lcr_;
      break;
    case kMcr:
      value = mcr_;
      break;
    case kLsr:
      value = lsr_;
      lsr_ = static_cast<std::uint8_t>(lsr_ & ~kLsrErrors);
      break;
    case kMsr:
      SampleModemInputs();
      value = msr_;
      msr_ = static_cast<std::uint8_t>(msr_ & ~kMsrDeltas);
      break;
    case kScr:
      value = scr_;
      break;
    default:
      break;
  }
  UpdateInterrupt();
  // Reading RBR makes room for the next character; the other reads move no event of the line's
  // unless they woke the UART up.
  if (!quiet || listening_ != wasListening || (reg == kRbrThr && !(lcr_ & kLcrDlab)))
    EventsMoved();
  return value;
}

void Uart16450::WritePort(std::uint16_t port, std::uint8_t value) {
  // A character written to THR starts on the wire now; anything else takes the access's time.
  const Micros now = (port - base_ == kRbrThr && !(lcr_ & kLcrDlab)) ? Now() : RecentNow();
  const bool quiet = CatchUp(now);
  const bool wasReachable = Reachable();
  const bool wasListening = listening_;
  const std::uint8_t oldIer = ier_;
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (port - base_) {
    case kRbrThr:
      if (lcr_ & kLcrDlab) {
        dll_ = value;
        TakeCharacterTime();
      } else {
        thr_ = value;
        thrFull_ = true;
        threPending_ = false;
        lsr_ = static_cast<std::uint8_t>(lsr_ & ~(kThre | kTemt));
        if (!tsrBusy_)
          StartTransmit(now);
      }
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        dlm_ = value;
        TakeCharacterTime();
      } else {
        const std::uint8_t old = ier_;
        ier_ = value & 0x0F;
        if (!(old & kEtbei) && (ier_ & kEtbei) && (lsr_ & kThre))
          threPending_ = true;  // enabling THRE with THR empty interrupts at once
        if (!(ier_ & kEtbei))
          threPending_ = false;
      }
      break;
    case kIir:
      break;  // FCR of a 16550; a 16450 has none
    case kLcr:
      lcr_ = value;
      TakeCharacterTime();
      if (!(lcr_ & kLcrDlab))
        ApplyFormat();
      break;
    case kMcr:
      mcr_ = value & 0x1F;
      ApplyModemOutputs();
      SampleModemInputs();
      break;
    case kScr:
      scr_ = value;
      break;
    default:
      break;  // LSR and MSR writes are factory test only
  }
  if (Reachable())
    Listen(now);
  else if (wasReachable)
    lastHeardAt_ = now;
  UpdateInterrupt();
  // The scratch register and the interrupt enables other than the modem status (which NextDue
  // follows) move no event; anything else may.
  const int reg = port - base_;
  const bool keepsEvents = reg == kScr || (reg == kIer && !dlab && ((oldIer ^ ier_) & kEdssi) == 0);
  if (!quiet || !keepsEvents || listening_ != wasListening)
    EventsMoved();
}

}  // namespace pc
