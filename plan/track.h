// lunecho --track: keeps the station's antennas on the moon through hamlib's rotctld, moving them
// only as often as the beam needs, parked while the moon is down. A host-side tool beside the
// plan: the moon from its ephemeris, the station's place and the data sets as --plan finds them.
#pragma once

#include <optional>
#include <string>

#include "calc/station.h"

namespace lunecho::plan {

// Whether the arguments (argv[1] on) ask for the tracker.
bool IsTrackRequest(int argc, char** argv);

// The -3 dB beamwidth (degrees) of an antenna of this gain: G = 27000 / theta^2, theta in degrees
// and G a power ratio, the rule for a pencil beam of usual efficiency (41253 / theta^2 at 100 %).
double BeamwidthDeg(double gainDbi);

// The angle between two directions given as azimuth and elevation (degrees).
double SeparationDeg(double az1Deg, double el1Deg, double az2Deg, double el2Deg);

// --quiet S-E: moves start only within seconds S to E of the minute (E may be below S: the window
// then spans the full minute, 55-05 say).
struct QuietWindow {
  int first = 0;
  int last = 59;
};
std::optional<QuietWindow> ParseQuietWindow(const std::string& text);
bool InQuietWindow(const QuietWindow& window, double utcSeconds);
// The next moment at or after utcSeconds inside the window.
double NextQuietStart(const QuietWindow& window, double utcSeconds);

// The azimuth a rotator of these limits takes for a direction of azimuth azDeg (0 to 360): of
// azDeg + k 360 within [minAz, maxAz], the one nearest nearDeg. Nothing when none is.
std::optional<double> AzimuthWithin(double azDeg, double minAzDeg, double maxAzDeg, double nearDeg);

// The test time scale (LUNECHO_TEST_TIME_SCALE, digits only, 1 to 100): the moon's clock runs that
// many times faster than the host's; the rotator's and rotctld's times stay the host's. 1 for
// nullptr or anything else.
int TrackTimeScale(const char* setting);

// main's entry, once the emulated DOS has started: the program's directory and the station place
// the host chose, the time scale's setting. Returns the exit status: 0 at --until, 2 after a fault
// in what was given, 128 + n after signal n.
int RunTrackCommand(int argc, char** argv, const std::string& programPath,
                    const StationPlace& stations, const char* timeScaleSetting);

}  // namespace lunecho::plan
