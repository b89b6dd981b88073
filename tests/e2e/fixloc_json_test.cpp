// fixloc --json: the object on standard output, alone, and the exit status for each way a run
// ends; and the notes on standard error that every run may give (an unrecognised parameter, a
// location file not written, the receivers this machine offers for a port no setting named).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kFile = "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW";
// The receiver's time is the system's (the simulated receiver inside fixloc reads its clock), so
// the objects are compared with it put aside (Normalised), and it is checked on its own.
const std::string kPosition =
    "{\"lat\":38.9238333,\"lon\":-94.7755000,\"elevation_m\":275,\"locator\":\"EM28OW\","
    "\"locator8\":\"EM28OW61\",\"locator10\":\"EM28OW61WR\",\"quality\":1,\"satellites\":6,"
    "\"hdop\":2.1,\"utc\":\"UTC\",\"utc_date\":\"system\",\"gga_utc\":\"TIME\","
    "\"clock_offset_s\":OFFSET,";
const std::string kNoPosition =
    "{\"lat\":null,\"lon\":null,\"elevation_m\":null,\"locator\":null,\"locator8\":null,"
    "\"locator10\":null,\"quality\":null,\"satellites\":null,\"hdop\":null,\"utc\":null,"
    "\"utc_date\":null,\"gga_utc\":null,\"clock_offset_s\":null,";
const std::string kSentence =
    "\"sentence\":\"$GPGGA,TIME,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,,*HH\"";

// The text with the receiver's time put aside: the GGA's time as TIME (and its checksum as HH),
// the ISO time as UTC, the clock's offset as OFFSET. The ISO time must be the GGA's, on today's
// or yesterday's date, and the offset (the receiver shares fixloc's clock) within 0.6 s: on the
// scaled clock the receiver's 0.5 s from power-up to its first sentence take 0.05 s.
std::string Normalised(const std::string& text) {
  std::string out = text;
  std::smatch m;
  const std::regex gga(R"(GPGGA,(\d{6}\.\d\d),([^*"]*)\*[0-9A-F]{2})");
  std::string ggaTime;
  if (std::regex_search(out, m, gga))
    ggaTime = m[1];
  out = std::regex_replace(out, gga, "GPGGA,TIME,$2*HH");
  const std::regex iso(R"("utc":"(\d{4}-\d\d-\d\d)T(\d\d):(\d\d):(\d\d\.\d\d)Z")");
  if (std::regex_search(out, m, iso)) {
    EXPECT_EQ(std::string(m[2]) + std::string(m[3]) + std::string(m[4]), ggaTime) << text;
    out = std::regex_replace(out, iso, "\"utc\":\"UTC\"");
  }
  out = std::regex_replace(out, std::regex(R"("gga_utc":"\d{6}\.\d\d")"), "\"gga_utc\":\"TIME\"");
  const std::regex offset(R"("clock_offset_s":(-?\d+\.\d\d))");
  if (std::regex_search(out, m, offset)) {
    EXPECT_LT(std::fabs(std::stod(m[1])), 0.6) << text;
    out = std::regex_replace(out, offset, "\"clock_offset_s\":OFFSET");
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> parameters;
  std::string com1;   // FIXLOC_COM1
  bool readOnlyFile;  // an existing VHFQTH.DAT that may not be written
  int status;
  std::string object;     // standard output, whole
  std::string errorLine;  // a line standard error must hold ("" none at all)
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class FixlocJson : public ::testing::TestWithParam<Case> {};

TEST_P(FixlocJson, ObjectAndStatus) {
  const Case& c = GetParam();
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-json");
  ASSERT_FALSE(dir.path().empty());
  if (c.readOnlyFile) {
    std::ofstream(dir / "VHFQTH.DAT") << "old";
    fs::permissions(dir / "VHFQTH.DAT", fs::perms::owner_read);
  }
  std::vector<std::string> argv{kFixloc};
  argv.insert(argv.end(), c.parameters.begin(), c.parameters.end());
  // What is reported, not when: the time-outs and the end delay on the scaled clock.
  ChildProcess fixloc(argv, {"FIXLOC_COM1=" + c.com1, testsupport::FixlocTimeScaleSetting()},
                      dir.path().string(), true);
  EXPECT_EQ(fixloc.Finish(60000), c.status);
  EXPECT_EQ(Normalised(fixloc.output), c.object);
  if (c.errorLine.empty()) {
    EXPECT_EQ(fixloc.errors.find("fixloc:"), std::string::npos) << fixloc.errors;
  } else {
    EXPECT_NE(Normalised(fixloc.errors).find(c.errorLine + "\n"), std::string::npos)
        << fixloc.errors;
  }
  if (c.readOnlyFile) {
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "VHFQTH.DAT"), "old");
  } else if (c.status == 0 && c.parameters.back() == "/W") {
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "VHFQTH.DAT"), kFile);
  }
}

const Case kCases[] = {
    {"APosition",
     {"--json", "/W"},
     "sim",
     false,
     0,
     kPosition + "\"source\":\"sim\"," + kSentence + "}\n",
     ""},
    {"NoFix",
     {"--json"},
     "sim:nofix",
     false,
     1,
     kNoPosition +
         "\"source\":\"sim:nofix\",\"sentence\":null,\"error\":\"time out: no GGA sentence with "
         "a fix came from sim:nofix\"}\n",
     "fixloc: passed over a GGA sentence with no fix (fix quality 0: the receiver is still "
     "searching): $GPGGA,TIME,3855.4300,N,09446.5300,W,0,00,0.0,00275,M,,,,*HH"},
    {"CannotOpen",
     {"/W", "--json"},
     "/nonexistent/gps",
     false,
     2,
     kNoPosition +
         "\"source\":\"/nonexistent/gps\",\"sentence\":null,\"error\":\"the receiver could not "
         "be opened (/nonexistent/gps)\"}\n",
     "fixloc: cannot open /nonexistent/gps: No such file or directory"},
    {"FileNotWritten",
     {"--json", "/W"},
     "sim",
     true,
     3,
     kPosition + "\"source\":\"sim\"," + kSentence +
         ",\"error\":\"VHFQTH.DAT could not be written: the file is read-only\"}\n",
     "fixloc: VHFQTH.DAT could not be written: the file is read-only"},
    {"UnrecognisedParameter",
     {"x", "--json"},
     "sim",
     false,
     0,
     kPosition + "\"source\":\"sim\"," + kSentence + "}\n",
     "fixloc: unrecognised parameter \"x\" (the switches are /D, /W and /1 to /4, separated by "
     "blanks)"},
    {"PortZero",
     {"--json", "/D2"},
     "sim",
     false,
     2,
     kNoPosition +
         "\"source\":\"COM0\",\"sentence\":null,\"error\":\"the receiver could not be opened "
         "(COM0)\"}\n",
     "fixloc: unrecognised parameter \"/D2\" (the switches are /D, /W and /1 to /4, separated "
     "by blanks); it selects no port, so the port cannot be opened"},
    {"DisplayIsTheObject",
     {"--json", "/D"},
     "sim",
     false,
     0,
     kPosition + "\"source\":\"sim\"," + kSentence + "}\n",
     "fixloc: /D is not shown with --json: the object on standard output is the report"},
};

INSTANTIATE_TEST_SUITE_P(Runs, FixlocJson, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

// A UDP socket on a port of the loopback's own pick; its address is "127.0.0.1:PORT" ("" when
// none could be had).
int LoopbackUdpSocket(std::string& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    return fd;
  address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  return fd;
}

// An address another program listens at: the position is there, the hand-over is not.
TEST(FixlocJsonWsjtx, AnAddressInUseIsStatusFourWithTheReason) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-json");
  ASSERT_FALSE(dir.path().empty());
  std::string address;
  const int fd = LoopbackUdpSocket(address);
  ASSERT_FALSE(address.empty());
  ChildProcess fixloc({kFixloc, "--json", "--wsjtx"},
                      {"FIXLOC_COM1=sim", "FIXLOC_WSJTX=" + address}, dir.path().string(), true);
  EXPECT_EQ(fixloc.Finish(60000), 4);
  close(fd);
  const std::string reason = "Cannot listen for WSJT-X at " + address +
                             ": Address already in use (another program listens there; WSJT-X "
                             "can send to a multicast group, such as 224.0.0.1:2237%lo, that "
                             "several programs share)";
  EXPECT_EQ(Normalised(fixloc.output), kPosition + "\"source\":\"sim\"," + kSentence +
                                           ",\"wsjtx\":null,\"error\":\"" + reason + "\"}\n");
  EXPECT_NE(fixloc.errors.find(reason + "\n"), std::string::npos) << fixloc.errors;
}

// A report that standard output does not take is said on standard error, with status 3: a full
// device, a closed standard output (which no device fixloc opens may take the place of), a pipe
// whose reader has gone.
TEST(FixlocJsonOutput, AReportNotWrittenIsStatusThreeWithTheReason) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  const struct {
    const char* what;
    void (*inChild)();
    const char* reason;
  } cases[] = {
      {"/dev/full",
       [] {
         const int full = open("/dev/full", O_WRONLY);
         if (full < 0 || dup2(full, STDOUT_FILENO) < 0)
           _exit(124);
       },
       "no space left on the device"},
      {"closed", [] { close(STDOUT_FILENO); }, "standard output is closed"},
      {"a pipe nobody reads",
       [] {
         int p[2];
         if (pipe(p) != 0 || dup2(p[1], STDOUT_FILENO) < 0)
           _exit(124);
         close(p[0]);
         signal(SIGPIPE, SIG_DFL);
       },
       "its reader has gone (a broken pipe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-json");
    ASSERT_FALSE(dir.path().empty());
    ChildProcess fixloc({kFixloc, "--json", "/W"},
                        {"FIXLOC_COM1=sim", testsupport::FixlocTimeScaleSetting()},
                        dir.path().string(), true, false, c.inChild);
    EXPECT_EQ(fixloc.Finish(60000), 3);
    // The screen's lines (on standard error with --json), then the one note.
    const std::string note =
        "\nfixloc: the report could not be written to standard output: " + std::string(c.reason) +
        "\n";
    EXPECT_TRUE(fixloc.errors.ends_with(note)) << fixloc.errors;
    EXPECT_EQ(fixloc.errors.find("fixloc:"), fixloc.errors.size() - note.size() + 1)
        << fixloc.errors;
    // The location file is not the report's place.
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "VHFQTH.DAT"), kFile);
  }
}

// A run that a signal ends still writes its object, naming the signal, with the position when
// it was known; the status stays 128 + the signal's number.
TEST(FixlocJsonOutput, ARunEndedByASignalWritesItsObject) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  // A port nobody listens at: the loopback's own pick, given back.
  std::string address;
  close(LoopbackUdpSocket(address));
  ASSERT_FALSE(address.empty());
  const std::string unheard = "--wsjtx=" + address;
  const struct {
    const char* what;
    std::vector<std::string> argv;
    const char* com1;
    int signal;
    std::string object;
  } cases[] = {
      {"during the capture",
       {kFixloc, "--json"},
       "sim:silent",
       SIGTERM,
       kNoPosition + "\"source\":\"sim:silent\",\"sentence\":null,\"error\":\"ended by "
                     "SIGTERM\"}\n"},
      // No WSJT-X sends from there: the wait lasts its 20 s.
      {"waiting for WSJT-X",
       {kFixloc, "--json", unheard},
       "sim",
       SIGHUP,
       kPosition + "\"source\":\"sim\"," + kSentence +
           ",\"wsjtx\":null,\"error\":\"ended by SIGHUP\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-json");
    ASSERT_FALSE(dir.path().empty());
    ChildProcess fixloc(c.argv, {std::string("FIXLOC_COM1=") + c.com1}, dir.path().string(), true);
    // The simulated receiver's first sentence comes after 0.5 s; the capture of a silent one
    // lasts 7.5 s, the wait for WSJT-X 20 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    fixloc.Kill(c.signal);
    EXPECT_EQ(fixloc.Finish(10000), 128 + c.signal);
    EXPECT_EQ(Normalised(fixloc.output), c.object);
  }
}

// Without --json the exit status stays 0 and the screen as it was; the notes go to standard
// error after it, and the one of a location file not written names what is in the way.
TEST(FixlocNotes, TheScreenStaysAndTheNotesFollowOnStandardError) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  const struct {
    const char* what;
    void (*prepare)(const fs::path& file);
    const char* reason;
  } cases[] = {
      {"a directory of that name", [](const fs::path& file) { fs::create_directory(file); },
       "not a regular file (a directory)"},
      // A device would have swallowed the line; the cause is the device, not the access.
      {"a link to the null device",
       [](const fs::path& file) { fs::create_symlink("/dev/null", file); },
       "not a regular file (a character device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-notes");
    ASSERT_FALSE(dir.path().empty());
    c.prepare(dir / "VHFQTH.DAT");
    ChildProcess fixloc({kFixloc, "/W", "/5"},
                        {"FIXLOC_COM1=sim", testsupport::FixlocTimeScaleSetting()},
                        dir.path().string(), true);
    EXPECT_EQ(fixloc.Finish(60000), 0);
    EXPECT_EQ(fixloc.output, "") << "no confirmation, nothing else";
    EXPECT_EQ(fixloc.errors,
              "fixloc: unrecognised parameter \"/5\" (the switches are /D, /W and /1 to /4, "
              "separated by blanks)\n"
              "fixloc: VHFQTH.DAT could not be written: " +
                  std::string(c.reason) + "\n");
  }
}

// A port that no setting names and that has no receiver: the machine's receivers are listed
// (what they are depends on the machine; the listing itself is tested in the platform tests).
TEST(FixlocNotes, AnUnnamedPortThatFailsListsTheReceiversOnOffer) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-hints");
  ASSERT_FALSE(dir.path().empty());
  // COM4 is /dev/ttyS3: missing, or a port without a receiver; either way no position.
  ChildProcess fixloc({kFixloc, "--json", "/4"},
                      {"FIXLOC_COM4=", testsupport::FixlocTimeScaleSetting()}, dir.path().string(),
                      true);
  const int status = fixloc.Finish(60000);
  EXPECT_TRUE(status == 1 || status == 2) << status;
  const std::string head = "fixloc: COM4 is /dev/ttyS3, as no FIXLOC_COM4 names another device";
  const bool offered =
      fixloc.errors.find(head + ". This machine offers:\nfixloc:   FIXLOC_COM4=") !=
      std::string::npos;
  const bool none =
      fixloc.errors.find(head + "; no receiver was found on this machine") != std::string::npos;
  EXPECT_TRUE(offered || none) << fixloc.errors;
}

}  // namespace
