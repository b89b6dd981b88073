// A datagram socket as a program sees it, the way a DOS program sees a network through its
// packet driver's socket library: it listens at one address, takes the datagrams that came there
// and answers their senders. Addresses are text ("127.0.0.1:2237", "224.0.0.1:2237%lo" for a
// multicast group on an interface). The host side registers how a socket is opened
// (platform/host/lines/udpsocket.cpp); the socket wakes the machine's wait when a datagram comes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::string from;  // the sender's address and port ("127.0.0.1:50912")
};

class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Takes the oldest datagram waiting; false when none is. Only datagrams sent to the address the
  // socket listens at (and for a multicast group, that came in on its interface) are given.
  virtual bool Receive(Datagram& datagram) = 0;
  // Sends one datagram to `to` (a sender's address as Receive gives it). False with the reason
  // when it could not go.
  virtual bool Send(std::span<const std::uint8_t> bytes, const std::string& to,
                    std::string& error) = 0;
};

// Opens a socket listening at `address`; nullptr with the reason when it cannot.
using DatagramOpener = std::unique_ptr<DatagramSocket> (*)(std::string_view address,
                                                           std::string& error);
void SetDatagramOpener(DatagramOpener opener);
// nullptr with the reason also when no opener is registered.
std::unique_ptr<DatagramSocket> OpenDatagramSocket(std::string_view address, std::string& error);

}  // namespace pc
