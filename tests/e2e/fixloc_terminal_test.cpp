// The real fixloc in a real terminal (tmux, 80 x 30): a command-line tool that writes into the
// terminal's last 25 rows and leaves its output there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pty.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

class FixlocInTmux : public ::testing::Test {
 protected:
  static constexpr int kRows = 30;  // the model's 25 rows are the terminal's last 25

  void SetUp() override {
    RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
    RequireOrSkip(fs::exists(PROJECT_BINARY_DIR "/fixloc"), "build fixloc first");
    dir_ = std::make_unique<testsupport::TempDir>(PROJECT_BINARY_DIR, "fixloc-tmux");
    ASSERT_FALSE(dir_->path().empty());
    tmux_ = std::make_unique<testsupport::TmuxServer>("fixloc-e2e", dir_->path());
  }
  void TearDown() override {
    tmux_.reset();
    dir_.reset();
  }
  void Start(const std::string& command) {
    ASSERT_EQ(
        tmux_->NewSession("fix", 80, kRows, dir_->path(), command + "; echo $? > exit.status").out,
        "");
  }
  std::string Screen() const { return tmux_->Capture("fix"); }
  // Row r (1-25) of the program's screen.
  std::string ModelRow(int r) const {
    std::vector<std::string> rows = testsupport::Lines(Screen());
    rows.resize(kRows);
    return rows[static_cast<std::size_t>(kRows - 25 + r - 1)];
  }
  ::testing::AssertionResult WaitFor(const std::string& text) const {
    return tmux_->WaitFor("fix", {text});
  }
  int ExitStatusSoFar() const {
    return testsupport::WaitForStatusFile(*dir_ / "exit.status", std::chrono::milliseconds(0));
  }
  int WaitForExit() const {
    return testsupport::WaitForStatusFile(*dir_ / "exit.status", std::chrono::seconds(15));
  }
  void SendKeys(const std::string& keys) const { tmux_->SendKeys("fix", keys); }

  std::unique_ptr<testsupport::TempDir> dir_;
  std::unique_ptr<testsupport::TmuxServer> tmux_;
};

TEST_F(FixlocInTmux, HelpScreenWaitsForAKeyAndStays) {
  Start(PROJECT_BINARY_DIR "/fixloc");
  ASSERT_TRUE(WaitFor("Press any key to exit."));
  EXPECT_EQ(ModelRow(3),
            std::string(9, ' ') + "FIXLOC : A Utility Program to Retreive Current Lat/Lon from");
  EXPECT_EQ(ModelRow(4), std::string(29, ' ') + "Magellan GPS Receivers");
  EXPECT_EQ(ModelRow(24), "    Press any key to exit.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ExitStatusSoFar(), -1);  // still waiting
  SendKeys("x");
  EXPECT_EQ(WaitForExit(), 0);
  // Nothing was cleared at the end (tmux's own note about the ended pane may scroll it by a row).
  const std::string screen = Screen();
  EXPECT_NE(screen.find("Magellan GPS Receivers"), std::string::npos) << screen;
  EXPECT_NE(screen.find("EXAMPLE: FIXLOC /D /W /2"), std::string::npos) << screen;
}

TEST_F(FixlocInTmux, ReportFromTheSimulatedReceiver) {
  Start("FIXLOC_COM1=sim " PROJECT_BINARY_DIR "/fixloc /D");
  ASSERT_TRUE(WaitFor("Elevation   :  275 meters"));
  // Looked at during the closing delay, before the program ends.
  EXPECT_EQ(ModelRow(1), "");
  EXPECT_EQ(ModelRow(2).substr(0, 21), "Data        : $GPGGA,");
  EXPECT_EQ(ModelRow(3), "Latitude    :  38°  55'  25.8\" N");
  EXPECT_EQ(ModelRow(4), "Longitude   :  94°  46'  31.8\" W");
  EXPECT_EQ(ModelRow(5), "Grid square :  EM28OW");
  EXPECT_EQ(ModelRow(6), "Elevation   :  275 meters");
  EXPECT_EQ(ExitStatusSoFar(), -1);
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(FixlocInTmux, TheKeyThatEndsItStaysForWhoeverReadsNext) {
  // The key that ends the help screen, or a capture (from a receiver that never answers), is left
  // in the terminal: the shell's next reader gets it.
  struct Case {
    const char* what;
    bool capture;
  };
  const Case cases[] = {{"help screen", false}, {"capture", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmux_->Run("kill-session -t fix");
    std::filesystem::remove(*dir_ / "exit.status");
    testsupport::Pty receiver;
    ASSERT_TRUE(receiver.Ok());
    const std::string run =
        c.capture ? "FIXLOC_COM1=" + receiver.Slave() + " " PROJECT_BINARY_DIR "/fixloc /W"
                  : PROJECT_BINARY_DIR "/fixloc";
    Start(run + "; printf '[next reader: %s]' \"$(head -c 1)\"");
    if (c.capture) {
      // Keys typed before the capture are dropped; this one comes during it.
      ASSERT_TRUE(receiver.WaitFor("$PMGLI,00,B00,1,A,02\r\n", 10000)) << Screen();
    } else {
      ASSERT_TRUE(WaitFor("Press any key to exit."));
    }
    SendKeys("q");
    if (c.capture) {
      EXPECT_TRUE(WaitFor("Time out - try again."));
    }
    EXPECT_TRUE(WaitFor("[next reader: q]"));
    EXPECT_EQ(WaitForExit(), 0);
  }
}

}  // namespace

namespace {

// --json on a terminal: the screen goes to standard error, the same terminal here, and the
// object follows below it on a line of its own, the notes below that.
TEST_F(FixlocInTmux, JsonStartsOnALineOfItsOwnBelowTheScreen) {
  Start("FIXLOC_COM1=sim " PROJECT_BINARY_DIR "/fixloc --json /W x");
  ASSERT_EQ(WaitForExit(), 0) << Screen();
  const std::vector<std::string> rows = testsupport::Lines(Screen());
  std::size_t confirmation = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == std::string(24, ' ') + "File VHFQTH.DAT has been revised.")
      confirmation = i;
  ASSERT_LT(confirmation + 2, rows.size()) << Screen();
  EXPECT_EQ(rows[confirmation + 1].substr(0, 8), "{\"lat\":3") << Screen();
  bool note = false;
  for (std::size_t i = confirmation + 2; i < rows.size(); ++i)
    note = note || rows[i].starts_with("fixloc: unrecognised parameter \"x\"");
  EXPECT_TRUE(note) << Screen();
}

}  // namespace
