// lunecho --plan as a user runs it: where the position comes from, what it prints, and a fault in
// what was given as one line on standard error, exit status 2 and nothing on standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

const std::string kLunecho = PROJECT_BINARY_DIR "/lunecho";
const std::string kExampleStations = PROJECT_SOURCE_DIR "/data/Station.Dat";
// 38 degrees 55' 25.80" is 38.9238 and 94 degrees 46' 31.80" is 94.7755, the figures the report's
// first line is checked for.
const char* const kKansasLine = "38 55 25.80 N 94 46 31.80  275.0 2 W EM28OW";
const char* const kMunichLine = "48 8  5.40 N 11 34 30.00  519.0 2 E JN58SD";

// The exit code stays -1 if the program could not be started, which matches neither the 0 nor the
// 2 that the tests expect.
struct PlanOutput {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the line ends as given. The stream is a temporary, so the file is flushed and
// closed when the statement ends, before a test starts the program that reads it.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A working directory and a station directory of the test's own, open to the user nobody.
class PlanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    fs::create_directory(work_);
    fs::create_directory(stations_);
    // The mode is 0755, set outright so that the umask has no say: another user can enter and read
    // the directories but not write in them.
    for (const fs::path& dir : {root_.path(), work_, stations_})
      fs::permissions(dir, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    // The tests change or remove this copy, not the example file in the source tree.
    fs::copy_file(kExampleStations, stations_ / "Station.Dat");
  }
  // Runs the program with --plan and the given options in work_, with LUNECHO_DIR pointing at
  // stations_, and collects exit code and both outputs. The arguments come by value because the
  // program's name and --plan are put in front of them.
  PlanOutput Plan(std::vector<std::string> args, bool unprivileged = false) {
    // The user nobody may not reach a build tree in root's home: a copy of the program beside.
    std::string program = kLunecho;
    if (unprivileged) {
      program = (root_ / "lunecho").string();
      // A test may call Plan more than once; skip_existing lets later calls use the copy that is
      // already there instead of failing on it.
      fs::copy_file(kLunecho, program, fs::copy_options::skip_existing);
    }
    args.insert(args.begin(), {program, "--plan"});
    testsupport::ChildProcess child(args, {"LUNECHO_DIR=" + stations_.string()}, work_.string(),
                                    true, unprivileged);
    PlanOutput run;
    // Without a process there is nothing to wait for, and the untouched result carries the -1.
    if (child.Pid() <= 0)
      return run;
    run.exitCode = child.Finish(30000);
    // The texts are taken after Finish has returned the exit code, not while the program may still
    // be printing.
    run.out = child.output;
    run.err = child.errors;
    return run;
  }

  // Members are initialised in the order they are declared, and the two paths below are built from
  // root_, so it has to stay first.
  testsupport::TempDir root_{testsupport::UnprivilegedReachable(PROJECT_BINARY_DIR),
                             "plan-command"};
  fs::path work_ = root_ / "work";
  fs::path stations_ = root_ / "stations";
};

TEST_F(PlanCommand, FaultsAreOneLineAndStatus2) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const fs::path& work, const fs::path& stations)> prepare;
    std::string err;  // a regular expression for the one line
  };
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const std::vector<Case> cases = {
      {"a locator of 3 characters",
       {"--at", "JO6"},
       nothing,
       "lunecho: --at \"JO6\" is neither a locator of 4 to 10 characters .* nor LAT,LON.*"},
      {"a locator off the grid", {"--at", "JZ62"}, nothing, "lunecho: --at \"JZ62\" is neither.*"},
      {"coordinates off the globe", {"--at", "95,10"}, nothing, "lunecho: --at \"95,10\" .*"},
      {"a DX locator",
       {"--at", "JO62", "--dx", "FN2"},
       nothing,
       "lunecho: --dx \"FN2\" is neither.*"},
      {"a day that does not exist",
       {"--at", "JO62", "--from", "2027-02-29T20:00Z"},
       nothing,
       "lunecho: --from \"2027-02-29T20:00Z\" is not a UTC date and time such as "
       "2027-01-14T20:00Z \\(years 1900 to 2099\\)"},
      {"a date that is no date",
       {"--at", "JO62", "--from", "tonight"},
       nothing,
       "lunecho: --from \"tonight\" is not a UTC date.*"},
      {"no days",
       {"--at", "JO62", "--days", "0"},
       nothing,
       "lunecho: --days \"0\" is not a whole number from 1 to 3660"},
      {"days written as a power of ten",
       {"--at", "JO62", "--days", "1e3"},
       nothing,
       "lunecho: --days \"1e3\" is not a whole number from 1 to 3660"},
      {"days with a terminal's escape in them",
       {"--at", "JO62", "--days", "\x1b[2J\a7"},
       nothing,
       "lunecho: --days \"\\\\e\\[2J\\\\a7\" is not a whole number from 1 to 3660"},
      {"days with a point",
       {"--at", "JO62", "--days", "30.0"},
       nothing,
       "lunecho: --days \"30.0\" .*"},
      {"a horizon over the top",
       {"--at", "JO62", "--min-el", "85"},
       nothing,
       "lunecho: --min-el \"85\" is not an elevation in degrees from -5 to 80"},
      {"a need that is no number",
       {"--at", "JO62", "--need", "lots"},
       nothing,
       "lunecho: --need \"lots\" is not an echo S/N in dB.*"},
      {"an option without its value", {"--at"}, nothing, "lunecho: --at needs a value.*"},
      {"a step of no minutes",
       {"--at", "JO62", "--step", "0"},
       nothing,
       "lunecho: --step \"0\" is not a whole number of minutes from 1 to 1440"},
      {"a step with a fraction",
       {"--at", "JO62", "--step", "2.5"},
       nothing,
       "lunecho: --step \"2.5\" is not a whole number.*"},
      {"CSV and JSON at once",
       {"--at", "JO62", "--csv", "--json"},
       nothing,
       "lunecho: --csv and --json are two ways to print the plan: give one"},
      {"a chart into a directory that is not there",
       {"--at", "JO62", "--days", "1", "--svg", "/nonexistent/plan.svg"},
       nothing,
       "lunecho: --svg /nonexistent/plan.svg: the chart cannot be written \\(its directory does "
       "not exist\\)"},
      {"a sky map that is not there",
       {"--at", "JO62", "--sky", "no-map.fits"},
       nothing,
       "lunecho: --sky no-map.fits: No such file or directory \\(a 408 MHz all-sky map in "
       "HEALPix FITS is wanted\\)"},
      {"an option the plan does not know",
       {"--at", "JO62", "--tomorrow"},
       nothing,
       "lunecho: --plan does not take \"--tomorrow\" \\(see lunecho --help\\)"},
      {"no VHFQTH.DAT anywhere",
       {},
       nothing,
       "lunecho: no station position: VHFQTH.DAT is neither in the current directory nor in "
       ".*/stations/; write it with fixloc /W or give --at LOCATOR or --at LAT,LON\\[,ELEV_M\\]"},
      {"VHFQTH.DAT a directory",
       {},
       [](const fs::path& work, const fs::path&) { fs::create_directory(work / "VHFQTH.DAT"); },
       "lunecho: cannot read VHFQTH.DAT: Is a directory"},
      {"VHFQTH.DAT a pipe nobody writes to",
       {},
       [](const fs::path& work, const fs::path&) { mkfifo((work / "VHFQTH.DAT").c_str(), 0600); },
       "lunecho: cannot read VHFQTH.DAT: not a regular file"},
      {"VHFQTH.DAT not a location line",
       {},
       [](const fs::path&, const fs::path& stations) {
         WriteFile(stations / "vhfqth.dat", "38 55 25.80 N 94 46 31.80 2 W EM28OW");
       },
       "lunecho: .*/stations/vhfqth.dat does not hold a position as fixloc /W writes it"},
      {"VHFQTH.DAT without hemisphere letters",
       {},
       [](const fs::path& work, const fs::path&) {
         WriteFile(work / "VHFQTH.DAT", "48 8  5.40  11 34 30.00  519.0 2  JN58SD");
       },
       "lunecho: VHFQTH.DAT does not hold a position as fixloc /W writes it: a hemisphere letter "
       "\\(N or S, E or W\\) is missing"},
      {"VHFQTH.DAT 1e20 m up",
       {},
       [](const fs::path& work, const fs::path&) {
         WriteFile(work / "VHFQTH.DAT",
                   "48 8  5.40 N 11 34 30.00 100000000000000000000.0 2 E JN58SD");
       },
       "lunecho: VHFQTH.DAT does not hold a position .*: an elevation of "
       "100000000000000000000.0 m is not one a station can have"},
      {"VHFQTH.DAT with a locator that is none",
       {},
       [](const fs::path& work, const fs::path&) {
         WriteFile(work / "VHFQTH.DAT", "48 8  5.40 N 11 34 30.00  519.0 2 E ZZZZZZ");
       },
       "lunecho: VHFQTH.DAT does not hold a position .*: \"ZZZZZZ\" is not a locator"},
      {"100 km underground",
       {"--at", "52,13,-100000"},
       nothing,
       "lunecho: --at \"52,13,-100000\" .*"},
      {"no valid data set",
       {"--at", "JO62"},
       [](const fs::path&, const fs::path& stations) {
         WriteFile(stations / "Station.Dat", std::string(5, '\n') + "144 21.5 1000\r\n");
       },
       "lunecho: no valid data set in .*/stations/Station.Dat \\(set one up in the calculator "
       "first\\)"},
      {"no station file",
       {"--at", "JO62"},
       [](const fs::path&, const fs::path& stations) { fs::remove(stations / "Station.Dat"); },
       "lunecho: no station file .*/stations/Station.Dat \\(set up a data set in the calculator "
       "first\\)"},
      {"a station file that does not read",
       {"--at", "JO62"},
       [](const fs::path&, const fs::path& stations) {
         WriteFile(stations / "Station.Dat", "144 21.5 1000 0.5 21.5 0.3 0.5 50 30 200.5\r\n");
       },
       "lunecho: cannot read .*/stations/Station.Dat: a data set there is not ten numbers the "
       "calculator takes \\(I/O error 106\\)"},
      {"a station file over 1 MiB",
       {"--at", "JO62"},
       [](const fs::path&, const fs::path& stations) {
         WriteFile(stations / "Station.Dat", std::string((1 << 20) + 1, ' '));
       },
       "lunecho: .*/stations/Station.Dat is 1048577 bytes long, too long for a station file "
       "\\(at most 1048576\\)"},
      {"Station.Dat a directory",
       {"--at", "JO62"},
       [](const fs::path&, const fs::path& stations) {
         fs::remove(stations / "Station.Dat");
         fs::create_directory(stations / "Station.Dat");
       },
       "lunecho: cannot read .*/stations/Station.Dat: Is a directory"},
      {"Station.Dat a named pipe",
       {"--at", "JO62"},
       [](const fs::path&, const fs::path& stations) {
         fs::remove(stations / "Station.Dat");
         ASSERT_EQ(mkfifo((stations / "Station.Dat").c_str(), 0644), 0);
       },
       "lunecho: cannot read .*/stations/Station.Dat: not a regular file"},
  };
  for (const Case& c : cases) {
    fs::remove_all(work_ / "VHFQTH.DAT");
    fs::remove_all(stations_);
    fs::create_directory(stations_);
    fs::copy_file(kExampleStations, stations_ / "Station.Dat");
    c.prepare(work_, stations_);
    const PlanOutput run = Plan(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err + "\n"))) << c.what << ": " << run.err;
  }
}

TEST_F(PlanCommand, AnUnreadableLocationFileIsAFault) {
  WriteFile(work_ / "VHFQTH.DAT", kKansasLine);
  // The mode is taken away after writing, as the file could not be opened for writing otherwise.
  // The run is unprivileged because root can read a file whatever its mode.
  fs::permissions(work_ / "VHFQTH.DAT", fs::perms::none);
  const PlanOutput run = Plan({}, true);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  // The file in the current directory is named without a path. Its fault ends the run; the plan
  // does not go on to look beside the stations.
  EXPECT_EQ(run.err, "lunecho: cannot read VHFQTH.DAT: Permission denied\n");
}

// A station file the user may not read is not one without data sets: the plan says which.
TEST_F(PlanCommand, AnUnreadableStationFileIsAFault) {
  // With write permission for the owner alone, neither the owner nor the user nobody can read the
  // file.
  fs::permissions(stations_ / "Station.Dat", fs::perms::owner_write);
  const PlanOutput run = Plan({"--at", "JO62"}, true);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "lunecho: cannot read " + (stations_ / "Station.Dat").string() +
                         ": Permission denied\n");
}

// Three runs, each with a source that goes before those of the run before it. The earlier files
// stay where they are, so the last run shows --at winning over two location files.
TEST_F(PlanCommand, PositionFromTheCurrentDirectoryThenBesideTheStations) {
  WriteFile(stations_ / "VHFQTH.DAT", kMunichLine);
  PlanOutput run = Plan({"--days", "1", "--from", "2027-01-14T20:00Z"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Moon plan for JN58SD, 48.1348 N 11.5750 E, 519 m, from " +
                         (stations_ / "VHFQTH.DAT").string() + "\n"),
            std::string::npos)
      << run.out;

  WriteFile(work_ / "vhfqth.dat", kKansasLine);  // found in any case, and before the other
  run = Plan({"--days", "1", "--from", "2027-01-14T20:00Z"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Moon plan for EM28OW, 38.9238 N 94.7755 W, 275 m, from vhfqth.dat\n"),
            std::string::npos)
      << run.out;

  run = Plan({"--days", "1", "--at", "JO62qm", "--from", "2027-01-14T20:00Z"});  // --at wins
  // The centre of JO62QM: 52.5 + 1.25 / 60 = 52.5208 and 12 + 80 / 60 + 2.5 / 60 = 13.3750. The
  // locator is printed in capitals though it was given as JO62qm.
  EXPECT_NE(run.out.find("Moon plan for JO62QM, 52.5208 N 13.3750 E, 0 m, from --at\n"),
            std::string::npos)
      << run.out;
}

// The coordinates are what the receiver gave; a locator that names another cell is said and left.
TEST_F(PlanCommand, ALocatorOtherThanTheCoordinatesIsNoted) {
  WriteFile(work_ / "VHFQTH.DAT", "48 8  5.40 N 11 34 30.00  519.0 2 E JO62QM");
  const PlanOutput run = Plan({"--days", "1", "--from", "2027-01-14T20:00Z"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err,
            "lunecho: VHFQTH.DAT gives the locator JO62QM but coordinates in JN58SD; the plan "
            "takes the coordinates\n");
  EXPECT_NE(run.out.find("Moon plan for JN58SD, 48.1348 N 11.5750 E, 519 m, from VHFQTH.DAT\n"),
            std::string::npos)
      << run.out;
}

// A plan that could not be written whole is not a plan given: status 2 and why.
TEST_F(PlanCommand, AnOutputThatFailsIsAFault) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--at", "JO62", "--days", "1"},
        std::vector<std::string>{"--at", "JO62", "--days", "400", "--json"}}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kLunecho,
                                     "--plan"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess child(argv, {"LUNECHO_DIR=" + stations_.string()}, work_.string(),
                                    true);
    ASSERT_GT(child.Pid(), 0);
    EXPECT_EQ(child.Finish(30000), 2);
    EXPECT_EQ(child.errors,
              "lunecho: the plan was not written to standard output: No space left on device\n");
  }
}

// Every direction from a pole is south (or north): the azimuth is not a figure there.
TEST_F(PlanCommand, AtAPoleTheAzimuthIsUndefined) {
  for (const char* pole : {"90,0", "-90,45"}) {
    PlanOutput run = Plan({"--at", pole, "--days", "1", "--from", "2027-01-14T20:00Z"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("  Azimuth undefined at the pole, elevation "), std::string::npos)
        << run.out;
    run = Plan({"--at", pole, "--days", "1", "--from", "2027-01-14T20:00Z", "--json"});
    EXPECT_NE(run.out.find("\"azimuth_deg\": null, \"elevation_deg\": "), std::string::npos)
        << run.out;
  }
}

// Splits at the line ends and leaves them out. Text after the last line end is dropped: "a\nb"
// gives the one line "a", and an empty text gives none.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST_F(PlanCommand, TheReportsParts) {
  const PlanOutput run = Plan({"--at", "JO62QM", "--from", "2027-01-14T20:00Z", "--days", "10",
                               "--dx", "FN20", "--need", "12"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = LinesOf(run.out);
  for (const std::string& line : lines)
    EXPECT_LE(line.size(), 80u) << line;
  // One row a day in the days' table (up to the blank line after it), three of them marked best.
  int rows = 0, best = 0;
  const auto table = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("  Date       Rise");
  });
  ASSERT_NE(table, lines.end()) << run.out;
  for (auto line = table + 1; line != lines.end() && !line->empty(); ++line) {
    if (std::regex_match(*line, std::regex("  2027-01-(1[4-9]|2[0-3]) .*"))) {
      ++rows;
      best += line->ends_with(" *");
    }
  }
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(best, 3);
  // Every data set in the now block, in the power table and in the modes' margins.
  for (const char* part :
       {"    1      144  ", "    5    10368  ", "  FT8        -21.0 dB", "  Q65-300A   -33.8 dB",
        "out of reach", "Window (both)", "is 2.29 dB below the perigee", "fixed 2.0 dB"})
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
}

// Without a DX station the best days are those of the strongest echo at the moon's highest point
// (that month no two of the strongest share a pass).
TEST_F(PlanCommand, TheBestDaysHaveTheStrongestEcho) {
  const PlanOutput run = Plan({"--at", "QF56OD", "--from", "2026-06-01T12:00Z", "--days", "30"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Date, rise, highest, set, elevation, distance, S/N, hours up, and "*" on a best day.
  std::vector<std::pair<double, bool>> days;
  for (const std::string& line : LinesOf(run.out)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    // The date in the first field picks the day rows out of the report. The check for eight fields
    // comes before f[6], the S/N, is read; a best day has the star as a ninth field.
    if (!f.empty() && std::regex_match(f[0], std::regex("2026-0[67]-\\d\\d")) && f.size() >= 8)
      days.emplace_back(std::stod(f[6]), f.size() == 9 && f[8] == "*");
  }
  // Must hold before the first three elements are looked at below.
  ASSERT_EQ(days.size(), 30u) << run.out;
  std::vector<std::pair<double, bool>> sorted = days;
  // Strongest echo first; the mark moves along with its figure.
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first > b.first; });
  EXPECT_TRUE(sorted[0].second && sorted[1].second && sorted[2].second) << run.out;
  // Together with the line above, exactly three marks mean that no day outside the top three
  // carries one.
  EXPECT_EQ(std::count_if(days.begin(), days.end(), [](auto& d) { return d.second; }), 3);
}

}  // namespace

namespace {

// While the moon is down "Now" says so and when it comes; the power and the modes' margins say
// which bandwidth each figure is in.
TEST_F(PlanCommand, NowSaysTheMoonIsDownAndTheBandwidthsAreNamed) {
  const PlanOutput down =
      Plan({"--at", "JO62QM", "--from", "2027-01-14T08:00Z", "--days", "1", "--need", "12"});
  ASSERT_EQ(down.exitCode, 0) << down.err;
  for (const char* part :
       {"  The moon is below the horizon now; it rises at 2027-01-14T09:2",
        "  sets at 2027-01-14T22:5", "The echo figures below are for a moon that is down.",
        "in each data set's own bandwidth", "  Echo S/N in BW  ", "  Echo S/N in 2500 Hz ",
        "the echo S/N in 2500 Hz (the modes' reference bandwidth)"})
    EXPECT_NE(down.out.find(part), std::string::npos) << part << "\n" << down.out;
  const PlanOutput up = Plan({"--at", "JO62QM", "--from", "2027-01-14T20:00Z", "--days", "1"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  EXPECT_EQ(up.out.find("below the horizon"), std::string::npos) << up.out;
  // The JSON says the same, and echoes the options given.
  const PlanOutput json =
      Plan({"--at", "JO62QM", "--from", "2027-01-14T08:00Z", "--days", "1", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"up\": false, \"next_rise_utc\": \"2027-01-14T09:2"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"options\": {\"at\": \"JO62QM\", \"from\": \"2027-01-14T08:00Z\", "
                          "\"days\": \"1\", \"json\": true}"),
            std::string::npos)
      << json.out;
}

}  // namespace

namespace {

// A DX at a pole and the time series of a station at one have no azimuth either.
TEST_F(PlanCommand, AtAPoleTheDxAndTheSeriesHaveNoAzimuth) {
  const PlanOutput json = Plan({"--at", "90,0", "--dx", "-90,0", "--from", "2026-11-19T12:00Z",
                                "--days", "1", "--json", "--step", "720"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"dx\": {\"locator\": \"JA00AA\", \"azimuth_deg\": null, "),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("\"series\": [{\"utc\": \"2026-11-19T12:00:00Z\", \"azimuth_deg\": null, "),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"dx_azimuth_deg\": null, "), std::string::npos) << json.out;
  const PlanOutput csv = Plan(
      {"--at", "90,0", "--dx", "-90,0", "--from", "2026-11-19T12:00Z", "--days", "1", "--csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  // utc, azimuth (none), elevation, distance, Doppler, sky, DX azimuth (none), ...
  EXPECT_TRUE(std::regex_search(csv.out, std::regex("\n2026-11-19T12:00:00Z,,[-0-9.]+,[0-9.]+,"
                                                    "[-0-9.]+,[0-9.]+,,[-0-9.]+,")))
      << csv.out;
}

// A DX at a pole has no azimuth in the text either: the line for now and the window table say so.
TEST_F(PlanCommand, ADxAtAPoleHasNoAzimuthInTheText) {
  const PlanOutput run =
      Plan({"--at", "70,20", "--dx", "90,0", "--from", "2026-11-25T12:00Z", "--days", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::size_t dx = run.out.find("\nDX station JR09AX now\n");
  ASSERT_NE(dx, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("  Azimuth undefined at the pole, elevation ", dx),
            dx + std::string("\nDX station JR09AX now\n").size())
      << run.out;
  // Date, moment, UTC, own azimuth (a number), elevation, the DX's azimuth (none), ...
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex("\n  2026-11-2[0-9] start  [0-9:]{8} +[0-9.]+ +[-0-9.]+ +- +[-0-9.]+ ")))
      << run.out;
  EXPECT_NE(run.out.find("\n  - azimuth undefined at the pole\n"), std::string::npos) << run.out;
}

// The window table gives each moment its own date, as the JSON has it: the start of a window of
// ten days lies days before the best day it is shown with.
TEST_F(PlanCommand, TheWindowMomentsHaveTheirOwnDates) {
  const std::vector<std::string> args = {"--at",   "89,0", "--from", "2026-11-19T00:00Z",
                                         "--days", "14",   "--dx",   "JQ78"};
  const PlanOutput text = Plan(args);
  std::vector<std::string> jsonArgs = args;
  jsonArgs.push_back("--json");
  const PlanOutput json = Plan(jsonArgs);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::set<std::string> moments;
  const std::regex inJson("\"at\": \"(start|middle|end)\", \"utc\": \"([-0-9T:]+)Z\"");
  for (std::sregex_iterator m(json.out.begin(), json.out.end(), inJson), end; m != end; ++m)
    moments.insert((*m)[1].str() + " " + (*m)[2].str());
  const std::regex inText("^  ([-0-9]{10}) (start|middle|end) +([0-9:]{8}) ");
  int rows = 0;
  for (const std::string& line : LinesOf(text.out)) {
    std::smatch m;
    if (!std::regex_search(line, m, inText))
      continue;
    ++rows;
    EXPECT_TRUE(moments.count(m[2].str() + " " + m[1].str() + "T" + m[3].str())) << line;
  }
  EXPECT_EQ(rows, 9) << text.out;
}

// lunecho --plan with the arguments, its standard output and error on the descriptors given and
// SIGPIPE as a shell leaves it; the child's pid (negative when it could not be started).
pid_t StartPlan(std::vector<std::string> args, int out, int err, const fs::path& stations) {
  args.insert(args.begin(), {kLunecho, "--plan"});
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string dir = "LUNECHO_DIR=" + stations.string();
  char* envp[] = {dir.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  return pid;
}

// A reader that has closed the pipe (`lunecho --plan | true`): one line on stderr and status 2,
// not a silent death by SIGPIPE. The plan's first write meets the closed pipe: its read end is
// closed before the program starts, which leaves SIGPIPE as the shell leaves it.
TEST_F(PlanCommand, AClosedPipeIsSaidAndStatus2) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  close(out[0]);
  const pid_t pid = StartPlan({"--at", "JO62", "--days", "1"}, out[1], err[1], stations_);
  ASSERT_GE(pid, 0);
  close(out[1]);
  close(err[1]);
  std::string errors;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
    errors.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(errors, "lunecho: the plan was not written to standard output: Broken pipe\n");
}

// A day with two DX windows shows the second on a line of its own, under the first.
TEST_F(PlanCommand, ADaysSecondWindowHasALine) {
  const PlanOutput run =
      Plan({"--at", "60,25,50", "--dx", "PF95", "--from", "2027-01-26T00:00Z", "--days", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::regex_search(
      run.out,
      std::regex("\n  2027-01-27 [^\n]* 22:33-02:00\\+1 +1\\.5\n {57}-1 20:58-00:56 +0\\.9\n")))
      << run.out;
  const PlanOutput json = Plan(
      {"--at", "60,25,50", "--dx", "PF95", "--from", "2027-01-26T00:00Z", "--days", "3", "--json"});
  EXPECT_NE(json.out.find("\"others\": [{\"start_utc\": \"2027-01-26T20:58:"), std::string::npos)
      << json.out;
}

// The sun's mark is explained below the days only when a day has it.
TEST_F(PlanCommand, TheSunsLegendOnlyWithItsMark) {
  const std::string legend = "  ! the sun within 15 degrees of the moon (sun noise)\n";
  // 2028-04-24: the sun 11 degrees from the moon; 2027-01-22: a full moon.
  for (const auto& [from, marked] :
       {std::pair("2028-04-24T00:00Z", true), std::pair("2027-01-22T00:00Z", false)}) {
    const PlanOutput run = Plan({"--at", "JO62", "--from", from, "--days", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find(legend) != std::string::npos, marked) << run.out;
    EXPECT_EQ(std::regex_search(run.out, std::regex("\n  [-0-9]{10} +[0-9.]+!")), marked)
        << run.out;
  }
}

// A --step series is written as it is made: a half year at one minute (260 000 rows) must not
// be held in memory, as JSON (with the chart) or as CSV. Peak resident memory of the run, to
// /dev/null; held whole, the series took it to 417 MB (JSON) and 97 MB (CSV).
TEST_F(PlanCommand, TheSeriesIsNotHeldInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the plan's";
#endif
  const std::string svg = (work_ / "chart.svg").string();
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--json", "--dx", "PF95", "--svg", svg},
        std::vector<std::string>{"--csv", "--dx", "PF95"}}) {
    std::vector<std::string> args = {"--at",   "60,25,50", "--from", "2027-01-01T00:00Z",
                                     "--days", "183",      "--step", "1"};
    args.insert(args.end(), mode.begin(), mode.end());
    const int null = open("/dev/null", O_WRONLY);
    const pid_t pid = StartPlan(args, null, STDERR_FILENO, stations_);
    close(null);
    ASSERT_GE(pid, 0);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode[0] << " " << status;
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << mode[0] << ": peak " << usage.ru_maxrss << " KB";
    std::printf("%s: peak resident %ld KB\n", mode[0].c_str(), usage.ru_maxrss);
  }
}

}  // namespace
