// The real fixloc reading its receiver over the network: against peers played by the test on the
// loopback interface (a plain NMEA stream, peers that misbehave, a gpsd stand-in), and against
// Debian's gpsd serving the simulated receiver on a pseudo-terminal. Ports are the kernel's pick
// (port 0), never fixed ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/gpsd.h"
#include "tests/support/loopback.h"
#include "tests/support/nmea.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::BoundSocket;
using testsupport::ChildProcess;
using testsupport::ClosedPort;
using testsupport::ReadFileBytes;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kGpssim = PROJECT_BINARY_DIR "/gpssim";
const std::string kWatchRequest = "?WATCH={\"enable\":true,\"nmea\":true};\n";
const std::string kOnCommand = "$PMGLI,00,B00,1,A,02\r\n";
const std::string kOffCommand = "$PMGLI,00,B00,0,A,02\r\n";
const std::string kOpenFailure =
    std::string(14, ' ') + "There is a problem opening the serial port.  Try again.\n";
const std::string kTimeOut = std::string(29, ' ') + "Time out - try again.\n";

const std::string kGga =
    testsupport::Nmea("GPGGA,120000.50,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,");
const std::string kRmc =
    testsupport::Nmea("GPRMC,120000.50,A,3855.4300,N,09446.5300,W,00.0,000.0,221226,01.,W");
const std::string kFile = "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW";
const std::string kReport =
    "Latitude    :  38°  55'  25.8\" N\n"
    "Longitude   :  94°  46'  31.8\" W\n"
    "Grid square :  EM28OW\n"
    "Elevation   :  275 meters\n";

void SendText(int fd, const std::string& text) {
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// The peer's side of one connection: it may send, and hears what the program sends, until either
// closes.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // Waits up to ms for the program; false once it has closed the connection.
  bool Listen(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (open_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0)
        break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) != 1)
        continue;
      char buffer[512];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0)
        open_ = false;
      else
        heard.append(buffer, static_cast<std::size_t>(n));
    }
    return open_;
  }
  void Send(const std::string& text) { SendText(fd_, text); }
  std::string heard;

 private:
  int fd_;
  bool open_ = true;
};

// A peer played by the test: listens on a free loopback port and runs `play` on the first
// connection, for at most 60 s.
class Peer {
 public:
  using Play = std::function<void(Connection&)>;
  explicit Peer(Play play) {
    listener_ = BoundSocket(port_);
    if (listener_ < 0 || listen(listener_, 4) != 0)
      return;
    thread_ = std::thread([this, play] {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1)
        return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        return;
      connected_ = true;
      Connection c(fd);
      play(c);
      c.Listen(0);
      heard_ = c.heard;
      close(fd);
    });
  }
  ~Peer() {
    Join();
    if (listener_ >= 0)
      close(listener_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  int Port() const { return port_; }
  // After the play: whether the program connected and what it sent.
  void Join() {
    if (thread_.joinable()) {
      // A program that never connected must not keep the test waiting a minute.
      if (!connected_)
        shutdown(listener_, SHUT_RDWR);
      thread_.join();
    }
  }
  bool Connected() const { return connected_; }
  const std::string& Heard() const { return heard_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> connected_{false};
  std::string heard_;
};

// Sends `burst` every `everyMs` until the program closes the connection.
Peer::Play Repeating(std::function<std::string()> burst, int everyMs) {
  return [burst, everyMs](Connection& c) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end && c.Listen(everyMs))
      c.Send(burst());
  };
}

struct RunResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

RunResult RunFixloc(const std::vector<std::string>& parameters, const std::vector<std::string>& env,
                    const fs::path& dir) {
  std::vector<std::string> argv{kFixloc};
  argv.insert(argv.end(), parameters.begin(), parameters.end());
  ChildProcess fixloc(argv, env, dir.string(), true);
  RunResult r;
  r.exitCode = fixloc.Finish(60000);
  r.output = fixloc.output;
  // The played sentences are of a fixed time: the note on the station clock is not what is tested.
  r.errors = testsupport::WithoutClockNote(fixloc.errors);
  return r;
}

// scaled: the machine's clock runs kFixlocTimeScale times faster (a test about the dialogue).
RunResult RunFixloc(const std::string& setting, const fs::path& dir, bool scaled = false) {
  std::vector<std::string> env{"FIXLOC_COM1=" + setting, "FIXLOC_COM2=/nonexistent",
                               "FIXLOC_COM3=/nonexistent", "FIXLOC_COM4=/nonexistent"};
  if (scaled)
    env.push_back(testsupport::FixlocTimeScaleSetting());
  return RunFixloc({"/D", "/W"}, env, dir);
}

// The lines of text that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(part) != std::string::npos)
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class FixlocOnNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(fs::exists(kFixloc) && fs::exists(kGpssim), "build fixloc and gpssim first");
    temp_ = std::make_unique<testsupport::TempDir>("/tmp", "fixloc-net");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string File() const { return ReadFileBytes(dir_ / "VHFQTH.DAT"); }
  std::unique_ptr<testsupport::TempDir> temp_;
  fs::path dir_;
};

struct PeerCase {
  const char* name;
  const char* kind;  // "tcp" or "gpsd"
  std::function<Peer::Play()> play;
  bool captures;  // a position is read; else the time-out report
  enum Heard { kOnAndOffCommands, kOnCommandFirst, kWatchRequestOnly } heard;
  // The peer closes first: commands still queued then are reported as not sent.
  bool peerCloses = false;
};

// Test names and failure messages show the case by its name.
void PrintTo(const PeerCase& c, std::ostream* out) {
  *out << c.name;
}

std::string Garbage() {
  static std::minstd_rand random(7);
  std::string bytes(300, '\0');
  for (char& b : bytes)
    b = static_cast<char>(random() & 0xFF);
  return bytes;
}

const std::string kVersion =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,"
    "\"proto_minor\":14}\r\n";
const std::string kDevices =
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB0\"}]}\r\n";
const std::string kTpv =
    "{\"class\":\"TPV\",\"device\":\"/dev/ttyUSB0\",\"mode\":3,\"lat\":38.92383,"
    "\"lon\":-94.7755,\"altHAE\":275.0}\r\n";

// A gpsd stand-in: its greeting, and after the watch request its own lines with `burst`.
Peer::Play GpsdStandIn(std::function<std::string()> burst) {
  return [burst](Connection& c) {
    c.Send(kVersion);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end && c.heard.size() < kWatchRequest.size() && c.Listen(100)) {
    }
    if (c.heard != kWatchRequest)
      return;  // not asked as gpsd is asked: say nothing more
    c.Send(kDevices + "{\"class\":\"WATCH\",\"enable\":true,\"nmea\":true}\r\n");
    Repeating(burst, 200)(c);
  };
}

class FixlocAgainstPeer : public FixlocOnNetwork, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(FixlocAgainstPeer, CapturesOrTimesOut) {
  const PeerCase& c = GetParam();
  Peer peer(c.play());
  ASSERT_GT(peer.Port(), 0);
  const auto start = Clock::now();
  // A peer that never gives a position races nothing: the time-out runs ten times faster.
  const RunResult run = RunFixloc(std::string(c.kind) + ":127.0.0.1:" + std::to_string(peer.Port()),
                                  dir_, !c.captures);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  peer.Join();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(peer.Connected());
  if (c.peerCloses)
    EXPECT_EQ(LinesWith(run.errors, "characters not sent: the far end has gone").size(),
              LinesWith(run.errors, "").size())
        << run.errors;
  else
    EXPECT_EQ(run.errors, "");
  if (c.captures) {
    EXPECT_EQ(File(), kFile);
    EXPECT_NE(run.output.find("Data        : " + kGga.substr(0, kGga.size() - 4) + "\n" + kReport),
              std::string::npos)
        << run.output;
  } else {
    EXPECT_NE(run.output.find(kTimeOut), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir_ / "VHFQTH.DAT"));
    // 50 attempts 150 ms apart, the final pause, and at most one bounded wait for a character.
    EXPECT_LT(seconds, 30) << "the program hung on the line";
  }
  const std::string& heard = peer.Heard();
  switch (c.heard) {
    case PeerCase::kOnAndOffCommands:
      ASSERT_GE(heard.size(), kOnCommand.size() + kOffCommand.size()) << heard;
      EXPECT_EQ(heard.substr(heard.size() - kOffCommand.size()), kOffCommand) << heard;
      [[fallthrough]];
    case PeerCase::kOnCommandFirst:
      EXPECT_EQ(heard.substr(0, kOnCommand.size()), kOnCommand) << heard;
      break;
    case PeerCase::kWatchRequestOnly:
      EXPECT_EQ(heard, kWatchRequest) << "gpsd is asked for NMEA and told nothing else";
      break;
  }
}

const PeerCase kPeerCases[] = {
    {"GoodStream", "tcp", [] { return Repeating([] { return kRmc + kGga; }, 300); }, true,
     PeerCase::kOnAndOffCommands},
    {"HalfASentenceThenClosed", "tcp",
     [] {
       return Peer::Play([](Connection& c) {
         c.Listen(300);
         c.Send(kGga.substr(0, 30));
       });
     },
     false, PeerCase::kOnCommandFirst, true},
    // Far more than 9600 baud carries, in bursts: what the line cannot carry is lost, and a
    // sentence that arrives whole is still read.
    {"Bursts", "tcp",
     [] {
       return Repeating(
           [] {
             std::string burst;
             for (int i = 0; i < 30; ++i)
               burst += kRmc + kGga;
             return burst;
           },
           500);
     },
     true, PeerCase::kOnAndOffCommands},
    // A receiver's whole report of a second in one piece, as TCP delivers it, GGA last.
    {"AWholeSecondAtOnce", "tcp",
     [] {
       return Repeating(
           [] {
             std::string report;
             for (int i = 1; i <= 3; ++i)
               report +=
                   testsupport::Nmea("GPGSV,3," + std::to_string(i) +
                                     ",12,19,77,349,45,03,68,117,41,22,39,052,52,11,35,274,56");
             report += testsupport::Nmea("GPGSA,A,3,19,15,03,18,22,11,,,,,,,3.5,2.1,2.7");
             report += testsupport::Nmea("GPVTG,000.0,T,,M,00.0,N,00.0,K,A");
             report += testsupport::Nmea("GPZDA,120000.50,24,12,2026,00,00");
             return report + kRmc + kGga;
           },
           1000);
     },
     true, PeerCase::kOnAndOffCommands},
    // A line far longer than any sentence before each good one.
    {"OverLongLines", "tcp",
     [] {
       return Repeating([] { return "$GPTXT," + std::string(600, '7') + "\r\n" + kGga; }, 1000);
     },
     true, PeerCase::kOnAndOffCommands},
    {"OnlyGarbage", "tcp", [] { return Repeating(Garbage, 100); }, false,
     PeerCase::kOnCommandFirst},
    {"GpsdAnsweringJsonOnly", "gpsd", [] { return GpsdStandIn([] { return kTpv; }); }, false,
     PeerCase::kWatchRequestOnly},
    // Sentences cut in two, in segments of their own, between gpsd's own lines.
    {"GpsdWithSentencesInPieces", "gpsd",
     [] {
       return GpsdStandIn([] {
         static int piece = 0;
         const std::string both = kRmc + kTpv + kGga + kTpv;
         const std::size_t cut = kRmc.size() + kTpv.size() + 20;
         return (piece++ % 2 == 0) ? both.substr(0, cut) : both.substr(cut);
       });
     },
     true, PeerCase::kWatchRequestOnly},
    // A megabyte of gpsd's own before each sentence: skipped at the socket's speed.
    {"GpsdWithAMegabyteLineBeforeEachSentence", "gpsd",
     [] {
       return GpsdStandIn([] {
         return "{\"class\":\"SKY\",\"satellites\":[" + std::string(1 << 20, ' ') + "]}\r\n" + kGga;
       });
     },
     true, PeerCase::kWatchRequestOnly},
};

INSTANTIATE_TEST_SUITE_P(Peers, FixlocAgainstPeer, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(FixlocOnNetwork, ALineThatCannotBeHadIsTheOpenFailureWithItsReason) {
  struct Case {
    std::string setting;
    std::string named;  // what the line on standard error begins with, after the program's name
    const char* reason;
  };
  const std::string refused = std::to_string(ClosedPort());
  // A name with an empty label: the resolver refuses it itself, so nothing leaves the machine.
  const Case cases[] = {
      {"tcp:127.0.0.1:" + refused, "cannot connect to NMEA server at 127.0.0.1 port " + refused,
       "Connection refused"},
      {"gpsd:127.0.0.1:" + refused, "cannot connect to gpsd at 127.0.0.1 port " + refused,
       "Connection refused"},
      {"gpsd:no-such-host..invalid", "cannot connect to gpsd at no-such-host..invalid port 2947",
       "unknown host"},
      {"tcp:127.0.0.1", "cannot use tcp:127.0.0.1", "no port given (tcp:HOST:PORT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const RunResult run = RunFixloc(c.setting, dir_, true);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(kOpenFailure), std::string::npos) << run.output;
    const std::vector<std::string> lines = LinesWith(run.errors, c.named);
    ASSERT_EQ(lines.size(), 1u) << run.errors;
    EXPECT_EQ(lines[0], "fixloc: " + c.named + ": " + c.reason);
    EXPECT_FALSE(fs::exists(dir_ / "VHFQTH.DAT"));
  }
}

TEST_F(FixlocOnNetwork, OnlyTheSelectedPortConnects) {
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<std::string> env;
  for (int n = 1; n <= 4; ++n) {
    peers.push_back(std::make_unique<Peer>(Repeating([] { return kRmc + kGga; }, 300)));
    ASSERT_GT(peers.back()->Port(), 0);
    env.push_back("FIXLOC_COM" + std::to_string(n) +
                  "=tcp:127.0.0.1:" + std::to_string(peers.back()->Port()));
  }
  const RunResult run = RunFixloc({"/W", "/3"}, env, dir_);
  for (auto& p : peers)
    p->Join();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(File(), kFile);
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(peers[n - 1]->Connected(), n == 3) << "COM" << n;
}

// Debian's gpsd on the simulated receiver's pseudo-terminal. The receiver reports GGA from the
// start, as it must under gpsd: nobody sends it the on-command.
TEST_F(FixlocOnNetwork, ThroughARealGpsd) {
  RequireOrSkip(!testsupport::GpsdServer::Program().empty(),
                "gpsd is not installed (scripts/install-deps.sh installs it)");
  testsupport::GpsdOnSimulatedReceiver served(kGpssim);
  std::string said;
  ASSERT_TRUE(served.WaitUntilServing(20000, said)) << said;
  const int port = served.Gpsd().Port();

  const RunResult run = RunFixloc("gpsd:127.0.0.1:" + std::to_string(port), dir_);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(File(), kFile);
  // The time of day is the receiver's own; everything after it is the fix.
  const std::size_t data = run.output.find("Data        : $GPGGA,");
  ASSERT_NE(data, std::string::npos) << run.output;
  EXPECT_NE(run.output.find(",3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,*\n" + kReport, data),
            std::string::npos)
      << run.output;
  EXPECT_EQ(served.ReceiverOutput(300).find("PMGLI"), std::string::npos)
      << "the receiver is gpsd's, not ours";
}

}  // namespace
