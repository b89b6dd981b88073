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
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/devices/line.h"
#include "platform/host/lines/gpsdfilter.h"

namespace pc {

inline constexpr int kConnectTimeoutMs = 2000;

enum class NetworkKind { kGpsd, kTcp };

struct NetworkSetting {
  NetworkKind kind = NetworkKind::kGpsd;
  std::string host;
  std::string port;  // decimal, 1 to 65535
};

// Whether the text names a network line at all ("gpsd", "gpsd:...", "tcp:...").
bool IsNetworkSetting(std::string_view text);
// The parts of a network setting; false with the reason when the text is malformed.
bool ParseNetworkSetting(std::string_view text, NetworkSetting& setting, std::string& error);

struct ConnectResult {
  int fd = -1;          // connected, non-blocking, close-on-exec; -1 on failure
  std::string address;  // numeric address of the last one tried, empty if none was
  std::string reason;   // why it failed
};
// Connects to each address the host name gives (IPv4 and IPv6), one after the other, until one
// answers; all of them together within timeoutMs.
ConnectResult ConnectStream(const std::string& host, const std::string& port, int timeoutMs);

class NetworkLine final : public SerialLine {
 public:
  // Takes over a connected socket. A gpsd line sends its watch request at once.
  NetworkLine(int fd, NetworkKind kind);
  ~NetworkLine() override;
  NetworkLine(const NetworkLine&) = delete;
  NetworkLine& operator=(const NetworkLine&) = delete;

  void SetFormat(std::uint32_t, int, char, int) override {}
  void SetModemOutputs(bool, bool) override {}
  ModemInputs GetModemInputs() override;
  void Transmit(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte, Micros now) override;
  int HostFd() const override { return closed_ ? -1 : fd_; }
  void HostReadable(Micros /*now*/) override { ReadAvailable(); }
  Micros NextReceiveTime() const override { return input_.empty() ? kNever : 0; }
  bool HungUp() const override { return closed_; }

 private:
  void Send(std::string_view bytes);
  void FlushOutput();
  void ReadAvailable();

  int fd_;
  NetworkKind kind_;
  bool closed_ = false;
  std::optional<GpsdStreamFilter> filter_;
  std::deque<std::uint8_t> input_;
  std::deque<std::uint8_t> output_;  // what the socket did not take yet
};

// The line a network setting names, connected; nullptr after one line on standard error that
// names the setting or the address and the reason.
std::unique_ptr<SerialLine> OpenNetworkLine(std::string_view text);

}  // namespace pc
