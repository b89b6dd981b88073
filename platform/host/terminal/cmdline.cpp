// The command-line front end of the position utility: output into the user's terminal as a
// command-line tool writes it (no alternate screen, nothing cleared but what the program clears),
// or plain text lines when standard output is not a terminal.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "platform/devices/hostlink.h"
#include "platform/devices/screen.h"
#include "platform/host/process/hostwait.h"
#include "platform/host/terminal/bell.h"
#include "platform/host/terminal/crashguard.h"
#include "platform/host/terminal/frontend.h"
#include "platform/host/terminal/keydecode.h"
#include "platform/host/terminal/termcolors.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/runtime.h"

namespace pc {
namespace {

constexpr std::size_t kCells = kScreenColumns * kScreenRows;
constexpr std::uint8_t kPlainAttribute = 0x07;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // nowhere to write to: the program goes on without output
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t Index(int column, int row) {
  return static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1);
}

// SGR for a PC attribute in a command-line tool's manner: the start-up colours (light grey on
// black) are the terminal's own default colours, so the output fits the user's theme.
std::string Sgr(std::uint8_t attribute) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  std::string s = "\x1b[0";
  if ((fg & 7) == 7) {
    if (fg == 15)
      s += ";1";
  } else {
    s.append(";").append(std::to_string((fg >= 8 ? 90 : 30) + AnsiColorOf(fg)));
  }
  if (bg != 0)
    s.append(";").append(std::to_string(40 + AnsiColorOf(bg)));
  if ((attribute & 0x80) != 0)
    s += ";5";
  return s + "m";
}

struct CommandLine {
  bool active = false;
  int fd = STDOUT_FILENO;
  bool terminal = false;
  int bellFd = -1;
  bool linuxConsole = false;
  // Terminal output.
  int terminalRows = 24;
  int terminalColumns = 80;
  std::array<ScreenCell, kCells> shadow{};
  std::array<bool, kCells> force{};
  bool pendingClear = false;
  std::uint64_t renderedGeneration = 0;
  // Plain output.
  std::array<bool, kScreenRows + 1> touched{};
  bool streamed = false;
};

CommandLine& Out() {
  static CommandLine out;
  return out;
}

// Terminal row of a model row: the model is the terminal's last 25 rows.
int TerminalRow(int row) {
  return Out().terminalRows - kScreenRows + row;
}

void MoveTo(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(TerminalRow(row)) + ";" + std::to_string(column) + "H";
}

// unchangedToo: render although the generation has not moved (in the middle of a write).
void RenderTerminal(bool unchangedToo = false) {
  CommandLine& o = Out();
  if (!unchangedToo && o.renderedGeneration == ScreenGeneration() && !o.pendingClear)
    return;  // nothing new: not even the cursor moved
  std::string out;
  const int firstRow = std::max(1, kScreenRows - o.terminalRows + 1);
  if (o.pendingClear) {
    o.pendingClear = false;
    MoveTo(out, 1, firstRow);
    out += "\x1b[0m\x1b[J";
    o.shadow.fill(ScreenCell{' ', kPlainAttribute});
  }
  int atColumn = -1;
  int atRow = -1;
  int attribute = -1;
  const int lastColumn = std::min(kScreenColumns, o.terminalColumns);
  for (int row = firstRow; row <= kScreenRows; ++row) {
    for (int column = 1; column <= lastColumn; ++column) {
      const std::size_t i = Index(column, row);
      const ScreenCell cell = CellAt(column, row);
      if (!o.force[i] && o.shadow[i].character == cell.character &&
          o.shadow[i].attribute == cell.attribute)
        continue;
      if (atRow != row || atColumn != column)
        MoveTo(out, column, row);
      if (attribute != cell.attribute) {
        out += Sgr(cell.attribute);
        attribute = cell.attribute;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.character));
      o.shadow[i] = cell;
      o.force[i] = false;
      atRow = row;
      atColumn = column == o.terminalColumns ? -1 : column + 1;  // no reliance on wrap state
    }
  }
  if (attribute >= 0)
    out += "\x1b[0m";
  if (WhereY() >= firstRow)
    MoveTo(out, std::min(WhereX(), o.terminalColumns), WhereY());
  WriteAll(o.fd, out);
  o.renderedGeneration = ScreenGeneration();
}

void Render() {
  if (Out().active && Out().terminal)
    RenderTerminal();
}

std::string PlainRow(int row) {
  std::string text = RowText(row);
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text + "\n";
}

void BeforeScroll() {
  CommandLine& o = Out();
  if (!o.active)
    return;
  const bool topTouched = o.touched[1];
  for (int r = 1; r < kScreenRows; ++r)
    o.touched[static_cast<std::size_t>(r)] = o.touched[static_cast<std::size_t>(r + 1)];
  o.touched[kScreenRows] = false;
  if (o.terminal) {
    // What is there now goes into the terminal's own scrolling, row 1 into its history.
    RenderTerminal(true);
    std::string out;
    MoveTo(out, 1, kScreenRows);
    out += "\x1b[0m\n";
    WriteAll(o.fd, out);
    for (std::size_t i = 0; i + kScreenColumns < kCells; ++i) {
      o.shadow[i] = o.shadow[i + kScreenColumns];
      o.force[i] = o.force[i + kScreenColumns];
    }
    for (std::size_t i = kCells - kScreenColumns; i < kCells; ++i) {
      o.shadow[i] = ScreenCell{' ', kPlainAttribute};
      o.force[i] = false;
    }
    return;
  }
  // Plain text: a row leaving the top is written once the output has begun.
  if (o.streamed || topTouched) {
    WriteAll(o.fd, PlainRow(1));
    o.streamed = true;
  }
}

void CellsWritten(int row, int fromColumn, int toColumn) {
  CommandLine& o = Out();
  if (!o.active)
    return;
  if (row == 0) {
    o.pendingClear = true;
    o.force.fill(false);
    o.touched.fill(false);
    o.streamed = false;
    return;
  }
  o.touched[static_cast<std::size_t>(row)] = true;
  for (int c = fromColumn; c <= toColumn; ++c)
    o.force[Index(c, row)] = true;
}

// Plain text at the end: the rows from the first one written (or row 1 once rows have scrolled
// out) to the last one written.
void FlushPlain() {
  CommandLine& o = Out();
  int first = 0;
  int last = 0;
  for (int r = 1; r <= kScreenRows; ++r) {
    if (o.touched[static_cast<std::size_t>(r)]) {
      if (first == 0)
        first = r;
      last = r;
    }
  }
  if (o.streamed)
    first = 1;
  std::string out;
  for (int r = first; r >= 1 && r <= last; ++r)
    out += PlainRow(r);
  WriteAll(o.fd, out);
  o.touched.fill(false);
  o.streamed = false;
}

// Keys from the terminal on standard input, without line editing or echo; Ctrl-C stays a signal.
class TerminalKeys : public KeyInput {
 public:
  bool Open(int fd) {
    fd_ = fd;
    atEnd_ = false;
    if (tcgetattr(fd, &saved_) != 0)
      return false;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    open_ = tcsetattr(fd, TCSANOW, &raw) == 0;
    if (open_)
      GuardTerminal(fd, saved_, "\x1b[0m");
    return open_;
  }
  void Restore() {
    if (open_) {
      tcsetattr(fd_, TCSANOW, &saved_);
      UnguardTerminal();
    }
    open_ = false;
  }
  void Resume() {
    if (!open_ && fd_ >= 0)
      Open(fd_);
  }
  // A sequence begun in the last read is given up if its rest does not come in time.
  Micros NextDue() const override { return decoder_.SequenceDeadline(); }
  int HostFd() const override { return atEnd_ ? -1 : fd_; }
  bool AtEnd() const override { return atEnd_; }
  void RunDue(Micros now) override {
    if (atEnd_ || fd_ < 0)
      return;
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0) {
      char buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        atEnd_ = true;
        return;
      }
      for (ssize_t i = 0; i < n; ++i)
        FeedUtf8(static_cast<unsigned char>(buf[i]));
    }
    decoder_.EndOfBatchAt(now);
    PushKeyCodes(decoder_.Take());
  }

 private:
  void FeedUtf8(unsigned char b) {
    if (pending_ > 0 && (b & 0xC0) == 0x80) {
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--pending_ == 0)
        decoder_.Feed(cp_);
      return;
    }
    pending_ = 0;
    if (b < 0x80) {
      decoder_.Feed(b);
    } else if ((b & 0xE0) == 0xC0) {
      cp_ = b & 0x1F;
      pending_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp_ = b & 0x0F;
      pending_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp_ = b & 0x07;
      pending_ = 3;
    }
  }
  int fd_ = -1;
  bool atEnd_ = false;
  bool open_ = false;
  termios saved_{};
  InputDecoder decoder_;
  char32_t cp_ = 0;
  int pending_ = 0;
};

TerminalKeys& Keys() {
  static TerminalKeys keys;
  return keys;
}

void Release() {
  CommandLine& o = Out();
  if (!o.active)
    return;
  if (o.terminal) {
    RenderTerminal();
    // The shell's prompt comes next, on the row below everything the program wrote (DOS would
    // put it at the cursor, over the program's last lines).
    int next = WhereX() > 1 ? WhereY() + 1 : WhereY();
    for (int r = kScreenRows; r > 0; --r) {
      if (o.touched[static_cast<std::size_t>(r)]) {
        next = std::max(next, r + 1);
        break;
      }
    }
    std::string out;
    if (next > kScreenRows) {
      MoveTo(out, 1, kScreenRows);
      out += "\r\n";
    } else {
      MoveTo(out, 1, next);
    }
    WriteAll(o.fd, out);
  } else {
    FlushPlain();
  }
  Keys().Restore();
  o.active = false;
}

void Reclaim() {
  CommandLine& o = Out();
  if (o.active)
    return;
  o.active = true;
  Keys().Resume();
  o.force.fill(true);
  o.renderedGeneration = 0;
  Render();
}

void StartTone(unsigned hz, unsigned ms) {
  CommandLine& o = Out();
  if (!o.active || o.bellFd < 0)
    return;
  Render();
  WriteAll(o.bellFd, BellSequence(hz, ms, o.linuxConsole));
}

}  // namespace

void StartCommandLineOutput(int outputFd, bool terminal, int terminalRows, int terminalColumns) {
  CommandLine& o = Out();
  o.active = true;
  o.fd = outputFd;
  o.terminal = terminal;
  o.terminalRows = terminalRows;
  o.terminalColumns = terminalColumns;
  o.linuxConsole = IsLinuxConsole();
  o.bellFd = terminal ? outputFd : -1;
  // What the terminal shows is unknown and stays until the program writes or clears there.
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      o.shadow[Index(column, row)] = CellAt(column, row);
  o.force.fill(false);
  o.touched.fill(false);
  o.pendingClear = false;
  o.streamed = false;
  o.renderedGeneration = ScreenGeneration();
  SetScreenObserver({BeforeScroll, CellsWritten});
  InstallHostWaiter();
  SetTerminalHooks({Release, Reclaim});
  SetIdleHook(terminal ? Render : nullptr);
  SetFrontEndRefresh(Render);
  SetSpeakerSink({StartTone, nullptr});
}

void StartCommandLineTerminal() {
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  int rows = 24;
  int columns = 80;
  winsize ws{};
  if (terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  }
  // A DOS program starts with its cursor on the row below the command, at the bottom.
  GotoXY(1, kScreenRows);
  StartCommandLineOutput(STDOUT_FILENO, terminal, rows, columns);
  if (!terminal && isatty(STDERR_FILENO) != 0)
    Out().bellFd = STDERR_FILENO;
  if (isatty(STDIN_FILENO) != 0 && Keys().Open(STDIN_FILENO))
    SetKeyInput(&Keys());
  else
    SetKeyInput(nullptr);  // no keyboard: KeyboardAtEnd() tells the program so
}

}  // namespace pc
