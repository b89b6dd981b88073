// A stream connection as a program sees it, the way a DOS program sees a TCP connection through
// its packet driver's socket library: it connects to one address, sends, and takes what comes
// back, without blocking. Addresses are text ("127.0.0.1:2442", "localhost:2442", "[::1]:2442").
// The host side registers how a connection is opened (platform/host/lines/tcpstream.cpp); the
// connection wakes the machine's wait when it is made or fails, and when bytes come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pc {

class StreamSocket {
 public:
  enum class Phase {
    kConnecting,
    kConnected,
    kClosed,  // the peer ended the connection (what it sent before stays to be taken)
    kFailed,  // the connection could not be made or broke; Failure says why
  };
  virtual ~StreamSocket() = default;
  virtual Phase State() const = 0;
  virtual std::string Failure() const = 0;
  // Queues bytes to go out (while connecting they go once the connection is made). False with the
  // reason when they cannot: the connection failed or closed, or the queue is full.
  virtual bool Send(std::span<const std::uint8_t> bytes, std::string& error) = 0;
  // Takes up to into.size() of the bytes that came, oldest first; how many it took (0: none now).
  virtual std::size_t Receive(std::span<std::uint8_t> into) = 0;
};

// Starts connecting to `address`; nullptr with the reason when it cannot even start (a malformed
// address, a host name that cannot be looked up).
using StreamOpener = std::unique_ptr<StreamSocket> (*)(std::string_view address,
                                                       std::string& error);
void SetStreamOpener(StreamOpener opener);
// nullptr with the reason also when no opener is registered.
std::unique_ptr<StreamSocket> OpenStreamSocket(std::string_view address, std::string& error);

}  // namespace pc
