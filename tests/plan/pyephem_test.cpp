// The plan's moon against PyEphem's (check_against_pyephem.py holds the table of stations and
// moments and the bounds): positions, distances, Doppler, rises and sets, DX windows; and the
// contact's figures (check_qso_against_pyephem.py).
#include <gtest/gtest.h>

#include "tests/support/require.h"
#include "tests/support/run_program.h"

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

// The contact's figures (check_qso_against_pyephem.py): the DX end, Doppler, delay, Dpol and its
// loss, the sun, the galactic place, drift, spread and the Q65 submode, "up" and the next rise.
TEST(PlanAgainstPyEphem, TheContactsFiguresAgree) {
  const testsupport::ProgramRun probe = testsupport::RunProgram({kPython, "-c", "import ephem"});
  RequireOrSkip(probe.exitCode == 0, "no PyEphem for /usr/bin/python3 (Debian's python3-ephem)");
  const testsupport::ProgramRun run = testsupport::RunProgram(
      {kPython, PROJECT_SOURCE_DIR "/tests/plan/check_qso_against_pyephem.py",
       PROJECT_BINARY_DIR "/lunecho", PROJECT_SOURCE_DIR "/data"},
      {}, 240000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": 0 difference(s)\n"), std::string::npos) << run.out << run.err;
  std::printf("%s", run.out.c_str());
}

}  // namespace
