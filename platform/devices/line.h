// What is on the other end of a UART's wire: a host serial device, a simulated receiver, or a
// scripted line in tests. The UART model paces characters itself; a line only moves bytes and
// modem signals.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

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
  // Takes the next received byte if one is available at machine time now.
  virtual bool Receive(std::uint8_t& byte, Micros now) = 0;
  // Host descriptor that becomes readable when bytes arrive, or -1.
  virtual int HostFd() const { return -1; }
  // For simulated lines: machine time at which the next byte becomes available, or kNever.
  virtual Micros NextReceiveTime() const { return kNever; }
  // Machine time at which the modem inputs should be looked at again (a scripted change, or the
  // next sample of a host device's lines), or kNever.
  virtual Micros NextModemChangeTime() const { return kNever; }
  // The far end has hung up (POLLHUP on a host device).
  virtual bool HungUp() const { return false; }
};

// The simulated receiver registers how it is built from the text after "sim" in FIXLOC_COMn
// ("sim" alone, or "sim:<options>"). The serial hardware asks for it when a port names "sim".
using SimulatedLineFactory = std::unique_ptr<SerialLine> (*)(std::string_view options);
void SetSimulatedLineFactory(SimulatedLineFactory factory);
SimulatedLineFactory GetSimulatedLineFactory();

}  // namespace pc
