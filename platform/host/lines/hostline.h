// A host serial device behind a UART, through plain termios: raw, non-blocking, no controlling
// terminal. Speed and format follow the UART's divisor and LCR, DTR and RTS its MCR; CTS, DSR, RI
// and DCD are read from the device. A device that has no modem lines (a pseudo-terminal answers
// the modem ioctls with ENOTTY) reads as CTS, DSR and DCD on. Closing puts the device's settings
// back as they were found and gives up the lock.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/devices/line.h"

namespace pc {

class HostSerialLine final : public SerialLine {
 public:
  // Opens the device and takes it exclusively (flock) while the line exists; nullptr when it cannot
  // be opened, with the reason in *error (errno: ENOENT, EACCES, ENOTTY; EWOULDBLOCK when another
  // program holds the lock, EBUSY when it holds the device exclusively).
  static std::unique_ptr<HostSerialLine> Open(const std::string& path, int* error = nullptr);
  ~HostSerialLine() override;
  HostSerialLine(const HostSerialLine&) = delete;
  HostSerialLine& operator=(const HostSerialLine&) = delete;

  // The termios speed constant for a rate: the nearest standard rate.
  static speed_t SpeedFor(std::uint32_t baud);
  // Puts speed and character format into t, leaving everything else.
  static void ApplyFormat(termios& t, std::uint32_t baud, int dataBits, char parity, int stopBits);

  void SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs GetModemInputs() override;
  void Transmit(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte, Micros now) override;
  int HostFd() const override { return hungUp_ ? -1 : fd_; }
  Micros NextReceiveTime() const override { return input_.empty() ? kNever : 0; }
  Micros NextModemChangeTime() const override;
  bool HungUp() const override { return hungUp_; }

 private:
  HostSerialLine(int fd, const termios& saved);
  void FlushOutput();
  void ReadAvailable();

  int fd_;
  termios saved_;
  bool hasModemLines_ = true;
  bool hungUp_ = false;
  Micros lastModemSample_ = 0;
  std::deque<std::uint8_t> input_;
  std::deque<std::uint8_t> output_;  // what the kernel did not take yet
};

}  // namespace pc
