// The real fixloc against the simulated receiver (build/gpssim) over a real pseudo-terminal, on
// the real clock. Standard output is a pipe, so fixloc writes its screen as plain lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/lines/gpsreceiver.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using Clock = std::chrono::steady_clock;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kGpssim = PROJECT_BINARY_DIR "/gpssim";

using Child = testsupport::ChildProcess;

struct RunResult {
  int exitCode;
  std::string output;
};

class FixlocOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(fs::exists(kFixloc) && fs::exists(kGpssim), "build fixloc and gpssim first");
    temp_ = std::make_unique<testsupport::TempDir>("/tmp", "fixloc-e2e");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
  }
  // Starts gpssim, telling what it hears (on its standard error, which the output holds too), and
  // returns its device path.
  static std::string StartReceiver(std::unique_ptr<Child>& sim, const std::string& options) {
    std::vector<std::string> argv{kGpssim, "--heard"};
    if (!options.empty())
      argv.push_back(options);
    sim = std::make_unique<Child>(argv, std::vector<std::string>{}, "");
    sim->Read(5000, "\n");
    const std::size_t end = sim->output.find('\n');
    return end == std::string::npos ? "" : sim->output.substr(0, end);
  }
  // scaled: the machine's clock runs kFixlocTimeScale times faster (a test about the dialogue).
  static RunResult RunFixloc(const std::string& device, const std::vector<std::string>& parameters,
                             const std::string& dir, bool scaled = false) {
    std::vector<std::string> argv{kFixloc};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    std::vector<std::string> env{"FIXLOC_COM1=" + device, "FIXLOC_COM2=/nonexistent",
                                 "FIXLOC_COM3=/nonexistent", "FIXLOC_COM4=/nonexistent"};
    if (scaled)
      env.push_back(testsupport::FixlocTimeScaleSetting());
    Child fixloc(argv, env, dir);
    const int code = fixloc.Finish(60000);
    return {code, fixloc.output};
  }
  std::string File() const { return ReadFileBytes((dir_ / "VHFQTH.DAT").string()); }
  // The lines the receiver reported hearing, in order.
  static std::vector<std::string> Heard(Child& sim) {
    sim.Read(300);
    std::vector<std::string> heard;
    std::size_t at = 0;
    while ((at = sim.output.find("heard: ", at)) != std::string::npos) {
      const std::size_t end = sim.output.find('\n', at);
      heard.push_back(sim.output.substr(at + 7, end - at - 7));
      at = end;
    }
    return heard;
  }
  std::unique_ptr<testsupport::TempDir> temp_;
  fs::path dir_;
};

TEST_F(FixlocOnPty, DisplayAndWrite) {
  std::unique_ptr<Child> sim;
  const std::string device = StartReceiver(sim, "");
  ASSERT_FALSE(device.empty()) << sim->output;
  const RunResult run = RunFixloc(device, {"/D", "/W"}, dir_);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(File(), "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW");
  // The receiver's time is the system's (less the 0.3 s of a real receiver's lag).
  const std::size_t data = run.output.find("Data        : $GPGGA,");
  ASSERT_NE(data, std::string::npos) << run.output;
  const std::string time = run.output.substr(data + 21, 9);
  const std::string expected =
      "                        File VHFQTH.DAT has been revised.\n"
      "Data        : $GPGGA," +
      time +
      ",3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,*\n"
      "Latitude    :  38°  55'  25.8\" N\n"
      "Longitude   :  94°  46'  31.8\" W\n"
      "Grid square :  EM28OW\n"
      "Elevation   :  275 meters\n";
  EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  const std::vector<std::string> heard = Heard(*sim);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), "$PMGLI,00,B00,1,A,02");
  EXPECT_EQ(heard.back(), "$PMGLI,00,B00,0,A,02");
}

TEST_F(FixlocOnPty, WriteAloneShowsOnlyTheConfirmation) {
  std::unique_ptr<Child> sim;
  const std::string device = StartReceiver(sim, "lat=48.1348333N,lon=11.575E,alt=519");
  const RunResult run = RunFixloc(device, {"/w"}, dir_);
  EXPECT_EQ(run.exitCode, 0);
  // 0.1348333 degrees is 8.09 minutes, so 8 minutes and 5.40 seconds; 0.575 degrees is 34.5
  // minutes, so 34 minutes and 30.00 seconds.
  EXPECT_EQ(File(), "48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD");
  EXPECT_EQ(run.output, "                        File VHFQTH.DAT has been revised.\n");
}

TEST_F(FixlocOnPty, SilentReceiverTimesOut) {
  std::unique_ptr<Child> sim;
  const std::string device = StartReceiver(sim, "silent");
  const auto start = Clock::now();
  const RunResult run = RunFixloc(device, {"/D", "/W"}, dir_, true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find(std::string(29, ' ') + "Time out - try again.\n"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "VHFQTH.DAT"));
  // The sum is 10 seconds of fixloc's own clock, divided because that clock runs faster here. Only
  // a lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(seconds, (7.5 + 0.5 + 2.0) / testsupport::kFixlocTimeScale);
  const std::vector<std::string> heard = Heard(*sim);
  // Fifty start commands and one stop command. This must be an ASSERT, as the lines below index up
  // to 50.
  ASSERT_EQ(heard.size(), 51u) << sim->output;
  for (std::size_t i = 0; i < 50; ++i)
    EXPECT_EQ(heard[i], "$PMGLI,00,B00,1,A,02") << i;
  EXPECT_EQ(heard[50], "$PMGLI,00,B00,0,A,02");
}

TEST_F(FixlocOnPty, MissingDevice) {
  const RunResult run = RunFixloc(dir_.string() + "/no-such-tty", {"/D"}, dir_);
  // A port that cannot be opened still gives exit code 0, so only the text tells this run from a
  // successful one.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find(std::string(14, ' ') +
                            "There is a problem opening the serial port.  Try again.\n"),
            std::string::npos)
      << run.output;
}

TEST_F(FixlocOnPty, OnlyARunThatUsesTheReceiverOpensTheSerialDevices) {
  // A receiver option the simulator refuses is reported when the device is opened: the help
  // screen must not open any device (it never uses one), a capture run must.
  struct Case {
    std::vector<std::string> parameters;
    bool opened;
    const char* shown;
  };
  const Case cases[] = {
      {{}, false, "Press any key to exit."},
      {{"/w"}, true, "There is a problem opening the serial port.  Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const RunResult run = RunFixloc("sim:no-such-option", c.parameters, dir_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    // Compares two truths, so the simulator's complaint must be present when a device is opened
    // and absent when none is.
    EXPECT_EQ(run.output.find("unknown receiver option") != std::string::npos, c.opened)
        << run.output;
  }
}

TEST_F(FixlocOnPty, WhatTheReceiverSentBeforeTheRunIsNotTaken) {
  // The receiver's output from before fixloc started waits at the device: ten seconds of a
  // position from another place, with good checksums. Only what comes after the port is opened
  // counts.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  auto gga = [](const std::string& body) {
    return "$" + body + "*" + pc::NmeaChecksum(body) + "\r\n";
  };
  std::string stale;
  // Counting from 10 keeps the seconds at two digits, giving the times 110010 to 110019.
  for (int second = 0; second < 10; ++second)
    stale += gga("GPGGA,1100" + std::to_string(10 + second) +
                 ".00,4807.0380,N,01131.0000,E,1,08,0.9,545,M,,,,");
  const std::string fresh = gga("GPGGA,120000.50,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,");
  {
    const int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    tcgetattr(slave, &t);
    // Raw mode has to be set before anything is written: otherwise the terminal would echo the old
    // sentences back to the master, where they would mix with what fixloc sends, and would
    // translate their line ends.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    ASSERT_EQ(write(master, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the old sentence waits at the device";
    close(slave);
  }
  // Started directly and not through RunFixloc, which returns only when fixloc has ended: the test
  // has to play the receiver meanwhile.
  Child fixloc({kFixloc, "/D", "/W"},
               {"FIXLOC_COM1=" + device, "FIXLOC_COM2=/nonexistent", "FIXLOC_COM3=/nonexistent",
                "FIXLOC_COM4=/nonexistent"},
               dir_.string());
  // The receiver answers the program's command with a fresh position, once a second.
  std::string heard;
  const auto end = Clock::now() + std::chrono::seconds(15);
  auto nextFix = Clock::now();
  bool answering = false;
  while (Clock::now() < end && !fs::exists(dir_ / "VHFQTH.DAT")) {
    pollfd p{master, POLLIN, 0};
    // While nobody has the device side open, poll returns with a hang-up and no data, so POLLIN is
    // checked before reading.
    if (poll(&p, 1, 50) == 1 && (p.revents & POLLIN)) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0)
        heard.append(buffer, static_cast<std::size_t>(n));
    }
    // The search covers everything received so far, so a command split over two reads is still
    // found. Once true, it stays true.
    answering = answering || heard.find("$PMGLI,00,B00,1,A,02") != std::string::npos;
    if (answering && Clock::now() >= nextFix) {
      ASSERT_EQ(write(master, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
      nextFix = Clock::now() + std::chrono::seconds(1);
    }
  }
  EXPECT_EQ(fixloc.Finish(20000), 0);
  // The master stays open until fixloc has ended, because closing it would hang up the terminal
  // fixloc is using.
  close(master);
  EXPECT_EQ(File(), "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW");
  // Compared up to and including the asterisk, which leaves out the checksum and the line end.
  EXPECT_NE(fixloc.output.find("Data        : " + fresh.substr(0, fresh.find('*') + 1)),
            std::string::npos)
      << fixloc.output;
}

TEST_F(FixlocOnPty, RecordedLogReplayedAtTheLinesPace) {
  // What each recorded log gives is the virtual-clock table's business; here one long recording
  // goes through gpssim and a real pseudo-terminal, back to back at the line's pace: the Foretrex
  // searches for 60 sentences (2 KB) before its first fix, which one run of fixloc still catches.
  std::unique_ptr<Child> sim;
  const std::string device = StartReceiver(
      sim, std::string("interval=0,log=") + TESTDATA_DIR + "/nmea/logs/foretrex-201.log");
  ASSERT_FALSE(device.empty()) << sim->output;
  const RunResult run = RunFixloc(device, {"/D", "/W"}, dir_);
  EXPECT_EQ(run.exitCode, 0);
  const std::string file = File();
  // The locator is the last six characters. A shorter file is compared whole, since the
  // subtraction would wrap around and substr would throw.
  EXPECT_EQ(file.size() >= 6 ? file.substr(file.size() - 6) : file, "JO55FB");
  EXPECT_NE(run.output.find("Grid square :  JO55FB\n"), std::string::npos) << run.output;
}

}  // namespace
