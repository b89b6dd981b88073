// --help, --version and the help requests of all three programs: answered at once, and fixloc's
// receiver (a pseudo-terminal standing in for it) hears nothing and keeps its settings.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const std::string kLunecho = PROJECT_BINARY_DIR "/lunecho";
const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kGpssim = PROJECT_BINARY_DIR "/gpssim";

// The receiver stand-in: the test holds both sides, the device side at 1200 baud, so that a
// program that opened and set it up (fixloc uses 9600) or sent anything shows.
class Receiver {
 public:
  Receiver() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      return;
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0)
      return;
    cfmakeraw(&t);
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~Receiver() {
    if (slave_ >= 0)
      close(slave_);
    if (master_ >= 0)
      close(master_);
  }
  const std::string& path() const { return path_; }
  // What reached the receiver, and whether its settings are still the test's.
  std::string Heard() const {
    std::string heard;
    char buffer[256];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
      heard.append(buffer, static_cast<std::size_t>(n));
    return heard;
  }
  bool Untouched() const {
    termios t{};
    return tcgetattr(slave_, &t) == 0 && cfgetospeed(&t) == B1200;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST(HelpAndVersion, AnsweredBeforeAnythingElse) {
  Receiver receiver;
  ASSERT_FALSE(receiver.path().empty());
  const std::vector<std::string> env = {
      "FIXLOC_COM1=" + receiver.path(), "FIXLOC_COM2=" + receiver.path(),
      "FIXLOC_COM3=" + receiver.path(), "FIXLOC_COM4=" + receiver.path()};
  const std::string version = "[0-9]+\\.[0-9]+\\.[0-9]+\n";
  const std::string helpScreen =
      "[^]*FIXLOC : A Utility Program to Retreive Current Lat/Lon from[^]*Press any key to "
      "exit\\.\n";

  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    std::string out;  // a regular expression for the whole of standard output
    std::string err;  // standard error, exactly
  };
  const Case cases[] = {
      // How to leave comes right after the usage lines, which name the plan and the tracker too.
      {{kLunecho, "--help"},
       0,
       "Usage: lunecho \\[--help \\| -V \\| --version\\]\n"
       "       lunecho --plan \\[PLAN OPTIONS\\][^\n]*\n"
       "       lunecho --track \\[TRACK OPTIONS\\][^\n]*\n\nTo leave lunecho press Ctrl-End[^]*"
       "Linux text console cannot tell\nCtrl-End from End: there End leaves too\\.\n[^]*",
       ""},
      {{kLunecho, "--version"}, 0, "lunecho " + version, ""},
      {{kLunecho, "-V"}, 0, "lunecho " + version, ""},
      {{kLunecho, "-x", "--version"}, 0, "lunecho " + version, ""},
      // Other arguments are ignored: lunecho goes on to its terminal (which this is not).
      {{kLunecho, "stations.dat", ""},
       1,
       "",
       "lunecho: ignoring the arguments given (the calculator takes none)\n"
       "lunecho: needs a terminal on standard input and output\n"},
      {{kLunecho}, 1, "", "lunecho: needs a terminal on standard input and output\n"},
      {{kFixloc, "--help"}, 0, "Usage: fixloc \\[/D\\] \\[/W\\] \\[/n\\]\n[^]*FIXLOC_COMn[^]*", ""},
      {{kFixloc, "/D", "/W", "--help"}, 0, "Usage: fixloc [^]*", ""},
      {{kFixloc, "--version"}, 0, "fixloc " + version, ""},
      {{kFixloc, "/D", "-V"}, 0, "fixloc " + version, ""},
      {{kFixloc, "-h"}, 0, helpScreen, ""},
      {{kFixloc, "/?"}, 0, helpScreen, ""},
      {{kFixloc, "/D", "/?", "/2"}, 0, helpScreen, ""},
      {{kFixloc}, 0, helpScreen, ""},
      {{kGpssim, "--help"}, 0, "usage: gpssim [^]*lat=[^]*", ""},
      {{kGpssim, "--version"}, 0, "gpssim " + version, ""},
      {{kGpssim, "-V"}, 0, "gpssim " + version, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.argv)
      line += a.substr(a.rfind('/') == 0 ? 0 : a.find_last_of('/') + 1) + " ";
    SCOPED_TRACE(line);
    const testsupport::ProgramRun run = testsupport::RunProgram(c.argv, env);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(receiver.Heard(), "");
    EXPECT_TRUE(receiver.Untouched());
  }
}

}  // namespace
