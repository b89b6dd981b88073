// The host's UDP socket behind pc::DatagramSocket (platform/devices/datagram.h): IPv4, bound to
// exactly the address given, never to every address of the machine.
//   ADDRESS:PORT        a unicast address of this machine ("127.0.0.1:2237")
//   GROUP:PORT%IFNAME   a multicast group joined on one interface ("224.0.0.1:2237%lo"); the
//                       port is shared with other listeners of the group (SO_REUSEADDR)
// A unicast address may also name an interface; datagrams that came in on another are dropped.
// Datagrams are read when the machine's wait finds the socket readable, into a bounded queue.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/devices/datagram.h"
#include "platform/machine/machine.h"

namespace pc {

struct UdpAddress {
  sockaddr_in address{};
  bool multicast = false;
  std::string interfaceName;  // empty: any
  unsigned interfaceIndex = 0;
};
// The parts of "ADDRESS:PORT[%IFNAME]"; false with the reason when malformed, the port is below
// lowestPort or the interface does not exist.
bool ParseUdpAddress(std::string_view text, UdpAddress& parsed, std::string& error,
                     unsigned lowestPort = 0);
// "127.0.0.1:2237"
std::string UdpAddressText(const sockaddr_in& address);

// Datagrams held for the program; more are dropped until it takes some.
inline constexpr std::size_t kUdpQueueDatagrams = 64;

class UdpSocket final : public DatagramSocket, private TimedDevice {
 public:
  // Port 0 binds a free port that the system chooses, unless lowestPort forbids it.
  static std::unique_ptr<UdpSocket> Open(std::string_view text, std::string& error,
                                         unsigned lowestPort = 0);
  ~UdpSocket() override;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool Receive(Datagram& datagram) override;
  bool Send(std::span<const std::uint8_t> bytes, const std::string& to,
            std::string& error) override;
  // The port bound (the kernel's pick when the address said port 0).
  std::uint16_t Port() const { return port_; }

 private:
  UdpSocket(int fd, const UdpAddress& where, std::uint16_t port);
  Micros NextDue() const override { return kNever; }
  void RunDue(Micros /*now*/) override {}
  int HostFd() const override { return queue_.size() < kUdpQueueDatagrams ? fd_ : -1; }
  void HostReadable(Micros now) override;

  int fd_;
  UdpAddress where_;
  std::uint16_t port_;
  std::deque<Datagram> queue_;
};

// Registers UdpSocket as the machine's datagram sockets (pc::SetDatagramOpener).
void RegisterUdpSockets();

}  // namespace pc
