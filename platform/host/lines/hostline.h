// A host serial device behind a UART, through plain termios: raw, non-blocking, no controlling
// terminal. Speed and format follow the UART's divisor and LCR, DTR and RTS its MCR; CTS, DSR, RI
// and DCD are read from the device. A device that has no modem lines (a pseudo-terminal answers
// the modem ioctls with ENOTTY) reads as CTS, DSR and DCD on. The modem inputs are asked at most
// once every 10 ms while the machine is awake anyway; they never wake it. Opening discards what the
// device received before: it is not the far end's current output. Closing lets the output drain,
// then puts the device's settings back as they were found and gives up the lock.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/lines/hostio.h"
#include "platform/host/lines/streamline.h"

namespace pc {

class HostSerialLine final : public HostStreamLine {
 public:
  // Opens the device and takes it exclusively (flock) while the line exists; nullptr when it cannot
  // be opened, with the reason in *error (errno: ENOENT, EACCES, ENOTTY; EWOULDBLOCK when another
  // program holds the lock, EBUSY when it holds the device exclusively).
  static std::unique_ptr<HostSerialLine> Open(const std::string& path, int* error = nullptr,
                                              HostIo& io = RealHostIo());
  ~HostSerialLine() override;

  // The termios speed constant for a rate: the nearest standard rate.
  static speed_t SpeedFor(std::uint32_t baud);
  // Puts speed and character format into t, leaving everything else.
  static void ApplyFormat(termios& t, std::uint32_t baud, int dataBits, char parity, int stopBits);

  void SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs GetModemInputs() override;
  // A serial port's lines may change at any time (they are read at most once a sample time).
  bool ModemInputsMayChange(Micros now) const override {
    return hasModemLines_ || HostStreamLine::ModemInputsMayChange(now);
  }
  // A device with modem lines is a serial port: its driver sends at the set speed.
  bool KernelPacesOutput() const override { return hasModemLines_; }
  // A UART on the host's bus keeps the wire's timing; a device without modem lines (a
  // pseudo-terminal) or on USB (USB-serial, modem class) hands over blocks at its own pace, and
  // USB receivers ignore the set speed anyway.
  bool PacedByDevice() const override { return !hasModemLines_ || onUsb_; }
  // Whether the character device lies on a USB bus (from its node under /sys/dev/char).
  static bool IsUsbDevice(int fd);

 private:
  HostSerialLine(int fd, const std::string& path, const termios& saved, HostIo& io);
  // Waits, bounded, until the device driver has sent what it holds.
  void WaitForTheDriver();

  termios saved_;
  bool hasModemLines_ = true;
  bool onUsb_ = false;
  Micros lastModemSample_ = 0;
  bool modemSampled_ = false;
  ModemInputs lastModemInputs_;
};

}  // namespace pc
