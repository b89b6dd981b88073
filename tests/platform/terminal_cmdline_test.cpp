// The command-line front end: plain text lines when the output is no terminal, and the model as
// the last 25 rows of a real terminal (tmux) that keeps what was there before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/host/terminal/frontend.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"
#include "platform/machine/runtime.h"
#include "tests/support/require.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

// Runs the front end on a pipe, lets the body write, releases the terminal and returns the text.
template <typename Body>
std::string PlainOutput(Body body) {
  pc::UseVirtualClock();
  pc::StartHeadless();
  pc::ResetScreen();
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  pc::StartCommandLineOutput(fds[1], false, 0, 0);
  body();
  pc::ReleaseTerminal();
  pc::ReleaseTerminal();  // a second release adds nothing
  pc::StartHeadless();
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return text;
}

void Lines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    pc::WriteText(line);
    pc::WriteLineEnd();
  }
}

TEST(CommandLinePlain, ReportAfterAClearIsWrittenFromRowOne) {
  const std::string text = PlainOutput([] {
    pc::ClearScreen();
    Lines({"", "Data        : $GPGGA,1*", "Latitude    :  38\xF8  55'", ""});
  });
  EXPECT_EQ(text, "\nData        : $GPGGA,1*\nLatitude    :  38°  55'\n\n");
}

TEST(CommandLinePlain, LineOnRow25KeepsItsColumnAndNothingAboveIsInvented) {
  const std::string text = PlainOutput([] {
    pc::GotoXY(25, 25);
    pc::WriteText("File VHFQTH.DAT has been revised.");
  });
  EXPECT_EQ(text, std::string(24, ' ') + "File VHFQTH.DAT has been revised.\n");
}

TEST(CommandLinePlain, RowsScrolledOffTheTopAreWrittenInOrder) {
  // The confirmation on row 25, then a report that scrolls in below it.
  const std::string text = PlainOutput([] {
    pc::ClearScreen();
    pc::GotoXY(25, 25);
    pc::WriteText("File revised.");
    Lines({"", "one", "two"});
    for (int i = 0; i < 30; ++i)  // far more than a screen: the first rows leave the top
      Lines({"more"});
  });
  // The first line end ends the confirmation's own row, as on the screen.
  std::string expected = std::string(24, ' ') + "File revised.\none\ntwo\n";
  for (int i = 0; i < 30; ++i)
    expected += "more\n";
  EXPECT_EQ(text, expected);
}

// What the front end has written to the pipe so far, without waiting.
std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(CommandLinePlain, LinesGoOutAsTheProgramProducesThem) {
  pc::UseVirtualClock();
  pc::StartHeadless();
  pc::ResetScreen();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pc::StartCommandLineOutput(fds[1], false, 0, 0);
  pc::ClearScreen();
  pc::WriteText("Data        : $GPGGA,1*");
  EXPECT_EQ(Drain(fds[0]), "") << "the line is not finished";
  pc::WriteLineEnd();
  EXPECT_EQ(Drain(fds[0]), "Data        : $GPGGA,1*\n") << "a line end finishes it";
  pc::GotoXY(25, 25);
  pc::WriteText("File VHFQTH.DAT has been revised.");
  EXPECT_EQ(Drain(fds[0]), "");
  pc::Delay(2000);  // the program waits: what it wrote goes out now, not at its end
  EXPECT_EQ(Drain(fds[0]),
            std::string(23, '\n') + std::string(24, ' ') + "File VHFQTH.DAT has been revised.\n")
      << "blank rows between written ones are kept";
  pc::GotoXY(30, 25);
  pc::WriteText("Time out");
  pc::ReleaseTerminal();
  EXPECT_EQ(Drain(fds[0]), std::string(24, ' ') + "File Time outAT has been revised.\n")
      << "a row written again goes out again";
  pc::StartHeadless();
  close(fds[1]);
  close(fds[0]);
}

TEST(CommandLinePlain, TextThatWrapsAtColumn80IsOneLine) {
  std::string longest;
  for (int i = 0; i < 2100; ++i)  // more rows than the screen has
    longest += static_cast<char>('a' + i % 26);
  struct Case {
    const char* what;
    int column;
    std::string text;
  };
  const Case cases[] = {
      {"report line of 88 characters", 1, "Data        : " + std::string(74, 'G')},
      {"exactly 80", 1, std::string(80, 'x')},
      {"four rows from column 15", 15, std::string(255, 's')},
      {"blanks across the wrap kept", 75, "abc" + std::string(10, ' ') + "def"},
      {"longer than the screen", 1, longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = PlainOutput([&] {
      pc::ClearScreen();
      pc::GotoXY(c.column, 25);
      pc::WriteText(c.text);
      pc::WriteLineEnd();
      Lines({"next"});
    });
    EXPECT_EQ(text, std::string(static_cast<std::size_t>(c.column - 1), ' ') + c.text + "\nnext\n");
  }
}

TEST(CommandLinePlain, NothingWrittenGivesNoOutput) {
  EXPECT_EQ(PlainOutput([] { pc::GotoXY(1, 1); }), "");
}

// The child side of the real-terminal test: only runs when the parent starts it inside tmux.
TEST(CommandLineTerminalChild, WritesWaitsForAKeyAndEnds) {
  if (std::getenv("CONSOLE_TERMINAL_CHILD") == nullptr)
    GTEST_SKIP() << "started by CommandLineTerminal.KeepsTheTerminalAndUsesItsLastRows";
  // This process's own test report must not reach the terminal: the terminal becomes standard
  // input and output only now.
  std::fflush(stdout);
  const int tty = open("/dev/tty", O_RDWR);
  ASSERT_GE(tty, 0);
  dup2(tty, STDIN_FILENO);
  dup2(tty, STDOUT_FILENO);
  pc::StartCommandLineTerminal();
  pc::GotoXY(25, 25);
  pc::WriteText("File VHFQTH.DAT has been revised.");
  const bool key = pc::WaitForKey();
  pc::GotoXY(1, 24);
  pc::WriteText(key ? std::string("key ") + static_cast<char>(pc::ReadKey()) : "no key");
  pc::Halt(0);
}

TEST(CommandLineTerminal, KeepsTheTerminalAndUsesItsLastRows) {
  RequireOrSkip(testsupport::HaveCommand("tmux"), "tmux is not installed");
  const testsupport::TempDir dir("/tmp", "console-test");
  ASSERT_FALSE(dir.path().empty());
  const testsupport::TmuxServer tmux("console-test", dir.path());
  // The child's own test report goes nowhere; the front end writes to the terminal.
  ASSERT_EQ(tmux.NewSession("t", 80, 30, {},
                            "printf 'b1\\nb2\\nb3\\nb4\\nb5\\n'\n"
                            "CONSOLE_TERMINAL_CHILD=1 " +
                                testsupport::Quote(testsupport::SelfPath()) +
                                " --gtest_filter='CommandLineTerminalChild.*' >/dev/null 2>&1\n"
                                "printf 'after\\n'\nsleep 30\n")
                .status,
            0);
  const bool shown = tmux.WaitFor("t", {"revised."}, std::chrono::seconds(5));
  if (shown)
    tmux.SendKeys("t", "x");
  const bool ended = shown && tmux.WaitFor("t", {"after"}, std::chrono::seconds(5));
  const std::string screen = tmux.Capture("t");
  ASSERT_TRUE(shown) << screen;
  ASSERT_TRUE(ended) << screen;

  // 30 rows: the model's row 25 is the terminal's row 30, row 24 its row 29. The shell goes on
  // below the program's output: one line end from row 25 scrolls once, and the line end after
  // "after" once more, so they are now rows 27 and 28; b1 and b2 went into the history,
  // b3 to b5 and every row between were left alone.
  std::vector<std::string> rows;
  for (std::size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos;
       start = end + 1)
    rows.push_back(screen.substr(start, end - start));
  ASSERT_EQ(rows.size(), 30u) << screen;
  EXPECT_EQ(rows[26].find("key x"), 0u) << screen;  // the key came without Enter
  EXPECT_EQ(rows[27].find("File VHFQTH.DAT has been revised."), 24u) << screen;
  EXPECT_EQ(rows[28], "after") << screen;
  EXPECT_EQ(rows[29], "") << screen;
  EXPECT_EQ(rows[0], "b3") << screen;
  EXPECT_EQ(rows[2], "b5") << screen;
  for (int r = 3; r < 26; ++r)
    EXPECT_EQ(rows[static_cast<std::size_t>(r)], "") << "row " << r + 1 << "\n" << screen;
}

}  // namespace

namespace {

TEST(CommandLineKeyboard, WithoutATerminalOnStandardInputNoKeyIsAwaited) {
  EXPECT_EXIT(
      {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        pc::StartCommandLineTerminal();
        const bool noKeyboard = pc::KeyboardAtEnd() && !pc::WaitForKey();
        std::_Exit(noKeyboard ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
