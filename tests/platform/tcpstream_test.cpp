// The host's TCP connection behind the stream seam, on the loopback interface at ports the kernel
// picks, on the real clock: the connect that does not block, what goes out before it is made,
// the input held back rather than lost, and the ways a connection fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/stream.h"
#include "platform/host/lines/tcpstream.h"
#include "platform/host/process/hostwait.h"
#include "platform/machine/machine.h"

namespace {

using Phase = pc::StreamSocket::Phase;

// A listening socket on 127.0.0.1 at a port of the kernel's choosing.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), size);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
  }
  ~Listener() {
    if (peer_ >= 0)
      close(peer_);
    if (fd_ >= 0)
      close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Stops listening: the port is then one where nobody answers.
  void Close() {
    close(fd_);
    fd_ = -1;
  }
  bool Accept(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return false;
    peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  void Send(const std::string& text) const {
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = send(peer_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      at += static_cast<std::size_t>(n);
    }
  }
  // What came within ms, up to `size` bytes.
  std::string Receive(int ms, std::size_t size = 512) const {
    pollfd p{peer_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return "";
    std::string buffer(size, '\0');
    const ssize_t n = recv(peer_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }
  int PeerFd() const { return peer_; }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

class TcpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseRealClock();
    pc::InstallHostWaiter();
  }
  // Waits in the machine's wait (no sleeping) until done() or ms have passed.
  template <typename F>
  static bool WaitFor(int ms, F done) {
    const pc::Micros end = pc::Now() + pc::Micros{ms} * 1000;
    while (!done()) {
      if (pc::Now() >= end)
        return false;
      pc::WaitIdle(end - pc::Now());
    }
    return true;
  }
  static std::string Take(pc::StreamSocket& s) {
    std::uint8_t buffer[1024];
    std::string out;
    while (const std::size_t n = s.Receive(buffer))
      out.append(reinterpret_cast<const char*>(buffer), n);
    return out;
  }
};

TEST_F(TcpStreamTest, AddressesThatCannotBeConnectedTo) {
  const struct {
    const char* address;
    const char* error;
  } cases[] = {
      {"127.0.0.1", "HOST:PORT expected"},
      {":2442", "HOST:PORT expected"},
      {"127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"127.0.0.1:70000", "the port must be a number from 1 to 65535"},
      {"::1:2442", "an IPv6 address goes in brackets, as in [::1]"},
      {"no-such-host.invalid:2442", "unknown host"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(pc::TcpStream::Open(c.address, error), nullptr) << c.address;
    EXPECT_EQ(error, c.error) << c.address;
  }
}

TEST_F(TcpStreamTest, WhatIsSentWhileConnectingGoesOnceConnectedAndTheAnswerComesBack) {
  Listener server;
  std::string error;
  std::unique_ptr<pc::TcpStream> stream = pc::TcpStream::Open(server.Address(), error);
  ASSERT_NE(stream, nullptr) << error;
  const std::string request = "{\"type\":\"STATION.GET_GRID\"}\n";
  ASSERT_TRUE(
      stream->Send({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}, error))
      << error;
  ASSERT_TRUE(server.Accept(2000));
  EXPECT_TRUE(WaitFor(2000, [&] { return stream->State() == Phase::kConnected; }));
  std::string got;
  for (int i = 0; i < 20 && got.size() < request.size(); ++i) {
    WaitFor(10, [] { return false; });  // lets the machine's wait flush it
    got += server.Receive(50);
  }
  EXPECT_EQ(got, request);
  server.Send("one\ntwo\n");
  std::string answer;
  EXPECT_TRUE(WaitFor(2000, [&] { return (answer += Take(*stream)).size() >= 8; }));
  EXPECT_EQ(answer, "one\ntwo\n");
  // The end of the connection comes after what was sent before it.
  server.Send("last");
  server.ClosePeer();
  EXPECT_TRUE(WaitFor(2000, [&] { return stream->State() == Phase::kClosed; }));
  EXPECT_EQ(Take(*stream), "last");
  EXPECT_FALSE(stream->Send({reinterpret_cast<const std::uint8_t*>("x"), 1}, error));
  EXPECT_EQ(error, "the connection is closed");
}

// A name is looked up: "localhost" reaches a peer on 127.0.0.1 alone (where it also has ::1, that
// one refuses and the next is tried).
TEST_F(TcpStreamTest, ANameIsLookedUp) {
  Listener server;
  const std::string port = server.Address().substr(server.Address().rfind(':') + 1);
  std::string error;
  std::unique_ptr<pc::TcpStream> stream = pc::TcpStream::Open("localhost:" + port, error);
  ASSERT_NE(stream, nullptr) << error;
  EXPECT_TRUE(WaitFor(2000, [&] { return stream->State() != Phase::kConnecting; }));
  EXPECT_EQ(stream->State(), Phase::kConnected) << stream->Failure();
  EXPECT_TRUE(server.Accept(2000));
}

TEST_F(TcpStreamTest, NobodyListeningIsRefusedAtOnce) {
  Listener server;
  const std::string address = server.Address();
  server.Close();
  std::string error;
  std::unique_ptr<pc::TcpStream> stream = pc::TcpStream::Open(address, error);
  ASSERT_NE(stream, nullptr) << error;
  const pc::Micros start = pc::Now();
  EXPECT_TRUE(WaitFor(2000, [&] { return stream->State() == Phase::kFailed; }));
  EXPECT_LT(pc::Now() - start, 500000);
  EXPECT_EQ(stream->Failure(), "connection refused");
  EXPECT_FALSE(stream->Send({reinterpret_cast<const std::uint8_t*>("x"), 1}, error));
  EXPECT_EQ(error, "connection refused");
}

// A peer that sends more than the program takes fills the buffer, then waits in TCP: nothing is
// lost, and the buffer never holds more than its bound.
TEST_F(TcpStreamTest, InputBeyondTheBufferIsHeldBackNotLost) {
  Listener server;
  std::string error;
  std::unique_ptr<pc::TcpStream> stream = pc::TcpStream::Open(server.Address(), error);
  ASSERT_NE(stream, nullptr) << error;
  ASSERT_TRUE(server.Accept(2000));
  std::string sent;
  for (int i = 0; sent.size() < 4 * pc::kStreamInputBytes; ++i)
    sent += std::to_string(i) + ",";
  // Non-blocking, so that a full socket cannot hold the test: what the kernel took is counted.
  std::size_t at = 0;
  std::string got;
  std::vector<std::uint8_t> buffer(2 * pc::kStreamInputBytes);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
    if (at < sent.size()) {
      const ssize_t n =
          send(server.PeerFd(), sent.data() + at, sent.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
        at += static_cast<std::size_t>(n);
    }
    pc::WaitIdle(10000);
    const std::size_t n = stream->Receive(buffer);
    EXPECT_LE(n, pc::kStreamInputBytes);
    got.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  EXPECT_EQ(got, sent);
}

TEST_F(TcpStreamTest, TheOpenerIsTheMachinesOnceRegistered) {
  std::string error;
  EXPECT_EQ(pc::OpenStreamSocket("127.0.0.1:2442", error), nullptr);
  EXPECT_EQ(error, "this machine has no network");
  pc::RegisterTcpStreams();
  Listener server;
  EXPECT_NE(pc::OpenStreamSocket(server.Address(), error), nullptr) << error;
  pc::SetStreamOpener(nullptr);
}

}  // namespace
