// Who else has a serial device: processes with it open (through /proc, real or laid out by the
// test) and a gpsd that says it has it (a stand-in on a loopback port of the kernel's choosing).
#include "platform/host/lines/holders.h"
#include "platform/host/lines/portsettings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/pty.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(GpsdDevicePaths, FromTheDevicesLineOnly) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> paths;
  };
  const std::string version =
      "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n";
  const Case cases[] = {
      {"as gpsd 3.22 answers",
       version +
           "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/pts/3\","
           "\"driver\":\"NMEA0183\",\"activated\":\"2026-12-25T10:00:00.000Z\",\"flags\":1,"
           "\"native\":0,\"bps\":9600,\"parity\":\"N\",\"stopbits\":1,\"cycle\":1.00}]}\r\n",
       {"/dev/pts/3"}},
      {"two devices, escaped slashes",
       "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"\\/dev\\/ttyUSB0\"},"
       "{\"class\":\"DEVICE\",\"path\":\"/dev/ttyACM0\"}]}\n",
       {"/dev/ttyUSB0", "/dev/ttyACM0"}},
      {"none", "{\"class\":\"DEVICES\",\"devices\":[]}\r\n", {}},
      // A device's own report (opened, closed) is no answer to the question.
      {"a DEVICE line", "{\"class\":\"DEVICE\",\"path\":\"/dev/pts/3\",\"activated\":0}\r\n", {}},
      {"cut short",
       "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/p",
       {"/dev/p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pc::GpsdDevicePaths(c.answer), c.paths);
  }
}

// A process laid out under a /proc of the test's own: its command name and open descriptors.
struct FakeProcess {
  std::string pid;
  std::string name;
  std::vector<std::string> open;  // what each descriptor's link names
};

void LayOut(const fs::path& proc, const FakeProcess& p) {
  fs::create_directories(proc / p.pid / "fd");
  testsupport::WriteFileBytes(proc / p.pid / "comm", p.name + "\n");
  for (std::size_t fd = 0; fd < p.open.size(); ++fd)
    fs::create_symlink(p.open[fd], proc / p.pid / "fd" / std::to_string(fd));
}

TEST(ProcessesHolding, NamesEveryOtherProcessWithTheDeviceOpen) {
  testsupport::Pty receiver;
  testsupport::Pty other;
  ASSERT_TRUE(receiver.Ok() && other.Ok());
  testsupport::TempDir dir("/tmp", "holders");
  ASSERT_FALSE(dir.path().empty());
  const fs::path proc = dir / "proc";
  const std::string self = std::to_string(getpid());
  const FakeProcess processes[] = {
      {"101", "gpsd", {"socket:[4242]", "/dev/null", receiver.Slave()}},
      {"202", "minicom", {receiver.Slave(), receiver.Slave()}},  // once, however often open
      {"303", "logger", {other.Slave(), "pipe:[7]"}},
      {"404", "files", {(dir / "proc").string(), "/dev/does-not-exist"}},
      {self, "this test", {receiver.Slave()}},
  };
  for (const FakeProcess& p : processes)
    LayOut(proc, p);
  fs::create_directories(proc / "self");  // not a process number: not looked at
  fs::create_directories(proc / "505");   // a process that ended while it was looked at

  std::vector<pc::HoldingProcess> found = pc::ProcessesHolding(receiver.Slave(), proc.string());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pid, 101);
  EXPECT_EQ(found[0].name, "gpsd");
  EXPECT_EQ(found[1].pid, 202);
  EXPECT_EQ(found[1].name, "minicom");

  // The question means nothing for what is not a terminal, nor for what is not there.
  EXPECT_TRUE(pc::ProcessesHolding("/dev/null", proc.string()).empty());
  EXPECT_TRUE(pc::ProcessesHolding((dir / "proc").string(), proc.string()).empty());
  EXPECT_TRUE(pc::ProcessesHolding("/dev/does-not-exist", proc.string()).empty());
}

TEST(ProcessesHolding, FindsARealProcessThatHoldsAPseudoTerminal) {
  testsupport::Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  EXPECT_TRUE(pc::ProcessesHolding(receiver.Slave()).empty()) << "nobody has it yet";
  // This process holds it too: that is not another program.
  const int own = open(receiver.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_TRUE(pc::ProcessesHolding(receiver.Slave()).empty());
  int ready[2];
  int set[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(set, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Holds the inherited descriptor and waits until the test closes the pipe; the pty's master
    // stays the test's (a process with both sides is the device's other end).
    close(receiver.Master());
    close(ready[1]);
    close(set[0]);
    char byte = 0;
    _exit(write(set[1], &byte, 1) == 1 && read(ready[0], &byte, 1) >= 0 ? 0 : 1);
  }
  close(own);
  close(ready[0]);
  close(set[1]);
  char byte = 0;
  ASSERT_EQ(read(set[0], &byte, 1), 1);
  close(set[0]);
  const std::vector<pc::HoldingProcess> found = pc::ProcessesHolding(receiver.Slave());
  close(ready[1]);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, child);
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(found[0].name, name);
  EXPECT_TRUE(pc::ProcessesHolding(receiver.Slave()).empty()) << "let go once it ended";
}

// A process with more descriptors than one call lists, the device among the last: read to the end
// of its fd/ whether the kernel says how many it has (the real /proc) or not (the test's own).
TEST(ProcessesHolding, ReadsEveryDescriptorOfALongList) {
  testsupport::Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  constexpr int kDescriptors = 5000;
  {
    SCOPED_TRACE("laid out");
    testsupport::TempDir dir("/tmp", "holders");
    ASSERT_FALSE(dir.path().empty());
    const fs::path proc = dir / "proc";
    LayOut(proc, {"606", "logger", std::vector<std::string>(kDescriptors, "pipe:[7]")});
    // The entry the file system lists last leads to the device.
    const auto last = [&proc] {
      std::string name;
      for (const fs::directory_entry& e : fs::directory_iterator(proc / "606" / "fd"))
        name = e.path().filename().string();
      return name;
    };
    const std::string lastName = last();
    fs::remove(proc / "606" / "fd" / lastName);
    fs::create_symlink(receiver.Slave(), proc / "606" / "fd" / lastName);
    ASSERT_EQ(last(), lastName);
    const std::vector<pc::HoldingProcess> found =
        pc::ProcessesHolding(receiver.Slave(), proc.string());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 606);
    EXPECT_EQ(found[0].name, "logger");
  }
  {
    SCOPED_TRACE("a real process");
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kDescriptors)
      GTEST_SKIP() << "descriptors limited to " << limit.rlim_max;
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
      // Many descriptors on /dev/null, the device on the highest; says so, then waits until the
      // test closes the pipe.
      close(ready[0]);
      close(release[1]);
      close(receiver.Master());
      limit.rlim_cur = limit.rlim_max;
      const int null = open("/dev/null", O_RDONLY);
      const int device = open(receiver.Slave().c_str(), O_RDWR | O_NOCTTY);
      bool ok = setrlimit(RLIMIT_NOFILE, &limit) == 0 && null >= 0 && device >= 0;
      for (int fd = 100; ok && fd < 100 + kDescriptors; ++fd)
        ok = fd == ready[1] || fd == release[0] || dup2(null, fd) == fd;
      ok = ok && dup2(device, 100 + kDescriptors) >= 0 && close(device) == 0;
      char byte = ok ? 1 : 0;
      _exit(write(ready[1], &byte, 1) == 1 && read(release[0], &byte, 1) >= 0 && ok ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    char set = 0;
    const bool told = read(ready[0], &set, 1) == 1;
    close(ready[0]);
    const std::vector<pc::HoldingProcess> found = pc::ProcessesHolding(receiver.Slave());
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(told && set == 1) << "the child could not lay out its descriptors";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, child);
  }
}

// Another process that holds what set_up opened until the test lets it go (or the object goes).
// set_up runs in the child and says through its result whether all went well; what it writes to
// the given descriptor (a pty's slave name, a port) the test reads as Said().
class Holder {
 public:
  explicit Holder(const std::function<bool(int tell)>& set_up, const char* name = nullptr) {
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only what set_up opens: not the test's descriptors (its ptys' masters among them).
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1] && fd != release[0])
          close(fd);
      if (name != nullptr)
        prctl(PR_SET_NAME, name);
      const bool ok = set_up(ready[1]);
      const char end = ok ? '\n' : '!';
      char byte = 0;
      _exit(write(ready[1], &end, 1) == 1 && read(release[0], &byte, 1) >= 0 && ok ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n' && c != '!')
      said_ += c;
    ok_ = c == '\n';
    close(ready[0]);
  }
  ~Holder() {
    if (release_ >= 0)
      close(release_);
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool Ok() const { return ok_; }
  pid_t Pid() const { return pid_; }
  const std::string& Said() const { return said_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
  std::string said_;
};

std::vector<pid_t> Pids(const std::vector<pc::HoldingProcess>& found) {
  std::vector<pid_t> pids;
  for (const pc::HoldingProcess& h : found)
    pids.push_back(h.pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

bool Tell(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The device is found by its number, whatever the name it was opened by; a descriptor that can
// neither read nor write (O_PATH) does not hold it.
TEST(ProcessesHolding, ByTheDevicesNumberAndOnlyWhereItCanReadOrWrite) {
  testsupport::Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  testsupport::TempDir dir("/tmp", "holders");
  ASSERT_FALSE(dir.path().empty());
  {
    SCOPED_TRACE("laid out: a descriptor on a name outside /dev");
    const fs::path elsewhere = dir / "gps";
    fs::create_symlink(receiver.Slave(), elsewhere);
    const fs::path proc = dir / "proc";
    LayOut(proc, {"707", "logger", {"pipe:[7]", elsewhere.string()}});
    // O_PATH (010000000) on the device itself, as fdinfo says it.
    LayOut(proc, {"808", "watcher", {receiver.Slave()}});
    fs::create_directories(proc / "808" / "fdinfo");
    testsupport::WriteFileBytes(proc / "808" / "fdinfo" / "0",
                                "pos:\t0\nflags:\t012000000\nmnt_id:\t28\nino:\t3\n");
    EXPECT_EQ(Pids(pc::ProcessesHolding(receiver.Slave(), proc.string())), std::vector<pid_t>{707});
  }
  struct Case {
    const char* name;
    bool bindMount;  // opened through a bind mount of the device outside /dev
    int flags;
    bool holds;
  };
  const Case cases[] = {
      {"read and write", false, O_RDWR, true},
      {"read only", false, O_RDONLY, true},
      {"write only", false, O_WRONLY, true},
      {"O_PATH", false, O_PATH, false},
      {"through a bind mount", true, O_RDWR, true},
      {"O_PATH through a bind mount", true, O_PATH, false},
  };
  const fs::path mounted = dir / "bound";
  testsupport::WriteFileBytes(mounted, "");
  struct Unmount {
    const fs::path& at;
    bool bound = false;
    ~Unmount() {
      if (bound)
        umount2(at.c_str(), MNT_DETACH);
    }
  } bind{mounted};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bindMount && !bind.bound) {
      RequireRootOrSkip("only root can bind-mount the device outside /dev");
      ASSERT_EQ(mount(receiver.Slave().c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr), 0)
          << strerror(errno);
      bind.bound = true;
    }
    const std::string path = c.bindMount ? mounted.string() : receiver.Slave();
    Holder holder([&](int) { return open(path.c_str(), c.flags | O_NOCTTY) >= 0; });
    ASSERT_TRUE(holder.Ok());
    EXPECT_EQ(Pids(pc::ProcessesHolding(receiver.Slave())),
              c.holds ? std::vector<pid_t>{holder.Pid()} : std::vector<pid_t>{});
  }
}

// A pseudo-terminal's own master (a simulator that keeps its slave open too) is the device's other
// end, not a reader; a process that holds the slave without it is one, whatever else it holds.
TEST(ProcessesHolding, ThePseudoTerminalsMasterIsItsOtherEnd) {
  // Opens a pseudo-terminal and its slave, and says the slave's name.
  const auto simulate = [](int tell) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      return false;
    const char* slave = ptsname(master);
    return slave != nullptr && open(slave, O_RDWR | O_NOCTTY) >= 0 && Tell(tell, slave);
  };
  Holder simulator(simulate);
  ASSERT_TRUE(simulator.Ok());
  const std::string slave = simulator.Said();
  EXPECT_TRUE(pc::ProcessesHolding(slave).empty()) << "the simulator holds both sides";
  {
    // Another simulator's master besides this slave is not this device's other end.
    Holder reader([&](int tell) { return simulate(tell) && open(slave.c_str(), O_RDONLY) >= 0; });
    ASSERT_TRUE(reader.Ok());
    EXPECT_NE(reader.Said(), slave);
    EXPECT_EQ(Pids(pc::ProcessesHolding(slave)), std::vector<pid_t>{reader.Pid()});
    EXPECT_TRUE(pc::ProcessesHolding(reader.Said()).empty()) << "its own pty";
  }
  // The master opened as /dev/pts/ptmx (in the devpts mount itself; its mode is commonly 000, so
  // only root may open it), and a process that holds the master alone (nothing else holds the
  // slave).
  if (access("/dev/pts/ptmx", R_OK | W_OK) == 0) {
    Holder direct([](int tell) {
      const int master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
      const char* name = ptsname(master);
      return name != nullptr && open(name, O_RDWR | O_NOCTTY) >= 0 && Tell(tell, name);
    });
    ASSERT_TRUE(direct.Ok());
    EXPECT_TRUE(pc::ProcessesHolding(direct.Said()).empty());
  }
  Holder masterOnly([](int tell) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    const char* name =
        master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    return name != nullptr && Tell(tell, name);
  });
  ASSERT_TRUE(masterOnly.Ok());
  EXPECT_TRUE(pc::ProcessesHolding(masterOnly.Said()).empty());
}

// gpsd seen holding the device: the setting named reads from the port gpsd listens on.
TEST(WhyTheDeviceIsHeld, NamesThePortGpsdListensOn) {
  testsupport::Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  const pc::ComPortSettings kept = pc::GetComPortSettings();
  pc::SetComPortSettings({});
  Holder gpsd(
      [&](int tell) {
        int port = 0;
        const int listener = testsupport::BoundSocket(port);
        return listener >= 0 && listen(listener, 4) == 0 &&
               open(receiver.Slave().c_str(), O_RDWR | O_NOCTTY) >= 0 &&
               Tell(tell, std::to_string(port));
      },
      "gpsd");
  ASSERT_TRUE(gpsd.Ok());
  EXPECT_EQ(pc::WhyTheDeviceIsHeld(receiver.Slave(), 2),
            "gpsd (process " + std::to_string(gpsd.Pid()) +
                ") has it open: read it through gpsd with FIXLOC_COM2=gpsd::" + gpsd.Said());
  pc::SetComPortSettings(kept);
}

// A process names itself: a name with a terminal's escape in it is shown escaped.
TEST(WhyTheDeviceIsHeld, AHoldersOwnNameIsShownEscaped) {
  testsupport::Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  Holder holder([&](int) { return open(receiver.Slave().c_str(), O_RDWR | O_NOCTTY) >= 0; },
                "x\x1b]2;\a\r");
  ASSERT_TRUE(holder.Ok());
  EXPECT_EQ(pc::WhyTheDeviceIsHeld(receiver.Slave(), 1),
            "x\\e]2;\\a\\r (process " + std::to_string(holder.Pid()) + ") has it open");
}

// A gpsd stand-in on a loopback port: greets, and answers ?DEVICES with `answer` (or says
// nothing more when answer is empty) until the client goes.
class GpsdStandIn {
 public:
  explicit GpsdStandIn(std::string answer) {
    int port = 0;
    listener_ = testsupport::BoundSocket(port);
    if (listener_ < 0 || listen(listener_, 1) != 0)
      return;
    port_ = std::to_string(port);
    thread_ = std::thread([this, answer] {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1)
        return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const std::string greeting = "{\"class\":\"VERSION\",\"release\":\"3.22\"}\r\n";
      send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
      std::string heard;
      for (;;) {
        pollfd q{fd, POLLIN, 0};
        char buffer[256];
        if (poll(&q, 1, 10000) != 1)
          break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        heard.append(buffer, static_cast<std::size_t>(n));
        if (heard == "?DEVICES;\n" && !answer.empty())
          send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      heard_ = heard;
      close(fd);
    });
  }
  ~GpsdStandIn() {
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      close(listener_);
  }
  GpsdStandIn(const GpsdStandIn&) = delete;
  GpsdStandIn& operator=(const GpsdStandIn&) = delete;
  const std::string& Port() const { return port_; }
  // What the client sent, once it has gone.
  std::string Heard() {
    thread_.join();
    return heard_;
  }

 private:
  int listener_ = -1;
  std::string port_;
  std::thread thread_;
  std::string heard_;
};

std::string DevicesAnswer(const std::string& path) {
  return "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"" + path +
         "\",\"driver\":\"NMEA0183\"}]}\r\n";
}

TEST(AskGpsdWhetherItHolds, ByItsAnswerAndBoundedInTime) {
  testsupport::Pty receiver;
  testsupport::Pty other;
  ASSERT_TRUE(receiver.Ok() && other.Ok());
  testsupport::TempDir dir("/tmp", "holders");
  ASSERT_FALSE(dir.path().empty());
  const fs::path byId = dir / "usb-GPS_receiver-if00";
  fs::create_symlink(receiver.Slave(), byId);
  struct Case {
    const char* name;
    std::string answer;
    pc::GpsdHolds holds;
  };
  const Case cases[] = {
      {"its device", DevicesAnswer(receiver.Slave()), pc::GpsdHolds::kYes},
      {"the same device by another name", DevicesAnswer(byId.string()), pc::GpsdHolds::kYes},
      {"another device", DevicesAnswer(other.Slave()), pc::GpsdHolds::kNo},
      {"no device", "{\"class\":\"DEVICES\",\"devices\":[]}\r\n", pc::GpsdHolds::kNo},
      {"no answer", "", pc::GpsdHolds::kNoGpsd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpsdStandIn gpsd(c.answer);
    ASSERT_FALSE(gpsd.Port().empty());
    const auto start = Clock::now();
    EXPECT_EQ(pc::AskGpsdWhetherItHolds("127.0.0.1", gpsd.Port(), receiver.Slave(), 500), c.holds);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.5);
    EXPECT_EQ(gpsd.Heard(), "?DEVICES;\n") << "asked, and told nothing else";
  }
  // Where no gpsd runs, the answer comes at once.
  const std::string closedPort = std::to_string(testsupport::ClosedPort());
  const auto start = Clock::now();
  EXPECT_EQ(pc::AskGpsdWhetherItHolds("127.0.0.1", closedPort, receiver.Slave(), 500),
            pc::GpsdHolds::kNoGpsd);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.25);
}

}  // namespace
