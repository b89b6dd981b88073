// The real fixloc against the simulated receiver (build/gpssim) over a real pseudo-terminal, on
// the real clock. Standard output is a pipe, so fixloc writes its screen as plain lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"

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
  // Starts gpssim and returns its device path.
  static std::string StartReceiver(std::unique_ptr<Child>& sim, const std::string& options) {
    std::vector<std::string> argv{kGpssim};
    if (!options.empty())
      argv.push_back(options);
    sim = std::make_unique<Child>(argv, std::vector<std::string>{}, "");
    sim->Read(5000, "\n");
    const std::size_t end = sim->output.find('\n');
    return end == std::string::npos ? "" : sim->output.substr(0, end);
  }
  static RunResult RunFixloc(const std::string& device, const std::vector<std::string>& parameters,
                             const std::string& dir) {
    std::vector<std::string> argv{kFixloc};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    Child fixloc(argv,
                 {"FIXLOC_COM1=" + device, "FIXLOC_COM2=/nonexistent", "FIXLOC_COM3=/nonexistent",
                  "FIXLOC_COM4=/nonexistent"},
                 dir);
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
  const std::string expected =
      "                        File VHFQTH.DAT has been revised.\n"
      "Data        : $GPGGA,120000.50,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,*\n"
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
  EXPECT_EQ(File(), "48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD");
  EXPECT_EQ(run.output, "                        File VHFQTH.DAT has been revised.\n");
}

TEST_F(FixlocOnPty, SilentReceiverTimesOut) {
  std::unique_ptr<Child> sim;
  const std::string device = StartReceiver(sim, "silent");
  const auto start = Clock::now();
  const RunResult run = RunFixloc(device, {"/D", "/W"}, dir_);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find(std::string(29, ' ') + "Time out - try again.\n"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "VHFQTH.DAT"));
  EXPECT_GE(seconds, 7.5 + 0.5 + 2.0);
  const std::vector<std::string> heard = Heard(*sim);
  ASSERT_EQ(heard.size(), 51u) << sim->output;
  for (std::size_t i = 0; i < 50; ++i)
    EXPECT_EQ(heard[i], "$PMGLI,00,B00,1,A,02") << i;
  EXPECT_EQ(heard[50], "$PMGLI,00,B00,0,A,02");
}

TEST_F(FixlocOnPty, MissingDevice) {
  const RunResult run = RunFixloc(dir_.string() + "/no-such-tty", {"/D"}, dir_);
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
    EXPECT_EQ(run.output.find("unknown receiver option") != std::string::npos, c.opened)
        << run.output;
  }
}

TEST_F(FixlocOnPty, RecordedLogs) {
  struct Case {
    const char* log;
    const char* locator;  // of the first GGA with a fix; nullptr when the log has none
    int runs;             // fixloc runs allowed ("try again") while the replay goes on
  };
  // The Foretrex searches for its first 60 sentences; the replay reaches its fix on a later run.
  const Case cases[] = {
      {"bu353s4.log", "RF72PF", 1},
      {"foretrex-201.log", "JO55FB", 6},
      {"garmin38.log", "DM03TT", 1},
      {"magellan315.log", "IM99TD", 1},
      {"triton400.log", "EL96VP", 1},
      {"eXplorist110.log", nullptr, 1},
      {"ublox-neo-m9n-nmea.log", "CM88QC", 1},
  };
  struct Result {
    std::string lastOutput;
    int runs = 0;
    bool allExitedZero = true;
    std::string file;
    std::string device;
  };
  std::vector<Result> results(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      const Case& c = cases[i];
      Result& r = results[i];
      const fs::path dir = dir_ / std::to_string(i);
      fs::create_directory(dir);
      std::unique_ptr<Child> sim;
      r.device = StartReceiver(sim, std::string("log=") + TESTDATA_DIR + "/nmea/logs/" + c.log);
      if (r.device.empty())
        return;
      while (r.runs < c.runs && !fs::exists(dir / "VHFQTH.DAT")) {
        const RunResult run = RunFixloc(r.device, {"/D", "/W"}, dir.string());
        ++r.runs;
        r.allExitedZero = r.allExitedZero && run.exitCode == 0;
        r.lastOutput = run.output;
      }
      r.file = ReadFileBytes((dir / "VHFQTH.DAT").string());
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Result& r = results[i];
    SCOPED_TRACE(c.log);
    ASSERT_FALSE(r.device.empty());
    EXPECT_TRUE(r.allExitedZero);
    if (c.locator != nullptr) {
      EXPECT_EQ(r.file.size() >= 6 ? r.file.substr(r.file.size() - 6) : r.file, c.locator);
      EXPECT_NE(r.lastOutput.find(std::string("Grid square :  ") + c.locator + "\n"),
                std::string::npos)
          << r.lastOutput;
    } else {
      EXPECT_EQ(r.file, "");
      EXPECT_NE(r.lastOutput.find("Time out - try again."), std::string::npos) << r.lastOutput;
    }
  }
}

}  // namespace
