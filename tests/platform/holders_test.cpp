// Who else has a serial device: processes with it open (through /proc, real or laid out by the
// test) and a gpsd that says it has it (a stand-in on a loopback port of the kernel's choosing).
#include "platform/host/lines/holders.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/pty.h"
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
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Holds the inherited descriptor and waits until the test closes the pipe.
    close(ready[1]);
    char byte = 0;
    _exit(read(ready[0], &byte, 1) < 0 ? 1 : 0);
  }
  close(own);
  close(ready[0]);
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
