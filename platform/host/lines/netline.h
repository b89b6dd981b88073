// Receivers reached over the network instead of a serial device, chosen by FIXLOC_COMn:
//   gpsd[:HOST[:PORT]]  a running gpsd (default 127.0.0.1, port 2947): its NMEA stream, without
//                       gpsd's own JSON lines; what the program transmits is not sent, since gpsd
//                       owns the receiver and its settings
//   tcp:HOST:PORT       a plain NMEA stream (a receiver, phone or serial server); what the program
//                       transmits goes to the peer
// HOST is a name or an address; an IPv6 address goes in brackets ("tcp:[::1]:10110").
//
// The connection is made when the port's card is put in, bounded by kConnectTimeoutMs, and the
// line then behaves like a serial line: the UART takes the bytes at its own pace, speed, format
// and modem outputs mean nothing to the peer, and a connection the peer closes is a line that has
// gone silent (and hung up).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/devices/line.h"
#include "platform/host/lines/gpsdfilter.h"
#include "platform/host/lines/hostio.h"
#include "platform/host/lines/portsettings.h"
#include "platform/host/lines/streamline.h"

namespace pc {

inline constexpr int kConnectTimeoutMs = 2000;
// Characters a network line holds for the UART: about a second at 9600 baud. A receiver reports
// once a second, and over TCP its whole report arrives at once; what the line carries in that
// second must not be lost, only what a source sends faster than the line.
inline constexpr std::size_t kNetworkInputCharacters = 1024;

struct ConnectResult {
  int fd = -1;               // connected, non-blocking, close-on-exec; -1 on failure
  std::string address;       // numeric address of the last one tried, empty if none was
  std::string reason;        // why it failed
  bool interrupted = false;  // a termination request ended the wait
};
// Looks the host up and connects to each address it has (IPv4 and IPv6), one after the other,
// until one answers; the look-up and all the connects together within timeoutMs. A termination
// request (SIGINT, SIGTERM, SIGHUP and the others that end the program) ends the wait at once.
ConnectResult ConnectStream(const std::string& host, const std::string& port, int timeoutMs);

// The socket calls of a network line, on top of the host's (or a test's) own. Writes go out with
// MSG_NOSIGNAL: a peer that has gone ends the line, not the program (SIGPIPE). For gpsd, what is
// read comes back without gpsd's own lines; a read that held nothing else is "nothing yet"
// (EAGAIN), never the end of the stream.
class SocketIo final : public HostIo {
 public:
  explicit SocketIo(HostIo& inner, bool gpsd) : inner_(inner) {
    if (gpsd)
      filter_.emplace();
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) override;
  ssize_t Write(int fd, const void* buffer, std::size_t size) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    return inner_.Poll(fds, count, timeoutMs);
  }
  int Close(int fd) override { return inner_.Close(fd); }

 private:
  HostIo& inner_;
  std::optional<GpsdStreamFilter> filter_;
};

namespace detail {
// Base-from-member: the socket calls exist before the stream line that uses them.
struct SocketIoHolder {
  SocketIo socketIo;
};
}  // namespace detail

// A connection as a serial line that keeps the device's pace, not the programmed speed
// (PacedByDevice): input is read in blocks as far as the line's queue has room (the rest waits in
// the kernel, nothing is lost as an overrun) and each character lands as soon as the program has
// read the one before; output is written once the program waits. Speed, format and modem outputs
// mean nothing to the peer; the modem inputs are on while the connection stands and off once the
// peer has closed it.
class NetworkLine final : private detail::SocketIoHolder, public HostStreamLine {
 public:
  // Takes over a connected, non-blocking socket. A gpsd line asks for the NMEA stream at once.
  NetworkLine(int fd, NetworkKind kind, std::string name, HostIo& io = RealHostIo());
  ~NetworkLine() override;

  // gpsd owns the receiver: the program's commands are not its business.
  void Transmit(std::uint8_t byte) override;

 private:
  NetworkKind kind_;
};

// The line a network setting names, connected; nullptr after one line on standard error that
// names the setting or the address and the reason.
std::unique_ptr<SerialLine> OpenNetworkLine(std::string_view text);

}  // namespace pc
