// lunecho --track against Debian's rotctld with hamlib's dummy rotator, behind a proxy that logs
// every command: the positions it sends, how often, when, where it parks, what it does when
// rotctld refuses, goes away, comes back or falls silent, and the stop on a signal. The policy
// runs on a test time scale (the moon's clock LUNECHO_TEST_TIME_SCALE times faster, the rotator's
// and rotctld's times the host's); the faults and the signals in real time.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plan/ephemeris.h"
#include "plan/place.h"
#include "plan/rotctl.h"
#include "plan/track.h"
#include "plan/utctime.h"
#include "tests/support/child_process.h"
#include "tests/support/pty.h"
#include "tests/support/require.h"
#include "tests/support/rotctld.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lunecho::plan::Observer;
using lunecho::plan::SeparationDeg;
using testsupport::LoggingProxy;
using testsupport::RotctldServer;

const std::string kLunecho = PROJECT_BINARY_DIR "/lunecho";

// The example data sets' steps: a tenth of 27000 / 10^(G/10) under the square root.
constexpr double kStep1296 = 0.491;  // data set 3, 30.5 dBi: beamwidth 4.91 deg
constexpr double kStep10G = 0.082;   // data set 5, 46 dBi: 0.82 deg

double Utc(const char* text) {
  return lunecho::plan::ParseUtc(text).value();
}

Observer ObserverAt(const char* locator) {
  return Observer(lunecho::plan::PositionOfLocator(locator).value());
}

// One move as the tracker reported it on a JSON line.
struct Move {
  double utc = 0;
  std::string action = "track";
  double moonAz = 0, moonEl = 0, sentAz = 0, sentEl = 0;
  std::optional<double> readAz, readEl, error;
};

std::optional<double> Field(const std::string& line, const std::string& key) {
  const std::regex pattern("\"" + key + "\":(-?[0-9.]+|null)");
  std::smatch m;
  if (!std::regex_search(line, m, pattern) || m[1] == "null")
    return std::nullopt;
  return std::stod(m[1]);
}

std::vector<Move> MovesOf(const std::string& output) {
  std::vector<Move> moves;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\"utc\":\"([^\"]+)\"")))
      continue;
    Move move;
    move.utc = Utc(m[1].str().c_str());
    if (std::regex_search(line, m, std::regex("\"action\":\"([a-z]+)\"")))
      move.action = m[1];
    move.moonAz = Field(line, "moon_az_deg").value_or(NAN);
    move.moonEl = Field(line, "moon_el_deg").value_or(NAN);
    move.sentAz = Field(line, "sent_az_deg").value_or(NAN);
    move.sentEl = Field(line, "sent_el_deg").value_or(NAN);
    move.readAz = Field(line, "read_az_deg");
    move.readEl = Field(line, "read_el_deg");
    move.error = Field(line, "error_deg");
    moves.push_back(move);
  }
  return moves;
}

struct SentPosition {
  double steady = 0;
  int connection = 0;
  double az = 0, el = 0;
  std::string answer;
};

std::vector<SentPosition> SetPositions(const std::vector<LoggingProxy::Entry>& log) {
  std::vector<SentPosition> sent;
  for (const LoggingProxy::Entry& e : log) {
    double az = 0, el = 0;
    if (std::sscanf(e.command.c_str(), "P %lf %lf", &az, &el) == 2)
      sent.push_back({e.steady, e.connection, az, el, e.answer});
  }
  return sent;
}

struct Limits {
  double minAz = -180, maxAz = 450, minEl = 0, maxEl = 90;
};

// The checks, each a list of what is wrong (empty: all is well), so that a tracker that does it
// wrong can be shown to fail them.

// Every position sent for the moon is the plan's for that moment within the step plus 0.1 deg,
// while the moon stands above the lowest elevation (a track of a moon below it is wrong); every
// position lies within the rotator's limits.
std::vector<std::string> PositionFaults(const std::vector<Move>& moves, const Observer& observer,
                                        double stepDeg, double minElDeg, const Limits& limits) {
  std::vector<std::string> faults;
  for (const Move& m : moves) {
    const lunecho::plan::MoonView v = observer.ViewAt(m.utc);
    const std::string at = lunecho::plan::IsoUtc(m.utc) + " " + std::to_string(m.sentAz) + "/" +
                           std::to_string(m.sentEl);
    if (m.action == "track") {
      if (v.elevationDeg < minElDeg - 0.01)
        faults.push_back(at + ": a track of the moon below the lowest elevation");
      else if (SeparationDeg(m.sentAz, m.sentEl, v.azimuthDeg, v.elevationDeg) > stepDeg + 0.1)
        faults.push_back(at + ": not the moon's " + std::to_string(v.azimuthDeg) + "/" +
                         std::to_string(v.elevationDeg));
    }
    if (m.sentAz < limits.minAz || m.sentAz > limits.maxAz || m.sentEl < limits.minEl ||
        m.sentEl > limits.maxEl)
      faults.push_back(at + ": outside the rotator's limits");
  }
  return faults;
}

// The moon's motion on the sky from `from` to `until` while it can be tracked (degrees).
double MotionDeg(const Observer& observer, double from, double until, double minElDeg) {
  double motion = 0;
  lunecho::plan::MoonView last = observer.ViewAt(from);
  for (double t = from + 10; t <= until; t += 10) {
    const lunecho::plan::MoonView v = observer.ViewAt(t);
    if (v.elevationDeg >= minElDeg && last.elevationDeg >= minElDeg)
      motion += SeparationDeg(last.azimuthDeg, last.elevationDeg, v.azimuthDeg, v.elevationDeg);
    last = v;
  }
  return motion;
}

// No more moves than the motion divided by the step, plus 2 (the first, and one of rounding);
// with atLeast, also no fewer than that less one.
std::vector<std::string> CountFaults(std::size_t moves, double motionDeg, double stepDeg,
                                     bool atLeast) {
  const double expected = motionDeg / stepDeg;
  if (static_cast<double>(moves) > expected + 2 ||
      (atLeast && static_cast<double>(moves) < expected - 1))
    return {std::to_string(moves) + " moves for " + std::to_string(motionDeg) + " deg at a " +
            std::to_string(stepDeg) + " deg step (" + std::to_string(expected) + ")"};
  return {};
}

std::vector<std::string> QuietFaults(const std::vector<Move>& moves, int first, int last) {
  std::vector<std::string> faults;
  for (const Move& m : moves) {
    const int second = static_cast<int>(std::fmod(std::floor(m.utc), 60.0));
    if (second < first || second > last)
      faults.push_back(lunecho::plan::IsoUtc(m.utc) + ": outside seconds " + std::to_string(first) +
                       "-" + std::to_string(last));
  }
  return faults;
}

// Exactly one park once the moon is below the lowest elevation, and nothing after it while the
// moon stays below.
std::vector<std::string> ParkFaults(const std::vector<Move>& moves, const Observer& observer,
                                    double minElDeg) {
  std::vector<std::string> faults;
  int parks = 0;
  for (const Move& m : moves) {
    const double el = observer.ViewAt(m.utc).elevationDeg;
    if (m.action == "park") {
      ++parks;
    } else if (el < minElDeg - 0.01) {
      faults.push_back(lunecho::plan::IsoUtc(m.utc) + ": a move while the moon is at " +
                       std::to_string(el));
    }
  }
  if (parks != 1)
    faults.push_back(std::to_string(parks) + " parks");
  return faults;
}

// A tracker done wrong: a position every second of the moon's clock, the azimuth going on from
// where it began without regard to the end stops, the elevation below the horizon too, never
// parked; sent to rotctld as such.
std::vector<Move> RunWrongTracker(int port, const Observer& observer, double from, double until) {
  std::vector<Move> moves;
  const int fd = testsupport::ConnectLoopback(port);
  std::string pending, answer;
  double az = observer.ViewAt(from).azimuthDeg;
  for (double t = from; t < until && fd >= 0; t += 1) {
    const lunecho::plan::MoonView v = observer.ViewAt(t);
    az += std::fmod(v.azimuthDeg - az + 720 + 180, 360.0) - 180;
    char command[64];
    std::snprintf(command, sizeof command, "P %.2f %.2f\n", az, v.elevationDeg);
    if (send(fd, command, strlen(command), MSG_NOSIGNAL) <= 0 ||
        !testsupport::ReadLineFrom(fd, pending, answer, 2000))
      break;
    Move m;
    m.utc = t;
    m.moonAz = std::round(v.azimuthDeg * 100) / 100;
    m.sentAz = std::round(az * 100) / 100;
    m.moonEl = m.sentEl = std::round(v.elevationDeg * 100) / 100;
    moves.push_back(m);
  }
  if (fd >= 0)
    close(fd);
  return moves;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// A station directory with the example data sets, rotctld, the proxy in front of it, and the
// tracker started against the proxy.
class Track : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireOrSkip(!RotctldServer::Program().empty(),
                  "no rotctld (Debian's libhamlib-utils) in /usr/bin");
    ASSERT_FALSE(dir_.path().empty());
    fs::copy_file(PROJECT_SOURCE_DIR "/data/Station.Dat", dir_ / "Station.Dat");
  }

  void StartRotctld(std::vector<std::string> extra = {}) {
    rotctld_ = std::make_unique<RotctldServer>(std::move(extra));
    ASSERT_TRUE(rotctld_->WaitUntilListening(5000)) << "rotctld did not start";
    proxy_ = std::make_unique<LoggingProxy>(rotctld_->Port());
    ASSERT_GT(proxy_->Port(), 0);
  }

  // rotctld and the proxy, the dummy rotator standing where the moon is for JO62QM at `from`.
  void StartAtTheMoon(const char* from) {
    StartRotctld();
    const lunecho::plan::MoonView start = observer_.ViewAt(Utc(from));
    ASSERT_TRUE(rotctld_->MoveTo(start.azimuthDeg, start.elevationDeg));
  }

  // The tracker on the proxy's port (or `port`), its moon clock `scale` times the host's.
  void StartTracker(std::vector<std::string> args, int scale, int port = 0) {
    std::vector<std::string> argv = {
        kLunecho, "--track", "--rotator",
        "127.0.0.1:" + std::to_string(port > 0 ? port : proxy_->Port())};
    argv.insert(argv.end(), args.begin(), args.end());
    startSteady_ = testsupport::SteadySeconds();
    tracker_ = std::make_unique<testsupport::ChildProcess>(
        argv,
        std::vector<std::string>{"LUNECHO_DIR=" + dir_.path().string(),
                                 "LUNECHO_TEST_TIME_SCALE=" + std::to_string(scale)},
        dir_.path().string(), true);
    ASSERT_GT(tracker_->Pid(), 0);
  }

  // Reads the tracker's output until it has reported `moves` moves or ms have passed.
  std::vector<Move> ReadMoves(std::size_t moves, int ms) {
    const double end = testsupport::SteadySeconds() + ms / 1000.0;
    while (MovesOf(tracker_->output).size() < moves && testsupport::SteadySeconds() < end)
      tracker_->Read(100);
    return MovesOf(tracker_->output);
  }

  // The moves on the proxy's log agree with those the tracker reported, one for one.
  void ExpectLogMatches(const std::vector<Move>& moves) {
    const std::vector<SentPosition> sent = SetPositions(proxy_->Log());
    ASSERT_EQ(sent.size(), moves.size()) << tracker_->output;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_NEAR(sent[i].az, moves[i].sentAz, 0.005) << i;
      EXPECT_NEAR(sent[i].el, moves[i].sentEl, 0.005) << i;
      EXPECT_EQ(sent[i].answer, "RPRT 0\n") << i;
    }
  }

  const Observer observer_ = ObserverAt("JO62QM");
  testsupport::TempDir dir_{PROJECT_BINARY_DIR, "track"};
  std::unique_ptr<RotctldServer> rotctld_;
  std::unique_ptr<LoggingProxy> proxy_;
  std::unique_ptr<testsupport::ChildProcess> tracker_;
  double startSteady_ = 0;
};

TEST(TrackFigures, StepsQuietWindowsEndStopsAndHamlibWords) {
  // Beamwidth from gain, G = 27000 / theta^2: the example data sets and a 3 m dish at 10 GHz
  // (48 dBi, 70 lambda / D = 0.70 deg).
  EXPECT_NEAR(lunecho::plan::BeamwidthDeg(21.5), 13.83, 0.01);
  EXPECT_NEAR(lunecho::plan::BeamwidthDeg(30.5), 4.91, 0.01);
  EXPECT_NEAR(lunecho::plan::BeamwidthDeg(46), 0.82, 0.01);
  EXPECT_NEAR(lunecho::plan::BeamwidthDeg(48), 0.65, 0.01);

  struct Separation {
    double az1, el1, az2, el2, deg;
  };
  for (const Separation& c : std::vector<Separation>{{10, 0, 20, 0, 10},
                                                     {359.9, 30, 0.1, 30, 0.2 * std::cos(0.5236)},
                                                     {0, 89.9, 180, 89.9, 0.2},
                                                     {123.4, 45, 123.4, 45.001, 0.001},
                                                     {0, 0, 180, 0, 180}})
    EXPECT_NEAR(SeparationDeg(c.az1, c.el1, c.az2, c.el2), c.deg, 1e-4)
        << c.az1 << "/" << c.el1 << " to " << c.az2 << "/" << c.el2;

  struct Quiet {
    const char* text;
    bool valid;
    int first, last;
    double at;  // seconds into the minute 2027-01-14T20:00
    bool inside;
    double next;
  };
  const double minute = Utc("2027-01-15T10:00Z");
  for (const Quiet& c : std::vector<Quiet>{{"50-59", true, 50, 59, 49.9, false, 50},
                                           {"50-59", true, 50, 59, 59.99, true, 59.99},
                                           {"50-59", true, 50, 59, 0, false, 50},
                                           {"55-05", true, 55, 5, 3, true, 3},
                                           {"55-05", true, 55, 5, 30, false, 55},
                                           {"0-0", true, 0, 0, 1, false, 60},
                                           {"50-60", false, 0, 0, 0, false, 0},
                                           {"50", false, 0, 0, 0, false, 0},
                                           {"a-5", false, 0, 0, 0, false, 0},
                                           {"-5", false, 0, 0, 0, false, 0}}) {
    const std::optional<lunecho::plan::QuietWindow> w = lunecho::plan::ParseQuietWindow(c.text);
    ASSERT_EQ(w.has_value(), c.valid) << c.text;
    if (!w)
      continue;
    EXPECT_EQ(w->first, c.first) << c.text;
    EXPECT_EQ(w->last, c.last) << c.text;
    EXPECT_EQ(lunecho::plan::InQuietWindow(*w, minute + c.at), c.inside) << c.text << " " << c.at;
    EXPECT_NEAR(lunecho::plan::NextQuietStart(*w, minute + c.at) - minute, c.next, 1e-6)
        << c.text << " " << c.at;
  }

  struct EndStop {
    double az, minAz, maxAz, near;
    std::optional<double> sent;
  };
  for (const EndStop& c :
       std::vector<EndStop>{{350, 0, 360, -10, 350},      // a 0-360 rotator never gets -10
                            {10, 0, 450, 360, 370},       // a 450 deg rotator uses its overlap
                            {10, 0, 450, 100, 10},        //
                            {350, -180, 180, 0, -10},     // a south-centred rotator
                            {200, -180, 180, 170, -160},  //
                            {100, 120, 300, 100, std::nullopt}}) {
    const std::optional<double> sent = lunecho::plan::AzimuthWithin(c.az, c.minAz, c.maxAz, c.near);
    EXPECT_EQ(sent.has_value(), c.sent.has_value()) << c.az << " in " << c.minAz << ".." << c.maxAz;
    if (sent && c.sent) {
      EXPECT_NEAR(*sent, *c.sent, 1e-9) << c.az << " in " << c.minAz << ".." << c.maxAz;
    }
  }

  EXPECT_EQ(lunecho::plan::HamlibErrorText(-1), "Invalid parameter");
  EXPECT_EQ(lunecho::plan::HamlibErrorText(-5), "Communication timed out");
  EXPECT_EQ(lunecho::plan::HamlibErrorText(-9), "Command rejected by the rig");
  EXPECT_EQ(lunecho::plan::HamlibErrorText(-99), "an error hamlib does not name");

  // rotctld 4.5's answers, as they come.
  const auto state = lunecho::plan::LimitsOfDumpState(
      {"dump_state:", "rotctld Protocol Ver: 1", "Rotor Model: 1", "Minimum Azimuth: 0.000000",
       "Maximum Azimuth: 360.000000", "Minimum Elevation: 0.000000", "Maximum Elevation: 90.000000",
       "South Zero: 0", "rot_type=AzEl", "done"});
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->maxAzDeg, 360);
  const auto caps =
      lunecho::plan::LimitsOfDumpCaps({"Min Azimuth:\t\t-180.00", "Max Azimuth:\t\t450.00",
                                       "Min Elevation:\t\t0.00", "Max Elevation:\t\t90.00"});
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->minAzDeg, -180);
  EXPECT_EQ(caps->maxAzDeg, 450);
  EXPECT_FALSE(lunecho::plan::LimitsOfDumpState({"Minimum Azimuth: 0", "Maximum Azimuth: 360"}));
  EXPECT_FALSE(lunecho::plan::LimitsOfDumpCaps(
      {"Min Azimuth: 90", "Max Azimuth: 10", "Min Elevation: 0", "Max Elevation: 90"}));

  EXPECT_EQ(lunecho::plan::TrackTimeScale("60"), 60);
  EXPECT_EQ(lunecho::plan::TrackTimeScale("1000"), 1);
  EXPECT_EQ(lunecho::plan::TrackTimeScale("x"), 1);
  EXPECT_EQ(lunecho::plan::TrackTimeScale(nullptr), 1);
}

// An hour of moon at 1296 MHz: the positions are the plan's, and there are as many moves as the
// motion needs; the same checks fail for a tracker that moves every second.
TEST_F(Track, AnHourFollowsThePlanAtTheStep) {
  ASSERT_NO_FATAL_FAILURE(StartAtTheMoon("2027-01-15T10:00Z"));
  const Observer& observer = observer_;
  const double from = Utc("2027-01-15T10:00Z"), until = Utc("2027-01-15T11:00Z");
  StartTracker({"--at", "JO62QM", "--set", "3", "--from", "2027-01-15T10:00Z", "--until",
                "2027-01-15T11:00Z"},
               100);
  EXPECT_EQ(tracker_->Finish(120000), 0) << tracker_->errors;
  const std::vector<Move> moves = MovesOf(tracker_->output);
  ExpectLogMatches(moves);
  EXPECT_EQ(PositionFaults(moves, observer, kStep1296, 0, Limits{}), std::vector<std::string>{});
  const double motion = MotionDeg(observer, from, until, 0);
  EXPECT_EQ(CountFaults(moves.size(), motion, kStep1296, true), std::vector<std::string>{});
  std::printf("%zu moves for %.2f deg of motion at a %.3f deg step\n", moves.size(), motion,
              kStep1296);  // for the record
  // Each read back where it was sent (the dummy gets there), the error that of the moon's motion
  // until the read-back.
  for (const Move& m : moves) {
    ASSERT_TRUE(m.readAz && m.readEl && m.error) << tracker_->output;
    EXPECT_NEAR(*m.readAz, m.sentAz, 0.25);
    EXPECT_LT(*m.error, kStep1296 + 0.1);
  }
  EXPECT_NE(tracker_->errors.find("beamwidth 4.91 deg), a move when the moon is a tenth of "
                                  "that, 0.49 deg, away"),
            std::string::npos)
      << tracker_->errors;

  const std::vector<Move> wrong = RunWrongTracker(rotctld_->Port(), observer, from, from + 600);
  ASSERT_EQ(wrong.size(), 600u);
  EXPECT_NE(CountFaults(wrong.size(), MotionDeg(observer, from, from + 600, 0), kStep1296, true),
            std::vector<std::string>{});
}

// With --quiet 50-59 every move starts in those seconds; a tracker moving every second does not.
TEST_F(Track, QuietSecondsHoldEveryMove) {
  ASSERT_NO_FATAL_FAILURE(StartAtTheMoon("2027-01-15T10:00:30Z"));
  const Observer& observer = observer_;
  const double from = Utc("2027-01-15T10:00:30Z"), until = Utc("2027-01-15T11:00Z");
  StartTracker({"--at", "JO62QM", "--set", "5", "--quiet", "50-59", "--from",
                "2027-01-15T10:00:30Z", "--until", "2027-01-15T11:00Z"},
               100);
  EXPECT_EQ(tracker_->Finish(120000), 0) << tracker_->errors;
  const std::vector<Move> moves = MovesOf(tracker_->output);
  ExpectLogMatches(moves);
  // About one a minute: the moon moves some 0.25 deg a minute, three 10 GHz steps.
  EXPECT_GE(moves.size(), 50u);
  EXPECT_EQ(QuietFaults(moves, 50, 59), std::vector<std::string>{});
  EXPECT_EQ(PositionFaults(moves, observer, kStep10G, 0, Limits{}), std::vector<std::string>{});
  EXPECT_EQ(CountFaults(moves.size(), MotionDeg(observer, from, until, 0), kStep10G, false),
            std::vector<std::string>{});
  EXPECT_NE(QuietFaults(RunWrongTracker(rotctld_->Port(), observer, from, from + 120), 50, 59),
            std::vector<std::string>{});
}

struct ParkCase {
  const char* what;
  std::vector<std::string> rotctld;  // more arguments
  std::vector<std::string> args;
  const char* from;
  const char* until;
  double minElDeg;   // the lowest elevation tracked, by --min-el or the rotator's limit
  bool rises;        // the run ends after the moon has risen again
  double parkElDeg;  // 0, or the rotator's lowest, or --park's
  std::optional<double> parkAzDeg = {};  // --park's; else where the moon is back
};

void PrintTo(const ParkCase& c, std::ostream* os) {
  *os << c.what;
}

class TrackParks : public Track, public ::testing::WithParamInterface<ParkCase> {};

// Below --min-el or the rotator's own lowest elevation: one park, at the azimuth where the moon
// comes back at 0 deg, then nothing until it does. A tracker that never parks fails the checks.
TEST_P(TrackParks, OnceThenNothingUntilTheMoonIsBack) {
  const ParkCase& c = GetParam();
  StartRotctld(c.rotctld);
  const Observer observer = ObserverAt("JO62QM");
  const double from = Utc(c.from);
  const lunecho::plan::MoonView start = observer.ViewAt(from);
  // The dummy turns from 0 at 6 deg/s, and the way round through -180 is shorter to the west.
  const double startAz = start.azimuthDeg > 180 ? start.azimuthDeg - 360 : start.azimuthDeg;
  ASSERT_TRUE(rotctld_->MoveTo(startAz, std::max(start.elevationDeg, c.minElDeg)));
  std::vector<std::string> args = {"--at",   "JO62QM", "--set",   "3",
                                   "--from", c.from,   "--until", c.until};
  args.insert(args.end(), c.args.begin(), c.args.end());
  StartTracker(args, 100);
  EXPECT_EQ(tracker_->Finish(120000), 0) << tracker_->errors;
  const std::vector<Move> moves = MovesOf(tracker_->output);
  ExpectLogMatches(moves);
  EXPECT_EQ(ParkFaults(moves, observer, c.minElDeg), std::vector<std::string>{})
      << tracker_->output;
  EXPECT_EQ(PositionFaults(moves, observer, kStep1296, c.minElDeg, Limits{}),
            std::vector<std::string>{});
  // The park: at the azimuth where the moon is back at the lowest elevation, at 0 deg (or the
  // rotator's lowest).
  const auto park =
      std::find_if(moves.begin(), moves.end(), [](const Move& m) { return m.action == "park"; });
  ASSERT_NE(park, moves.end());
  double back = park->utc;
  while (observer.ViewAt(back).elevationDeg < c.minElDeg && back < park->utc + 86400)
    back += 10;
  EXPECT_EQ(park->sentEl, c.parkElDeg);
  if (c.parkAzDeg)
    EXPECT_EQ(park->sentAz, *c.parkAzDeg);
  else
    EXPECT_NEAR(std::fmod(park->sentAz + 360, 360), observer.ViewAt(back).azimuthDeg, 0.5);
  if (c.rises) {
    // Tracked again from when it is back.
    ASSERT_NE(park + 1, moves.end()) << tracker_->output;
    EXPECT_NEAR((park + 1)->utc, back, 30);
  } else {
    // The park came when the moon went below, within the time of a step of motion.
    EXPECT_EQ(park + 1, moves.end());
    double below = from;
    while (observer.ViewAt(below).elevationDeg >= c.minElDeg)
      below += 1;
    // On the test's time scale a read-back of the rotator (half a second of the host's clock)
    // is 50 s of the moon's, in which the tracker does nothing else.
    EXPECT_NEAR(park->utc, below, 60) << lunecho::plan::IsoUtc(park->utc);
  }
  // Around the moment the moon goes below or comes back.
  const double edge = c.rises ? back : park->utc;
  const std::vector<Move> wrong =
      RunWrongTracker(rotctld_->Port(), observer, edge - 300, edge + 300);
  EXPECT_NE(ParkFaults(wrong, observer, c.minElDeg), std::vector<std::string>{});
  EXPECT_NE(PositionFaults(wrong, observer, kStep1296, c.minElDeg, Limits{}),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackParks,
    ::testing::Values(
        ParkCase{"the moon sets", {}, {}, "2027-01-14T22:30Z", "2027-01-14T23:10Z", 0, false, 0},
        ParkCase{"at --park",
                 {},
                 {"--park", "180,10"},
                 "2027-01-14T22:30Z",
                 "2027-01-14T23:10Z",
                 0,
                 false,
                 10,
                 180},
        ParkCase{"below --min-el",
                 {},
                 {"--min-el", "5"},
                 "2027-01-14T22:00Z",
                 "2027-01-14T22:45Z",
                 5,
                 false,
                 0},
        ParkCase{"below the rotator's lowest elevation",
                 {"-C", "min_el=5"},
                 {},
                 "2027-01-14T22:00Z",
                 "2027-01-14T22:45Z",
                 5,
                 false,
                 5},
        ParkCase{"down at the start, then it rises",
                 {},
                 {},
                 "2027-01-15T09:15Z",
                 "2027-01-15T09:50Z",
                 0,
                 true,
                 0}),
    [](const ::testing::TestParamInfo<ParkCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

struct EndStopCase {
  const char* what;
  const char* limits;  // rotctld's -C
  Limits range;
  double startAzOffset;  // where the rotator stands at the start: the moon's azimuth plus this
  int unwinds;           // moves of more than 180 deg
};

void PrintTo(const EndStopCase& c, std::ostream* os) {
  *os << c.what;
}

class TrackEndStops : public Track, public ::testing::WithParamInterface<EndStopCase> {};

// The moon crossing north for a station in the south (QF56, culmination at 06:31): a 0-360
// rotator gets nothing outside 0 to 360 and unwinds once, a 450 deg one uses its overlap and
// never unwinds. A tracker that ignores the limits sends what rotctld refuses.
TEST_P(TrackEndStops, TheWayRoundTheRotatorAllows) {
  const EndStopCase& c = GetParam();
  StartRotctld({"-C", c.limits});
  const Observer observer = ObserverAt("QF56");
  const double from = Utc("2027-01-14T06:10Z");
  const lunecho::plan::MoonView start = observer.ViewAt(from);
  ASSERT_TRUE(rotctld_->MoveTo(start.azimuthDeg + c.startAzOffset, start.elevationDeg));
  StartTracker({"--at", "QF56", "--set", "3", "--from", "2027-01-14T06:10Z", "--until",
                "2027-01-14T06:50Z", "--json"},
               30);
  EXPECT_EQ(tracker_->Finish(180000), 0) << tracker_->errors;
  const std::vector<Move> moves = MovesOf(tracker_->output);
  ExpectLogMatches(moves);
  ASSERT_GE(moves.size(), 10u);
  EXPECT_EQ(PositionFaults(moves, observer, kStep1296, 0, c.range), std::vector<std::string>{});
  int unwinds = 0;
  for (std::size_t i = 1; i < moves.size(); ++i)
    unwinds += std::fabs(moves[i].sentAz - moves[i - 1].sentAz) > 180;
  EXPECT_EQ(unwinds, c.unwinds) << tracker_->output;

  // Across north, at 06:31.
  const std::vector<Move> wrong =
      RunWrongTracker(proxy_->Port(), observer, from + 15 * 60, from + 25 * 60);
  EXPECT_NE(PositionFaults(wrong, observer, kStep1296, 0, c.range), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackEndStops,
    ::testing::Values(EndStopCase{"from_0_to_360", "min_az=0,max_az=360", {0, 360, 0, 90}, 0, 1},
                      EndStopCase{"from_0_to_450", "min_az=0,max_az=450", {0, 450, 0, 90}, 360, 0}),
    [](const ::testing::TestParamInfo<EndStopCase>& param) { return param.param.what; });

// rotctld refuses every position (RPRT -1): said once with hamlib's meaning, and no more tries
// than the motion needs.
TEST_F(Track, ARefusalIsSaidOnceWithoutAStormOfRetries) {
  StartRotctld();
  proxy_->RefuseSetPosition(true);
  const Observer observer = ObserverAt("JO62QM");
  StartTracker({"--at", "JO62QM", "--set", "3", "--from", "2027-01-15T10:00Z", "--until",
                "2027-01-15T11:00Z"},
               100);
  EXPECT_EQ(tracker_->Finish(120000), 0) << tracker_->errors;
  const std::vector<SentPosition> sent = SetPositions(proxy_->Log());
  EXPECT_GE(sent.size(), 10u);
  EXPECT_EQ(CountFaults(sent.size(),
                        MotionDeg(observer, Utc("2027-01-15T10:00Z"), Utc("2027-01-15T11:00Z"), 0),
                        kStep1296, false),
            std::vector<std::string>{});
  EXPECT_EQ(Count(tracker_->errors, "RPRT -1 (Invalid parameter)"), 1) << tracker_->errors;
  EXPECT_EQ(MovesOf(tracker_->output).size(), 0u);
}

// No rotctld at the start: said once, then tries after 1, 2 and 4 s (each waiting in the
// kernel); the first one after rotctld is there connects.
TEST_F(Track, NoRotctldIsSaidAndTriedAgainWithBackOff) {
  StartRotctld();
  const int port = testsupport::ClosedPort();
  const Observer observer = ObserverAt("JO62QM");
  const lunecho::plan::MoonView start = observer.ViewAt(Utc("2027-01-15T10:00Z"));
  ASSERT_TRUE(rotctld_->MoveTo(start.azimuthDeg, start.elevationDeg));
  StartTracker({"--at", "JO62QM", "--set", "3", "--from", "2027-01-15T10:00Z"}, 1, port);
  tracker_->Read(4000);
  // Tried at 0, 1 and 3 s; the next at 7 s finds the proxy, listening since 4 s.
  LoggingProxy late(rotctld_->Port(), port);
  ASSERT_EQ(late.Port(), port);
  const double end = testsupport::SteadySeconds() + 8;
  while (SetPositions(late.Log()).empty() && testsupport::SteadySeconds() < end)
    tracker_->Read(100);
  const std::vector<double> accepted = late.Accepted();
  ASSERT_FALSE(accepted.empty()) << tracker_->errors;
  EXPECT_NEAR(accepted.front() - startSteady_, 7, 0.8);
  EXPECT_EQ(Count(tracker_->errors, "cannot reach rotctld at 127.0.0.1:" + std::to_string(port) +
                                        ": Connection refused"),
            1)
      << tracker_->errors;
  EXPECT_EQ(Count(tracker_->errors, "answers (attempt 4)"), 1) << tracker_->errors;
  // Seven seconds of waiting cost next to nothing.
  std::ifstream stat("/proc/" + std::to_string(tracker_->Pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                             std::istream_iterator<std::string>());
  ASSERT_GT(f.size(), 13u);
  const double cpuS =
      (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  EXPECT_LT(cpuS, 0.5);
  std::printf("CPU %.2f s in %.1f s without rotctld\n", cpuS,
              testsupport::SteadySeconds() - startSteady_);  // for the record
  tracker_->Kill(SIGTERM);
  EXPECT_EQ(tracker_->Finish(10000), 143);
  ASSERT_FALSE(late.Log().empty());
  EXPECT_EQ(late.Log().back().command, "S");
}

// rotctld killed and started again: said once, the connection made again and the moon's position
// then sent again.
TEST_F(Track, ARestartedRotctldGetsThePositionAgain) {
  ASSERT_NO_FATAL_FAILURE(StartAtTheMoon("2027-01-15T10:00Z"));
  const Observer& observer = observer_;
  const double from = Utc("2027-01-15T10:00Z");
  StartTracker({"--at", "JO62QM", "--set", "3", "--from", "2027-01-15T10:00Z"}, 1);
  ASSERT_EQ(ReadMoves(1, 10000).size(), 1u) << tracker_->errors;
  const int firstConnection = SetPositions(proxy_->Log()).back().connection;
  rotctld_->Kill();
  tracker_->Read(1500);
  ASSERT_TRUE(rotctld_->Start());
  const double end = testsupport::SteadySeconds() + 10;
  std::vector<SentPosition> sent;
  while (testsupport::SteadySeconds() < end &&
         (sent = SetPositions(proxy_->Log())).back().connection == firstConnection)
    tracker_->Read(100);
  ASSERT_GT(sent.back().connection, firstConnection) << tracker_->errors;
  // The moon at the moment it was sent, the tracker's clock the host's since its start.
  const lunecho::plan::MoonView then = observer.ViewAt(from + sent.back().steady - startSteady_);
  EXPECT_LT(SeparationDeg(sent.back().az, sent.back().el, then.azimuthDeg, then.elevationDeg),
            kStep1296 + 0.1);
  EXPECT_EQ(Count(tracker_->errors, "closed the connection"), 1) << tracker_->errors;
  EXPECT_EQ(Count(tracker_->errors, "answers again"), 1) << tracker_->errors;
  tracker_->Kill(SIGTERM);
  EXPECT_EQ(tracker_->Finish(10000), 143);
  EXPECT_EQ(proxy_->Log().back().command, "S");
}

// A rotctld that takes the connection and never answers (stopped): the exchange ends after 2 s,
// said once; it is tried again with back-off and tracked again once it answers.
TEST_F(Track, ASilentRotctldCostsTwoSecondsAnExchange) {
  ASSERT_NO_FATAL_FAILURE(StartAtTheMoon("2027-01-15T10:00Z"));
  // A small step, a move every few seconds.
  StartTracker({"--at", "JO62QM", "--step", "0.02", "--from", "2027-01-15T10:00Z"}, 1);
  ASSERT_EQ(ReadMoves(1, 10000).size(), 1u) << tracker_->errors;
  rotctld_->Signal(SIGSTOP);
  const std::size_t before = proxy_->Log().size();
  tracker_->Read(12000);
  const std::vector<LoggingProxy::Entry> log = proxy_->Log();
  ASSERT_GT(log.size(), before) << tracker_->errors;
  // The command nobody answered, then the next connection 2 s later.
  const double unanswered = log[before].steady;
  const std::vector<double> accepted = proxy_->Accepted();
  const auto next =
      std::find_if(accepted.begin(), accepted.end(), [&](double t) { return t > unanswered; });
  ASSERT_NE(next, accepted.end());
  EXPECT_NEAR(*next - unanswered, 2, 0.5);
  // Tries after 2 s each, and 1 s and 2 s between: no more than a few commands in 12 s.
  EXPECT_LE(log.size() - before, 5u);
  EXPECT_EQ(Count(tracker_->errors, "did not answer"), 1) << tracker_->errors;
  rotctld_->Signal(SIGCONT);
  const std::size_t moves = MovesOf(tracker_->output).size();
  EXPECT_GT(ReadMoves(moves + 1, 45000).size(), moves) << tracker_->errors;
  EXPECT_EQ(Count(tracker_->errors, "answers again"), 1) << tracker_->errors;
}

// A rotator that stops following (stuck where it stands): said once, however many moves do not
// get there, and each move's line shows where it stands.
TEST_F(Track, ARotatorThatDoesNotGetThereIsSaidOnce) {
  ASSERT_NO_FATAL_FAILURE(StartAtTheMoon("2027-01-15T10:00Z"));
  StartTracker({"--at", "JO62QM", "--step", "0.02", "--from", "2027-01-15T10:00Z"}, 1);
  ASSERT_EQ(ReadMoves(2, 20000).size(), 2u) << tracker_->errors;
  proxy_->AnswerPositionWith("10.00\n5.00\n");
  const std::vector<Move> moves = ReadMoves(5, 60000);
  ASSERT_EQ(moves.size(), 5u) << tracker_->errors;
  for (std::size_t i = 2; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].readAz, 10.0);
    EXPECT_GT(moves[i].error.value_or(0), 60);
  }
  EXPECT_EQ(Count(tracker_->errors, "the rotator did not reach"), 1) << tracker_->errors;
  EXPECT_NE(tracker_->errors.find("; it reads 10.00/5.00; said once"), std::string::npos)
      << tracker_->errors;
}

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class TrackSignals : public Track, public ::testing::WithParamInterface<SignalCase> {};

// The short run in real time: 10 GHz, the moon followed as it goes, then a signal: S is the last
// command, and the exit status 128 + n.
TEST_P(TrackSignals, StopTheRotatorAndEnd) {
  ASSERT_NO_FATAL_FAILURE(StartAtTheMoon("2027-01-15T10:00Z"));
  const Observer& observer = observer_;
  StartTracker({"--at", "JO62QM", "--set", "5", "--step", "0.02", "--from", "2027-01-15T10:00Z"},
               1);
  const std::vector<Move> moves = ReadMoves(3, 20000);
  ASSERT_GE(moves.size(), 3u) << tracker_->errors;
  EXPECT_EQ(PositionFaults(moves, observer, 0.02, 0, Limits{}), std::vector<std::string>{});
  for (const Move& m : moves) {
    ASSERT_TRUE(m.error.has_value());
    EXPECT_LT(*m.error, 0.12);
  }
  tracker_->Kill(GetParam().signal);
  EXPECT_EQ(tracker_->Finish(10000), 128 + GetParam().signal) << tracker_->errors;
  EXPECT_EQ(proxy_->Log().back().command, "S");
  EXPECT_EQ(proxy_->Log().back().answer, "RPRT 0\n");
  EXPECT_NE(tracker_->errors.find("the rotator was told to stop (S)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackSignals,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                           return param.param.name;
                         });

// On a terminal: one status line rewritten in place, and Ctrl-C stops the rotator as SIGINT does.
TEST_F(Track, ATerminalGetsAStatusLineAndCtrlCStops) {
  StartRotctld();
  testsupport::Pty pty;
  ASSERT_TRUE(pty.Ok());
  const Observer observer = ObserverAt("JO62QM");
  const lunecho::plan::MoonView start = observer.ViewAt(Utc("2027-01-15T10:00Z"));
  ASSERT_TRUE(rotctld_->MoveTo(start.azimuthDeg, start.elevationDeg));
  const std::string slave = pty.Slave();
  tracker_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{kLunecho, "--track", "--rotator",
                               "127.0.0.1:" + std::to_string(proxy_->Port()), "--at", "JO62QM",
                               "--from", "2027-01-15T10:00Z"},
      std::vector<std::string>{"LUNECHO_DIR=" + dir_.path().string()}, dir_.path().string(), true,
      false, [&slave] {
        // The terminal as the controlling one of a session of its own, on standard input and
        // output.
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
          _exit(124);
        dup2(fd, 0);
        dup2(fd, 1);
      });
  ASSERT_TRUE(pty.WaitFor(" Doppler ", 10000));
  ASSERT_TRUE(pty.WaitFor("\r", 3000));
  const std::string screen = pty.ReadMaster(400, 2500);
  EXPECT_TRUE(std::regex_search(screen, std::regex("\r10:00:0[0-9] moon [0-9.]+/[0-9.]+ ant "
                                                   "[0-9.]+/[0-9.]+ err [0-9.]+ next "
                                                   "[0-9:]+ Doppler -?[0-9]+ Hz")))
      << testing::PrintToString(screen);
  EXPECT_EQ(screen.find('\n'), std::string::npos) << testing::PrintToString(screen);
  EXPECT_EQ(screen.find('{'), std::string::npos);
  ASSERT_EQ(write(pty.Master(), "\x03", 1), 1);
  EXPECT_EQ(tracker_->Finish(10000), 130) << tracker_->errors;
  EXPECT_EQ(proxy_->Log().back().command, "S");
}

// What was given wrong: one line on standard error and status 2, the rotator left alone.
TEST_F(Track, FaultsInWhatWasGivenAreOneLineAndStatus2) {
  struct Case {
    std::vector<std::string> args;
    const char* err;  // the start of the line
  };
  for (const Case& c : std::vector<Case>{
           {{"--rotator", "::1:4533"}, "lunecho: --rotator \"::1:4533\" is not HOST:PORT"},
           {{"--rotator", "host:0"}, "lunecho: --rotator \"host:0\" is not HOST:PORT"},
           {{"--set", "6"}, "lunecho: --set \"6\" is not the number of a valid data set"},
           {{"--step", "0"}, "lunecho: --step \"0\" is not an angle in degrees from 0.01 to 20"},
           {{"--min-el", "90"}, "lunecho: --min-el \"90\" is not an elevation"},
           {{"--park", "180"}, "lunecho: --park \"180\" is not AZ,EL in degrees"},
           {{"--quiet", "50-61"}, "lunecho: --quiet \"50-61\" is not S-E"},
           {{"--until", "2027-01-14T19:00Z"}, "lunecho: --until \"2027-01-14T19:00Z\" is not"},
           {{"--sky"}, "lunecho: --track does not take \"--sky\""},
           {{"--at", "JZ99"}, "lunecho: --at \"JZ99\" is neither a locator"}}) {
    std::vector<std::string> argv = {kLunecho, "--track", "--at",
                                     "JO62QM", "--from",  "2027-01-15T10:00Z"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::ChildProcess child(argv, {"LUNECHO_DIR=" + dir_.path().string()},
                                    dir_.path().string(), true);
    EXPECT_EQ(child.Finish(10000), 2) << c.args.front();
    EXPECT_EQ(child.errors.rfind(c.err, 0), 0u) << child.errors;
    EXPECT_EQ(Count(child.errors, "\n"), 1) << child.errors;
    EXPECT_EQ(child.output, "");
  }
}

}  // namespace
