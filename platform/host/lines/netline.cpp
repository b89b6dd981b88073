#include "platform/host/lines/netline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/host/lines/linereport.h"
#include "platform/host/lines/resolver.h"
#include "platform/host/process/hostwait.h"
#include "platform/machine/runtime.h"

namespace pc {

namespace {

// gpsd's own lines skipped in one read at most: a few milliseconds' work.
constexpr std::size_t kMaxSkippedPerRead = std::size_t{4} << 20;

using SteadyClock = std::chrono::steady_clock;

std::string NumericAddress(const HostAddress& a) {
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw = nullptr;
  if (a.family == AF_INET)
    raw = &reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr;
  else if (a.family == AF_INET6)
    raw = &reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr;
  if (raw == nullptr || inet_ntop(a.family, raw, text, sizeof text) == nullptr)
    return {};
  return text;
}

// Waits for a connect in progress; 0 when it is made, the error when it failed, -1 when the
// deadline passed first, EINTR when a termination request came.
int AwaitConnect(int fd, SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0)
    return -1;
  pollfd p{fd, POLLOUT, 0};
  const int rc = PollUnlessTerminated(&p, 1, static_cast<int>(left));
  if (rc < 0)
    return errno;
  if (rc == 0)
    return -1;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
    return errno;
  return error;
}

std::string NoAnswer(int timeoutMs) {
  if (timeoutMs % 1000 == 0)
    return "no answer within " + std::to_string(timeoutMs / 1000) + " s";
  return "no answer within " + std::to_string(timeoutMs) + " ms";
}

}  // namespace

ConnectResult ConnectStream(const std::string& host, const std::string& port, int timeoutMs) {
  ConnectResult result;
  // The name's look-up and the connects share the time: a name server that never answers is a
  // host that does not answer.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  const LookupResult found = LookUpHost(host, port, deadline);
  switch (found.status) {
    case LookupStatus::kFound:
      break;
    case LookupStatus::kUnknownHost:
      result.reason = "unknown host";
      return result;
    case LookupStatus::kNoAnswer:
      result.reason = "the name server gave " + NoAnswer(timeoutMs);
      return result;
    case LookupStatus::kInterrupted:
      result.interrupted = true;
      result.reason = "interrupted";
      return result;
    case LookupStatus::kFailed:
      result.reason = "cannot look the host up (" + found.reason + ")";
      return result;
  }
  std::size_t left = found.addresses.size();
  for (const HostAddress& a : found.addresses) {
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      result.reason = NoAnswer(timeoutMs);
      break;
    }
    result.address = NumericAddress(a);
    const int fd = socket(a.family, a.socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd < 0) {
      result.reason = std::strerror(errno);
      --left;
      continue;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.size) != 0) {
      error = errno;
      // A non-blocking connect interrupted by a signal goes on in the background all the same.
      // An address that does not answer (an IPv6 path that goes nowhere, say) leaves the
      // others their share of the time.
      if (error == EINPROGRESS || error == EINTR)
        error = AwaitConnect(fd, now + (deadline - now) / static_cast<long>(left));
    }
    --left;
    if (error == 0) {
      result.fd = fd;
      result.reason.clear();
      break;
    }
    ::close(fd);
    if (error == EINTR) {
      result.interrupted = true;
      result.reason = "interrupted";
      break;
    }
    result.reason = error < 0 ? NoAnswer(timeoutMs) : std::strerror(error);
  }
  return result;
}

ssize_t SocketIo::Read(int fd, void* buffer, std::size_t size) {
  if (!filter_)
    return inner_.Read(fd, buffer, size);
  // gpsd's own lines are nothing for the line: they are skipped as fast as the socket brings
  // them, not a block per wake-up, so a long one (a megabyte from a broken gpsd) does not hold
  // the sentences behind it, nor gpsd, which drops a client that falls behind. Bounded, so that a
  // peer sending nothing else cannot keep the program here.
  std::size_t skipped = 0;
  for (;;) {
    const ssize_t n = inner_.Read(fd, buffer, size);
    if (n <= 0)
      return n;
    const std::size_t kept =
        filter_->Filter(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n));
    if (kept > 0)
      return static_cast<ssize_t>(kept);
    skipped += static_cast<std::size_t>(n);
    if (skipped >= kMaxSkippedPerRead)
      break;
  }
  errno = EAGAIN;
  return -1;
}

ssize_t SocketIo::Write(int fd, const void* buffer, std::size_t size) {
  return ::send(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

NetworkLine::NetworkLine(int fd, NetworkKind kind, std::string name, HostIo& io)
    : detail::SocketIoHolder{SocketIo(io, kind == NetworkKind::kGpsd)},
      HostStreamLine(fd, std::move(name), socketIo, kNetworkInputCharacters),
      kind_(kind) {
  if (kind_ == NetworkKind::kGpsd) {
    // Protocol, not line traffic: it goes out whole, ahead of anything the program sends.
    for (const char c : kGpsdWatchRequest)
      HostStreamLine::Transmit(static_cast<std::uint8_t>(c));
    Drain();
  } else {
    // Commands are short lines; they should leave when the line has sent them, not later.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
}

NetworkLine::~NetworkLine() {
  // While the socket calls still exist.
  Close();
}

void NetworkLine::Transmit(std::uint8_t byte) {
  if (kind_ == NetworkKind::kTcp)
    HostStreamLine::Transmit(byte);
}

std::unique_ptr<SerialLine> OpenNetworkLine(std::string_view text) {
  NetworkSetting setting;
  std::string error;
  if (!ParseNetworkSetting(text, setting, error)) {
    ReportLineUnavailable("cannot use " + std::string(text), error);
    return nullptr;
  }
  const ConnectResult connected = ConnectStream(setting.host, setting.port, kConnectTimeoutMs);
  // Ended from outside while it waited: as in any other wait of the program.
  if (connected.interrupted)
    HaltIfTerminationRequested();
  if (connected.fd < 0) {
    std::string what = setting.kind == NetworkKind::kGpsd ? "cannot connect to gpsd at "
                                                          : "cannot connect to NMEA server at ";
    what += setting.host;
    if (!connected.address.empty() && connected.address != setting.host)
      what += " (" + connected.address + ")";
    what += " port " + setting.port;
    ReportLineUnavailable(what, connected.reason);
    return nullptr;
  }
  std::string name = (setting.kind == NetworkKind::kGpsd ? "gpsd at " : "NMEA server at ") +
                     setting.host + " port " + setting.port;
  return std::make_unique<NetworkLine>(connected.fd, setting.kind, std::move(name));
}

}  // namespace pc
