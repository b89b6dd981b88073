// The full-screen front end in a real terminal (tmux): colours, box characters, the keys the
// programs need, a terminal too small, and Ctrl-C through the exit chain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console/keyboard.h"
#include "platform/console/screen.h"
#include "platform/console/terminal.h"
#include "platform/core/runtime.h"

namespace {

void WriteExitMarker() {
  if (FILE* f = std::fopen(std::getenv("CONSOLE_EXIT_MARKER"), "w")) {
    std::fputs("exit chain ran", f);
    std::fclose(f);
  }
}

// The child: shows a frame, then lists the codes of every key on row 3; r gives the terminal
// back for a moment.
TEST(FullScreenChild, ShowsKeyCodes) {
  if (std::getenv("CONSOLE_FULLSCREEN_CHILD") == nullptr)
    GTEST_SKIP() << "started by FullScreenTerminal.InTmux";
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
      text += "," + std::to_string(pc::ReadKey());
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

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

class Tmux {
 public:
  // One server per run: a server being killed may still hold its socket for a moment.
  explicit Tmux(const std::string& tag)
      : tmux_("tmux -u -L console-fs-" + std::to_string(getpid()) + "-" + tag + " -f /dev/null ") {}
  ~Tmux() { Run("kill-server"); }
  int Run(const std::string& args) { return std::system((tmux_ + args + " 2>/dev/null").c_str()); }
  std::string Pane(bool escapes = false) {
    return Capture(tmux_ + "capture-pane -p " + (escapes ? "-e " : "") + "-t t");
  }
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Pane().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string tmux_;
};

std::string SelfPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

TEST(FullScreenTerminal, InTmux) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* term;
    const char* endCodes;  // what End gives
    const char* note;      // left in the terminal after the end
  };
  // The Linux console cannot tell Ctrl-End from End, so there End is Ctrl-End; screen's
  // description has no Ctrl-End either, but what tmux sends for it comes through. A type the
  // terminal database does not know is drawn as xterm, and the user is told.
  for (const Case& c :
       {Case{"tmux-256color", "0,79", ""}, Case{"linux", "0,117", ""},
        Case{"rxvt-unicode-256color", "0,79", ""}, Case{"screen", "0,79", ""},
        Case{"nosuchterm", "0,79", "terminal type \"nosuchterm\" is unknown here"}}) {
    SCOPED_TRACE(c.term);
    if (c.note[0] == '\0' &&
        std::system(("infocmp " + std::string(c.term) + " >/dev/null 2>&1").c_str()) != 0)
      continue;  // a description this system does not have
    char dir[] = "/tmp/console-fs-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string marker = std::string(dir) + "/marker";
    const std::string script = std::string(dir) + "/run.sh";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
      std::fprintf(f,
                   "TERM=%s LANG=C.UTF-8 CONSOLE_FULLSCREEN_CHILD=1 CONSOLE_EXIT_MARKER='%s' "
                   "'%s' --gtest_filter='FullScreenChild.*'\n"
                   "echo EXIT=$?\nsleep 30\n",
                   c.term, marker.c_str(), SelfPath().c_str());
      std::fclose(f);
    }
    Tmux tmux(c.term);
    ASSERT_EQ(tmux.Run("new-session -d -s t -x 80 -y 25 'sh " + script + "'"), 0);
    tmux.Run("set -g escape-time 0");
    ASSERT_TRUE(tmux.WaitFor("ready")) << tmux.Pane();
    EXPECT_NE(tmux.Pane().find("╔═╗ ready ↑↓→← °"), std::string::npos) << tmux.Pane();
    if (std::string(c.term) == "tmux-256color") {
      // Yellow on blue and white on red from the fixed part of the 256-colour palette.
      const std::string colours = tmux.Pane(true);
      EXPECT_NE(colours.find("38;5;227"), std::string::npos) << colours;
      EXPECT_NE(colours.find("48;5;19"), std::string::npos) << colours;
      EXPECT_NE(colours.find("48;5;124"), std::string::npos) << colours;
    }

    tmux.Run("send-keys -t t Up Down Left Right C-End End Home Enter BSpace C-h C-u 4");
    tmux.Run("send-keys -t t Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    tmux.Run("send-keys -t t a");
    const std::string expected =
        std::string("0,72 0,80 0,75 0,77 0,117 ") + c.endCodes + " 0,71 13 8 8 21 52 27 97";
    EXPECT_TRUE(tmux.WaitFor(expected)) << tmux.Pane();

    tmux.Run("resize-window -t t -x 60 -y 20");
    EXPECT_TRUE(
        tmux.WaitFor("This terminal is 60 x 20 characters.\nThe program needs at least 80 x 25."))
        << tmux.Pane();
    tmux.Run("resize-window -t t -x 80 -y 25");
    EXPECT_TRUE(tmux.WaitFor("ready")) << tmux.Pane();
    EXPECT_NE(tmux.Pane().find(expected), std::string::npos) << tmux.Pane();

    tmux.Run("send-keys -t t r");
    EXPECT_TRUE(tmux.WaitFor("companion ran")) << tmux.Pane();
    EXPECT_TRUE(tmux.WaitFor("back")) << tmux.Pane();
    EXPECT_NE(tmux.Pane().find(expected), std::string::npos) << tmux.Pane();  // all repainted

    tmux.Run("send-keys -t t C-c");
    EXPECT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Pane();
    EXPECT_NE(tmux.Pane().find(c.note), std::string::npos) << tmux.Pane();
    EXPECT_EQ(Capture("cat " + marker), "exit chain ran");
    std::remove(marker.c_str());
    std::remove(script.c_str());
    rmdir(dir);
  }
}

// A terminal that cannot place the cursor cannot show the screen: refused, with the reason.
TEST(FullScreenTerminal, RefusesATerminalThatCannotMoveTheCursor) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed";
  Tmux tmux("dumb");
  const std::string command =
      "TERM=dumb CONSOLE_FULLSCREEN_CHILD=1 CONSOLE_EXIT_MARKER=/dev/null '" + SelfPath() +
      "' --gtest_filter='FullScreenChild.*'; echo EXIT=\\$?; sleep 30";
  ASSERT_EQ(tmux.Run("new-session -d -s t -x 80 -y 25 \"" + command + "\""), 0);
  ASSERT_TRUE(tmux.WaitFor("EXIT=3")) << tmux.Pane();
  EXPECT_NE(tmux.Pane().find("terminal type \"dumb\" cannot move the cursor"), std::string::npos)
      << tmux.Pane();
}

// Without a UTF-8 locale, lines and arrows go through the terminal's line-drawing set (tmux keeps
// its cells as the set's letters after SO) or their ASCII stand-ins.
TEST(FullScreenTerminal, LinesAndArrowsWithoutUtf8) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed";
  Tmux tmux("ascii");
  const std::string command =
      "env -u LC_ALL -u LC_CTYPE LANG=C TERM=xterm-256color CONSOLE_FULLSCREEN_CHILD=1 "
      "CONSOLE_EXIT_MARKER=/dev/null '" +
      SelfPath() + "' --gtest_filter='FullScreenChild.*' 2>/dev/null; echo EXIT=\\$?; sleep 30";
  ASSERT_EQ(tmux.Run("new-session -d -s t -x 80 -y 25 \"" + command + "\""), 0);
  ASSERT_TRUE(tmux.WaitFor("ready")) << tmux.Pane();
  EXPECT_NE(tmux.Pane().find("lqk ready ^v>< f"), std::string::npos) << tmux.Pane();
  EXPECT_NE(tmux.Pane(true).find("\x0elqk"), std::string::npos) << tmux.Pane(true);
  tmux.Run("send-keys -t t C-c");
  EXPECT_TRUE(tmux.WaitFor("EXIT=0")) << tmux.Pane();
}

}  // namespace
