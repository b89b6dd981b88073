// lunecho: the EME link calculator.
#include <cstdio>
#include <cstdlib>

#include "app/lunecho/driver.h"
#include "calc/station.h"
#include "plan/command.h"
#include "plan/track.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/files/dataplace.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/files/textfile.h"
#include "platform/host/process/helpversion.h"
#include "platform/host/process/programs.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/runtime.h"
#include "swapexec/swapengine.h"

namespace {

constexpr const char* kHelp =
    "Usage: lunecho [--help | -V | --version]\n"
    "       lunecho --plan [PLAN OPTIONS]   (the moon plan, at the end of this text)\n"
    "       lunecho --track [TRACK OPTIONS] (the antennas on the moon through rotctld)\n"
    "\n"
    "To leave lunecho press Ctrl-End: the screen's \"Press <Ctrl-End> to resume\" means that.\n"
    "It asks first whether to save what was changed. The Linux text console cannot tell\n"
    "Ctrl-End from End: there End leaves too.\n"
    "\n"
    "An EME (moonbounce) link calculator for a terminal of at least 80 x 24 characters. It keeps\n"
    "five station set-ups and shows, after every key, the transmitter ERP, the receiving system's\n"
    "noise temperatures and the signal-to-noise ratio of the station's own moon echo at perigee\n"
    "and at apogee.\n"
    "\n"
    "Any other argument is ignored.\n"
    "\n"
    "Keys: Up, Down and Enter select a field; a digit starts a new value, Enter ends it;\n"
    "Left and Right switch between the five data sets; Ctrl-U runs the companion TARV.EXE;\n"
    "only Ctrl-End ends (asking first whether to save changes). Any other key, Ctrl-C too,\n"
    "goes to the selected field and counts as a change.\n"
    "When the terminal goes away or lunecho is told to end by a signal (SIGHUP, SIGTERM,\n"
    "SIGINT, SIGQUIT and the others that ask a program to end), unsaved changes are written to\n"
    "Station.Dat.save beside the stations, never over them, and lunecho ends with 128 + the\n"
    "signal's number.\n"
    "\n"
    "The stations are kept in Station.Dat: in $LUNECHO_DIR when that is set; beside the program\n"
    "when it may write there (a portable copy); otherwise in $XDG_DATA_HOME/lunecho\n"
    "(~/.local/share/lunecho), made at the first save, the first start showing the example\n"
    "stations.\n"
    "\n"
    "lunecho --plan [--at LOCATOR | --at LAT,LON[,ELEV_M]] [--from UTC] [--days N]\n"
    "               [--dx LOCATOR] [--need DB] [--min-el DEG] [--sky FILE] [--svg FILE]\n"
    "               [--step MINUTES] [--json | --csv]\n"
    "prints the moon for the station instead of starting the calculator: where it is now, its\n"
    "distance, and each valid data set's path loss, echo S/N and Doppler there; then for N days\n"
    "(30) its rise, highest point and set (its centre at --min-el DEG, 0, no refraction), the\n"
    "three best days, and with --dx the window in which both stations see it. --need DB adds\n"
    "the power that gives that echo S/N and the margins of the digital modes. The position is\n"
    "--at's (north and east positive), else that of VHFQTH.DAT (fixloc /W) in the current\n"
    "directory or beside Station.Dat. --from is ISO 8601 UTC, such as 2027-01-14T20:00Z\n"
    "(default now). With --dx it adds the DX's azimuth, elevation and Doppler, and Dpol with\n"
    "its loss; each data set gets its Doppler drift and spread, the Q65 submode that covers it,\n"
    "and the sky and sun behind and beside the moon. --sky FILE takes the sky from a 408 MHz\n"
    "HEALPix map, --svg FILE draws a chart, --step MINUTES adds a time series. --json gives the\n"
    "same as one JSON document, --csv the time series as CSV.\n"
    "\n"
    "lunecho --track [--rotator HOST:PORT] [--set N] [--step DEG] [--min-el DEG]\n"
    "                [--park AZ,EL] [--quiet S-E] [--at ...] [--from UTC] [--until UTC]\n"
    "                [--json]\n"
    "keeps the antennas on the moon through hamlib's rotctld (default 127.0.0.1:4533; start\n"
    "it first, rotctld -m MODEL -r DEVICE). A move is sent when the moon is a step away: by\n"
    "default a tenth of the beamwidth of data set N's antenna (theta = sqrt(27000 / G)).\n"
    "Below --min-el (0) or outside the rotator's limits it parks once (--park, default where\n"
    "the moon comes up next, at 0 deg). --quiet 50-59 moves only in those seconds of the\n"
    "minute. A status line on a terminal, else (or with --json) one JSON line a move.\n"
    "SIGINT, SIGTERM and SIGHUP stop the rotator (S) and end with 128 + the signal.\n";

// Where the stations are kept is the host's matter: the calculator is told the directory.
pc::DataPlace StationDataPlace() {
  return pc::ChooseDataPlace(
      pc::DataPlaceSettingsFromEnvironment(std::string(pc::DirectoryOf(pc::ProgramPath())),
                                           lunecho::StationFileName, "lunecho", "LUNECHO_DIR"));
}

lunecho::StationPlace StationsOf(const pc::DataPlace& place) {
  return {place.dir, place.example, place.userDir, place.tempDir};
}

}  // namespace

int main(int argc, char** argv) {
  if (const pc::HostRequest request = pc::FindHostRequest(argc, argv);
      request != pc::HostRequest::kNone)
    return pc::AnswerHostRequest(request, "lunecho", kHelp);
  // The planning report is the host's: it reads the stations through the emulated DOS, as the
  // calculator does, but needs no terminal.
  if (lunecho::plan::IsPlanRequest(argc, argv)) {
    pc::InitRuntime(argc, argv, pc::ExecutablePath());
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    return lunecho::plan::RunPlanCommand(argc, argv, pc::ProgramPath(),
                                         StationsOf(StationDataPlace()));
  }
  // The rotator tracker is the plan's kind: a host tool over the stations, without a terminal.
  if (lunecho::plan::IsTrackRequest(argc, argv)) {
    pc::InitRuntime(argc, argv, pc::ExecutablePath());
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    return lunecho::plan::RunTrackCommand(argc, argv, pc::ProgramPath(),
                                          StationsOf(StationDataPlace()),
                                          std::getenv("LUNECHO_TEST_TIME_SCALE"));
  }
  // The suite that starts the calculator may pass parameters; they mean nothing to it.
  if (argc > 1)
    std::fprintf(stderr, "lunecho: ignoring the arguments given (the calculator takes none)\n");
  pc::InitRuntime(argc, argv, pc::ExecutablePath());
  // A testing aid: the emulated machine's clock N times faster, so that a test of a notice does
  // not sit through its pause.
  pc::SetRealClockScaleFromSetting(std::getenv("LUNECHO_TEST_TIME_SCALE"));
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms(), pc::DosSettingsFromEnvironment());
  lunecho::InstallReleaseOnExit();
  pc::InstallTerminationSignals();
  const pc::DataPlace stations = StationDataPlace();
  // Said before the screen is drawn, not after the user's work: a directory named that no path
  // can be is refused, one that cannot take the file is warned of.
  const std::string problem = pc::DataPlaceProblem(stations, lunecho::StationFileName);
  if (stations.named && stations.dir.size() > pc::kMaxPathChars) {
    std::fprintf(stderr, "lunecho: LUNECHO_DIR cannot be used: %s\n", problem.c_str());
    return 1;
  }
  if (!problem.empty())
    std::fprintf(
        stderr,
        "lunecho: the stations cannot be saved in %s%s: %s; a save will keep them in "
        "Station.Dat.save elsewhere\n",
        stations.dir.empty() ? "the current directory" : pc::ShownPath(stations.dir).c_str(),
        stations.named ? " (LUNECHO_DIR)" : "", problem.c_str());
  if (!pc::StartFullScreenTerminal())
    return 1;  // the front end has said why on standard error
  lunecho::RunCalculator(pc::ProgramPath(), StationsOf(stations));
  pc::Halt(0);
}
