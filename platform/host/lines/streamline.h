// A line whose far end is a host descriptor: a serial device, a socket. The common part of the
// host line backends.
//
// Input: the descriptor is offered to the machine's poll() and read only when poll() finds it
// readable, in blocks, into a LineInputQueue; the UART takes the characters from there at their
// line times. After a read the descriptor is left alone for a few character times, so a steady
// stream is read a block at a time, not a byte per wake-up; the program's next wait watches it
// again from the rest's end on (LaterHostFd), so the rest costs no wake-up of its own. A block
// that came on its own, after a longer quiet (a USB receiver's sentence), is followed by no rest. A
// device that keeps its own pace (a pseudo-terminal, a USB receiver, a socket: PacedByDevice) is
// read a block per wake-up, only as far as the queue has room, the rest staying with the host until
// the UART has taken the block and the program has come to a wait since; it is rested only after a
// read that emptied it, so a fast device is read on at once.
//
// Output: the UART hands characters over up to TransmitLead ahead of the wire, and each is
// stamped with its line time. Where the kernel paces the device itself (a serial port at the set
// speed) or the device keeps its own pace (a pseudo-terminal, a USB receiver, a socket: it
// ignores the set speed as its input does), everything waiting is written once the program
// waits, so that a command costs one write and no wake-up of its own. Elsewhere (a line that
// only we pace) the far end gets it in blocks of kPacedBlockCharacters, each when its last
// character has ended on the wire, so it sees the line's pace (never a character earlier than
// the line brings it) without a write or a wake-up per byte. EINTR is retried, a short write keeps
// the rest, EAGAIN waits and tries again later (the UART holds its transmitter while the queue is
// full); nothing is dropped while the far end is there. Drain() writes everything before the line
// goes away.
//
// How a backend plugs in: open the descriptor non-blocking, derive from HostStreamLine and pass
// it the descriptor, a name for messages and the HostIo to use (RealHostIo() outside tests).
// Override SetFormat (call HostStreamLine::SetFormat too, it keeps the character time), the modem
// calls where the far end has such lines, and the destructor if the descriptor needs more than
// Drain() and close(). A far end that is gone (end of file, EIO) reads as hung up.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/devices/line.h"
#include "platform/host/lines/hostio.h"
#include "platform/host/lines/hostlinewatch.h"
#include "platform/host/lines/linequeue.h"

namespace pc {

class HostStreamLine : public HostLine {
 public:
  // Characters the line takes ahead of the wire; of output queued while the far end takes
  // nothing, at most this many bytes before the transmitter holds.
  static constexpr int kLeadCharacters = 64;
  static constexpr std::size_t kMaxQueuedOutput = 65536;
  // A read is followed by this many character times without one (a device that keeps its own
  // pace: kDeviceBlockCharacters, so that a sentence is not held long), unless its block came
  // after more than two such rests without one.
  static constexpr int kBlockCharacters = 16;
  static constexpr int kDeviceBlockCharacters = 8;
  // A device that keeps its own pace is read a block of at most this many characters per wake-up
  // (the program's ring holds as many; the device keeps the rest), at once again after a full one.
  static constexpr std::size_t kDeviceBlockBytes = 256;
  // Where only we pace the output (neither the kernel nor the device does), it goes out in
  // blocks of at most this many characters, each once its last character has ended on the wire:
  // a receiver command is one write and one wake-up, not one per few characters.
  static constexpr int kPacedBlockCharacters = 64;

  ~HostStreamLine() override;
  HostStreamLine(const HostStreamLine&) = delete;
  HostStreamLine& operator=(const HostStreamLine&) = delete;

  // Keeps the character time of the format; a backend that has a real format calls this too.
  void SetFormat(std::uint32_t baud, int dataBits, char parity, int stopBits) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  // A far end without modem lines: CTS, DSR and DCD on while it is there, all off once hung up.
  ModemInputs GetModemInputs() override;
  // They change once: at the hang-up.
  bool ModemInputsMayChange(Micros /*now*/) const override { return hungUp_ != hangUpLooked_; }
  void Transmit(std::uint8_t byte) override;
  Micros TransmitLead() const override;
  bool TransmitReady() const override;
  bool Receive(std::uint8_t& byte, Micros now) override;
  bool ReceiveLost() const override { return receiveLost_; }
  int HostFd() const override;
  DeferredHostFd LaterHostFd() const override;
  void HostReadable(Micros now) override;
  Micros NextReceiveTime() const override;
  Micros NextServiceTime() const override;
  void Service(Micros now) override;
  bool HungUp() const override { return hungUp_; }
  // A socket or a pseudo-terminal keeps its own pace; a backend for a real UART says otherwise.
  bool PacedByDevice() const override { return true; }
  std::size_t DiscardReceived(Micros now, std::uint8_t& last) override;
  // Whether the kernel paces the output at the line's speed after us; a backend for a real
  // serial port says so.
  virtual bool KernelPacesOutput() const { return false; }

  Micros CharacterTime() const { return characterTime_; }
  std::size_t PendingOutput() const { return output_.size(); }
  std::uint64_t LostInput() const { return input_.Lost(); }
  // Writes every queued byte now, waiting for the far end to take them for up to about their
  // line time plus half a second. False (and a message on standard error) if some could not be
  // written.
  bool Drain();

 protected:
  // inputCapacity: characters the input queue holds (a backend whose source bursts may need more).
  HostStreamLine(int fd, std::string name, HostIo& io,
                 std::size_t inputCapacity = LineInputQueue::kDefaultCapacity);
  int Fd() const { return fd_; }
  HostIo& Io() const { return io_; }
  const std::string& Name() const { return name_; }
  // Drains and closes the descriptor; the destructor does it if a backend has not.
  void Close();
  void MarkHungUp();
  // The inputs once hung up, noted as looked at.
  ModemInputs HungUpModemInputs() {
    hangUpLooked_ = true;
    return ModemInputs{false, false, false, false};
  }

 private:
  // Writes what is due at now (all: everything queued). False when the host would not take it.
  bool WriteQueued(Micros now, bool all);
  // Whether what waits goes out in one write once the program waits (the kernel or the device
  // paces it after us), rather than at the wire's pace.
  bool WrittenAtOnce() const;
  // The bytes from the front that go out in one block, and when that block is due.
  std::size_t BlockSize() const;
  Micros BlockDue() const;
  void DropOutput(const char* why);
  // When the descriptor is to be polled: 0 now, a later machine time while resting after a read,
  // kNever while nothing more is to be read from it.
  Micros PollFrom() const;

  int fd_;
  std::string name_;
  HostIo& io_;
  bool hungUp_ = false;
  bool hangUpLooked_ = false;
  Micros characterTime_ = 1042;  // 9600 baud, 8N1, until told otherwise

  LineInputQueue input_;
  Micros restUntil_ = kNever;  // after a read, the descriptor is left alone until then
  std::uint64_t blockReadInWait_ = UINT64_MAX;  // BlockingWaitCount() at the last read
  Micros lastReadAt_ = kNever;                  // when the last read brought something
  bool receiveLost_ = false;

  struct Outgoing {
    std::uint8_t byte;
    Micros wireStart;
  };
  std::deque<Outgoing> output_;
  Micros wireFree_ = 0;             // when the line could start the next character
  std::uint64_t queuedInWait_ = 0;  // WaitCount() when the first waiting byte was queued
  Micros retryAt_ = kNever;         // the host would not take output: try again then
  Micros retryBackoff_ = 1000;      // doubles while the host keeps refusing
};

}  // namespace pc
