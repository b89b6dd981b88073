// The plan's moon against PyEphem's (check_against_pyephem.py holds the table of stations and
// moments and the bounds): positions, distances, Doppler, rises and sets, DX windows; and the
// contact's figures (check_qso_against_pyephem.py).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "plan/sky.h"

#include "tests/support/require.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kPython = "/usr/bin/python3";

TEST(PlanAgainstPyEphem, StationsAndMomentsAgree) {
  const testsupport::ProgramRun probe = testsupport::RunProgram({kPython, "-c", "import ephem"});
  RequireOrSkip(probe.exitCode == 0, "no PyEphem for /usr/bin/python3 (Debian's python3-ephem)");
  const testsupport::ProgramRun run =
      testsupport::RunProgram({kPython, PROJECT_SOURCE_DIR "/tests/plan/check_against_pyephem.py",
                               PROJECT_BINARY_DIR "/lunecho", PROJECT_SOURCE_DIR "/data"},
                              {}, 120000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": 0 difference(s)\n"), std::string::npos) << run.out << run.err;
  std::printf("%s", run.out.c_str());  // the largest differences, for the record
}

// Runs one of the checks beside this file (tests/plan/SCRIPT LUNECHO STATION_DIR [WORK_DIR]), which
// need the Python modules named, and expects its last line to end in `verdict` and exit 0.
void RunCheck(const std::string& script, const std::string& modules, bool workDir,
              const std::string& verdict) {
  const testsupport::ProgramRun probe =
      testsupport::RunProgram({kPython, "-c", "import " + modules});
  RequireOrSkip(probe.exitCode == 0, "/usr/bin/python3 cannot import " + modules +
                                         " (Debian's python3-ephem, python3-healpy)");
  testsupport::TempDir work(PROJECT_BINARY_DIR, "plan-check");
  ASSERT_FALSE(work.path().empty());
  std::vector<std::string> argv = {kPython, PROJECT_SOURCE_DIR "/tests/plan/" + script,
                                   PROJECT_BINARY_DIR "/lunecho", PROJECT_SOURCE_DIR "/data"};
  if (workDir)
    argv.push_back(work.path().string());
  const testsupport::ProgramRun run = testsupport::RunProgram(argv, {}, 240000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(verdict + "\n"), std::string::npos) << run.out << run.err;
  std::printf("%s", run.out.c_str());  // the largest differences, for the record
}

// The contact's figures (check_qso_against_pyephem.py): the DX end, Doppler, delay, Dpol and its
// loss, the sun, the galactic place, drift, spread and the Q65 submode, "up" and the next rise.
TEST(PlanAgainstPyEphem, TheContactsFiguresAgree) {
  RunCheck("check_qso_against_pyephem.py", "ephem", false, ": 0 difference(s)");
}

// --sky with synthetic maps healpy writes (check_sky_map.py): the brightness where PyEphem puts
// the moon, scaled to each data set, in its S/N and degradation, the best days by it, and files
// that are no map refused.
TEST(PlanAgainstPyEphem, TheSkyBehindTheMoonFromAMap) {
  RunCheck("check_sky_map.py", "ephem, healpy", true, "3 maps over 10 days: 0 fault(s)");
}

// --svg, --step and --csv read back (check_chart.py): the chart's curves carry the JSON's S/N,
// best days and window elevations; the series has a row a step, PyEphem's elevations, and the
// CSV holds the same rows.
TEST(PlanAgainstPyEphem, TheChartAndTheSeriesCarryThePlansFigures) {
  RunCheck("check_chart.py", "ephem", true, ": 0 fault(s)");
}

// The map's pixels are healpy's, in both orders, over the whole sphere: both polar caps, the
// equatorial belt and their edges (|z| = 2/3), and the seam at phi = 0.
TEST(PlanAgainstPyEphem, HealpixPixelsAreHealpys) {
  const char* script =
      "import healpy, numpy\n"
      "rng = numpy.random.default_rng(7)\n"
      "z = numpy.concatenate([rng.uniform(-1, 1, 400), [2/3, -2/3, 0.99999, -0.99999, 0]])\n"
      "phi = numpy.concatenate([rng.uniform(0, 2 * numpy.pi, 400), [0, 6.283, 1, 4, 0]])\n"
      "theta = numpy.arccos(z)\n"
      "for nside in (1, 8, 512, 2048):\n"
      "  for t, p in zip(theta, phi):\n"
      "    print(nside, repr(float(t)), repr(float(p)), healpy.ang2pix(nside, t, p),\n"
      "          healpy.ang2pix(nside, t, p, nest=True))\n";
  const testsupport::ProgramRun run = testsupport::RunProgram({kPython, "-c", script});
  RequireOrSkip(run.exitCode == 0, "no healpy for /usr/bin/python3 (python3-healpy)");
  std::istringstream lines(run.out);
  long long nside = 0, ring = 0, nest = 0;
  double theta = 0, phi = 0;
  int compared = 0;
  while (lines >> nside >> theta >> phi >> ring >> nest) {
    EXPECT_EQ(lunecho::plan::HealpixPixel(nside, false, theta, phi), ring)
        << nside << " " << theta << " " << phi;
    EXPECT_EQ(lunecho::plan::HealpixPixel(nside, true, theta, phi), nest)
        << nside << " " << theta << " " << phi;
    ++compared;
  }
  EXPECT_EQ(compared, 4 * 405);
}

}  // namespace
