// The full-screen front end of the interactive calculator, on ncursesw.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/hostlink.h"
#include "platform/devices/screen.h"
#include "platform/host/process/hostwait.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/bell.h"
#include "platform/host/terminal/crashguard.h"
#include "platform/host/terminal/frontend.h"
#include "platform/host/terminal/keydecode.h"
#include "platform/host/terminal/termcolors.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/runtime.h"

#undef lines
#undef columns

namespace pc {
namespace {

volatile std::sig_atomic_t resizeSignalled = 0;
struct sigaction previousWinch {};

extern "C" void OnWindowChange(int sig) {
  resizeSignalled = 1;
  ScheduleChanged();  // the keys' device is due at once
  WakeHostWaiter();
  // ncurses keeps its own record of the size through its handler; let it run too.
  if ((previousWinch.sa_flags & SA_SIGINFO) == 0 && previousWinch.sa_handler != SIG_DFL &&
      previousWinch.sa_handler != SIG_IGN && previousWinch.sa_handler != nullptr)
    previousWinch.sa_handler(sig);
}

bool IsValidString(const char* s) {
  return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

struct FullScreen {
  SCREEN* screen = nullptr;
  bool active = false;
  bool atEnd = false;
  int colours = 0;
  std::array<ScreenCell, kScreenColumns * kScreenRows> shadow{};
  bool shadowValid = false;
  std::uint64_t renderedGeneration = 0;
  bool tooSmall = false;
  int shownLines = -1;
  int shownColumns = -1;
  bool shapeShown = false;
  CursorShape shownShape{};
  std::map<std::pair<int, int>, short> pairs;
  short nextPair = 1;
  bool linuxConsole = false;
  bool utf8 = true;  // the locale's characters are UTF-8
  std::vector<int> ctrlEndCodes;
  InputDecoder decoder;
  const char* cursorStyle = nullptr;       // Ss: cursor style (DECSCUSR)
  const char* cursorStyleReset = nullptr;  // Se
  termios shellModes{};                    // the terminal's modes before the program took it
  std::string crashReset;                  // what a crash writes to give the screen back
  int boundedOut = -1;  // the terminal, on a description of this program's that does not block
  bool paintTerminal = false;  // the next Render refreshes even when the model has not changed
};

// How long the reset after a termination signal may wait for a terminal to take it.
constexpr int kBoundedResetMs = 100;

// The descriptors a termination signal's handler puts in place, made before it can run.
std::atomic<int> nowhereFd = -1;   // /dev/null
std::atomic<int> errorOutFd = -1;  // standard error's terminal or pipe, not blocking
volatile std::sig_atomic_t outputDiverted = 0;
static_assert(std::atomic<int>::is_always_lock_free);

// A termination signal (the handler's step): what the program writes on standard output from now
// on goes nowhere. A write held by a terminal that stopped reading returns with the signal, and
// ncurses, which takes up an interrupted write again, finds nothing to wait for, so the program
// gets to its end at once and keeps its data; the terminal's reset is RestoreBounded's. Standard
// error, where it is a terminal or a pipe, takes at once what it can.
void DivertOutput() {
  const int savedErrno = errno;
  if (const int nowhere = nowhereFd.load(); nowhere >= 0 && ::dup2(nowhere, STDOUT_FILENO) >= 0)
    outputDiverted = 1;
  if (const int error = errorOutFd.load(); error >= 0)
    ::dup2(error, STDERR_FILENO);
  errno = savedErrno;
}

// A description of its own of what descriptor fd writes to, for writing without blocking (the
// shell's description, which the standard descriptors share, keeps its flags); -1 where the
// system gives none. Only for a terminal or a pipe: a file would be written from its start.
int OpenNonBlocking(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
    return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

void MakeDiversion(FullScreen& t) {
  if (nowhereFd.load() < 0)
    nowhereFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (errorOutFd.load() < 0)
    errorOutFd = OpenNonBlocking(STDERR_FILENO);
  if (t.boundedOut < 0)
    t.boundedOut = OpenNonBlocking(STDOUT_FILENO);
  SetTerminationSignalAction(DivertOutput);
}

FullScreen& Term() {
  static FullScreen term;
  return term;
}

short PairFor(int foreground, int background) {
  FullScreen& t = Term();
  const auto key = std::make_pair(foreground, background);
  if (const auto found = t.pairs.find(key); found != t.pairs.end())
    return found->second;
  if (t.nextPair >= COLOR_PAIRS || t.nextPair == SHRT_MAX)
    return 0;  // out of pairs: the terminal's default colours
  const short pair = t.nextPair++;
  init_pair(pair, static_cast<short>(foreground), static_cast<short>(background));
  t.pairs.emplace(key, pair);
  return pair;
}

// Without a UTF-8 locale the terminal cannot be sent the PC's own characters: lines, arrows and
// the few symbols the terminal's line-drawing set has go through it (double lines as single
// ones), everything else beyond ASCII shows as '?'.
chtype NarrowGlyph(std::uint8_t code) {
  switch (code) {
    case 179:
    case 186:
      return ACS_VLINE;
    case 196:
    case 205:
      return ACS_HLINE;
    case 218:
    case 201:
      return ACS_ULCORNER;
    case 191:
    case 187:
      return ACS_URCORNER;
    case 192:
    case 200:
      return ACS_LLCORNER;
    case 217:
    case 188:
      return ACS_LRCORNER;
    case 195:
    case 204:
      return ACS_LTEE;
    case 180:
    case 185:
      return ACS_RTEE;
    case 194:
    case 203:
      return ACS_TTEE;
    case 193:
    case 202:
      return ACS_BTEE;
    case 197:
    case 206:
      return ACS_PLUS;
    case 24:
      return ACS_UARROW;
    case 25:
      return ACS_DARROW;
    case 26:
      return ACS_RARROW;
    case 27:
      return ACS_LARROW;
    case 248:
      return ACS_DEGREE;
    case 241:
      return ACS_PLMINUS;
    case 0:
      return ' ';
    default:
      return code >= 32 && code < 127 ? code : '?';
  }
}

int TerminalRow(int row);

void DrawCell(int column, int row, ScreenCell cell) {
  const TerminalLook look = LookForAttribute(cell.attribute, Term().colours);
  attr_t attrs = A_NORMAL;
  if (look.bold)
    attrs |= A_BOLD;
  if (look.reverse)
    attrs |= A_REVERSE;
  if (look.blink)
    attrs |= A_BLINK;
  const short pair = look.foreground >= 0 ? PairFor(look.foreground, look.background) : 0;
  if (!Term().utf8) {
    attr_set(attrs, pair, nullptr);
    mvaddch(TerminalRow(row), column - 1, NarrowGlyph(cell.character));
    attr_set(A_NORMAL, 0, nullptr);
    return;
  }
  const wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.character)), 0};
  cchar_t cc{};
  setcchar(&cc, text, attrs, pair, nullptr);
  mvadd_wch(TerminalRow(row), column - 1, &cc);  // the bottom-right cell reports ERR but is drawn
}

void ShowTooSmall() {
  FullScreen& t = Term();
  if (t.tooSmall && t.shownLines == LINES && t.shownColumns == COLS)
    return;
  erase();
  // Short lines, so that a narrow terminal shows them whole.
  char size[80];
  std::snprintf(size, sizeof size, "This terminal is %d x %d characters.", COLS, LINES);
  mvaddstr(0, 0, size);
  mvaddstr(1, 0, "The program needs at least 80 x 24.");
  mvaddstr(2, 0, "Please make the window larger.");
  refresh();
  t.tooSmall = true;
  t.shownLines = LINES;
  t.shownColumns = COLS;
  t.shadowValid = false;
}

void ShowCursorShape() {
  FullScreen& t = Term();
  const CursorShape shape = CurrentCursorShape();
  if (t.shapeShown && shape.startLine == t.shownShape.startLine &&
      shape.endLine == t.shownShape.endLine)
    return;
  t.shapeShown = true;
  t.shownShape = shape;
  // Bit 5 of the start line switches the cursor off; a thin shape is the underline cursor.
  if ((shape.startLine & 0x20) != 0) {
    curs_set(0);
    return;
  }
  curs_set(1);
  if (t.cursorStyle != nullptr) {
    const bool underline = shape.endLine - shape.startLine <= 2;
    putp(tiparm(t.cursorStyle, underline ? 3 : 1));  // blinking underline or block, as a PC's
  }
}

// Most terminals open with 24 rows. The calculator leaves row 3 of its 25 empty, so such a
// terminal shows every other row: rows 4 to 25 move up by one.
constexpr int kLeftOutRow = 3;
constexpr int kMinimumRows = kScreenRows - 1;

// The terminal row (from 0) of a model row; -1 when the terminal leaves the row out.
int TerminalRow(int row) {
  if (LINES >= kScreenRows || row < kLeftOutRow)
    return row - 1;
  return row == kLeftOutRow ? -1 : row - 2;
}

void Render() {
  FullScreen& t = Term();
  if (!t.active)
    return;
  if (LINES < kMinimumRows || COLS < kScreenColumns) {
    ShowTooSmall();
    return;
  }
  if (t.tooSmall) {
    t.tooSmall = false;
    erase();
    t.shadowValid = false;
  }
  if (t.shadowValid && t.renderedGeneration == ScreenGeneration() && !t.paintTerminal)
    return;
  t.paintTerminal = false;
  if (t.shownLines != LINES) {
    // The rows moved: nothing drawn before is where it was.
    t.shownLines = LINES;
    t.shownColumns = COLS;
    erase();
    t.shadowValid = false;
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    if (TerminalRow(row) < 0)
      continue;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell cell = CellAt(column, row);
      ScreenCell& shown =
          t.shadow[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)];
      if (t.shadowValid && shown.character == cell.character && shown.attribute == cell.attribute)
        continue;
      DrawCell(column, row, cell);
      shown = cell;
    }
  }
  t.shadowValid = true;
  t.renderedGeneration = ScreenGeneration();
  ShowCursorShape();
  const int cursorRow = TerminalRow(WhereY());
  move(cursorRow >= 0 ? cursorRow : kLeftOutRow - 1, WhereX() - 1);
  refresh();
}

void RepaintAll() {
  Term().shadowValid = false;
  Term().tooSmall = false;
  clearok(curscr, TRUE);
  Render();
}

bool FeedCursesKey(wint_t code) {
  FullScreen& t = Term();
  for (const int ctrlEnd : t.ctrlEndCodes) {
    if (static_cast<int>(code) == ctrlEnd) {
      t.decoder.FeedKey(HostKey::CtrlEnd);
      return true;
    }
  }
  static const std::map<int, HostKey> keys = {
      {KEY_UP, HostKey::Up},
      {KEY_DOWN, HostKey::Down},
      {KEY_LEFT, HostKey::Left},
      {KEY_RIGHT, HostKey::Right},
      {KEY_HOME, HostKey::Home},
      {KEY_END, HostKey::End},
      // The VT220 names of the keys a PC calls Home and End (ESC [ 1 ~ and ESC [ 4 ~), as
      // descriptions like rxvt's report them.
      {KEY_FIND, HostKey::Home},
      {KEY_SELECT, HostKey::End},
      {KEY_PPAGE, HostKey::PageUp},
      {KEY_NPAGE, HostKey::PageDown},
      {KEY_IC, HostKey::Insert},
      {KEY_DC, HostKey::Delete},
      {KEY_ENTER, HostKey::Enter},
      {KEY_BACKSPACE, HostKey::Backspace},
      {KEY_F(1), HostKey::F1},
      {KEY_F(2), HostKey::F2},
      {KEY_F(3), HostKey::F3},
      {KEY_F(4), HostKey::F4},
      {KEY_F(5), HostKey::F5},
      {KEY_F(6), HostKey::F6},
      {KEY_F(7), HostKey::F7},
      {KEY_F(8), HostKey::F8},
      {KEY_F(9), HostKey::F9},
      {KEY_F(10), HostKey::F10},
  };
  if (const auto found = keys.find(static_cast<int>(code)); found != keys.end()) {
    t.decoder.FeedKey(found->second);
    return true;
  }
  return false;  // a key the PC does not have: ignored
}

void TakeInput() {
  FullScreen& t = Term();
  if (!t.active)
    return;
  if (resizeSignalled != 0) {
    resizeSignalled = 0;
    if ((previousWinch.sa_flags & SA_SIGINFO) != 0 || previousWinch.sa_handler == SIG_DFL ||
        previousWinch.sa_handler == SIG_IGN) {
      winsize ws{};
      if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0)
        resizeterm(ws.ws_row, ws.ws_col);
    }
  }
  // A terminal that hung up stays "ready" for poll: take what is left, then no more.
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  const bool hungUp = poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  for (;;) {
    wint_t ch = 0;
    const int rc = get_wch(&ch);
    if (rc == ERR)
      break;
    if (rc == KEY_CODE_YES) {
      if (ch == KEY_RESIZE)
        RepaintAll();
      else
        FeedCursesKey(ch);
      continue;
    }
    t.decoder.Feed(static_cast<char32_t>(ch));
  }
  t.decoder.EndOfBatchAt(Now());
  PushKeyCodes(t.decoder.Take());
  if (hungUp)
    t.atEnd = true;
}

class TerminalKeys : public KeyInput {
 public:
  // A sequence begun in the last read is given up if its rest does not come in time.
  Micros NextDue() const override {
    return resizeSignalled != 0 ? 0 : Term().decoder.SequenceDeadline();
  }
  void RunDue(Micros) override { TakeInput(); }
  int HostFd() const override { return Term().active && !Term().atEnd ? STDIN_FILENO : -1; }
  bool AtEnd() const override { return Term().atEnd; }
};

TerminalKeys& Keys() {
  static TerminalKeys keys;
  return keys;
}

// The terminal given back after a termination signal, whatever it does: the cursor to the last row
// and the reset written on the description that does not block, for as long as the terminal
// takes it within kBoundedResetMs (the rest is dropped), then its modes, at once (no wait for the
// output to drain).
void RestoreBounded() {
  FullScreen& t = Term();
  endwin();  // ncurses' own end, on the output that goes nowhere
  std::string reset;
  if (const char* cup = tigetstr(const_cast<char*>("cup")); IsValidString(cup))
    reset += tiparm(cup, std::max(LINES - 1, 0), 0);
  reset += t.crashReset;
  const int fd = t.boundedOut;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundedResetMs);
  for (std::size_t done = 0; fd >= 0 && done < reset.size();) {
    const ssize_t n = ::write(fd, reset.data() + done, reset.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      break;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  ::tcsetattr(fd >= 0 ? fd : STDIN_FILENO, TCSANOW, &t.shellModes);
}

void Release() {
  FullScreen& t = Term();
  if (!t.active)
    return;
  if (outputDiverted != 0) {
    RestoreBounded();
  } else {
    Render();  // the program's last screen (cleared at its end) is what stays where there is no
               // alternate screen
    if (IsValidString(t.cursorStyleReset))
      putp(t.cursorStyleReset);
    endwin();
  }
  UnguardTerminal();
  t.active = false;
}

// Where a crash writes the reset: on the description that does not block, where there is one, so
// that a terminal that stopped reading cannot hold the crash either.
int GuardedFd() {
  return Term().boundedOut >= 0 ? Term().boundedOut : STDOUT_FILENO;
}

void Reclaim() {
  FullScreen& t = Term();
  if (t.active || t.screen == nullptr)
    return;
  t.active = true;
  GuardTerminal(GuardedFd(), t.shellModes, t.crashReset);
  t.shapeShown = false;
  // What ncurses holds is the model's screen as last drawn: only the terminal has to be painted
  // again, from that, with the cells the model changed meanwhile. The one refresh of the repaint
  // resumes curses after endwin; a refresh of its own first would paint the whole screen twice.
  if (t.tooSmall) {
    RepaintAll();
    return;
  }
  clearok(curscr, TRUE);
  t.paintTerminal = true;
  Render();
}

void StartTone(unsigned hz, unsigned ms) {
  if (!Term().active)
    return;
  Render();  // the screen first, so that the bell goes out after what it belongs to
  if (Term().linuxConsole) {
    const std::string seq = BellSequence(hz, ms, true);
    std::fflush(stdout);
    [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, seq.data(), seq.size());
  } else {
    beep();
  }
}

void LookUpCtrlEnd() {
  FullScreen& t = Term();
  t.ctrlEndCodes.clear();
  // The terminal's own Ctrl-End is the extended capability kEND5; its key code differs per
  // terminal description, so ask which code ncurses gave the string.
  const char* end5 = tigetstr(const_cast<char*>("kEND5"));
  if (IsValidString(end5)) {
    const int code = key_defined(end5);
    if (code > 0)
      t.ctrlEndCodes.push_back(code);
  }
  // Descriptions without kEND5 may still bind the common sequences to some code.
  for (const char* seq : {"\x1b[1;5F", "\x1b[8^"}) {
    const int code = key_defined(seq);
    if (code > 0)
      t.ctrlEndCodes.push_back(code);
  }
  // The Linux console cannot tell Ctrl-End from End (its description has no Ctrl-End). Others
  // without it in their description (screen, vt100) still pass on what the terminal around them
  // sends, which the decoder knows.
  t.decoder.SetEndMeansCtrlEnd(t.linuxConsole && t.ctrlEndCodes.empty());
}

// Drawn as on this description when the terminal's own is not in the terminal database: the type
// that nearly every terminal of today understands, in its 8 colours.
constexpr const char* kFallbackType = "xterm";

// The screen for the terminal that TERM names. A type the database does not know (a newer
// emulator reached over ssh, TERM not set) falls back to kFallbackType with a note; the note goes
// to the normal screen, so it is still there when the program gives the terminal back. A type
// that cannot place the cursor (dumb) cannot show the screen at all: it is refused, saying so.
SCREEN* OpenTerminal() {
  const char* type = std::getenv("TERM");
  const bool named = type != nullptr && *type != '\0';
  SCREEN* screen = named ? newterm(nullptr, stdout, stdin) : nullptr;
  if (screen == nullptr) {
    screen = newterm(kFallbackType, stdout, stdin);
    if (screen == nullptr)
      return nullptr;
    if (named)
      std::fprintf(stderr, "%s: terminal type \"%s\" is unknown here; drawing as on \"%s\"\n",
                   program_invocation_short_name, type, kFallbackType);
    else
      std::fprintf(stderr, "%s: TERM is not set; drawing as on \"%s\"\n",
                   program_invocation_short_name, kFallbackType);
  }
  if (!IsValidString(tigetstr(const_cast<char*>("cup")))) {
    std::fprintf(stderr,
                 "%s: terminal type \"%s\" cannot move the cursor, which the screen needs\n",
                 program_invocation_short_name, named ? type : kFallbackType);
    endwin();
    delscreen(screen);
    return nullptr;
  }
  return screen;
}

}  // namespace

bool StartFullScreenTerminal() {
  FullScreen& t = Term();
  if (t.active)
    return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::fprintf(stderr, "%s: needs a terminal on standard input and output\n",
                 program_invocation_short_name);
    return false;
  }
  std::setlocale(LC_CTYPE, "");  // characters only: numbers keep the C conventions
  t.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (t.screen == nullptr) {
    // The size is the terminal's own: LINES and COLUMNS left in the environment by a shell
    // script or an earlier window would override it, at start and after every resize.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    tcgetattr(STDOUT_FILENO, &t.shellModes);
    t.screen = OpenTerminal();
    if (t.screen == nullptr)
      return false;
    t.crashReset.clear();
    for (const char* name : {"sgr0", "cnorm", "Se", "rmkx", "rmcup"}) {
      const char* text = tigetstr(const_cast<char*>(name));
      if (IsValidString(text))
        t.crashReset += text;
    }
  }
  set_term(t.screen);
  MakeDiversion(t);
  t.active = true;
  t.atEnd = false;
  GuardTerminal(GuardedFd(), t.shellModes, t.crashReset);
  raw();  // Ctrl-C and the other signal keys are keys, as on the PC (Ctrl-C is the code 3)
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  set_escdelay(50);
  t.colours = 0;
  if (has_colors()) {
    start_color();
    use_default_colors();
    t.colours = COLORS;
  }
  t.linuxConsole = IsLinuxConsole();
  t.cursorStyle = tigetstr(const_cast<char*>("Ss"));
  t.cursorStyleReset = tigetstr(const_cast<char*>("Se"));
  if (!IsValidString(t.cursorStyle))
    t.cursorStyle = nullptr;
  LookUpCtrlEnd();

  // ncurses has put its own handlers in place; the program's termination handling comes last.
  InstallTerminationSignals();
  struct sigaction sa {};
  sa.sa_handler = OnWindowChange;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, &previousWinch);

  InstallHostWaiter();
  SetTerminalHooks({Release, Reclaim});
  SetIdleHook(Render);
  SetFrontEndRefresh(Render);
  SetSpeakerSink({StartTone, nullptr});
  SetScreenObserver({});
  SetKeyInput(&Keys());
  RepaintAll();
  return true;
}

}  // namespace pc
