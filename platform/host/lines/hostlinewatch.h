// The host's side of a line that reads a descriptor. The UART model knows only a SerialLine; a
// host line adds the descriptor, and a HostLineWatch, put on the machine's schedule beside the
// UART, offers it to the host waiter while the UART listens and lets the line read it when poll()
// has found it readable. The watch costs a look per wait, nothing per character.
#pragma once

#include "platform/devices/line.h"
#include "platform/devices/uart.h"
#include "platform/machine/machine.h"

namespace pc {

// A line fed from a host descriptor. It reads the descriptor only in HostReadable, in blocks,
// into a queue of its own; Receive never makes a system call.
class HostLine : public SerialLine {
 public:
  // Descriptor to poll for readability, or -1 while the line wants no input from it.
  virtual int HostFd() const { return -1; }
  // A descriptor held back for a while only, and from when it is to be watched again.
  virtual DeferredHostFd LaterHostFd() const { return {}; }
  // poll() has found HostFd readable (or hung up): take what the host has, in one go.
  virtual void HostReadable(Micros /*now*/) {}
};

class HostLineWatch final : public TimedDevice {
 public:
  HostLineWatch(Uart16450& uart, HostLine& line) : uart_(uart), line_(line) {}

  Micros NextDue() const override { return kNever; }
  // Right after HostReadable: the UART takes what came, as if it had been due.
  void RunDue(Micros now) override;
  int HostFd() const override { return uart_.TakesLineInput() ? line_.HostFd() : -1; }
  DeferredHostFd LaterHostFd() const override {
    return uart_.TakesLineInput() ? line_.LaterHostFd() : DeferredHostFd{};
  }
  void HostReadable(Micros now) override;

 private:
  Uart16450& uart_;
  HostLine& line_;
  bool readable_ = false;
};

}  // namespace pc
