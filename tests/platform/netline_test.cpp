// Receivers on the network: the gpsd stream filter, the FIXLOC_COMn network settings, the bounded
// connect and the line itself, against listeners on the loopback interface (port 0, so that tests
// running at the same time never meet).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/lines/comports.h"
#include "platform/host/lines/gpsdfilter.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/lines/netline.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"
#include "tests/support/require.h"

namespace {

// A listening socket on the loopback interface at a port the kernel picks.
class Listener {
 public:
  explicit Listener(int family = AF_INET, int backlog = 8) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
      return;
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *a;
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      Close();
      return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Ok() const { return fd_ >= 0; }
  std::string Port() const { return std::to_string(port_); }
  // The next connection, or -1 when none comes within two seconds.
  int Accept() const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
      return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  void Close() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Everything the peer sends until it closes (or two seconds pass without a byte).
std::string ReadToEnd(int fd) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
      return got + "<no end>";
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

void WriteAll(int fd, const std::string& text) {
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Waits for the socket and lets the line take what came, as the machine's wait does.
bool PollAndRead(pc::NetworkLine& line, int ms) {
  if (line.HostFd() < 0)
    return false;
  pollfd p{line.HostFd(), POLLIN, 0};
  if (poll(&p, 1, ms) != 1)
    return false;
  line.HostReadable(pc::Now());
  return true;
}

// What the line hands on, on the virtual clock, until `count` bytes came or the peer closed.
std::string ReceiveFrom(pc::NetworkLine& line, std::size_t count) {
  std::string got;
  for (;;) {
    std::uint8_t byte = 0;
    while (got.size() < count && line.Receive(byte, pc::Now()))
      got.push_back(static_cast<char>(byte));
    if (got.size() >= count || line.HungUp())
      return got;
    if (line.HostFd() < 0) {
      // Resting after a read, so that a stream is read a block at a time.
      pc::AdvanceVirtualClock(pc::HostStreamLine::kBlockCharacters * line.CharacterTime());
      continue;
    }
    if (!PollAndRead(line, 2000))
      return got;
  }
}

std::string Filtered(pc::GpsdStreamFilter& filter, std::string text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const std::size_t kept = filter.Filter(bytes.data(), bytes.size());
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
}

const std::string kGga = "$GPGGA,120000.50,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,*0A\r\n";
const std::string kRmc =
    "$GPRMC,120000.50,A,3855.4300,N,09446.5300,W,00.0,000.0,221226,01.,W*6C\r\n";
// As gpsd talks: its own lines (CR LF ended) around the receiver's sentences.
const std::string kVersion =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n";
const std::string kDevices =
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/pts/4\"}]}\r\n";
const std::string kWatch = "{\"class\":\"WATCH\",\"enable\":true,\"nmea\":true}\r\n";

TEST(GpsdStreamFilter, KeepsWhatTheReceiverSentAndDropsGpsdsOwnLines) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string longJson = "{\"class\":\"SKY\",\"x\":\"" + std::string(5000, 'x') + "\"}\r\n";
  const std::string longLine = "$GPTXT," + std::string(5000, 'y') + "\r\n";
  const std::string garbage("\x00\xff\x80\x7f{\x01\r\x1b", 8);
  const Case cases[] = {
      {"a session", kVersion + kDevices + kWatch + kGga + kRmc, kGga + kRmc},
      {"json between sentences", kGga + kDevices + kRmc, kGga + kRmc},
      {"a brace inside a sentence", "$GPTXT,{not json}\r\n", "$GPTXT,{not json}\r\n"},
      {"a json line too long for any buffer", longJson + kGga, kGga},
      {"a sentence too long: passed whole", longLine + kGga, longLine + kGga},
      {"binary garbage passes as on a serial line", garbage + "\n" + kGga, garbage + "\n" + kGga},
      {"blank lines pass", "\r\n\n" + kGga, "\r\n\n" + kGga},
      {"a line ended by LF alone", "{\"class\":\"ERROR\"}\n" + kGga, kGga},
      {"json without its line end swallows the rest", kGga + "{\"class\":\"TPV\"," + kRmc, kGga},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::GpsdStreamFilter whole;
    EXPECT_EQ(Filtered(whole, c.in), c.out);
    // The same bytes in any two reads, and one byte a read, give the same stream.
    for (std::size_t cut = 0; cut <= c.in.size(); cut += (c.in.size() > 200 ? 97 : 1)) {
      pc::GpsdStreamFilter split;
      std::string got = Filtered(split, c.in.substr(0, cut));
      got += Filtered(split, c.in.substr(cut));
      ASSERT_EQ(got, c.out) << "cut at " << cut;
    }
    pc::GpsdStreamFilter bytewise;
    std::string got;
    for (const char ch : c.in)
      got += Filtered(bytewise, std::string(1, ch));
    EXPECT_EQ(got, c.out);
  }
}

TEST(NetworkSetting, Forms) {
  struct Case {
    const char* text;
    bool ok;
    pc::NetworkKind kind;
    const char* host;
    const char* port;  // or the error
  };
  const Case cases[] = {
      {"gpsd", true, pc::NetworkKind::kGpsd, "127.0.0.1", "2947"},
      {"gpsd:", true, pc::NetworkKind::kGpsd, "127.0.0.1", "2947"},
      {"gpsd:gps.lan", true, pc::NetworkKind::kGpsd, "gps.lan", "2947"},
      {"gpsd:gps.lan:3000", true, pc::NetworkKind::kGpsd, "gps.lan", "3000"},
      {"gpsd::2948", true, pc::NetworkKind::kGpsd, "127.0.0.1", "2948"},
      {"gpsd:[::1]", true, pc::NetworkKind::kGpsd, "::1", "2947"},
      {"gpsd:[fe80::1%eth0]:2950", true, pc::NetworkKind::kGpsd, "fe80::1%eth0", "2950"},
      {"tcp:192.168.4.1:10110", true, pc::NetworkKind::kTcp, "192.168.4.1", "10110"},
      {"tcp:[2001:db8::5]:65535", true, pc::NetworkKind::kTcp, "2001:db8::5", "65535"},
      {"tcp:phone", false, pc::NetworkKind::kTcp, "", "no port given (tcp:HOST:PORT)"},
      {"tcp:phone:", false, pc::NetworkKind::kTcp, "", "no port given (tcp:HOST:PORT)"},
      {"tcp::10110", false, pc::NetworkKind::kTcp, "", "no host given (tcp:HOST:PORT)"},
      {"tcp:", false, pc::NetworkKind::kTcp, "", "no host given (tcp:HOST:PORT)"},
      {"tcp:h:0", false, pc::NetworkKind::kTcp, "", "port \"0\" is not a number from 1 to 65535"},
      {"tcp:h:65536", false, pc::NetworkKind::kTcp, "",
       "port \"65536\" is not a number from 1 to 65535"},
      {"gpsd:h:nmea", false, pc::NetworkKind::kGpsd, "",
       "port \"nmea\" is not a number from 1 to 65535"},
      {"tcp:h:-1", false, pc::NetworkKind::kTcp, "", "port \"-1\" is not a number from 1 to 65535"},
      {"tcp:::1:10110", false, pc::NetworkKind::kTcp, "",
       "an IPv6 address goes in brackets, as in [::1]"},
      {"gpsd:[::1", false, pc::NetworkKind::kGpsd, "", "\"]\" missing after the IPv6 address"},
      {"gpsd:[::1]2947", false, pc::NetworkKind::kGpsd, "",
       "\":PORT\" or nothing expected after \"]\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(pc::IsNetworkSetting(c.text));
    pc::NetworkSetting s;
    std::string error;
    ASSERT_EQ(pc::ParseNetworkSetting(c.text, s, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(s.kind, c.kind);
      EXPECT_EQ(s.host, c.host);
      EXPECT_EQ(s.port, c.port);
    } else {
      EXPECT_EQ(error, c.port);
    }
  }
  for (const char* other : {"/dev/ttyUSB0", "sim", "gpsdx", "tcp", "udp:h:1", "/tmp/gpsd:1"})
    EXPECT_FALSE(pc::IsNetworkSetting(other)) << other;
}

TEST(ConnectStream, ReachesAListenerOnEitherFamily) {
  struct Case {
    int family;
    const char* host;
  };
  const Case cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "localhost"}, {AF_INET6, "::1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Listener listener(c.family);
    // The IPv6 case comes last: a machine without IPv6 on its loopback interface ends the test
    // here, after the IPv4 cases have run.
    if (c.family == AF_INET6)
      RequireOrSkip(listener.Ok(), "no IPv6 on the loopback interface");
    ASSERT_TRUE(listener.Ok());
    const pc::ConnectResult r = pc::ConnectStream(c.host, listener.Port(), 2000);
    ASSERT_GE(r.fd, 0) << r.reason;
    EXPECT_EQ(r.reason, "");
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    WriteAll(peer, "x");
    close(peer);
    close(r.fd);
  }
}

TEST(ConnectStream, FailuresSayWhy) {
  Listener gone;
  ASSERT_TRUE(gone.Ok());
  const std::string closedPort = gone.Port();
  gone.Close();
  struct Case {
    const char* host;
    std::string port;
    const char* reason;
    const char* address;
  };
  // A name with an empty label is refused by the resolver itself, so nothing leaves the machine.
  const Case cases[] = {
      {"127.0.0.1", closedPort, "Connection refused", "127.0.0.1"},
      {"no-such-host..invalid", "2947", "unknown host", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const pc::ConnectResult r = pc::ConnectStream(c.host, c.port, 2000);
    EXPECT_EQ(r.fd, -1);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.address, c.address);
  }
}

TEST(ConnectStream, APeerThatNeverAnswersIsGivenUpOnAtTheBound) {
  // With its queue of one full, a listener that never accepts lets further handshakes hang.
  Listener busy(AF_INET, 0);
  ASSERT_TRUE(busy.Ok());
  std::vector<int> held;
  pc::ConnectResult r;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  for (int i = 0; i < 4 && r.reason.empty(); ++i) {
    const auto before = std::chrono::steady_clock::now();
    r = pc::ConnectStream("127.0.0.1", busy.Port(), 500);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    if (r.fd >= 0)
      held.push_back(r.fd);
  }
  for (const int fd : held)
    close(fd);
  ASSERT_EQ(r.fd, -1) << "the queue never filled";
  EXPECT_EQ(r.reason, "no answer within 500 ms");
  EXPECT_GE(seconds, 0.45);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
}

class NetworkLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.Ok());
    connected_ = pc::ConnectStream("127.0.0.1", listener_.Port(), 2000);
    ASSERT_GE(connected_.fd, 0) << connected_.reason;
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    if (peer_ >= 0)
      close(peer_);
  }
  Listener listener_;
  pc::ConnectResult connected_;
  int peer_ = -1;
};

// Reads exactly count bytes from the peer (fewer if it closes or two seconds pass).
std::string ReadCount(int fd, std::size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
      break;
    char buffer[512];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0)
      break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

const std::string kOnCommand = "$PMGLI,00,B00,1,A,02\r\n";

void TransmitText(pc::SerialLine& line, const std::string& text) {
  for (const char c : text)
    line.Transmit(static_cast<std::uint8_t>(c));
}

TEST_F(NetworkLineTest, TcpCarriesBothWaysAndGoesSilentWhenThePeerCloses) {
  pc::UseVirtualClock();
  pc::NetworkLine line(connected_.fd, pc::NetworkKind::kTcp, "test peer");
  WriteAll(peer_, kVersion + kGga);
  EXPECT_EQ(ReceiveFrom(line, kVersion.size() + kGga.size()), kVersion + kGga)
      << "a plain stream is not filtered";
  TransmitText(line, kOnCommand);
  ASSERT_TRUE(line.Drain());
  EXPECT_EQ(ReadCount(peer_, kOnCommand.size()), kOnCommand);
  // The UART's modem outputs mean nothing to a peer.
  line.SetModemOutputs(false, false);
  const pc::ModemInputs up = line.GetModemInputs();
  EXPECT_TRUE(up.cts && up.dsr && up.dcd && !up.ri);

  WriteAll(peer_, "$GPGGA,1200");
  shutdown(peer_, SHUT_WR);
  EXPECT_EQ(ReceiveFrom(line, 999), "$GPGGA,1200") << "what came before the close still counts";
  EXPECT_TRUE(line.HungUp());
  EXPECT_EQ(line.HostFd(), -1) << "a closed stream is not polled again";
  std::uint8_t byte = 0;
  EXPECT_FALSE(line.Receive(byte, pc::Now()));
  const pc::ModemInputs down = line.GetModemInputs();
  EXPECT_FALSE(down.cts || down.dsr || down.dcd);
}

TEST_F(NetworkLineTest, TransmittingToAPeerThatHasGoneDoesNotEndTheProgram) {
  pc::UseVirtualClock();
  pc::NetworkLine line(connected_.fd, pc::NetworkKind::kTcp, "test peer");
  close(peer_);
  peer_ = -1;
  // The first bytes draw a reset from the peer. Once its error has been taken (as a read would),
  // the next write fails with EPIPE, which raises SIGPIPE unless told not to: its default action
  // ends the process.
  TransmitText(line, "$PMGLI");
  line.Drain();
  pollfd p{connected_.fd, 0, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(connected_.fd, SOL_SOCKET, SO_ERROR, &error, &size);
  EXPECT_NE(error, 0) << "the peer's reset";
  testing::internal::CaptureStderr();
  TransmitText(line, ",00,B00,0,A,02\r\n");
  line.Drain();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.HungUp());
  EXPECT_NE(errors.find("test peer"), std::string::npos) << errors;
}

TEST_F(NetworkLineTest, GpsdIsAskedForNmeaOnlyAndHearsNothingElse) {
  pc::UseVirtualClock();
  {
    pc::NetworkLine line(connected_.fd, pc::NetworkKind::kGpsd, "test gpsd");
    EXPECT_EQ(ReadCount(peer_, pc::kGpsdWatchRequest.size()), std::string(pc::kGpsdWatchRequest));
    TransmitText(line, kOnCommand);
    line.Service(pc::Now() + 1000000);
    WriteAll(peer_, kVersion + kDevices + kWatch + kGga.substr(0, 20));
    EXPECT_EQ(ReceiveFrom(line, 20), kGga.substr(0, 20));
    WriteAll(peer_, kGga.substr(20) + kWatch + kRmc);
    EXPECT_EQ(ReceiveFrom(line, kGga.size() - 20 + kRmc.size()), kGga.substr(20) + kRmc);
    // A read of gpsd's own lines alone is nothing for the line, not the end of the stream.
    WriteAll(peer_, kWatch);
    pc::AdvanceVirtualClock(pc::HostStreamLine::kBlockCharacters * line.CharacterTime());
    ASSERT_TRUE(PollAndRead(line, 2000));
    EXPECT_FALSE(line.HungUp());
    WriteAll(peer_, kGga);
    EXPECT_EQ(ReceiveFrom(line, kGga.size()), kGga);
  }
  EXPECT_EQ(ReadToEnd(peer_), "") << "the program's commands are not gpsd's business";
}

// gpsd's own lines are skipped as fast as the socket brings them: a megabyte of one (a broken or
// hostile gpsd) holds the sentence behind it for a moment, not for the megabyte's time at the
// line's pace, nor for a rest after every block read.
TEST_F(NetworkLineTest, AHugeGpsdLineDoesNotHoldTheSentenceBehindIt) {
  pc::UseVirtualClock();
  pc::NetworkLine line(connected_.fd, pc::NetworkKind::kGpsd, "test gpsd");
  ASSERT_EQ(ReadCount(peer_, pc::kGpsdWatchRequest.size()), std::string(pc::kGpsdWatchRequest));
  std::string pending =
      "{\"class\":\"SKY\",\"satellites\":[" + std::string(1 << 20, ' ') + "]}\r\n" + kGga;
  const pc::Micros start = pc::Now();
  std::string got;
  while (got.size() < kGga.size()) {
    if (!pending.empty()) {
      const ssize_t n = send(peer_, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
        pending.erase(0, static_cast<std::size_t>(n));
    }
    std::uint8_t byte = 0;
    while (got.size() < kGga.size() && line.Receive(byte, pc::Now()))
      got.push_back(static_cast<char>(byte));
    if (line.HostFd() >= 0) {
      pollfd p{line.HostFd(), POLLIN, 0};
      if (poll(&p, 1, pending.empty() ? 2000 : 0) == 1)
        line.HostReadable(pc::Now());
      else if (pending.empty())
        break;
    }
    pc::AdvanceVirtualClock(line.CharacterTime());
    ASSERT_LT(pc::Now() - start, pc::Micros{60} * 1000000) << "the line stopped";
  }
  EXPECT_EQ(got, kGga);
  EXPECT_FALSE(line.ReceiveLost());
  // A block a wake-up, with the line's rest after each, took 17 s here.
  EXPECT_LT(pc::Now() - start, pc::Micros{250} * 1000) << "held by what was skipped";
}

// What a receiver sends at once reaches the program no faster than 9600 baud carries it. A report
// of up to a second of line time (over TCP a receiver's report arrives in one piece) arrives whole;
// of a burst beyond that, what the line cannot carry is lost and shown as an overrun, as on a real
// line.
TEST(NetworkLine, ABurstReachesTheUartWholeAtTheSocketsPace) {
  // A socket keeps no line speed: a burst far larger than the line's queue is taken whole, faster
  // than the 9600 baud set, the socket holding what the queue has no room for yet.
  for (const std::size_t size : {900, 3000}) {
    SCOPED_TRACE(size);
    pc::UseVirtualClock();
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    const pc::ConnectResult connected = pc::ConnectStream("127.0.0.1", listener.Port(), 2000);
    ASSERT_GE(connected.fd, 0) << connected.reason;
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    std::unique_ptr<pc::SerialLine> lines[4];
    lines[0] = std::make_unique<pc::NetworkLine>(connected.fd, pc::NetworkKind::kTcp, "test peer");
    pc::InstallSerialHardwareWith(lines);
    constexpr std::uint16_t kBase = 0x3F8;
    pc::PortOut(kBase + 3, 0x83);  // 9600 baud, 8N1
    pc::PortOut(kBase, 12);
    pc::PortOut(kBase + 1, 0);
    pc::PortOut(kBase + 3, 0x03);
    pc::PortOut(kBase + 4, 0x0B);
    pc::Uart16450* uart = pc::InstalledUart(0);
    ASSERT_NE(uart, nullptr);
    pc::TimedDevice* watch = pc::InstalledLineWatch(0);
    ASSERT_NE(watch, nullptr);
    const pc::Micros characterTime = uart->CharacterTime();

    std::string burst;
    for (std::size_t i = 0; i < size; ++i)
      burst.push_back(static_cast<char>('a' + i % 26));
    WriteAll(peer, burst);
    std::string received;
    bool overrun = false;
    pc::Micros last = -characterTime;
    pc::Micros first = -1;
    pc::Micros burstTaken = -1;
    bool tailSent = false;
    // Runs until a last character, sent once the burst has drained, has come too.
    while (received.empty() || received.back() != '$') {
      if (watch->HostFd() >= 0) {
        pollfd p{watch->HostFd(), POLLIN, 0};
        if (poll(&p, 1, received.empty() || tailSent ? 2000 : 0) == 1)
          watch->HostReadable(pc::Now());
      }
      pc::AdvanceVirtualClock(characterTime / 4);
      const std::uint8_t lsr = pc::PortIn(kBase + 5);
      overrun = overrun || (lsr & 0x02) != 0;
      if (lsr & 0x01) {
        received.push_back(static_cast<char>(pc::PortIn(kBase)));
        if (first < 0)
          first = pc::Now();
        if (received.size() == size)
          burstTaken = pc::Now();
        last = pc::Now();
      }
      if (!tailSent && !received.empty() && pc::Now() - last > 20 * characterTime) {
        WriteAll(peer, "$");
        tailSent = true;
      }
      ASSERT_LT(pc::Now(), pc::Micros{10} * 1000000) << "the line stopped";
    }
    pc::RemoveSerialHardware();
    close(peer);
    received.pop_back();
    EXPECT_EQ(received, burst);
    EXPECT_FALSE(overrun);
    // One character per look at LSR (a quarter of a character time apart), not one per
    // character time.
    EXPECT_LT(burstTaken - first, static_cast<pc::Micros>(size) * characterTime / 2);
  }
}

}  // namespace
