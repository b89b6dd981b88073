#include "platform/host/lines/tcpstream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/host/lines/netline.h"

namespace pc {

namespace {

// The host's reason in the words of a sentence's middle ("connection refused").
std::string Reason(int error) {
  std::string text = std::strerror(error);
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::unique_ptr<TcpStream> TcpStream::Open(std::string_view address, std::string& error) {
  std::string host;
  std::string port;
  bool hasPort = false;
  if (!SplitHostPort(address, host, port, hasPort, error))
    return nullptr;
  std::uint16_t number = 0;
  if (host.empty() || !hasPort) {
    error = "HOST:PORT expected";
    return nullptr;
  }
  if (!ParsePortNumber(port, 1, number)) {
    error = "the port must be a number from 1 to 65535";
    return nullptr;
  }
  const LookupResult found = LookUpHost(
      host, port, std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamLookupMs));
  switch (found.status) {
    case LookupStatus::kFound:
      break;
    case LookupStatus::kUnknownHost:
      error = "unknown host";
      return nullptr;
    case LookupStatus::kNoAnswer:
      error =
          "the name server gave no answer within " + std::to_string(kStreamLookupMs / 1000) + " s";
      return nullptr;
    case LookupStatus::kInterrupted:
      error = "interrupted";
      return nullptr;
    case LookupStatus::kFailed:
      error = "cannot look the host up (" + found.reason + ")";
      return nullptr;
  }
  const int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    error = Reason(errno);
    return nullptr;
  }
  std::unique_ptr<TcpStream> stream(new TcpStream(epollFd, found.addresses));
  stream->ConnectNext();
  return stream;
}

TcpStream::TcpStream(int epollFd, std::vector<HostAddress> addresses)
    : epollFd_(epollFd), addresses_(std::move(addresses)) {
  AttachDevice(this);
}

TcpStream::~TcpStream() {
  DetachDevice(this);
  CloseSocket();
  close(epollFd_);
}

void TcpStream::CloseSocket() {
  if (fd_ < 0)
    return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd_, nullptr);
  close(fd_);
  fd_ = -1;
  interest_ = 0;
}

void TcpStream::Fail(int error) {
  CloseSocket();
  phase_ = Phase::kFailed;
  failure_ = Reason(error);
}

void TcpStream::ConnectNext() {
  int error = ENOENT;
  while (next_ < addresses_.size()) {
    const HostAddress& a = addresses_[next_++];
    CloseSocket();
    fd_ = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd_ < 0) {
      error = errno;
      continue;
    }
    // Requests are short lines that should leave at once.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    epoll_event event{};
    event.data.fd = fd_;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd_, &event) != 0) {
      error = errno;
      continue;
    }
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&a.address), a.size) == 0) {
      phase_ = Phase::kConnected;
      Flush();
      UpdateInterest();
      return;
    }
    error = errno;
    // Interrupted by a signal, a non-blocking connect goes on all the same.
    if (error == EINPROGRESS || error == EINTR) {
      phase_ = Phase::kConnecting;
      UpdateInterest();
      return;
    }
  }
  Fail(error);
}

void TcpStream::UpdateInterest() {
  if (fd_ < 0)
    return;
  std::uint32_t wanted = 0;
  if (phase_ == Phase::kConnecting) {
    wanted = EPOLLOUT;
  } else if (phase_ == Phase::kConnected) {
    if (in_.size() < kStreamInputBytes)
      wanted |= EPOLLIN | EPOLLRDHUP;
    if (!out_.empty())
      wanted |= EPOLLOUT;
  }
  if (wanted == interest_)
    return;
  epoll_event event{};
  event.events = wanted;
  event.data.fd = fd_;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd_, &event);
  interest_ = wanted;
}

void TcpStream::HostReadable(Micros /*now*/) {
  if (phase_ == Phase::kConnecting) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
      error = errno;
    if (error == 0) {
      phase_ = Phase::kConnected;
    } else if (next_ < addresses_.size()) {
      ConnectNext();
    } else {
      Fail(error);
    }
  }
  if (phase_ == Phase::kConnected) {
    Flush();
    ReadIn();
  }
  UpdateInterest();
}

void TcpStream::Flush() {
  while (!out_.empty() && phase_ == Phase::kConnected) {
    const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(out_.begin(), out_.begin() + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      Fail(n < 0 ? errno : EPIPE);
    }
  }
}

void TcpStream::ReadIn() {
  std::uint8_t buffer[4096];
  while (phase_ == Phase::kConnected && in_.size() < kStreamInputBytes) {
    const ssize_t n =
        recv(fd_, buffer, std::min(sizeof buffer, kStreamInputBytes - in_.size()), MSG_DONTWAIT);
    if (n > 0) {
      in_.insert(in_.end(), buffer, buffer + n);
    } else if (n == 0) {
      CloseSocket();
      phase_ = Phase::kClosed;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      Fail(errno);
    }
  }
}

bool TcpStream::Send(std::span<const std::uint8_t> bytes, std::string& error) {
  if (phase_ == Phase::kFailed || phase_ == Phase::kClosed) {
    error = phase_ == Phase::kFailed ? failure_ : "the connection is closed";
    return false;
  }
  if (out_.size() + bytes.size() > kStreamOutputBytes) {
    error = "the peer takes nothing (" + std::to_string(out_.size()) + " bytes wait to go)";
    return false;
  }
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  Flush();
  UpdateInterest();
  return true;
}

std::size_t TcpStream::Receive(std::span<std::uint8_t> into) {
  const std::size_t n = std::min(into.size(), in_.size());
  std::copy_n(in_.begin(), n, into.begin());
  in_.erase(in_.begin(), in_.begin() + static_cast<long>(n));
  // Room again: the socket is read at the next wait.
  if (n > 0 && phase_ == Phase::kConnected)
    UpdateInterest();
  return n;
}

namespace {

std::unique_ptr<StreamSocket> OpenTcpStream(std::string_view address, std::string& error) {
  return TcpStream::Open(address, error);
}

}  // namespace

void RegisterTcpStreams() {
  SetStreamOpener(OpenTcpStream);
}

}  // namespace pc
