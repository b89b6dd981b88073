// Line backends and the COM device table: a host serial device on a pseudo-terminal, the
// environment's choice of device, the simulated receiver's factory.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/lines/comports.h"
#include "platform/host/lines/hardware.h"
#include "platform/host/lines/hostline.h"
#include "platform/host/lines/portsettings.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_line.h"
#include "tests/support/unprivileged.h"

namespace {

using PtyPair = testsupport::Pty;

termios SettingsOf(const std::string& path) {
  termios t{};
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    tcgetattr(fd, &t);
    close(fd);
  }
  return t;
}

void ExpectSameSettings(const termios& after, const termios& before) {
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// A COM port's setting for one scope, as the entry file would hand it in.
class PortSetting {
 public:
  PortSetting(int n, const char* value)
      : n_(n), old_(pc::GetComPortSettings().named[static_cast<std::size_t>(n - 1)]) {
    pc::SetComPortSetting(n, value != nullptr ? value : "");
  }
  ~PortSetting() { pc::SetComPortSetting(n_, old_); }

 private:
  int n_;
  std::string old_;
};

TEST(HostSerialLine, RawNonBlockingAndPutBackOnClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const termios before = SettingsOf(pty.Slave());
  ASSERT_TRUE(before.c_lflag & ICANON) << "a fresh pty starts cooked";
  {
    auto line = pc::HostSerialLine::Open(pty.Slave());
    ASSERT_NE(line, nullptr);
    termios now = SettingsOf(pty.Slave());
    EXPECT_FALSE(now.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(now.c_oflag & OPOST);
    EXPECT_TRUE(now.c_cflag & CLOCAL);
    const int flags = fcntl(line->HostFd(), F_GETFL);
    EXPECT_TRUE(flags & O_NONBLOCK);

    // A pty keeps 8 bits without parity whatever it is told; speed and stop bits it keeps.
    line->SetFormat(4800, 7, 'E', 2);
    now = SettingsOf(pty.Slave());
    EXPECT_EQ(cfgetospeed(&now), B4800);
    EXPECT_TRUE(now.c_cflag & CSTOPB);
    line->SetFormat(9600, 8, 'N', 1);
    now = SettingsOf(pty.Slave());
    EXPECT_EQ(cfgetospeed(&now), B9600);
    EXPECT_FALSE(now.c_cflag & CSTOPB);

    line->SetModemOutputs(true, true);  // ENOTTY on a pty: ignored
    const pc::ModemInputs in = line->GetModemInputs();
    EXPECT_TRUE(in.cts && in.dsr && in.dcd) << "no modem lines: a device that is there";
    EXPECT_FALSE(in.ri);
  }
  const termios after = SettingsOf(pty.Slave());
  ExpectSameSettings(after, before);
}

// What the machine's wait does for a line: poll its descriptor, and on readiness let it read.
bool PollAndRead(pc::HostLine& line, int timeoutMs) {
  pollfd p{line.HostFd(), POLLIN, 0};
  if (p.fd < 0 || poll(&p, 1, timeoutMs) != 1)
    return false;
  line.HostReadable(pc::Now());
  return true;
}

TEST(HostSerialLine, MovesBytesBothWaysAndSeesTheHangUp) {
  pc::UseVirtualClock();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  auto line = pc::HostSerialLine::Open(pty.Slave());
  ASSERT_NE(line, nullptr);
  std::uint8_t b = 0;
  EXPECT_FALSE(line->Receive(b, 0)) << "nothing there";
  ASSERT_EQ(write(pty.Master(), "hi\n", 3), 3);
  ASSERT_TRUE(PollAndRead(*line, 2000));
  std::string got;
  while (line->Receive(b, 0))
    got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, "hi\n") << "raw: no line discipline in between";

  const pc::Micros queued = pc::Now();
  for (char c : std::string("out\r\n"))
    line->Transmit(static_cast<std::uint8_t>(c));
  // Queued with their line times; a pseudo-terminal keeps its own pace (it ignores the set
  // speed), so the block goes out in one write once the program waits, or one character time
  // after it was queued, not once the wire would have carried it.
  EXPECT_EQ(line->PendingOutput(), 5u);
  EXPECT_EQ(line->NextServiceTime(), queued + line->CharacterTime());
  pc::WaitIdle(0);
  EXPECT_EQ(line->NextServiceTime(), queued);
  line->Service(line->NextServiceTime());
  EXPECT_EQ(line->PendingOutput(), 0u);
  std::string out;
  pollfd m{pty.Master(), POLLIN, 0};
  while (out.size() < 5 && poll(&m, 1, 2000) == 1) {
    char buf[16];
    const ssize_t n = read(pty.Master(), buf, sizeof buf);
    if (n <= 0)
      break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(out, "out\r\n");

  EXPECT_FALSE(line->HungUp());
  pty.CloseMaster();
  EXPECT_EQ(line->HostFd(), -1) << "resting for a few characters after a read";
  pc::AdvanceVirtualClock(pc::HostStreamLine::kBlockCharacters * line->CharacterTime());
  ASSERT_TRUE(PollAndRead(*line, 2000)) << "a hang-up reads as ready";
  EXPECT_FALSE(line->Receive(b, 0));
  EXPECT_TRUE(line->HungUp());
  EXPECT_EQ(line->HostFd(), -1) << "a hung-up device is not polled again";
  const pc::ModemInputs in = line->GetModemInputs();
  EXPECT_FALSE(in.cts || in.dsr || in.dcd);
}

TEST(HostSerialLine, HangUpDropsTheModemInputsOfItsUart) {
  pc::UseVirtualClock();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::unique_ptr<pc::SerialLine> lines[4];
  lines[0] = pc::HostSerialLine::Open(pty.Slave());
  ASSERT_NE(lines[0], nullptr);
  pc::InstallSerialHardwareWith(lines);
  pc::PortOut(0x3F8 + 1, 0x08);  // modem-status interrupt
  pc::PortOut(0x3F8 + 4, 0x08);  // OUT2
  EXPECT_EQ(pc::PortIn(0x3F8 + 6), 0xB0) << "CTS, DSR, DCD on a device without modem lines";
  pty.CloseMaster();
  pollfd p{pc::InstalledLineWatch(0)->HostFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  pc::InstalledLineWatch(0)->HostReadable(pc::Now());
  pc::RunDueEvents();
  EXPECT_EQ(pc::PortIn(0x3F8 + 2), 0x00) << "modem status";
  EXPECT_EQ(pc::PortIn(0x3F8 + 6), 0x0B) << "CTS, DSR and DCD fell";
  EXPECT_EQ(pc::InstalledLineWatch(0)->HostFd(), -1);
  pc::RemoveSerialHardware();
}

TEST(HostSerialLine, MissingDeviceDoesNotOpen) {
  EXPECT_EQ(pc::HostSerialLine::Open("/nonexistent/ttyS9"), nullptr);
  EXPECT_EQ(pc::HostSerialLine::Open("/dev/null"), nullptr) << "not a terminal";
}

TEST(HostSerialLine, NearestStandardSpeed) {
  struct Row {
    std::uint32_t baud;
    speed_t speed;
  };
  const Row rows[] = {{9600, B9600},   {115200, B115200}, {1, B50},          {50, B50},
                      {28800, B19200}, {30000, B38400},   {200000, B115200}, {110, B110}};
  for (const Row& r : rows)
    EXPECT_EQ(pc::HostSerialLine::SpeedFor(r.baud), r.speed) << r.baud;
}

TEST(HostSerialLine, FormatIntoTermios) {
  struct Row {
    std::uint32_t baud;
    int dataBits;
    char parity;
    int stopBits;
    speed_t speed;
    tcflag_t cflag;  // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
  };
  const Row rows[] = {{9600, 8, 'N', 1, B9600, CS8},
                      {300, 7, 'E', 2, B300, CS7 | PARENB | CSTOPB},
                      {1200, 8, 'O', 1, B1200, CS8 | PARENB | PARODD},
                      {2400, 6, 'M', 1, B2400, CS6 | PARENB | PARODD | CMSPAR},
                      {4800, 5, 'S', 2, B4800, CS5 | PARENB | CMSPAR | CSTOPB}};
  constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  for (const Row& r : rows) {
    termios t{};
    t.c_cflag = kFormatBits | CLOCAL | CREAD;  // everything set: the old format must go
    pc::HostSerialLine::ApplyFormat(t, r.baud, r.dataBits, r.parity, r.stopBits);
    EXPECT_EQ(t.c_cflag & kFormatBits, r.cflag) << r.baud;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(cfgetospeed(&t), r.speed);
    EXPECT_EQ(cfgetispeed(&t), r.speed);
  }
}

TEST(ComDeviceTable, SettingNamesTheDevice) {
  PortSetting one(1, "/dev/ttyUSB0");
  PortSetting two(2, "");
  PortSetting three(3, nullptr);
  EXPECT_EQ(pc::ComDeviceName(1), "/dev/ttyUSB0");
  EXPECT_EQ(pc::ComDeviceName(2), "/dev/ttyS1") << "empty counts as unset";
  EXPECT_EQ(pc::ComDeviceName(3), "/dev/ttyS2");
}

std::string simOptions;
int simCalls = 0;
std::unique_ptr<pc::SerialLine> MakeTestSim(std::string_view options) {
  simOptions = std::string(options);
  ++simCalls;
  return std::make_unique<pc::ScriptedLine>();
}

TEST(ComDeviceTable, OnlyTheSelectedPortOpensItsDevice) {
  // Every port names something that can be had, or a device that cannot; the run selects one.
  // The other cards are on the bus for the driver, with nothing on their wire.
  struct Case {
    int port;
    bool opened;   // the selected port has a line
    int simCalls;  // the simulated receiver was made
    const char* simOptions;
  };
  const Case cases[] = {
      {1, true, 0, ""}, {2, false, 0, ""}, {3, true, 1, "noise=3"}, {4, true, 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    pc::UseVirtualClock();
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const termios before = SettingsOf(pty.Slave());
    const pc::SimulatedLineFactory oldFactory = pc::GetSimulatedLineFactory();
    pc::SetSimulatedLineFactory(MakeTestSim);
    simCalls = 0;
    simOptions = "unset";
    testing::internal::CaptureStderr();
    {
      PortSetting one(1, pty.Slave().c_str());
      PortSetting two(2, "/nonexistent/device");
      PortSetting three(3, "sim:noise=3");
      PortSetting four(4, "sim");
      pc::InstallSerialHardware(c.port);
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    pc::SetSimulatedLineFactory(oldFactory);
    EXPECT_EQ(simCalls, c.simCalls);
    if (c.simCalls > 0) {
      EXPECT_EQ(simOptions, c.simOptions);
    }
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i + 1);
      const pc::Uart16450* uart = pc::InstalledUart(i);
      const std::uint16_t lsr = static_cast<std::uint16_t>(pc::kComPorts[i].base + 5);
      if (i + 1 == c.port && !c.opened) {
        EXPECT_EQ(uart, nullptr);
        EXPECT_EQ(pc::PortIn(lsr), 0xFF) << "a port without a UART";
        continue;
      }
      ASSERT_NE(uart, nullptr) << "every card is on the bus";
      EXPECT_EQ(pc::PortIn(lsr), 0x60);
      EXPECT_EQ(uart->Line() != nullptr, i + 1 == c.port);
    }
    EXPECT_EQ(errors.empty(), c.opened) << errors;
    // The driver programs every card it sees (MCR 0 at start, DTR and RTS on its own port): a
    // card without a line passes none of it on.
    for (const pc::ComPortWiring& w : pc::kComPorts) {
      pc::PortOut(static_cast<std::uint16_t>(w.base + 3), 0x83);
      pc::PortOut(w.base, 12);
      pc::PortOut(static_cast<std::uint16_t>(w.base + 3), 0x03);
      pc::PortOut(static_cast<std::uint16_t>(w.base + 4), 0x0B);
    }
    if (c.port != 1) {
      const termios during = SettingsOf(pty.Slave());
      ExpectSameSettings(during, before);
    }
    pc::RemoveSerialHardware();
    EXPECT_EQ(pc::PortIn(0x3F8 + 5), 0xFF);
    EXPECT_EQ(pc::InstalledPic(), nullptr);
    const termios after = SettingsOf(pty.Slave());
    ExpectSameSettings(after, before);
  }
}

TEST(ComDeviceTable, TheSelectedDeviceGetsItsSettingsBack) {
  pc::UseVirtualClock();
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const termios before = SettingsOf(pty.Slave());
  {
    PortSetting two(2, pty.Slave().c_str());
    pc::InstallSerialHardware(2);
  }
  ASSERT_NE(pc::InstalledUart(1), nullptr);
  EXPECT_FALSE(SettingsOf(pty.Slave()).c_lflag & ICANON) << "raw while in use";
  pc::RemoveSerialHardware();
  const termios after = SettingsOf(pty.Slave());
  ExpectSameSettings(after, before);
}

// What InstallSerialHardware writes on standard error for a selected device it cannot open.
std::string OpenFailureFor(const std::string& device) {
  pc::UseVirtualClock();
  testing::internal::CaptureStderr();
  {
    PortSetting one(1, device.c_str());
    pc::InstallSerialHardware(1);
  }
  std::string errors = testing::internal::GetCapturedStderr();
  if (pc::InstalledUart(0) != nullptr)
    errors += "(opened)";
  pc::RemoveSerialHardware();
  return errors;
}

TEST(ComDeviceTable, ADeviceThatCannotBeOpenedIsExplained) {
  PtyPair held;
  ASSERT_TRUE(held.Ok());
  const termios before = SettingsOf(held.Slave());
  const int holder = open(held.Slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0) << "another program holds the device";
  struct Case {
    std::string device;
    std::string reason;
  };
  const Case cases[] = {
      {"/nonexistent/ttyS9", "No such file or directory"},
      {"/dev/null", "not a serial device"},
      {held.Slave(), "the device is in use by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(OpenFailureFor(c.device), std::string(program_invocation_short_name) +
                                            ": cannot open " + c.device + ": " + c.reason + "\n");
  }
  ExpectSameSettings(SettingsOf(held.Slave()), before);
  close(holder);
  EXPECT_EQ(OpenFailureFor(held.Slave()), "(opened)") << "free again";
}

TEST(ComDeviceTable, PermissionDeniedNamesTheGroupToJoin) {
  // A device the user may not open: as root, a pseudo-terminal of group dialout that only its
  // owner may use, opened by a child that has given root up; as an ordinary user, one of the
  // user's own without any permission.
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const char* path = pty.Slave().c_str();
  if (geteuid() == 0) {
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(chown(path, 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(path, 0600), 0);
  } else {
    ASSERT_EQ(chmod(path, 0), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(path, &st), 0);
  const group* g = getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  EXPECT_EXIT(
      {
        if (!testsupport::DropToUnprivilegedUser())
          std::_Exit(3);
        pc::UseVirtualClock();
        pc::SetComPortSetting(1, path);
        pc::InstallSerialHardware(1);  // the reason goes to standard error
        std::_Exit(pc::InstalledUart(0) == nullptr ? 0 : 4);
      },
      ::testing::ExitedWithCode(0),
      std::string("^") + program_invocation_short_name + ": cannot open " + path +
          ": Permission denied \\(the user must be in the device's group, " + g->gr_name +
          ", and log in again\\)\n$");
}

TEST(ComDeviceTable, ADeviceHeldExclusivelyIsInUse) {
  // A program that takes the device with TIOCEXCL (as gpsd does) makes other opens fail with
  // EBUSY; root is let through, so the child gives root up first.
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ASSERT_EQ(chmod(pty.Slave().c_str(), 0666), 0);
  const int holder = open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  const char* path = pty.Slave().c_str();
  // Only the lock tells: root's process is out of the unprivileged child's sight, and an ordinary
  // user's holds the pty's master too (the device's other end, not a reader).
  const std::string why = "the device is in use by another program";
  EXPECT_EXIT(
      {
        if (!testsupport::DropToUnprivilegedUser())
          std::_Exit(3);
        pc::UseVirtualClock();
        pc::SetComPortSetting(1, path);
        pc::InstallSerialHardware(1);
        std::_Exit(pc::InstalledUart(0) == nullptr ? 0 : 4);
      },
      ::testing::ExitedWithCode(0),
      std::string("^") + program_invocation_short_name + ": cannot open " + path + ": " + why +
          "\n$");
  close(holder);
}

TEST(HostSerialLine, HoldsTheDeviceExclusivelyWhileOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  auto line = pc::HostSerialLine::Open(pty.Slave());
  ASSERT_NE(line, nullptr);
  int error = 0;
  EXPECT_EQ(pc::HostSerialLine::Open(pty.Slave(), &error), nullptr);
  EXPECT_EQ(error, EWOULDBLOCK);
  const int other = open(pty.Slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "a program that locks as the serial tools do";
  line.reset();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "given up on close";
  close(other);
}

TEST(ComDeviceTable, SimOptionsReachTheFactory) {
  pc::UseVirtualClock();
  const pc::SimulatedLineFactory oldFactory = pc::GetSimulatedLineFactory();
  pc::SetSimulatedLineFactory(MakeTestSim);
  {
    PortSetting one(1, "sim:noise=3");
    PortSetting two(2, "/nonexistent/a");
    PortSetting three(3, "/nonexistent/b");
    PortSetting four(4, "/nonexistent/c");
    pc::InstallSerialHardware(1);
  }
  pc::SetSimulatedLineFactory(oldFactory);
  EXPECT_EQ(simOptions, "noise=3");
  EXPECT_NE(pc::InstalledUart(0), nullptr);
  pc::RemoveSerialHardware();
}

}  // namespace
