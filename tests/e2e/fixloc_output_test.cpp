// The real fixloc's plain output (standard output not a terminal, or a terminal that cannot place
// the cursor): lines as they are produced, none broken at column 80, no escape sequences.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/lines/gpsreceiver.h"
#include "tests/support/child_process.h"
#include "tests/support/require.h"
#include "tests/support/talkative.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kGpssim = PROJECT_BINARY_DIR "/gpssim";

class FixlocPlainOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(fs::exists(kFixloc) && fs::exists(kGpssim), "build fixloc and gpssim first");
    temp_ = std::make_unique<testsupport::TempDir>("/tmp", "fixloc-output");
    ASSERT_FALSE(temp_->path().empty());
  }
  // Starts gpssim and returns its device path.
  std::string StartReceiver(const std::string& options) {
    sim_ = std::make_unique<ChildProcess>(std::vector<std::string>{kGpssim, options},
                                          std::vector<std::string>{}, "");
    sim_->Read(5000, "\n");
    const std::size_t end = sim_->output.find('\n');
    return end == std::string::npos ? "" : sim_->output.substr(0, end);
  }
  std::unique_ptr<testsupport::TempDir> temp_;
  std::unique_ptr<ChildProcess> sim_;
};

TEST_F(FixlocPlainOutput, ALineGoesOutWhenItIsWrittenNotAtTheEnd) {
  const std::string device = StartReceiver("lat=48.1348333N,lon=11.575E,alt=519");
  ASSERT_FALSE(device.empty());
  ChildProcess fixloc({kFixloc, "/w"}, {"FIXLOC_COM1=" + device}, temp_->path().string());
  fixloc.Read(20000, "revised.\n");
  ASSERT_EQ(fixloc.output, std::string(24, ' ') + "File VHFQTH.DAT has been revised.\n");
  // The confirmation is followed by switching the receiver off and the closing 2 s.
  EXPECT_TRUE(fixloc.Running()) << "the line came only at the end";
  EXPECT_EQ(fixloc.Finish(10000), 0);
  EXPECT_EQ(fixloc.output, std::string(24, ' ') + "File VHFQTH.DAT has been revised.\n");
}

TEST_F(FixlocPlainOutput, ALongSentenceIsOneLineAndADumbTerminalGetsNoEscapes) {
  // A receiver whose GGA makes the report's data line longer than 80 characters; standard output
  // a pipe, or a terminal whose TERM is dumb, unset, or one that places the cursor.
  const std::string log = (temp_->path() / "talkative.log").string();
  const std::string gga = testsupport::TalkativeLog(
      std::string(TESTDATA_DIR) + "/nmea/logs/ublox-neo-m9n-nmea.log", 0, log);
  ASSERT_FALSE(gga.empty());
  const std::string dataLine = "Data        : " + gga.substr(0, gga.find('*') + 1);
  ASSERT_GT(dataLine.size(), 80u);
  const std::string device = StartReceiver("interval=50,log=" + log);
  ASSERT_FALSE(device.empty());

  struct Case {
    const char* what;
    const char* term;  // nullptr: unset; "pipe": no terminal at all
    bool escapes;
  };
  const Case cases[] = {
      {"pipe", "pipe", false},
      {"TERM=dumb", "dumb", false},
      {"TERM unset", nullptr, false},
      {"TERM=xterm", "xterm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output;
    if (std::string_view(c.term == nullptr ? "" : c.term) == "pipe") {
      ChildProcess fixloc({kFixloc, "/D"}, {"FIXLOC_COM1=" + device}, temp_->path().string());
      EXPECT_EQ(fixloc.Finish(30000), 0);
      output = fixloc.output;
    } else {
      // Standard output on a terminal of the test's own, raw so that its bytes come unchanged.
      const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      termios raw{};
      ASSERT_EQ(tcgetattr(master, &raw), 0);
      cfmakeraw(&raw);
      ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);
      const std::string slave = ptsname(master);
      std::vector<std::string> argv{"/usr/bin/env"};
      if (c.term == nullptr)
        argv.insert(argv.end(), {"-u", "TERM"});
      else
        argv.push_back(std::string("TERM=") + c.term);
      argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" /D > \"$1\"", kFixloc, slave});
      ChildProcess fixloc(argv, {"FIXLOC_COM1=" + device}, temp_->path().string());
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (bool running = true; running && std::chrono::steady_clock::now() < end;) {
        running = fixloc.Running();
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, running ? 50 : 200) > 0 && (p.revents & POLLIN) != 0) {
          char buffer[4096];
          const ssize_t n = read(master, buffer, sizeof buffer);
          if (n <= 0)
            break;
          output.append(buffer, static_cast<std::size_t>(n));
        }
      }
      EXPECT_EQ(fixloc.Finish(5000), 0) << fixloc.output;
      close(master);
    }
    EXPECT_EQ(output.find('\x1b') != std::string::npos, c.escapes) << output;
    if (!c.escapes) {
      // The receiver goes on between the runs: each captures a later GGA of the same place.
      const std::size_t at = output.find("Data        : $GNGGA,");
      ASSERT_NE(at, std::string::npos) << output;
      const std::size_t end = output.find('\n', at);
      const std::string line = output.substr(at, end - at);
      EXPECT_EQ(line.size(), dataLine.size()) << output;
      EXPECT_EQ(line.back(), '*');
      EXPECT_EQ(output.substr(end + 1, 14), "Latitude    : ") << output;
      EXPECT_NE(output.find("Grid square :  CM88QC\n"), std::string::npos) << output;
    }
  }
}

// Bytes a terminal would act on: C0 controls but the line end, DEL, and C1 controls raw or in
// UTF-8.
bool HasTerminalControls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte >= 0x80 && byte <= 0x9f &&
                    (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0xc0 ||
                     static_cast<unsigned char>(text[i - 1]) == 0xc2);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f || c1)
      return true;
  }
  return false;
}

// Text from outside never reaches the terminal as controls: a GGA whose last field holds 190
// bells, an escape sequence, DEL and a C1 control (its checksum right, its position sound), a
// parameter and a device name with controls in them. Each is shown escaped and cut; the bells no
// longer ring (190 of them held the run 21 s).
TEST_F(FixlocPlainOutput, OutsideTextIsShownEscaped) {
  const std::string head = "GPGGA,120000,3855.4300,N,09446.5300,W,1,06,2.1,275,M,,,,";
  const std::string body = head + std::string(190, '\a') + "\x1b[2J\x7f\xc2\x9b";
  const std::string gga = "$" + body + "*" + pc::NmeaChecksum(body);
  ASSERT_LE(gga.size(), 258u) << "the sentence fits fixloc's 255 characters";
  const std::string log = (temp_->path() / "bells.log").string();
  std::ofstream(log) << gga << "\n";

  ChildProcess fixloc({kFixloc, "/D", "/\x7f\xc2\x9b"}, {"FIXLOC_COM1=sim:log=" + log},
                      temp_->path().string(), true);
  EXPECT_EQ(fixloc.Finish(30000), 0);
  EXPECT_FALSE(HasTerminalControls(fixloc.output)) << fixloc.output;
  EXPECT_FALSE(HasTerminalControls(fixloc.errors)) << fixloc.errors;
  const std::size_t at = fixloc.output.find("Data        : $" + head + "\\a\\a\\a");
  ASSERT_NE(at, std::string::npos) << fixloc.output;
  const std::string line = fixloc.output.substr(at, fixloc.output.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with("\\a...")) << line;
  EXPECT_LE(line.size(), 14u + 255u) << line;
  EXPECT_NE(fixloc.output.find("Grid square :  EM28OW\n"), std::string::npos) << fixloc.output;
  EXPECT_NE(fixloc.errors.find("fixloc: unrecognised parameter \"/\\x7f\\u009b\""),
            std::string::npos)
      << fixloc.errors;

  ChildProcess unopened({kFixloc, "/D"}, {"FIXLOC_COM1=/nonexistent/\a\x1b[2J"},
                        temp_->path().string(), true);
  EXPECT_EQ(unopened.Finish(30000), 0);
  EXPECT_FALSE(HasTerminalControls(unopened.errors)) << unopened.errors;
  EXPECT_NE(unopened.errors.find("fixloc: cannot open /nonexistent/\\a\\e[2J: "), std::string::npos)
      << unopened.errors;
}

}  // namespace
