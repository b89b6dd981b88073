// The real fixloc and the host's serial devices, pseudo-terminals standing in for them: only the
// chosen port's device is opened, and held exclusively; a device that cannot be opened is
// explained on standard error.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "position/position.h"
#include "tests/support/child_process.h"
#include "tests/support/gpsd.h"
#include "tests/support/nmea.h"
#include "tests/support/pty.h"
#include "tests/support/require.h"
#include "tests/support/talkative.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::Pty;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kGpssim = PROJECT_BINARY_DIR "/gpssim";
const std::string kOpenFailure = "There is a problem opening the serial port.  Try again.";
const std::string kOnCommand = "$PMGLI,00,B00,1,A,02\r\n";

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::vector<std::string> PortEnvironment(const std::vector<std::string>& devices) {
  std::vector<std::string> env;
  for (std::size_t i = 0; i < devices.size(); ++i)
    env.push_back("FIXLOC_COM" + std::to_string(i + 1) + "=" + devices[i]);
  return env;
}

class FixlocPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
    temp_ = std::make_unique<testsupport::TempDir>(
        testsupport::UnprivilegedReachable(PROJECT_BINARY_DIR), "fixloc-ports");
    ASSERT_FALSE(temp_->path().empty());
    // nobody runs a copy: the build tree may lie where other users cannot reach it.
    ASSERT_EQ(chmod(temp_->path().c_str(), 0755), 0);
    fs::copy_file(kFixloc, temp_->path() / "fixloc");
  }
  // scaled: the machine's clock runs kFixlocTimeScale times faster (a test about the dialogue).
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& parameters,
                                      const std::vector<std::string>& devices,
                                      bool unprivileged = false, bool scaled = false) const {
    std::vector<std::string> argv{unprivileged ? (temp_->path() / "fixloc").string() : kFixloc};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    // nobody may not enter the test's own directory
    const std::string dir = unprivileged ? "/" : temp_->path().string();
    std::vector<std::string> env = PortEnvironment(devices);
    if (scaled)
      env.push_back(testsupport::FixlocTimeScaleSetting());
    return std::make_unique<ChildProcess>(argv, env, dir, true, unprivileged);
  }
  std::unique_ptr<testsupport::TempDir> temp_;
};

TEST_F(FixlocPorts, ARunOnOnePortLeavesTheOtherDevicesUntouched) {
  // COM2 to COM4 name devices that are there (on a station: rig control, CAT, keying). fixloc is
  // killed with SIGKILL in the middle of its capture, so no device it had set raw gets its
  // settings back: the chosen one shows it, the others must never have been opened at all.
  Pty ports[4];
  std::vector<std::string> devices;
  for (const Pty& p : ports) {
    ASSERT_TRUE(p.Ok());
    devices.push_back(p.Slave());
  }
  termios before[4];
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  int watched[4];
  for (int i = 0; i < 4; ++i) {
    before[i] = ports[i].Settings();
    watched[i] = inotify_add_watch(watch, devices[static_cast<std::size_t>(i)].c_str(), IN_OPEN);
    ASSERT_GE(watched[i], 0);
  }

  std::unique_ptr<ChildProcess> fixloc = Start({"/D"}, devices);
  ASSERT_TRUE(ports[0].WaitFor(kOnCommand, 10000)) << "fixloc sent nothing on COM1";
  fixloc->Kill(SIGKILL);
  fixloc->Finish(5000);

  bool opened[4] = {false, false, false, false};
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      for (int i = 0; i < 4; ++i)
        opened[i] = opened[i] || e->wd == watched[i];
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  EXPECT_TRUE(opened[0]) << "the chosen device";
  EXPECT_FALSE(SameSettings(ports[0].Settings(), before[0])) << "left raw by the kill";
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE("COM" + std::to_string(i + 1));
    EXPECT_FALSE(opened[i]);
    EXPECT_TRUE(SameSettings(ports[i].Settings(), before[i]));
  }
}

TEST_F(FixlocPorts, ADeviceThatCannotBeOpenedIsExplainedOnStandardError) {
  // A missing device; a device the user may not open (as root: one of group dialout that only
  // root may use, with fixloc run as nobody; as an ordinary user: one without any permission);
  // a device another program holds (locked as the common serial tools lock).
  Pty denied;
  Pty held;
  ASSERT_TRUE(denied.Ok() && held.Ok());
  if (geteuid() == 0) {
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(chown(denied.Slave().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(denied.Slave().c_str(), 0600), 0);
  } else {
    ASSERT_EQ(chmod(denied.Slave().c_str(), 0), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(denied.Slave().c_str(), &st), 0);
  const group* deviceGroup = getgrgid(st.st_gid);
  ASSERT_NE(deviceGroup, nullptr);
  // Another program has it open and locked (this test holds its master: the device's other end).
  RequireOrSkip(fs::exists("/usr/bin/flock"), "util-linux's flock is not installed");
  ChildProcess holder(
      {"/bin/sh", "-c", "exec 3<>\"$0\"; /usr/bin/flock -n 3 && echo open; exec sleep 600",
       held.Slave()},
      {}, "");
  holder.Read(5000, "open\n");
  ASSERT_EQ(holder.output, "open\n");
  const termios heldBefore = held.Settings();

  struct Case {
    const char* what;
    std::string device;
    bool unprivileged;
    std::string reason;
  };
  const std::string missing = temp_->path().string() + "/no-such-tty";
  std::vector<Case> cases = {
      {"missing", missing, false, "No such file or directory"},
      {"no permission", denied.Slave(), true,
       std::string("Permission denied (the user must be in the device's group, ") +
           deviceGroup->gr_name + ", and log in again)"},
      {"held by another program", held.Slave(), false,
       "sleep (process " + std::to_string(holder.Pid()) + ") has it open"},
  };
  // Where the holder cannot be seen (another user's process), its lock still keeps fixloc out.
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(held.Slave().c_str(), 0666), 0);
    cases.push_back({"held and locked by a program this user cannot see", held.Slave(), true,
                     "the device is in use by another program"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What is said, not when: the end delay on the scaled clock.
    std::unique_ptr<ChildProcess> fixloc = Start({"/D"}, {c.device}, c.unprivileged, true);
    EXPECT_EQ(fixloc->Finish(15000), 0);
    EXPECT_EQ(fixloc->errors, "fixloc: cannot open " + c.device + ": " + c.reason + "\n");
    EXPECT_NE(fixloc->output.find(std::string(14, ' ') + kOpenFailure + "\n"), std::string::npos)
        << fixloc->output;
  }
  EXPECT_TRUE(SameSettings(held.Settings(), heldBefore)) << "a held device is left alone";
}

TEST_F(FixlocPorts, TheReceiverIsHeldExclusivelyWhileFixlocRuns) {
  Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  std::unique_ptr<ChildProcess> first = Start({"/D"}, {receiver.Slave()});
  ASSERT_TRUE(receiver.WaitFor(kOnCommand, 10000));

  // A second fixloc, and any program that locks as the serial tools do, is refused.
  std::unique_ptr<ChildProcess> second = Start({"/D"}, {receiver.Slave()});
  EXPECT_EQ(second->Finish(15000), 0);
  EXPECT_EQ(second->errors, "fixloc: cannot open " + receiver.Slave() + ": fixloc (process " +
                                std::to_string(first->Pid()) + ") has it open\n");
  const int other = open(receiver.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);

  EXPECT_TRUE(first->Running());
  first->Kill(SIGTERM);
  first->Finish(5000);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "free once fixloc has ended";
  close(other);
}

// A program that has the receiver open without a lock (a terminal program, a logger) keeps it:
// fixloc names it and leaves the device as it is, sending it nothing.
TEST_F(FixlocPorts, AReceiverAnotherProgramHasOpenIsLeftToIt) {
  Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  const termios before = receiver.Settings();
  ChildProcess holder(
      {"/bin/sh", "-c", "exec 3<>\"$0\"; echo open; exec sleep 600", receiver.Slave()}, {}, "");
  holder.Read(5000, "open\n");
  ASSERT_EQ(holder.output, "open\n");
  std::unique_ptr<ChildProcess> fixloc = Start({"/D", "/W"}, {receiver.Slave()});
  EXPECT_EQ(fixloc->Finish(15000), 0);
  EXPECT_EQ(fixloc->errors, "fixloc: cannot open " + receiver.Slave() + ": sleep (process " +
                                std::to_string(holder.Pid()) + ") has it open\n");
  EXPECT_NE(fixloc->output.find(std::string(14, ' ') + kOpenFailure + "\n"), std::string::npos)
      << fixloc->output;
  EXPECT_FALSE(fs::exists(temp_->path() / "VHFQTH.DAT"));
  EXPECT_TRUE(SameSettings(receiver.Settings(), before)) << "not set to 9600 raw";
  EXPECT_EQ(receiver.ReadMaster(1, 300), "") << "the receiver was sent something";
  EXPECT_TRUE(holder.Running());
}

// A receiver played on a pseudo-terminal by a program that keeps its slave open too (so that the
// device lives while nobody reads it): that program is the device's other end, and fixloc reads
// from it. A second program that has the slave open is another reader: it is named, the
// simulator is not.
TEST_F(FixlocPorts, ASimulatorThatKeepsItsSlaveOpenIsTheDeviceNotAReader) {
  const std::string python = "/usr/bin/python3";
  RequireOrSkip(fs::exists(python), "Debian's python3 is not installed");
  const std::string gga =
      testsupport::TalkativeLog(std::string(TESTDATA_DIR) + "/nmea/logs/ublox-neo-m9n-nmea.log", 0,
                                (temp_->path() / "unused.log").string());
  ASSERT_FALSE(gga.empty());
  const std::string simulator =
      "import os, select, sys\n"
      "master, slave = os.openpty()\n"
      "os.set_blocking(master, False)\n"
      "print(os.ttyname(slave), flush=True)\n"
      "while True:\n"
      "    if select.select([master], [], [], 0.1)[0]:\n"
      "        os.read(master, 4096)\n"
      "    try:\n"
      "        os.write(master, sys.argv[1].encode() + b'\\r\\n')\n"
      "    except BlockingIOError:\n"
      "        pass\n";
  ChildProcess sim({python, "-c", simulator, gga}, {}, "");
  sim.Read(5000, "\n");
  const std::string device = sim.output.substr(0, sim.output.find('\n'));
  ASSERT_TRUE(device.starts_with("/dev/pts/")) << sim.output;
  {
    SCOPED_TRACE("the simulator alone");
    std::unique_ptr<ChildProcess> fixloc = Start({"/D"}, {device});
    EXPECT_EQ(fixloc->Finish(30000), 0);
    EXPECT_EQ(testsupport::WithoutClockNote(fixloc->errors), "");  // a recorded sentence's time
    EXPECT_NE(fixloc->output.find("Data        : " + gga.substr(0, gga.find('*') + 1) + "\n"),
              std::string::npos)
        << fixloc->output;
  }
  {
    SCOPED_TRACE("and another reader");
    ChildProcess reader({"/bin/sh", "-c", "exec 3<>\"$0\"; echo open; exec sleep 600", device}, {},
                        "");
    reader.Read(5000, "open\n");
    ASSERT_EQ(reader.output, "open\n");
    std::unique_ptr<ChildProcess> fixloc = Start({"/D"}, {device});
    EXPECT_EQ(fixloc->Finish(15000), 0);
    EXPECT_EQ(fixloc->errors, "fixloc: cannot open " + device + ": sleep (process " +
                                  std::to_string(reader.Pid()) + ") has it open\n");
  }
  EXPECT_TRUE(sim.Running());
}

// gpsd holds the simulated receiver: fixloc finds it by its open device where this user may see
// gpsd's process, and by asking gpsd (?DEVICES) where it may not (gpsd runs as another user),
// and says which setting reads the receiver through gpsd. The gpsd asked is the one another
// port's setting names. The receiver hears nothing from fixloc.
TEST_F(FixlocPorts, AReceiverGpsdHasIsLeftToGpsd) {
  RequireOrSkip(!testsupport::GpsdServer::Program().empty(),
                "gpsd is not installed (scripts/install-deps.sh installs it)");
  testsupport::GpsdOnSimulatedReceiver served(kGpssim);
  std::string said;
  ASSERT_TRUE(served.WaitUntilServing(20000, said)) << said;
  const std::string& device = served.Device();
  testsupport::GpsdServer& gpsd = served.Gpsd();
  const std::string setting = "gpsd::" + std::to_string(gpsd.Port());
  const std::string advice = ": read it through gpsd with FIXLOC_COM1=" + setting + "\n";
  struct Case {
    const char* what;
    bool unprivileged;
    std::string errors;
  };
  const Case cases[] = {
      {"its process is seen", false,
       "fixloc: cannot open " + device + ": gpsd (process " + std::to_string(gpsd.Pid()) +
           ") has it open" + advice},
      {"gpsd is asked", true,
       "fixloc: cannot open " + device + ": gpsd at 127.0.0.1 port " + std::to_string(gpsd.Port()) +
           " has it" + advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As root, nobody may not look into gpsd's process; an ordinary user may, into its own.
    if (c.unprivileged)
      RequireRootOrSkip("only root can run fixloc as a user who cannot see gpsd's process");
    std::unique_ptr<ChildProcess> fixloc =
        Start({"/D"}, {device, setting, "/nonexistent", "/nonexistent"}, c.unprivileged);
    EXPECT_EQ(fixloc->Finish(15000), 0);
    EXPECT_EQ(fixloc->errors, c.errors);
    EXPECT_NE(fixloc->output.find(std::string(14, ' ') + kOpenFailure + "\n"), std::string::npos)
        << fixloc->output;
  }
  EXPECT_EQ(served.ReceiverOutput(300).find("PMGLI"), std::string::npos)
      << "fixloc sent the receiver commands";
  EXPECT_TRUE(gpsd.WaitUntilServing("$GPGGA", 5000)) << "gpsd lost its receiver";
}

TEST_F(FixlocPorts, AReceiverWhoseLineNeverEndsCannotHoldFixloc) {
  // "$GPGGA," and then digits without end, as fast as the device takes them. A silent receiver's
  // run lasts 50 x 150 ms, the beep and the closing 2 s; this one may take at most 5 s more (and a
  // little for a busy machine).
  Pty receiver;
  ASSERT_TRUE(receiver.Ok());
  termios raw = receiver.Settings();
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(receiver.Master(), TCSANOW, &raw), 0);
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    const std::string start = "$GPGGA,";
    const std::string digits(64, '7');
    bool started = false;
    while (!stop) {
      pollfd p{receiver.Master(), POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      char sink[256];
      if ((p.revents & POLLIN) != 0 && read(receiver.Master(), sink, sizeof sink) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no reader yet (EIO)
      if ((p.revents & POLLOUT) != 0) {
        const std::string& chunk = started ? digits : start;
        started = write(receiver.Master(), chunk.data(), chunk.size()) > 0 || started;
      }
    }
  });
  const auto begin = std::chrono::steady_clock::now();
  std::unique_ptr<ChildProcess> fixloc = Start({"/D"}, {receiver.Slave()}, false, true);
  const int code = fixloc->Finish(40000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  stop = true;
  talker.join();
  EXPECT_EQ(code, 0);
  EXPECT_NE(fixloc->output.find("Time out - try again."), std::string::npos) << fixloc->output;
  EXPECT_LT(seconds, (7.5 + 0.5 + 2.0 + 5.0) / testsupport::kFixlocTimeScale + 2.0);
}

TEST_F(FixlocPorts, ATalkativeReceiverIsCapturedInTheFirstAttempts) {
  // Twenty sentences a second from a recorded receiver, one of them a GGA with a fix. The
  // receiver starts when the port is opened and sends its first sentence half a second later, so
  // its first GGA comes within 1.5 s: about ten attempts of 150 ms.
  RequireOrSkip(fs::exists(kGpssim), "build gpssim first");
  const std::string log = (temp_->path() / "talkative.log").string();
  const std::string first = testsupport::TalkativeLog(
      std::string(TESTDATA_DIR) + "/nmea/logs/ublox-neo-m9n-nmea.log", 19, log);
  ASSERT_FALSE(first.empty());
  ChildProcess sim({kGpssim, "--heard", "interval=50,log=" + log}, {}, "");
  sim.Read(5000, "\n");
  const std::string device = sim.output.substr(0, sim.output.find('\n'));
  ASSERT_FALSE(device.empty()) << sim.output;
  std::unique_ptr<ChildProcess> fixloc = Start({"/D"}, {device});
  EXPECT_EQ(fixloc->Finish(30000), 0);
  fixloc::PositionRecord fix;
  fixloc::DecodeGga(first, fix);
  EXPECT_NE(fixloc->output.find("Data        : " + first.substr(0, first.find('*') + 1) + "\n"),
            std::string::npos)
      << fixloc->output;
  EXPECT_NE(fixloc->output.find("Grid square :  " + fix.Locator + "\n"), std::string::npos)
      << "the first GGA\n"
      << fixloc->output;
  sim.Read(300);
  std::size_t commands = 0;
  for (std::size_t at = 0;
       (at = sim.output.find("heard: $PMGLI,00,B00,1", at)) != std::string::npos; ++at)
    ++commands;
  EXPECT_GE(commands, 1u);
  EXPECT_LE(commands, 14u) << "attempts of 150 ms within two seconds";
}

}  // namespace
