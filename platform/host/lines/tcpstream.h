// The host's TCP connection behind pc::StreamSocket (platform/devices/stream.h). HOST:PORT, where
// HOST is an IPv4 address, an IPv6 address in brackets or a name; a name is looked up as network
// lines look theirs up (resolver.h), within kStreamLookupMs. The connect does not block: the
// socket sits in an epoll set whose descriptor the machine's wait watches for input, so that the
// connect's end (the socket becoming writable) wakes the wait as input does. Each of the host's
// addresses is tried in turn until one takes the connection. What comes is read when the wait
// finds it, into a bounded buffer: a peer that sends more than the program takes is held back by
// TCP itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/stream.h"
#include "platform/host/lines/resolver.h"
#include "platform/machine/machine.h"

namespace pc {

inline constexpr int kStreamLookupMs = 2000;
// Bytes held for the program; the socket is read no further until it takes some.
inline constexpr std::size_t kStreamInputBytes = 64 * 1024;
// Bytes that may wait to go out.
inline constexpr std::size_t kStreamOutputBytes = 64 * 1024;

class TcpStream final : public StreamSocket, private TimedDevice {
 public:
  static std::unique_ptr<TcpStream> Open(std::string_view address, std::string& error);
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Phase State() const override { return phase_; }
  std::string Failure() const override { return failure_; }
  bool Send(std::span<const std::uint8_t> bytes, std::string& error) override;
  std::size_t Receive(std::span<std::uint8_t> into) override;

 private:
  TcpStream(int epollFd, std::vector<HostAddress> addresses);
  Micros NextDue() const override { return kNever; }
  void RunDue(Micros /*now*/) override {}
  int HostFd() const override { return fd_ >= 0 && interest_ != 0 ? epollFd_ : -1; }
  void HostReadable(Micros now) override;

  // Connects to the next address; false when none is left (phase_ is then kFailed).
  void ConnectNext();
  void Fail(int error);
  void CloseSocket();
  void Flush();
  void ReadIn();
  // The epoll set's interest in the socket, from what the connection waits for.
  void UpdateInterest();

  int epollFd_;
  int fd_ = -1;
  std::vector<HostAddress> addresses_;
  std::size_t next_ = 0;
  Phase phase_ = Phase::kConnecting;
  std::string failure_;
  std::uint32_t interest_ = 0;
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
};

// Registers TcpStream as the machine's stream sockets (pc::SetStreamOpener).
void RegisterTcpStreams();

}  // namespace pc
