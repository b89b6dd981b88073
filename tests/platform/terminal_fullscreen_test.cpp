// The full-screen front end in a real terminal (tmux): colours, box characters, the keys the
// programs need (Ctrl-C among them, as the key of code 3), a terminal too small, and the end
// through the exit chain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/runtime.h"
#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

void WriteExitMarker() {
  if (FILE* f = std::fopen(std::getenv("CONSOLE_EXIT_MARKER"), "w")) {
    std::fputs("exit chain ran", f);
    std::fclose(f);
  }
}

// The child: shows a frame, then lists the codes of every key on row 3; r gives the terminal
// back for a moment, q ends it through the exit chain.
TEST(FullScreenChild, ShowsKeyCodes) {
  if (std::getenv("CONSOLE_FULLSCREEN_CHILD") == nullptr)
    GTEST_SKIP() << "started by the FullScreenInTmux tests";
  pc::SetExitHandler(WriteExitMarker);
  pc::ResetScreen(0x07);
  if (!pc::StartFullScreenTerminal())
    std::_Exit(3);
  pc::SetTextAttr(0x1E);
  pc::ClearScreen();
  pc::WriteText("\xC9\xCD\xBB ready \x18\x19\x1A\x1B \xF8");
  pc::SetTextAttr(0x4F);
  pc::GotoXY(1, 2);
  pc::WriteText("highlight");
  pc::SetTextAttr(0x1E);
  pc::GotoXY(1, 3);
  for (;;) {
    std::uint8_t code = pc::ReadKey();
    std::string text = std::to_string(code);
    if (code == 0)
      text.append(",").append(std::to_string(pc::ReadKey()));
    if (code == 'q')
      pc::Halt(0);
    if (code == 'r') {
      // As around a companion program: the terminal is given back, then taken again.
      pc::ReleaseTerminal();
      pc::ReleaseTerminal();
      std::fputs("companion ran\n", stdout);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pc::ReclaimTerminal();
      const int column = pc::WhereX();
      pc::GotoXY(1, 4);
      pc::WriteText("back");
      pc::GotoXY(column, 3);
      continue;
    }
    pc::WriteText(text + " ");
  }
}

using testsupport::Quote;

// What a pane runs: the child with the given environment, then its exit status.
std::string ChildCommand(const std::string& environment, const std::string& marker) {
  return "env " + environment + " CONSOLE_FULLSCREEN_CHILD=1 CONSOLE_EXIT_MARKER=" + Quote(marker) +
         " " + Quote(testsupport::SelfPath()) +
         " --gtest_filter='FullScreenChild.*'; echo EXIT=$?; sleep 30";
}

struct TerminalCase {
  const char* name;  // of the test
  const char* term;
  const char* endCodes;  // what End gives
  const char* note;      // left in the terminal after the end
  const char* environment = "";
};

// Test names and failure messages show the case by its terminal type.
void PrintTo(const TerminalCase& c, std::ostream* out) {
  *out << c.term;
}

// One terminal type a test: the first failure in one leaves the others to tell their own.
class FullScreenInTmux : public ::testing::TestWithParam<TerminalCase> {};

// The Linux console cannot tell Ctrl-End from End, so there End is Ctrl-End; screen's
// description has no Ctrl-End either, but what tmux sends for it comes through. A type the
// terminal database does not know is drawn as xterm, and the user is told. The size is the
// terminal's, whatever LINES and COLUMNS say.
INSTANTIATE_TEST_SUITE_P(
    Terminals, FullScreenInTmux,
    ::testing::Values(TerminalCase{"Tmux256Color", "tmux-256color", "0,79", ""},
                      TerminalCase{"LinuxConsole", "linux", "0,117", ""},
                      TerminalCase{"Rxvt256Color", "rxvt-unicode-256color", "0,79", ""},
                      TerminalCase{"Screen", "screen", "0,79", ""},
                      TerminalCase{"UnknownType", "nosuchterm", "0,79",
                                   "terminal type \"nosuchterm\" is unknown here"},
                      TerminalCase{"XtermWithStaleSize", "xterm", "0,79", "",
                                   "LINES=20 COLUMNS=60"}),
    [](const ::testing::TestParamInfo<TerminalCase>& p) { return p.param.name; });

TEST_P(FullScreenInTmux, DrawsReadsKeysFollowsTheSizeAndEnds) {
  RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
  const TerminalCase& c = GetParam();
  RequireOrSkip(
      c.note[0] != '\0' || testsupport::RunShell("infocmp " + std::string(c.term)).status == 0,
      std::string("no terminal description of ") + c.term);
  const testsupport::TempDir dir("/tmp", "console-fs");
  ASSERT_FALSE(dir.path().empty());
  const std::string marker = (dir / "marker").string();
  const testsupport::TmuxServer tmux(std::string("console-fs-") + c.term, dir.path());
  ASSERT_EQ(
      tmux.NewSession("t", 80, 25, {},
                      ChildCommand(std::string("TERM=") + c.term + " LANG=C.UTF-8 " + c.environment,
                                   marker))
          .status,
      0);
  ASSERT_TRUE(tmux.WaitFor("t", {"ready"}));
  EXPECT_NE(tmux.Capture("t").find("╔═╗ ready ↑↓→← °"), std::string::npos) << tmux.Capture("t");
  if (std::string(c.term) == "tmux-256color") {
    // Yellow on blue and white on red from the fixed part of the 256-colour palette.
    const std::string colours = tmux.Capture("t", true);
    EXPECT_NE(colours.find("38;5;227"), std::string::npos) << colours;
    EXPECT_NE(colours.find("48;5;19"), std::string::npos) << colours;
    EXPECT_NE(colours.find("48;5;124"), std::string::npos) << colours;
  }

  tmux.SendKeys("t", "Up Down Left Right C-End End Home Enter BSpace C-h C-u 4");
  tmux.SendKeys("t", "Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  tmux.SendKeys("t", "a");
  const std::string expected =
      std::string("0,72 0,80 0,75 0,77 0,117 ") + c.endCodes + " 0,71 13 8 8 21 52 27 97";
  EXPECT_TRUE(tmux.WaitFor("t", {expected}));

  tmux.Run("resize-window -t t -x 60 -y 20");
  EXPECT_TRUE(tmux.WaitFor(
      "t", {"This terminal is 60 x 20 characters.\nThe program needs at least 80 x 24."}));
  tmux.Run("resize-window -t t -x 80 -y 25");
  EXPECT_TRUE(tmux.WaitFor("t", {"ready"}));
  EXPECT_NE(tmux.Capture("t").find(expected), std::string::npos) << tmux.Capture("t");

  tmux.SendKeys("t", "r");
  EXPECT_TRUE(tmux.WaitFor("t", {"companion ran"}));
  EXPECT_TRUE(tmux.WaitFor("t", {"back"}));
  EXPECT_NE(tmux.Capture("t").find(expected), std::string::npos)
      << tmux.Capture("t");  // all repainted

  tmux.SendKeys("t", "C-c");
  EXPECT_TRUE(tmux.WaitFor("t", {expected + " 3"}));
  tmux.SendKeys("t", "q");
  EXPECT_TRUE(tmux.WaitFor("t", {"EXIT=0", c.note}));
  EXPECT_EQ(testsupport::ReadFileBytes(marker), "exit chain ran");
}

// The beginning of a sequence whose rest never comes (ESC [ 1) is given up after a moment, so the
// key typed next arrives as itself instead of ending that sequence.
TEST(FullScreenTerminal, SequenceCutShortDoesNotSwallowTheNextKey) {
  RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
  const testsupport::TempDir dir("/tmp", "console-fs");
  ASSERT_FALSE(dir.path().empty());
  const testsupport::TmuxServer tmux("console-fs-cut", dir.path());
  ASSERT_EQ(
      tmux.NewSession("t", 80, 25, {}, ChildCommand("TERM=tmux-256color LANG=C.UTF-8", "/dev/null"))
          .status,
      0);
  ASSERT_TRUE(tmux.WaitFor("t", {"ready"}));
  tmux.Run("send-keys -t t -H 1b 5b 31");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  tmux.SendKeys("t", "a 4");
  EXPECT_TRUE(tmux.WaitFor("t", {"97 52"}));
}

// A terminal that cannot place the cursor cannot show the screen: refused, with the reason.
TEST(FullScreenTerminal, RefusesATerminalThatCannotMoveTheCursor) {
  RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
  const testsupport::TempDir dir("/tmp", "console-fs");
  ASSERT_FALSE(dir.path().empty());
  const testsupport::TmuxServer tmux("console-fs-dumb", dir.path());
  ASSERT_EQ(tmux.NewSession("t", 80, 25, {}, ChildCommand("TERM=dumb", "/dev/null")).status, 0);
  EXPECT_TRUE(tmux.WaitFor("t", {"EXIT=3", "terminal type \"dumb\" cannot move the cursor"}));
}

// Without a UTF-8 locale, lines and arrows go through the terminal's line-drawing set (tmux keeps
// its cells as the set's letters after SO) or their ASCII stand-ins.
TEST(FullScreenTerminal, LinesAndArrowsWithoutUtf8) {
  RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
  const testsupport::TempDir dir("/tmp", "console-fs");
  ASSERT_FALSE(dir.path().empty());
  const testsupport::TmuxServer tmux("console-fs-ascii", dir.path());
  ASSERT_EQ(
      tmux.NewSession("t", 80, 25, {},
                      ChildCommand("-u LC_ALL -u LC_CTYPE LANG=C TERM=xterm-256color", "/dev/null"))
          .status,
      0);
  ASSERT_TRUE(tmux.WaitFor("t", {"ready"}));
  EXPECT_NE(tmux.Capture("t").find("lqk ready ^v>< f"), std::string::npos) << tmux.Capture("t");
  EXPECT_NE(tmux.Capture("t", true).find("\x0elqk"), std::string::npos) << tmux.Capture("t", true);
  tmux.SendKeys("t", "q");
  EXPECT_TRUE(tmux.WaitFor("t", {"EXIT=0"}));
}

}  // namespace
