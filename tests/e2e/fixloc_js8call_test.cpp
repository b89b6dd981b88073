// fixloc --js8call against the real JS8Call (Debian's js8call, headless with
// QT_QPA_PLATFORM=offscreen, a HOME and XDG_CONFIG_HOME of its own, its TCP API on a port the
// kernel picked), with AutoGrid on and off; and against peers played by the test for what a real
// one never does: refuse, stay silent, send garbage, send a line without end.
#include <arpa/inet.h>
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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/qt_ipc.h"
#include "tests/support/require.h"
#include "tests/support/session_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kJs8Call = "/usr/bin/js8call";
// The simulated receiver's position.
const std::string kLocator = "EM28OW";

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// A listening TCP socket on 127.0.0.1 at a port of the kernel's choosing.
int Listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t size = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

int FreeTcpPort() {
  int port = -1;
  const int fd = Listen(port);
  if (fd >= 0)
    close(fd);
  return port;
}

bool Connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

template <typename F>
bool WaitFor(int ms, F done) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// One JS8Call with its own settings, as the leader of a process group of its own.
class Js8Call {
 public:
  Js8Call(const fs::path& dir, int port, bool autoGrid) : dir_(dir) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "config/JS8Call.ini")
        << "[Configuration]\nMyCall=N0CALL\nMyGrid=JO62\nAutoGrid=" << (autoGrid ? "true" : "false")
        << "\nRig=None\nTCPEnabled=true\nTCPServer=127.0.0.1\nTCPServerPort=" << port
        << "\nTCPMaxConnections=2\nUDPEnabled=false\n";
    const std::vector<std::string> env = {
        "HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
        // Its single-instance lock and shared memory: one a test.
        "TMPDIR=" + (dir / "tmp").string(), "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"};
    pid_ = testsupport::StartInOwnSession(kJs8Call, env, (dir / "js8call.log").string());
    port_ = port;
  }
  ~Js8Call() { Stop(); }
  Js8Call(const Js8Call&) = delete;
  Js8Call& operator=(const Js8Call&) = delete;
  // Its API listens within moments (about 8 s at most on a loaded machine).
  bool Ready() {
    return WaitFor(30000, [&] { return Connects(port_) || !Running(); }) && Running();
  }
  bool Running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
  // SIGTERM to its group, SIGKILL a few seconds later, and what it left in its TMPDIR removed;
  // true when nothing of the group is left.
  bool Stop() {
    if (pid_ <= 0)
      return true;
    kill(-pid_, SIGTERM);
    if (!WaitFor(5000, [&] { return waitpid(pid_, &status_, WNOHANG) == pid_; })) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    testsupport::RemoveQtIpc(dir_ / "tmp");
    WaitFor(3000, [&] { return kill(-pid_, 0) != 0; });
    const bool gone = kill(-pid_, 0) != 0;
    if (!gone)
      kill(-pid_, SIGKILL);
    pid_ = -1;
    return gone;
  }
  std::string Log() const { return testsupport::ReadFileBytes(dir_ / "js8call.log"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = 0;
};

struct RealCase {
  const char* name;
  bool autoGrid;
  bool json;
  const char* gridChars;  // nullptr: not given
  const char* sent;       // the grid fixloc gives it
};

void PrintTo(const RealCase& c, std::ostream* out) {
  *out << c.name;
}

class FixlocToJs8Call : public ::testing::TestWithParam<RealCase> {};

TEST_P(FixlocToJs8Call, HandsTheLocatorOver) {
  const RealCase& c = GetParam();
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  RequireOrSkip(access(kJs8Call.c_str(), X_OK) == 0,
                "js8call is not installed (scripts/install-deps.sh test installs it)");
  testsupport::TempDir temp(PROJECT_BINARY_DIR, "fixloc-js8call");
  ASSERT_FALSE(temp.path().empty());
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  Js8Call js8call(temp / "js8call", port, c.autoGrid);
  ASSERT_TRUE(js8call.Ready()) << js8call.Log();
  fs::create_directory(temp / "run");
  // The address from the setting, as a station's profile would give it.
  std::vector<std::string> argv{kFixloc, "--js8call", c.json ? "--json" : "/D"};
  if (c.gridChars != nullptr) {
    argv.push_back("--grid-chars");
    argv.push_back(c.gridChars);
  }
  const auto started = Clock::now();
  ChildProcess fixloc(argv, {"FIXLOC_COM1=sim", "FIXLOC_JS8CALL=127.0.0.1:" + std::to_string(port)},
                      (temp / "run").string(), true);
  const int status = fixloc.Finish(60000);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("%s: %.2f s\n", c.name, seconds);
  EXPECT_TRUE(js8call.Stop());
  const std::string& screen = c.json ? fixloc.errors : fixloc.output;
  const std::string sent = c.sent;
  EXPECT_NE(screen.find("Handing " + sent + " to JS8Call at 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << screen;
  if (c.autoGrid) {
    EXPECT_EQ(status, 0);
    EXPECT_NE(screen.find("\nJS8Call now uses " + sent + "\n"), std::string::npos) << screen;
  } else {
    EXPECT_EQ(status, c.json ? 4 : 0);
    EXPECT_NE(screen.find("\nJS8Call did not take " + sent +
                          ": it uses JO62.\nTurn on AutoGrid: \"Allow setting station "
                          "information ... from the APIs\".\n"),
              std::string::npos)
        << screen;
  }
  if (c.json) {
    const std::string& object = fixloc.output;
    EXPECT_NE(
        object.find(c.autoGrid ? ",\"js8call\":\"" + sent + "\"}\n"
                               : ",\"js8call\":null,\"error\":\"JS8Call did not take " + sent),
        std::string::npos)
        << object;
    EXPECT_LT(seconds, 3) << "the capture and an answer within a millisecond";
  }
}

const RealCase kRealCases[] = {
    {"AutoGridOnJson", true, true, nullptr, "EM28OW"},
    {"AutoGridOnScreen", true, false, nullptr, "EM28OW"},
    {"AutoGridOffJson", false, true, nullptr, "EM28OW"},
    {"AutoGridOnEightCharacters", true, true, "8", "EM28OW61"},
    {"AutoGridOffTenCharacters", false, true, "10", "EM28OW61WR"},
};

INSTANTIATE_TEST_SUITE_P(Js8Call, FixlocToJs8Call, ::testing::ValuesIn(kRealCases),
                         [](const ::testing::TestParamInfo<RealCase>& row) {
                           return std::string(row.param.name);
                         });

// A peer on the API's port that behaves as no JS8Call does, in a thread of the test.
class PlayedPeer {
 public:
  // What it does with a connection it accepted (until the test ends it).
  explicit PlayedPeer(std::function<void(int fd, const std::atomic<bool>& stop)> behave) {
    listener_ = Listen(port_);
    thread_ = std::thread([this, behave] {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1)
        return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        return;
      behave(fd, stop_);
      close(fd);
    });
  }
  ~PlayedPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  PlayedPeer(const PlayedPeer&) = delete;
  PlayedPeer& operator=(const PlayedPeer&) = delete;
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

void Hold(const std::atomic<bool>& stop) {
  while (!stop)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Sends text, a piece at a time as the socket takes it, until it is sent or the test ends.
void SendAll(int fd, const std::string& text, const std::atomic<bool>& stop) {
  std::size_t at = 0;
  while (at < text.size() && !stop) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 50) != 1)
      continue;
    const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN)
      return;
    if (n > 0)
      at += static_cast<std::size_t>(n);
  }
}

TEST(FixlocToPlayedJs8Call, EveryFaultIsBoundedAndSaid) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  struct Case {
    const char* name;
    std::function<void(int, const std::atomic<bool>&)> behave;  // empty: nobody listens
    int status;
    const char* says;
    double atMost;  // seconds from fixloc's start
  };
  const Case cases[] = {
      {"refused", {}, 4, "Cannot reach JS8Call at 127.0.0.1:PORT: connection refused\n", 2},
      {"silent", [](int, const std::atomic<bool>& stop) { Hold(stop); }, 5,
       "JS8Call at 127.0.0.1:PORT: EM28OW sent, not confirmed (no answer within 3 s).\n", 5},
      {"garbage",
       [](int fd, const std::atomic<bool>& stop) {
         SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n", stop);
         Hold(stop);
       },
       4, "JS8Call at 127.0.0.1:PORT sent what is not its API: \"HTTP/1.0 200 OK\"\n", 2},
      {"a huge line",
       [](int fd, const std::atomic<bool>& stop) {
         SendAll(fd, "{\"type\":\"" + std::string(64 << 20, 'x'), stop);
         Hold(stop);
       },
       4, "JS8Call at 127.0.0.1:PORT sent what is not its API: \"{\"type\":\"xxxxxxxxxxxx...\"\n",
       2},
      // As JSON writes a control character: escaped.
      {"a BEL-filled grid with AutoGrid off",
       [](int fd, const std::atomic<bool>& stop) {
         SendAll(
             fd,
             "{\"params\":{\"_ID\":29472442},\"type\":\"STATION.GRID\",\"value\":\"JO62" +
                 [] {
                   std::string bells;
                   for (int i = 0; i < 300; ++i)
                     bells += "\\u0007";
                   return bells;
                 }() +
                 "\"}\n",
             stop);
         Hold(stop);
       },
       4, "JS8Call did not take EM28OW: it uses JO62\\a\\a....\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir temp(PROJECT_BINARY_DIR, "fixloc-js8call-peer");
    ASSERT_FALSE(temp.path().empty());
    std::unique_ptr<PlayedPeer> peer;
    int port = FreeTcpPort();
    if (c.behave) {
      peer = std::make_unique<PlayedPeer>(c.behave);
      port = peer->Port();
    }
    const auto started = Clock::now();
    ChildProcess fixloc({kFixloc, "--json", "--js8call=127.0.0.1:" + std::to_string(port)},
                        {"FIXLOC_COM1=sim"}, temp.path().string(), true);
    const int status = fixloc.Finish(60000);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("%s: %.2f s\n", c.name, seconds);
    EXPECT_EQ(status, c.status) << fixloc.errors;
    std::string says = c.says;
    if (const std::size_t at = says.find("PORT"); at != std::string::npos)
      says.replace(at, 4, std::to_string(port));
    EXPECT_NE(fixloc.errors.find("\n" + says), std::string::npos) << fixloc.errors;
    EXPECT_EQ(fixloc.errors.find('\a'), std::string::npos);
    EXPECT_LT(seconds, c.atMost + 1.5) << "the capture (about a second) and the bound";
    EXPECT_NE(fixloc.output.find(",\"js8call\":null,\"error\":\""), std::string::npos)
        << fixloc.output;
    EXPECT_LT(fixloc.output.size(), 1000u);
  }
}

}  // namespace
