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
#include <cstdlib>
#include <string>
#include <string_view>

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
  // Rows written since the last clear.
  std::array<bool, kScreenRows + 1> touched{};
};

CommandLine& CommandLineFront() {
  static CommandLine front;
  return front;
}

// Terminal row of a model row: the model is the terminal's last 25 rows.
int TerminalRow(int row) {
  return CommandLineFront().terminalRows - kScreenRows + row;
}

void MoveTo(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(TerminalRow(row)) + ";" + std::to_string(column) + "H";
}

// unchangedToo: render although the generation has not moved (in the middle of a write).
void RenderTerminal(bool unchangedToo = false) {
  CommandLine& o = CommandLineFront();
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
  if (CommandLineFront().active && CommandLineFront().terminal)
    RenderTerminal();
}

// Plain text lines, written as the program produces them: a row when the program ends it (a line
// end), when it waits (whatever it has written by then) and when it scrolls off the top. Rows that
// text ran over by wrapping at column 80 make one line, so nothing is broken at column 80; blank
// rows between written ones are kept, the rows above the first written one since a clear are not.
// A row written again after it went out goes out again.
class PlainLines {
 public:
  void Reset() {
    dirty_.fill(false);
    touched_.fill(false);
    wraps_.fill(false);
    next_ = 0;
    wrapPending_ = false;
    carry_.clear();
    anyDirty_ = false;
  }
  void Written(int row, int fromColumn, int toColumn, int fd) {
    // A line end on a row that has gone out as it stands adds nothing to it.
    const bool unchanged = fromColumn > toColumn && !dirty_[Slot(row)] && next_ > row;
    if (!unchanged)
      Mark(row);
    if (fromColumn <= toColumn)
      return;
    // The cursor leaves the row: by wrapping, or by a line end, which completes the line.
    if (wrapPending_) {
      wrapPending_ = false;
      wraps_[Slot(row)] = true;
      return;
    }
    wraps_[Slot(row)] = false;
    Flush(row, fd);
  }
  void Wrapped() { wrapPending_ = true; }
  // Row 1 is about to leave the screen.
  void BeforeScroll(int fd) {
    const bool pending = dirty_[1] || (next_ == 0 ? touched_[1] : next_ <= 1);
    if (pending) {
      if (wraps_[1]) {
        carry_ += RowText(1);  // the line goes on below: nothing is broken at column 80
      } else {
        WriteAll(fd, Line(1, 1));
      }
      next_ = std::max(next_, 2);
    }
    for (int r = 1; r < kScreenRows; ++r) {
      dirty_[Slot(r)] = dirty_[Slot(r + 1)];
      touched_[Slot(r)] = touched_[Slot(r + 1)];
      wraps_[Slot(r)] = wraps_[Slot(r + 1)];
    }
    dirty_[kScreenRows] = touched_[kScreenRows] = wraps_[kScreenRows] = false;
    if (next_ > 1)
      --next_;
  }
  // Everything written so far (the program waits, or ends).
  void FlushAll(int fd) {
    if (!anyDirty_)
      return;
    int last = 0;
    for (int r = 1; r <= kScreenRows; ++r)
      last = dirty_[Slot(r)] ? r : last;
    if (last > 0)
      Flush(last, fd);
    anyDirty_ = false;
  }

 private:
  static std::size_t Slot(int row) { return static_cast<std::size_t>(row); }
  void Mark(int row) {
    dirty_[Slot(row)] = touched_[Slot(row)] = true;
    anyDirty_ = true;
  }
  // The line of rows from..to (to does not wrap), trailing blanks cut.
  std::string Line(int from, int to) {
    std::string text = from == 1 ? carry_ : std::string();
    if (from == 1)
      carry_.clear();
    for (int r = from; r <= to; ++r)
      text += RowText(r);
    const std::size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text + "\n";
  }
  // Writes what is pending up to and including row `last`.
  void Flush(int last, int fd) {
    int start = next_;
    if (start == 0) {
      for (start = 1; start <= last && !touched_[Slot(start)]; ++start) {
      }
    }
    std::string out;
    // Rows that went out before and were written again.
    for (int r = 1; r < start && r <= last; ++r) {
      if (dirty_[Slot(r)] && (r == 1 || !wraps_[Slot(r - 1)]))
        out += Chain(r, last);
    }
    for (int r = start; r <= last;) {
      int end = r;
      while (end < last && wraps_[Slot(end)])
        ++end;
      out += Line(r, end);
      r = end + 1;
    }
    for (int r = 1; r <= last; ++r)
      dirty_[Slot(r)] = false;
    next_ = std::max(next_, last + 1);
    WriteAll(fd, out);
  }
  std::string Chain(int from, int last) {
    int end = from;
    while (end < last && wraps_[Slot(end)])
      ++end;
    return Line(from, end);
  }

  std::array<bool, kScreenRows + 1> dirty_{};    // written since it last went out
  std::array<bool, kScreenRows + 1> touched_{};  // written since the last clear
  std::array<bool, kScreenRows + 1> wraps_{};    // its text goes on in the next row
  int next_ = 0;  // the first row not yet gone out in order; 0: none since the last clear
  bool wrapPending_ = false;
  bool anyDirty_ = false;
  std::string carry_;  // rows of an unfinished line that have scrolled off the top
};

PlainLines& Plain() {
  static PlainLines plain;
  return plain;
}

void BeforeScroll() {
  CommandLine& o = CommandLineFront();
  if (!o.active)
    return;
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
  Plain().BeforeScroll(o.fd);
}

void CellsWritten(int row, int fromColumn, int toColumn) {
  CommandLine& o = CommandLineFront();
  if (!o.active)
    return;
  if (row == 0) {
    o.pendingClear = true;
    o.force.fill(false);
    o.touched.fill(false);
    Plain().Reset();
    return;
  }
  o.touched[static_cast<std::size_t>(row)] = true;
  for (int c = fromColumn; c <= toColumn; ++c)
    o.force[Index(c, row)] = true;
  if (!o.terminal)
    Plain().Written(row, fromColumn, toColumn, o.fd);
}

void RowWrapped(int /*row*/) {
  if (CommandLineFront().active && !CommandLineFront().terminal)
    Plain().Wrapped();
}

// Plain text: what the program has written goes out when it waits.
void FlushPlain() {
  CommandLine& o = CommandLineFront();
  if (o.active && !o.terminal)
    Plain().FlushAll(o.fd);
}

// Keys from the terminal on standard input, without line editing or echo. Ctrl-C is a key (code
// 3), as on the PC: it ends a capture or the help screen as any key does, instead of ending the
// program before it has switched the receiver off. Ctrl-\ and Ctrl-Z keep their signals.
class TerminalKeys : public KeyInput {
 public:
  bool Open(int fd) {
    fd_ = fd;
    atEnd_ = false;
    if (tcgetattr(fd, &saved_) != 0)
      return false;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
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
  // While a key waits unread the terminal is not watched: it would stay readable.
  int HostFd() const override { return atEnd_ || waiting_ ? -1 : fd_; }
  bool AtEnd() const override { return atEnd_; }
  // A key typed is left in the terminal until the program reads one: the key that ends the help
  // screen or a capture stays there for whoever reads next (the shell), as it stays in the
  // keyboard buffer on DOS.
  void RunDue(Micros now) override {
    if (atEnd_ || fd_ < 0)
      return;
    pollfd pfd{fd_, POLLIN, 0};
    if (!waiting_ && poll(&pfd, 1, 0) > 0)
      waiting_ = true;
    decoder_.EndOfBatchAt(now);
    PushKeyCodes(decoder_.Take());
  }
  bool KeysWaiting() const override { return waiting_ && !atEnd_; }
  void TakeKeys() override {
    waiting_ = false;
    if (atEnd_ || fd_ < 0)
      return;
    for (pollfd pfd{fd_, POLLIN, 0}; poll(&pfd, 1, 0) > 0;) {
      char buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (n <= 0) {
        atEnd_ = true;
        break;
      }
      for (ssize_t i = 0; i < n; ++i)
        FeedUtf8(static_cast<unsigned char>(buf[i]));
      if (static_cast<std::size_t>(n) < sizeof buf)
        break;
    }
    decoder_.EndOfBatchAt(Now());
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
  bool waiting_ = false;  // the terminal has input the program has not read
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
  CommandLine& o = CommandLineFront();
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
  CommandLine& o = CommandLineFront();
  if (o.active)
    return;
  o.active = true;
  Keys().Resume();
  o.force.fill(true);
  o.renderedGeneration = 0;
  Render();
}

void StartTone(unsigned hz, unsigned ms) {
  CommandLine& o = CommandLineFront();
  if (!o.active || o.bellFd < 0)
    return;
  Render();
  WriteAll(o.bellFd, BellSequence(hz, ms, o.linuxConsole));
}

}  // namespace

void StartCommandLineOutput(int outputFd, bool terminal, int terminalRows, int terminalColumns) {
  CommandLine& o = CommandLineFront();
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
  Plain().Reset();
  o.renderedGeneration = ScreenGeneration();
  SetScreenObserver({BeforeScroll, CellsWritten, RowWrapped});
  InstallHostWaiter();
  SetTerminalHooks({Release, Reclaim});
  SetIdleHook(terminal ? Render : FlushPlain);
  SetFrontEndRefresh(Render);
  SetSpeakerSink({StartTone, nullptr});
}

void StartCommandLineTerminal(int outputFd) {
  // A terminal that cannot place the cursor gets the plain lines too.
  const char* term = std::getenv("TERM");
  const bool dumb = term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
  const bool terminal = isatty(outputFd) != 0 && !dumb;
  int rows = 24;
  int columns = 80;
  winsize ws{};
  if (terminal && ioctl(outputFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  }
  // A DOS program starts with its cursor on the row below the command, at the bottom.
  GotoXY(1, kScreenRows);
  StartCommandLineOutput(outputFd, terminal, rows, columns);
  if (!terminal && isatty(STDERR_FILENO) != 0)
    CommandLineFront().bellFd = STDERR_FILENO;
  if (isatty(STDIN_FILENO) != 0 && Keys().Open(STDIN_FILENO))
    SetKeyInput(&Keys());
  else
    SetKeyInput(nullptr);  // no keyboard: KeyboardAtEnd() tells the program so
}

}  // namespace pc
