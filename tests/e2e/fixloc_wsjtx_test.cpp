// fixloc --wsjtx against the real WSJT-X (Debian's wsjtx, headless with QT_QPA_PLATFORM=offscreen,
// in a HOME, TMPDIR and XDG_RUNTIME_DIR of its own), started once fixloc listens and stopped with
// the protocol's Close message, or else by killing its process group and removing the shared
// memory it leaves. Nothing malformed is ever sent to it: one such datagram opens a modal error
// box there, which no headless test could close. Ports are the kernel's pick.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/qt_ipc.h"
#include "tests/support/require.h"
#include "tests/support/session_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wsjtx_datagrams.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kWsjtx = "/usr/bin/wsjtx";
// The simulated receiver's position.
const std::string kLocator = "EM28OW";

// A UDP port on 127.0.0.1 that nobody holds just now.
int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  if (fd >= 0)
    close(fd);
  return ok ? ntohs(a.sin_port) : -1;
}

// The rows of /proc/net/udp: local port and socket inode.
struct UdpRow {
  int port;
  unsigned long inode;
};
std::vector<UdpRow> UdpSockets() {
  std::vector<UdpRow> rows;
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const std::size_t colon = local.find(':');
    if (colon != std::string::npos)
      rows.push_back({static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)), inode});
  }
  return rows;
}

bool SomeoneListensAt(int port) {
  for (const UdpRow& r : UdpSockets())
    if (r.port == port)
      return true;
  return false;
}

// The UDP port of a process's socket (WSJT-X has one, its message client), or -1.
int UdpPortOf(pid_t pid) {
  std::vector<unsigned long> inodes;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fdDir.c_str())) {
    while (const dirent* e = readdir(d)) {
      char target[64] = "";
      const std::string link = fdDir + "/" + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      unsigned long inode = 0;
      if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1)
        inodes.push_back(inode);
    }
    closedir(d);
  }
  for (const UdpRow& r : UdpSockets())
    for (const unsigned long inode : inodes)
      if (r.inode == inode)
        return r.port;
  return -1;
}

// Waits for `done` up to ms, looking every 20 ms.
template <typename F>
bool WaitFor(int ms, F done) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One WSJT-X, with its own settings, as the leader of a process group of its own (with jt9).
class Wsjtx {
 public:
  Wsjtx(const fs::path& dir, int serverPort, bool autoGrid, const std::string& server,
        const std::string& interface, const std::string& myGrid, bool acceptRequests = true)
      : dir_(dir) {
    fs::create_directories(dir / "home/.config");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "xdg");
    fs::permissions(dir / "xdg", fs::perms::owner_all);
    std::ofstream(dir / "home/.config/WSJT-X.ini")
        << "[Configuration]\nMyCall=N0CALL\nMyGrid=" << myGrid
        << "\nAutoGrid=" << (autoGrid ? "true" : "false")
        << "\nAcceptUDPRequests=" << (acceptRequests ? "true" : "false") << "\nUDPServer=" << server
        << "\nUDPServerPort=" << serverPort << "\n"
        << (interface.empty() ? "" : "UDPInterface=" + interface + "\n")
        << "\n[MultiSettings]\nSplash_v1.7=false\n";
    const std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                          "TMPDIR=" + (dir / "tmp").string(),
                                          "XDG_RUNTIME_DIR=" + (dir / "xdg").string(),
                                          "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
    pid_ = testsupport::StartInOwnSession(kWsjtx, env, (dir / "wsjtx.log").string());
  }
  ~Wsjtx() { Stop(); }
  Wsjtx(const Wsjtx&) = delete;
  Wsjtx& operator=(const Wsjtx&) = delete;

  // Close over UDP (AcceptUDPRequests is on); true when it ended by that within 5 s. Otherwise
  // its group is killed and its shared memory and semaphore removed.
  bool Stop() {
    if (pid_ <= 0 || stopped_)
      return closedByMessage_;
    stopped_ = true;
    const int port = UdpPortOf(pid_);
    if (port > 0) {
      // Close (type 6), schema 3, Id "WSJT-X", written out from the protocol's definition.
      const unsigned char close[] = {0xAD, 0xBC, 0xCB, 0xDA, 0, 0,   0,   3,   0,   0,   0,
                                     6,    0,    0,    0,    6, 'W', 'S', 'J', 'T', '-', 'X'};
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      sendto(fd, close, sizeof close, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ::close(fd);
    }
    int status = 0;
    closedByMessage_ =
        port > 0 && WaitFor(5000, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!closedByMessage_) {
      kill(-pid_, SIGTERM);
      if (!WaitFor(1000, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      RemoveSharedMemory();
    }
    // jt9, its child, ends with it; nothing of the group may be left.
    WaitFor(3000, [&] { return kill(-pid_, 0) != 0; });
    groupLeft_ = kill(-pid_, 0) == 0;
    if (groupLeft_)
      kill(-pid_, SIGKILL);
    return closedByMessage_;
  }
  bool GroupLeft() const { return groupLeft_; }
  std::string Log() const { return testsupport::ReadFileBytes(dir_ / "wsjtx.log"); }

 private:
  void RemoveSharedMemory() { testsupport::RemoveQtIpc(dir_ / "tmp"); }
  fs::path dir_;
  pid_t pid_ = -1;
  bool stopped_ = false;
  bool closedByMessage_ = false;
  bool groupLeft_ = false;
};

struct Case {
  const char* name;
  bool autoGrid;
  bool json;
  bool multicast;
  const char* myGrid = "JO65";  // its own setting
  bool acceptRequests = true;   // "Accept UDP requests"
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class FixlocToWsjtx : public ::testing::TestWithParam<Case> {};

TEST_P(FixlocToWsjtx, HandsTheLocatorOver) {
  const Case& c = GetParam();
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  RequireOrSkip(access(kWsjtx.c_str(), X_OK) == 0,
                "wsjtx is not installed (scripts/install-deps.sh test installs it)");
  testsupport::TempDir temp(PROJECT_BINARY_DIR, "fixloc-wsjtx");
  ASSERT_FALSE(temp.path().empty());
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string server = c.multicast ? "224.0.0.1" : "127.0.0.1";
  const std::string address = server + ":" + std::to_string(port) + (c.multicast ? "%lo" : "");
  fs::create_directory(temp / "run");
  std::vector<std::string> argv{kFixloc, "--wsjtx=" + address, "/W"};
  argv.push_back(c.json ? "--json" : "/D");
  ChildProcess fixloc(argv, {"FIXLOC_COM1=sim"}, (temp / "run").string(), true);
  // WSJT-X starts once fixloc listens: its first Heartbeat is then the one that is answered.
  ASSERT_TRUE(WaitFor(10000, [&] { return SomeoneListensAt(port) || !fixloc.Running(); }));
  const auto started = Clock::now();
  Wsjtx wsjtx(temp / "wsjtx", port, c.autoGrid, server, c.multicast ? "lo" : "", c.myGrid,
              c.acceptRequests);
  const int status = fixloc.Finish(60000);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  RecordProperty("seconds_from_wsjtx_start_to_fixloc_end", std::to_string(seconds));
  std::printf("%s: %.2f s from starting WSJT-X to fixloc's end\n", c.name, seconds);
  // It takes a Close only as it takes other requests; else it is killed.
  const bool closed = wsjtx.Stop();
  EXPECT_EQ(closed, c.acceptRequests) << "WSJT-X and the Close message\n" << wsjtx.Log();
  EXPECT_FALSE(wsjtx.GroupLeft());

  EXPECT_EQ(testsupport::ReadFileBytes(temp / "run/VHFQTH.DAT"),
            "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW");
  const std::string& screen = c.json ? fixloc.errors : fixloc.output;
  const bool taken = c.acceptRequests && (c.autoGrid || c.myGrid == kLocator);
  if (!c.acceptRequests) {
    // It answers neither the Location nor the Replay: its next Heartbeat, about 15 s after the
    // first, says it went on (the limit of 20 s runs from before WSJT-X started).
    EXPECT_EQ(status, c.json ? 5 : 0);
    EXPECT_NE(screen.find("\nWSJT-X (Id WSJT-X): " + kLocator +
                          " sent, not confirmed.\nWSJT-X says nothing when \"Accept UDP "
                          "requests\" is off in its settings.\n"),
              std::string::npos)
        << screen;
    EXPECT_GT(seconds, 5);
    EXPECT_LT(seconds, 18);
  } else if (taken) {
    EXPECT_EQ(status, 0);
    EXPECT_NE(screen.find("\nWSJT-X (Id WSJT-X) now uses " + kLocator + "\n"), std::string::npos)
        << screen << fixloc.errors;
    EXPECT_LT(seconds, 5);
  } else {
    // Its answer to the Replay shows the grid it kept, within moments.
    EXPECT_EQ(status, c.json ? 4 : 0);
    EXPECT_NE(screen.find("\nWSJT-X (Id WSJT-X) did not take " + kLocator +
                          ": it uses JO65.\nTurn on \"Allow grid changes from external programs\" "
                          "(AutoGrid) in its settings.\n"),
              std::string::npos)
        << screen;
    EXPECT_LT(seconds, 5);
  }
  if (c.json) {
    const std::string& object = fixloc.output;
    ASSERT_FALSE(object.empty());
    EXPECT_EQ(object.find('\n'), object.size() - 1) << "one line: " << object;
    EXPECT_NE(object.find("\"locator\":\"" + kLocator + "\""), std::string::npos) << object;
    if (taken) {
      EXPECT_NE(object.find(",\"wsjtx\":\"" + kLocator + "\"}"), std::string::npos) << object;
    } else {
      EXPECT_NE(object.find(",\"wsjtx\":null,\"error\":\"WSJT-X (Id WSJT-X)"), std::string::npos)
          << object;
    }
  }
}

const Case kCases[] = {
    {"AutoGridOnJson", true, true, false},
    {"AutoGridOnScreen", true, false, false},
    {"AutoGridOffJson", false, true, false},
    {"AutoGridOnMulticastOnLoopback", true, true, true},
    // Its grid does not change, so no Status follows the Location: the one it sent when it
    // started shows the grid.
    {"AutoGridOnAlreadyThatGrid", true, true, false, "EM28OW"},
    {"AutoGridOffAlreadyThatGrid", false, true, false, "EM28OW"},
    {"AcceptUdpRequestsOffJson", true, true, false, "JO65", false},
    {"AcceptUdpRequestsOffScreen", true, false, false, "JO65", false},
};

INSTANTIATE_TEST_SUITE_P(Wsjtx, FixlocToWsjtx, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

// fixloc run twice against one WSJT-X (AutoGrid on): the second finds the grid already in use,
// so the Location changes nothing and WSJT-X sends no Status for it; its answer to the Replay
// confirms the grid all the same, soon after its next Heartbeat (which comes every 15 s).
TEST(FixlocToWsjtxTwice, TheSecondRunIsConfirmedToo) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  RequireOrSkip(access(kWsjtx.c_str(), X_OK) == 0,
                "wsjtx is not installed (scripts/install-deps.sh test installs it)");
  testsupport::TempDir temp(PROJECT_BINARY_DIR, "fixloc-wsjtx-twice");
  ASSERT_FALSE(temp.path().empty());
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::unique_ptr<Wsjtx> wsjtx;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ChildProcess fixloc({kFixloc, "--wsjtx=" + address, "--json"}, {"FIXLOC_COM1=sim"},
                        temp.path().string(), true);
    ASSERT_TRUE(WaitFor(10000, [&] { return SomeoneListensAt(port) || !fixloc.Running(); }));
    const auto started = Clock::now();
    if (!wsjtx)
      wsjtx = std::make_unique<Wsjtx>(temp / "wsjtx", port, true, "127.0.0.1", "", "JO65");
    const int status = fixloc.Finish(60000);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("run %d: %.2f s\n", run, seconds);
    EXPECT_EQ(status, 0) << fixloc.errors;
    EXPECT_NE(fixloc.errors.find("\nWSJT-X (Id WSJT-X) now uses " + kLocator + "\n"),
              std::string::npos)
        << fixloc.errors;
    EXPECT_NE(fixloc.output.find(",\"wsjtx\":\"" + kLocator + "\"}"), std::string::npos)
        << fixloc.output;
    // Its next Heartbeat comes within 15 s as a rule (later on a loaded machine), then moments.
    EXPECT_LT(seconds, 21.5) << "within the hand-over's 20 s and the capture";
  }
  EXPECT_TRUE(wsjtx->Stop()) << wsjtx->Log();
}

// A WSJT-X played by the test on a socket of its own: what it sends, and what comes back.
class PlayedWsjtx {
 public:
  PlayedWsjtx() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~PlayedWsjtx() { close(fd_); }
  PlayedWsjtx(const PlayedWsjtx&) = delete;
  PlayedWsjtx& operator=(const PlayedWsjtx&) = delete;
  void SendTo(int port, const testsupport::wsjtx::Bytes& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram that comes within ms; empty when none does.
  testsupport::wsjtx::Bytes Receive(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return {};
    testsupport::wsjtx::Bytes bytes(65536);
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

 private:
  int fd_ = -1;
};

// One datagram from any local process names the Id: the screen shows it escaped and cut, so that
// BELs (each a tenth of a second of the screen's beep) do not hold the run, and line ends forge
// no lines, on the screen and in the report for scripts.
TEST(FixlocToPlayedWsjtx, AnIdOfControlCharactersIsShownEscapedAndCut) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  namespace w = testsupport::wsjtx;
  const std::string id = "WSJT-X\r\nfixloc: forged\n" + std::string(300, '\a');
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "/D");
    testsupport::TempDir temp(PROJECT_BINARY_DIR, "fixloc-wsjtx-id");
    ASSERT_FALSE(temp.path().empty());
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    ChildProcess fixloc(
        {kFixloc, "--wsjtx=127.0.0.1:" + std::to_string(port), json ? "--json" : "/D"},
        {"FIXLOC_COM1=sim"}, temp.path().string(), true);
    ASSERT_TRUE(WaitFor(10000, [&] { return SomeoneListensAt(port) || !fixloc.Running(); }));
    const auto started = Clock::now();
    PlayedWsjtx peer;
    peer.SendTo(port, w::Heartbeat(id, 3));
    std::string locationId;
    const std::string location = w::LocationIn(peer.Receive(15000), &locationId);
    EXPECT_EQ(location, "GRID:" + kLocator);
    EXPECT_EQ(locationId, id) << "answered in its own Id, as it is";
    // With --json it answers nothing more (neither the Location nor the Replay): its next
    // Heartbeat tells that it went on.
    if (!json) {
      peer.SendTo(port, w::Status(id, 3, kLocator));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      peer.SendTo(port, w::Heartbeat(id, 3));
    }
    const int status = fixloc.Finish(120000);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%s: %.2f s from the first Heartbeat to fixloc's end\n", json ? "--json" : "/D",
                seconds);
    const std::string shown = "WSJT-X (Id WSJT-X\\r\\nfixloc: for...)";
    const std::string& screen = json ? fixloc.errors : fixloc.output;
    EXPECT_LT(seconds, 10) << "300 BELs sounded would take 30 s";
    EXPECT_EQ(screen.find('\a'), std::string::npos);
    EXPECT_EQ(screen.find("\nfixloc: forged"), std::string::npos) << screen;
    EXPECT_EQ(fixloc.errors.find("\nfixloc: forged"), std::string::npos) << fixloc.errors;
    if (!json) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(screen.find("\n" + shown + " now uses " + kLocator + "\n"), std::string::npos)
          << screen;
    } else {
      EXPECT_EQ(status, 5);
      EXPECT_NE(screen.find("\n" + shown + ": " + kLocator + " sent, not confirmed.\n"),
                std::string::npos)
          << screen;
      EXPECT_NE(fixloc.output.find("\"error\":\"WSJT-X (Id WSJT-X\\\\r\\\\nfixloc: for...)"),
                std::string::npos)
          << fixloc.output;
      EXPECT_LT(fixloc.output.size(), 1000u);
    }
  }
}

// A peer that sends as fast as it can, datagrams of 60,000 BELs as its Id, and never answers:
// the hand-over still ends as its bounds say (its Heartbeats 2 s after the Location tell that it
// went on), and what the screen and the report show stays short.
TEST(FixlocToPlayedWsjtx, AFloodOfDatagramsEndsWithinTheBounds) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  namespace w = testsupport::wsjtx;
  testsupport::TempDir temp(PROJECT_BINARY_DIR, "fixloc-wsjtx-flood");
  ASSERT_FALSE(temp.path().empty());
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  ChildProcess fixloc({kFixloc, "--wsjtx=127.0.0.1:" + std::to_string(port), "--json"},
                      {"FIXLOC_COM1=sim"}, temp.path().string(), true);
  ASSERT_TRUE(WaitFor(10000, [&] { return SomeoneListensAt(port) || !fixloc.Running(); }));
  const auto started = Clock::now();
  std::atomic<bool> stop = false;
  std::atomic<long> sent = 0;
  std::thread flood([&] {
    PlayedWsjtx peer;
    const w::Bytes heartbeat = w::Heartbeat(std::string(60000, '\a'), 3);
    while (!stop) {
      peer.SendTo(port, heartbeat);
      ++sent;
    }
  });
  const int status = fixloc.Finish(60000);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  stop = true;
  flood.join();
  std::printf("%.2f s, %ld datagrams of %zu bytes sent\n", seconds, sent.load(),
              w::Heartbeat(std::string(60000, '\a'), 3).size());
  EXPECT_EQ(status, 5) << fixloc.errors;
  EXPECT_LT(seconds, 8) << "the capture, and 2 s after the Location\n" << fixloc.errors;
  EXPECT_EQ(fixloc.errors.find('\a'), std::string::npos);
  EXPECT_LT(fixloc.errors.size(), 1000u) << fixloc.errors;
  EXPECT_LT(fixloc.output.size(), 1000u) << fixloc.output;
}

}  // namespace
