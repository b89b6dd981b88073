// The host's UDP socket behind the datagram seam, on the loopback interface at ports the kernel
// picks: what it listens at, what it gives the program and what it drops, and the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/datagram.h"
#include "platform/host/lines/udpsocket.h"
#include "platform/host/process/hostwait.h"
#include "platform/machine/machine.h"
#include "tests/support/require.h"

namespace {

sockaddr_in Loopback(std::uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A peer's socket on 127.0.0.1 at a port of the kernel's choosing.
class Peer {
 public:
  Peer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), size);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    // Multicast goes out on the loopback interface.
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
  }
  ~Peer() { close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  void SendTo(const std::string& text, std::uint16_t port, const char* address = "127.0.0.1") {
    const sockaddr_in to = Loopback(port, address);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // What comes within ms, or "" (a poll with a bound, not a sleep).
  std::string Receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return "";
    char buffer[512];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseRealClock();
    pc::InstallHostWaiter();
  }
  // Waits (in the machine's wait) up to ms for a datagram; "" when none came.
  static std::string Take(pc::DatagramSocket& s, int ms, std::string* from = nullptr) {
    const pc::Micros end = pc::Now() + ms * 1000;
    pc::Datagram d;
    while (!s.Receive(d)) {
      if (pc::Now() >= end)
        return "";
      pc::WaitIdle(end - pc::Now());
    }
    if (from != nullptr)
      *from = d.from;
    return std::string(d.bytes.begin(), d.bytes.end());
  }
};

TEST_F(UdpSocketTest, AddressesThatCannotBeListenedAt) {
  struct Case {
    const char* address;
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.1", "ADDRESS:PORT expected"},
      {"127.0.0.1:70000", "the port must be a number from 0 to 65535"},
      {"127.0.0.1:", "the port must be a number from 0 to 65535"},
      {"localhost:2237", "\"localhost\" is not an IPv4 address (such as 127.0.0.1)"},
      {"[::1]:2237", "\"[::1]\" is not an IPv4 address (such as 127.0.0.1)"},
      {"0.0.0.0:2237", "give the one address WSJT-X sends to, not 0.0.0.0"},
      {"224.0.0.1:2237", "a multicast group needs its interface, as in 224.0.0.1:2237%lo"},
      {"224.0.0.1:2237%no-such-if", "no network interface \"no-such-if\""},
      {"192.0.2.1:2237", "Cannot assign requested address (not an address of this machine)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(pc::UdpSocket::Open(c.address, error), nullptr) << c.address;
    EXPECT_EQ(error, c.error) << c.address;
  }
}

// What the program is given listens where WSJT-X sends, so it names the port: 0, which a test
// takes for a free port, would bind one that nobody sends to and wait for nothing.
TEST_F(UdpSocketTest, TheProgramsSocketNeedsAPortOtherThanZero) {
  pc::RegisterUdpSockets();
  const struct {
    const char* address;
    const char* error;
  } cases[] = {
      {"127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"224.0.0.1:0%lo", "the port must be a number from 1 to 65535"},
      {"127.0.0.1:70000", "the port must be a number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::unique_ptr<pc::DatagramSocket> socket = pc::OpenDatagramSocket(c.address, error);
    EXPECT_EQ(socket, nullptr) << c.address;
    EXPECT_EQ(error, c.error) << c.address;
  }
  pc::SetDatagramOpener(nullptr);
}

TEST_F(UdpSocketTest, AUnicastAddressInUseSaysWhatToDo) {
  std::string error;
  std::unique_ptr<pc::UdpSocket> first = pc::UdpSocket::Open("127.0.0.1:0", error);
  ASSERT_NE(first, nullptr) << error;
  const std::string address = "127.0.0.1:" + std::to_string(first->Port());
  EXPECT_EQ(pc::UdpSocket::Open(address, error), nullptr);
  EXPECT_EQ(error,
            "Address already in use (another program listens there; WSJT-X can send to a "
            "multicast group, such as 224.0.0.1:2237%lo, that several programs share)");
}

TEST_F(UdpSocketTest, DatagramsComeWithTheirSenderAndTheAnswerGoesBack) {
  std::string error;
  std::unique_ptr<pc::UdpSocket> s = pc::UdpSocket::Open("127.0.0.1:0", error);
  ASSERT_NE(s, nullptr) << error;
  Peer peer;
  peer.SendTo("first", s->Port());
  peer.SendTo(std::string(3000, 'x'), s->Port());
  std::string from;
  EXPECT_EQ(Take(*s, 2000, &from), "first");
  EXPECT_EQ(from, peer.Address());
  EXPECT_EQ(Take(*s, 2000), std::string(3000, 'x'));
  const std::vector<std::uint8_t> answer{'o', 'k'};
  ASSERT_TRUE(s->Send(answer, from, error)) << error;
  EXPECT_EQ(peer.Receive(2000), "ok");
  EXPECT_EQ(Take(*s, 50), "") << "nothing else came";
}

TEST_F(UdpSocketTest, AMulticastGroupOnLoopbackIsSharedAndOnlyItsDatagramsCome) {
  std::string error;
  // Two listeners of the group at one port the kernel picked for the first.
  std::unique_ptr<pc::UdpSocket> probe = pc::UdpSocket::Open("127.0.0.1:0", error);
  ASSERT_NE(probe, nullptr) << error;
  const std::uint16_t port = probe->Port();
  probe.reset();
  const std::string group = "239.255.7.7:" + std::to_string(port) + "%lo";
  std::unique_ptr<pc::UdpSocket> a = pc::UdpSocket::Open(group, error);
  RequireOrSkip(a != nullptr, "cannot join a multicast group on lo: " + error);
  std::unique_ptr<pc::UdpSocket> b = pc::UdpSocket::Open(group, error);
  ASSERT_NE(b, nullptr) << error;
  Peer peer;
  peer.SendTo("to the group", port, "239.255.7.7");
  peer.SendTo("to another group", port, "239.255.7.8");
  peer.SendTo("to 127.0.0.1", port);
  EXPECT_EQ(Take(*a, 2000), "to the group");
  EXPECT_EQ(Take(*b, 2000), "to the group");
  EXPECT_EQ(Take(*a, 100), "");
  EXPECT_EQ(Take(*b, 100), "");
}

}  // namespace
