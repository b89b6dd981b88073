// What is on the other end of a UART's wire: a serial device, a simulated receiver, a receiver on
// the network, or a scripted line in tests. The UART model paces characters itself; a line only
// moves bytes and modem signals.
//
// Receiving: a line says when its next byte is there (NextReceiveTime) and hands it over when the
// UART asks (Receive). The UART asks whenever its receive shift register is free, whether or not
// the program has read RBR, and a character ends one character time after it started: the later
// of its arrival and the end of the previous one. A program that does not keep up is overrun.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine/machine.h"

namespace pc {

struct ModemInputs {
  bool cts = true;
  bool dsr = true;
  bool ri = false;
  bool dcd = true;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Speed and character format as the UART is programmed (from the divisor and LCR).
  virtual void SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) = 0;
  virtual void SetModemOutputs(bool dtr, bool rts) = 0;
  virtual ModemInputs GetModemInputs() = 0;
  // A character has left the UART's transmitter.
  virtual void Transmit(std::uint8_t byte) = 0;
  // How far ahead of the wire the line takes characters (its own queue paces them out), in
  // micros; 0: each character is handed over when it has been on the wire for its whole time.
  virtual Micros TransmitLead() const { return 0; }
  // False while the line cannot take another character (the host will not take more output);
  // the character then waits in the transmitter.
  virtual bool TransmitReady() const { return true; }
  // Takes the next received byte if one is available at machine time now.
  virtual bool Receive(std::uint8_t& byte, Micros now) = 0;
  // Characters were lost just before the byte Receive gave last (the source was faster than the
  // line): the UART reports an overrun with it.
  virtual bool ReceiveLost() const { return false; }
  // Machine time at which the next byte becomes available, or kNever. A host line may also name
  // a time at which it wants to be asked again (Receive then gives nothing).
  virtual Micros NextReceiveTime() const { return kNever; }
  // The line's own timed work (a host line writes queued output at its line times), or kNever.
  virtual Micros NextServiceTime() const { return kNever; }
  virtual void Service(Micros /*now*/) {}
  // Machine time at which the modem inputs should be looked at again (a scripted change, or the
  // next sample of a host device's lines), or kNever.
  virtual Micros NextModemChangeTime() const { return kNever; }
  // Whether the modem inputs may differ, at machine time now, from what GetModemInputs gave last:
  // a change due, a device whose lines are read (any look may find one), a hang-up not yet
  // seen. The UART asks for them on an MSR read and an MCR write, and otherwise only when this
  // says so: an access to a line that has none costs nothing for them.
  virtual bool ModemInputsMayChange(Micros now) const { return NextModemChangeTime() <= now; }
  // The far end has hung up (a device that went away, a connection the peer closed).
  virtual bool HungUp() const { return false; }
  // The far end delivers at its own pace whatever speed is set (a pseudo-terminal, a USB-serial
  // or modem-class device, a socket): each character lands as soon as RBR has been read, as from
  // a FIFO in front of the UART. False: a wire at the set speed, with its timing and overrun.
  virtual bool PacedByDevice() const { return false; }
  // The UART has not listened for a while: everything that has come by now is dropped (a host
  // line also what its device holds). Returns how many characters went, the last one in `last`.
  virtual std::size_t DiscardReceived(Micros now, std::uint8_t& last);
};

}  // namespace pc
