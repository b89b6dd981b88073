#include "plan/track.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <set>
#include <string_view>
#include <vector>

#include "calc/station.h"
#include "plan/command.h"
#include "plan/echo.h"
#include "plan/ephemeris.h"
#include "plan/report.h"
#include "plan/rotctl.h"
#include "plan/utctime.h"
#include "platform/host/lines/resolver.h"
#include "platform/host/process/hostwait.h"
#include "platform/host/process/signals.h"
#include "platform/machine/paths.h"
#include "platform/machine/runtime.h"
#include "platform/machine/showntext.h"

namespace lunecho::plan {
namespace {

constexpr double kRad = std::numbers::pi / 180;
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr const char* kDefaultPort = "4533";  // rotctld's own default
// Reconnecting: 1 s, doubling to 30 s.
constexpr double kFirstBackOffS = 1;
constexpr double kLongestBackOffS = 30;
// The read-back while the rotator moves: one "p" every half second.
constexpr double kPollS = 0.5;
// Before the rotator's speed is measured a move may take this long at most (a slow rotator
// turning half way round).
constexpr double kFirstMoveLimitS = 600;
// A rotator that has not moved for this long is not getting there (a brake's release and a
// controller's start take a few seconds).
constexpr double kStalledS = 5;
// Moves whose read-backs measure the speed.
constexpr int kSpeedMoves = 3;

struct Fault {
  std::string line;
};

struct TrackOptions {
  std::string host = kDefaultHost;
  std::string port = kDefaultPort;
  std::optional<std::string> at, from, until, set, step, minEl, park, quiet;
  bool json = false;
};

// HOST:PORT, [HOST]:PORT for an IPv6 address, or HOST alone (rotctld's port).
bool ParseRotator(const std::string& text, std::string& host, std::string& port) {
  std::string_view rest = text;
  std::string_view h;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return false;
    h = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':')
      return false;
  } else {
    const std::size_t colon = rest.rfind(':');
    h = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    if (h.find(':') != std::string_view::npos)
      return false;  // an IPv6 address needs its brackets
  }
  std::uint16_t number = 4533;
  if (!rest.empty() && !pc::ParsePortNumber(rest.substr(1), 1, number))
    return false;
  if (h.empty())
    return false;
  host = std::string(h);
  port = std::to_string(number);
  return true;
}

std::optional<Fault> ParseOptions(const std::vector<std::string>& args, TrackOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto [name, value] = SplitOptionWord(args[i]);
    if (name == "--track" || name == "--json") {
      if (value)
        return Fault{"lunecho: " + name + " takes no value"};
      options.json = options.json || name == "--json";
      continue;
    }
    std::optional<std::string> rotator;
    std::optional<std::string>* slot = name == "--at"        ? &options.at
                                       : name == "--from"    ? &options.from
                                       : name == "--until"   ? &options.until
                                       : name == "--set"     ? &options.set
                                       : name == "--step"    ? &options.step
                                       : name == "--min-el"  ? &options.minEl
                                       : name == "--park"    ? &options.park
                                       : name == "--quiet"   ? &options.quiet
                                       : name == "--rotator" ? &rotator
                                                             : nullptr;
    if (slot == nullptr)
      return Fault{"lunecho: --track does not take \"" + pc::ShownText(args[i]) +
                   "\" (see lunecho --help)"};
    if (!TakeOptionValue(args, i, value))
      return Fault{"lunecho: " + name + " needs a value (see lunecho --help)"};
    *slot = *value;
    if (slot == &rotator && !ParseRotator(*value, options.host, options.port))
      return Fault{"lunecho: --rotator \"" + pc::ShownText(*value) +
                   "\" is not HOST:PORT (127.0.0.1:4533, [::1]:4533)"};
  }
  return std::nullopt;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// "2027-01-14T20:13:27.250Z": a move's moment to the millisecond, so that a second of the minute
// reads as it was.
std::string IsoUtcMillis(double utc) {
  const double whole = std::floor(utc);
  const int millis = std::min(999, static_cast<int>((utc - whole) * 1000));
  std::string text = IsoUtc(whole);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%03d", millis);
  text.insert(text.size() - 1, fraction);
  return text;
}

std::string HostPort(const std::string& host, const std::string& port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

// The host's waiter: ppoll, which a termination request ends at once while interruptible.
class HostTrackWaiter final : public TrackWaiter {
 public:
  double SteadyNow() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  int Wait(int fd, short events, double steadyDeadline, bool interruptible) override {
    for (;;) {
      const double left = std::max(0.0, steadyDeadline - SteadyNow());
      const int ms = static_cast<int>(std::ceil(std::min(left, 86400.0) * 1000));
      pollfd p{fd, events, 0};
      const int rc = interruptible ? pc::PollUnlessTerminated(&p, fd >= 0 ? 1 : 0, ms)
                                   : poll(&p, fd >= 0 ? 1 : 0, ms);
      if (rc > 0)
        return 1;
      if (rc < 0 && (errno != EINTR || (interruptible && pc::TerminationRequested())))
        return -1;
      if (rc == 0 && SteadyNow() >= steadyDeadline)
        return 0;
    }
  }
  bool Terminated() override { return pc::TerminationRequested(); }
};

struct Pointing {
  double azDeg = 0;
  double elDeg = 0;
};

struct TrackSettings {
  std::string host, port;
  PlanSite station;
  EchoSet echo;
  double gainDbi = 0;
  double beamwidthDeg = 0;
  double stepDeg = 0;
  bool stepGiven = false;
  double minElDeg = 0;
  std::optional<Pointing> park;
  std::optional<QuietWindow> quiet;
  double fromUtc = 0;
  std::optional<double> untilUtc;
  int scale = 1;
  bool json = false;
  bool statusLine = false;  // a terminal, without --json
};

class Tracker {
 public:
  Tracker(const TrackSettings& settings, TrackWaiter& waiter)
      : s_(settings),
        waiter_(waiter),
        link_(settings.host, settings.port, waiter),
        observer_(settings.station.position),
        where_(HostPort(settings.host, settings.port)) {
    originSteady_ = waiter_.SteadyNow();
  }

  int Run();

 private:
  double Now() { return UtcAt(waiter_.SteadyNow()); }
  double UtcAt(double steady) const { return s_.fromUtc + (steady - originSteady_) * s_.scale; }
  double SteadyAt(double utc) const { return originSteady_ + (utc - s_.fromUtc) / s_.scale; }

  bool ElevationTrackable(double elDeg) const {
    return elDeg >= s_.minElDeg && elDeg >= limits_.minElDeg && elDeg <= limits_.maxElDeg;
  }
  bool Trackable(const MoonView& view) const {
    return ElevationTrackable(view.elevationDeg) &&
           AzimuthWithin(view.azimuthDeg, limits_.minAzDeg, limits_.maxAzDeg, view.azimuthDeg);
  }
  // The azimuth to send for the moon at utc: near the last one sent while the moon goes on in
  // range, else the way round that keeps the rest of the pass within the end stops longest.
  double AzimuthFor(double utc, const MoonView& view, bool newPass);
  double NearestAzimuth(double azDeg) const {
    const double near = lastRead_ ? lastRead_->azDeg : lastSent_ ? lastSent_->azDeg : azDeg;
    return AzimuthWithin(azDeg, limits_.minAzDeg, limits_.maxAzDeg, near).value_or(azDeg);
  }
  // The first moment from utc on (within two days) at which the moon can be tracked.
  std::optional<double> NextTrackable(double utc);
  // When the moon will be more than the step from the last position sent, or leave the range.
  double NextDue(double utc);
  Pointing ParkPosition(double utc);

  // Sends the position and reads it back until the rotator is there; false after a fault of the
  // link (said, and the link closed).
  bool Move(double utc, const MoonView& moon, Pointing target, bool park);
  void ReadBack(double sentUtc, const MoonView& moon, const Pointing& target, bool park,
                double distanceDeg);
  bool Connect();
  void LinkFault(const RotctlAnswer& answer, const std::string& command);
  int EndBySignal();

  // Waits until the moon's clock reaches utc or the steady clock steadyLimit, whichever first,
  // and at most until the status line's next second.
  void WaitUntil(double utc, double steadyLimit = 1e300);

  void Say(const std::string& line);
  void SayOnce(const std::string& key, const std::string& line) {
    if (said_.insert(key).second)
      Say(line);
  }
  void ShowStatus();
  void Report(double sentUtc, const MoonView& moon, const Pointing& sent,
              const std::optional<Pointing>& read, double errorDeg, bool park);

  const TrackSettings& s_;
  TrackWaiter& waiter_;
  RotctlLink link_;
  Observer observer_;
  std::string where_;
  double originSteady_ = 0;

  RotatorLimits limits_;
  std::optional<Pointing> lastSent_;
  std::optional<Pointing> lastRead_;
  std::optional<double> lastErrorDeg_;
  bool parked_ = false;
  bool newPass_ = true;
  std::optional<double> resumeUtc_;  // while parked: when the moon can be tracked again
  double nextMoveUtc_ = 0;

  // Faults: an outage is said once when it begins and once when it ends.
  bool outage_ = false;
  bool everConnected_ = false;
  int attempts_ = 0;
  double backOffS_ = kFirstBackOffS;
  double nextAttemptSteady_ = 0;
  std::set<std::string> said_;

  // The rotator's speed (degrees a second on its faster-moving axis), from the first moves.
  double speedDegS_ = 0;
  int speedMoves_ = 0;

  std::size_t statusShown_ = 0;  // characters of the status line now on the terminal
  double statusSteady_ = -1;
};

void Tracker::Say(const std::string& line) {
  if (statusShown_ > 0) {
    WriteAll(STDOUT_FILENO, "\r" + std::string(statusShown_, ' ') + "\r");
    statusShown_ = 0;
  }
  WriteAll(STDERR_FILENO, line + "\n");
  statusSteady_ = -1;
}

void Tracker::ShowStatus() {
  if (!s_.statusLine)
    return;
  const double steady = waiter_.SteadyNow();
  if (statusSteady_ >= 0 && steady - statusSteady_ < 0.5)
    return;
  statusSteady_ = steady;
  const double now = UtcAt(steady);
  const MoonView moon = observer_.ViewAt(now);
  const double dopplerHz = EchoDopplerHz(s_.echo, observer_.RangeRateKmS(now));
  std::string line = IsoUtc(now).substr(11, 8) + " moon " + Fixed(moon.azimuthDeg, 1) + "/" +
                     Fixed(moon.elevationDeg, 1);
  if (outage_) {
    line += "  rotctld " + where_ + " not answering, try " + std::to_string(attempts_ + 1) +
            " in " + Fixed(std::max(0.0, nextAttemptSteady_ - steady), 0) + " s";
  } else {
    if (lastRead_)
      line += (parked_ ? " parked " : " ant ") + Fixed(lastRead_->azDeg, 1) + "/" +
              Fixed(lastRead_->elDeg, 1);
    if (lastErrorDeg_ && !parked_)
      line += " err " + Fixed(*lastErrorDeg_, 2);
    if (parked_ && resumeUtc_)
      line += " back " + IsoUtc(*resumeUtc_).substr(11, 5);
    else if (!parked_ && nextMoveUtc_ > now)
      line += " next " + IsoUtc(nextMoveUtc_).substr(11, 8);
  }
  line += " Doppler " + Fixed(dopplerHz, 0) + " Hz";
  winsize size{};
  std::size_t width = 80;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
    width = size.ws_col;
  if (line.size() > width - 1)
    line.resize(width - 1);
  const std::size_t shown = line.size();
  if (shown < statusShown_)
    line += std::string(statusShown_ - shown, ' ');
  WriteAll(STDOUT_FILENO, "\r" + line);
  statusShown_ = shown;
}

void Tracker::Report(double sentUtc, const MoonView& moon, const Pointing& sent,
                     const std::optional<Pointing>& read, double errorDeg, bool park) {
  lastErrorDeg_ = read ? std::optional<double>(errorDeg) : std::nullopt;
  if (s_.statusLine) {
    statusSteady_ = -1;
    ShowStatus();
    return;
  }
  auto number = [](double v, int decimals) { return Fixed(v, decimals); };
  std::string line =
      "{\"utc\":\"" + IsoUtcMillis(sentUtc) + "\",\"action\":\"" + (park ? "park" : "track") +
      "\",\"moon_az_deg\":" + number(moon.azimuthDeg, 3) +
      ",\"moon_el_deg\":" + number(moon.elevationDeg, 3) +
      ",\"sent_az_deg\":" + number(sent.azDeg, 2) + ",\"sent_el_deg\":" + number(sent.elDeg, 2) +
      ",\"read_az_deg\":" + (read ? number(read->azDeg, 2) : "null") +
      ",\"read_el_deg\":" + (read ? number(read->elDeg, 2) : "null") +
      ",\"error_deg\":" + (read ? number(errorDeg, 3) : "null") + "}\n";
  WriteAll(STDOUT_FILENO, line);
}

double Tracker::AzimuthFor(double utc, const MoonView& view, bool newPass) {
  const double az = view.azimuthDeg;
  if (!newPass && lastSent_) {
    const std::optional<double> near =
        AzimuthWithin(az, limits_.minAzDeg, limits_.maxAzDeg, lastSent_->azDeg);
    if (near && std::fabs(*near - lastSent_->azDeg) < 90)
      return *near;
  }
  std::vector<double> candidates;
  for (int k = -2; k <= 2; ++k) {
    const double c = az + 360.0 * k;
    if (c >= limits_.minAzDeg && c <= limits_.maxAzDeg)
      candidates.push_back(c);
  }
  if (candidates.size() <= 1)
    return candidates.empty() ? NearestAzimuth(az) : candidates.front();
  // The rest of the pass, every five minutes for up to twelve hours, as a continuous azimuth.
  std::vector<double> track = {0};
  double previous = az;
  for (double t = utc + 300; t <= utc + 12 * 3600; t += 300) {
    const MoonView v = observer_.ViewAt(t);
    if (!ElevationTrackable(v.elevationDeg))
      break;
    double delta = std::fmod(v.azimuthDeg - previous + 540.0, 360.0) - 180.0;
    track.push_back(track.back() + delta);
    previous = v.azimuthDeg;
  }
  const double here = lastRead_ ? lastRead_->azDeg : lastSent_ ? lastSent_->azDeg : az;
  double best = candidates.front();
  std::size_t bestLasts = 0;
  for (const double c : candidates) {
    std::size_t lasts = 0;
    while (lasts < track.size() && c + track[lasts] >= limits_.minAzDeg &&
           c + track[lasts] <= limits_.maxAzDeg)
      ++lasts;
    if (lasts > bestLasts || (lasts == bestLasts && std::fabs(c - here) < std::fabs(best - here))) {
      best = c;
      bestLasts = lasts;
    }
  }
  return best;
}

std::optional<double> Tracker::NextTrackable(double utc) {
  constexpr double kStepS = 120;
  double before = utc;
  for (double t = utc; t <= utc + 2 * 86400; t += kStepS) {
    if (Trackable(observer_.ViewAt(t))) {
      if (t == utc)
        return t;
      double lo = before, hi = t;
      while (hi - lo > 0.5) {
        const double mid = (lo + hi) / 2;
        (Trackable(observer_.ViewAt(mid)) ? hi : lo) = mid;
      }
      return hi;
    }
    before = t;
  }
  return std::nullopt;
}

double Tracker::NextDue(double utc) {
  if (!lastSent_)
    return utc;
  auto separation = [&](double t, MoonView& v) {
    v = observer_.ViewAt(t);
    return SeparationDeg(lastSent_->azDeg, lastSent_->elDeg, v.azimuthDeg, v.elevationDeg);
  };
  MoonView now, later;
  const double sepNow = separation(utc, now);
  const double sepLater = separation(utc + 10, later);
  const double rate = (sepLater - sepNow) / 10;
  double due = rate > 1e-6 ? utc + (s_.stepDeg - sepNow) / rate : utc + 60;
  due = std::clamp(due, utc + 0.5, utc + 600);
  // A moon that leaves the range first: the moment it does, to park then.
  MoonView atDue = observer_.ViewAt(due);
  if (!Trackable(atDue)) {
    double lo = utc, hi = due;
    while (hi - lo > 0.5) {
      const double mid = (lo + hi) / 2;
      (Trackable(observer_.ViewAt(mid)) ? lo : hi) = mid;
    }
    due = hi;
  }
  return due;
}

Pointing Tracker::ParkPosition(double utc) {
  Pointing park;
  const double elFloor = std::clamp(0.0, limits_.minElDeg, limits_.maxElDeg);
  resumeUtc_ = NextTrackable(utc);
  if (s_.park) {
    park.azDeg = s_.park->azDeg >= limits_.minAzDeg && s_.park->azDeg <= limits_.maxAzDeg
                     ? s_.park->azDeg
                     : NearestAzimuth(std::fmod(std::fmod(s_.park->azDeg, 360) + 360, 360));
    park.elDeg = std::clamp(s_.park->elDeg, limits_.minElDeg, limits_.maxElDeg);
    return park;
  }
  // Ready for the next rise: its azimuth, on the way round the coming pass needs.
  if (resumeUtc_) {
    const MoonView rise = observer_.ViewAt(*resumeUtc_);
    park.azDeg = AzimuthFor(*resumeUtc_, rise, true);
  } else {
    park.azDeg = NearestAzimuth(observer_.ViewAt(utc).azimuthDeg);
  }
  park.elDeg = elFloor;
  return park;
}

void Tracker::WaitUntil(double utc, double steadyLimit) {
  double deadline = std::min(SteadyAt(utc), steadyLimit);
  if (s_.untilUtc)
    deadline = std::min(deadline, SteadyAt(*s_.untilUtc));
  if (s_.statusLine)
    deadline = std::min(deadline, waiter_.SteadyNow() + 1);
  // A rotctld that ends the connection meanwhile (stopped, restarted) is seen at once.
  if (waiter_.Wait(link_.Descriptor(), POLLIN, deadline, true) > 0 && !link_.StillOpen()) {
    RotctlAnswer closed;
    closed.status = RotctlStatus::kClosed;
    LinkFault(closed, "");
  }
}

void Tracker::LinkFault(const RotctlAnswer& answer, const std::string& command) {
  if (answer.status == RotctlStatus::kInterrupted)
    return;
  link_.Close();
  if (!outage_) {
    std::string why;
    switch (answer.status) {
      case RotctlStatus::kClosed:
        why = "closed the connection";
        break;
      case RotctlStatus::kNoAnswer:
        why = "did not answer \"" + command + "\" within 2 s";
        break;
      default:
        why = "answered \"" + command + "\" with what it does not give (" +
              pc::ShownText(answer.reason) + ")";
        break;
    }
    Say("lunecho: rotctld at " + where_ + " " + why + "; connecting again");
  }
  outage_ = true;
  attempts_ = 0;
  backOffS_ = kFirstBackOffS;
  nextAttemptSteady_ = waiter_.SteadyNow();
}

bool Tracker::Connect() {
  const double steady = waiter_.SteadyNow();
  if (steady < nextAttemptSteady_) {
    WaitUntil(1e300, nextAttemptSteady_);
    ShowStatus();
    return false;
  }
  ++attempts_;
  RotctlAnswer answer = link_.Connect();
  std::string why;
  if (answer.status == RotctlStatus::kOk) {
    RotatorLimits limits;
    answer = link_.Limits(limits);
    if (answer.status == RotctlStatus::kOk) {
      limits_ = limits;
    } else if (answer.status == RotctlStatus::kRefused || answer.status == RotctlStatus::kGarbled) {
      SayOnce("limits", "lunecho: rotctld at " + where_ +
                            " does not tell its limits; taking azimuth 0 to 360 deg, "
                            "elevation 0 to 90 deg");
      limits_ = RotatorLimits{};
      answer.status = RotctlStatus::kOk;
    }
  }
  if (answer.status == RotctlStatus::kOk) {
    const std::string limits = "azimuth " + Fixed(limits_.minAzDeg, 1) + " to " +
                               Fixed(limits_.maxAzDeg, 1) + " deg, elevation " +
                               Fixed(limits_.minElDeg, 1) + " to " + Fixed(limits_.maxElDeg, 1) +
                               " deg";
    if (outage_)
      Say("lunecho: rotctld at " + where_ + (everConnected_ ? " answers again" : " answers") +
          " (attempt " + std::to_string(attempts_) + "); " + limits +
          (everConnected_ ? "; sending the position again" : ""));
    else
      Say("lunecho: rotctld at " + where_ + ": " + limits);
    everConnected_ = true;
    outage_ = false;
    attempts_ = 0;
    backOffS_ = kFirstBackOffS;
    // rotctld may have restarted with the rotator elsewhere: the position is sent again.
    lastSent_.reset();
    lastRead_.reset();
    parked_ = false;
    newPass_ = true;
    // Where the rotator stands: of two ways round the nearer is taken.
    if (Pointing at; link_.GetPosition(at.azDeg, at.elDeg).status == RotctlStatus::kOk)
      lastRead_ = at;
    return true;
  }
  if (answer.status == RotctlStatus::kInterrupted) {
    link_.Close();
    return false;
  }
  if (!outage_) {
    why = answer.status == RotctlStatus::kUnreachable ? answer.reason
          : answer.status == RotctlStatus::kNoAnswer
              ? "it took the connection but did not answer within 2 s"
              : "it closed the connection";
    Say("lunecho: cannot reach rotctld at " + where_ + ": " + pc::ShownText(why) +
        " (is rotctld running? rotctld -m MODEL -r DEVICE -t " + s_.port +
        "); trying again after 1 s, then after twice as long each time, up to 30 s");
  }
  link_.Close();
  outage_ = true;
  nextAttemptSteady_ = waiter_.SteadyNow() + backOffS_;
  backOffS_ = std::min(backOffS_ * 2, kLongestBackOffS);
  return false;
}

bool Tracker::Move(double utc, const MoonView& moon, Pointing target, bool park) {
  target.azDeg = std::round(target.azDeg * 100) / 100;
  target.elDeg = std::round(target.elDeg * 100) / 100;
  const std::string command = "P " + Fixed(target.azDeg, 2) + " " + Fixed(target.elDeg, 2);
  const Pointing from = lastRead_ ? *lastRead_ : lastSent_ ? *lastSent_ : target;
  const RotctlAnswer answer = link_.SetPosition(target.azDeg, target.elDeg);
  if (answer.status == RotctlStatus::kRefused) {
    // Said once for each error; the position counts as sent, so the next try waits for the
    // next step and a rotctld that refuses everything sees no storm of retries.
    SayOnce("RPRT " + std::to_string(answer.code),
            "lunecho: rotctld at " + where_ + " refused \"" + command + "\": RPRT " +
                std::to_string(answer.code) + " (" + HamlibErrorText(answer.code) +
                "); trying again at the next step");
    lastSent_ = target;
    parked_ = park;
    newPass_ = false;
    return true;
  }
  if (answer.status != RotctlStatus::kOk) {
    LinkFault(answer, command);
    return false;
  }
  lastSent_ = target;
  parked_ = park;
  newPass_ = false;
  const double distance =
      std::max(std::fabs(target.azDeg - from.azDeg), std::fabs(target.elDeg - from.elDeg));
  ReadBack(utc, moon, target, park, distance);
  return link_.Connected();
}

void Tracker::ReadBack(double sentUtc, const MoonView& moon, const Pointing& target, bool park,
                       double distanceDeg) {
  const double start = waiter_.SteadyNow();
  const double tolerance = std::max(s_.stepDeg / 2, 0.1);
  const double limitS =
      speedMoves_ > 0 ? distanceDeg / speedDegS_ * 1.5 + 2 * kPollS + 1 : kFirstMoveLimitS;
  std::optional<Pointing> read, previous;
  double previousSteady = start, fastest = 0, movedSteady = start;
  bool reached = false;
  // The first look when the rotator should be there, once its speed is known.
  double wait =
      speedDegS_ > 0 ? std::clamp(distanceDeg / speedDegS_ * 1.2 + 0.1, 0.1, kPollS) : kPollS;
  for (;;) {
    waiter_.Wait(-1, 0, waiter_.SteadyNow() + wait, true);
    wait = kPollS;
    if (waiter_.Terminated())
      return;
    Pointing now;
    const RotctlAnswer answer = link_.GetPosition(now.azDeg, now.elDeg);
    const double steady = waiter_.SteadyNow();
    if (answer.status == RotctlStatus::kRefused) {
      SayOnce("p RPRT " + std::to_string(answer.code),
              "lunecho: rotctld at " + where_ + " cannot read the position: RPRT " +
                  std::to_string(answer.code) + " (" + HamlibErrorText(answer.code) + ")");
      break;
    }
    if (answer.status != RotctlStatus::kOk) {
      LinkFault(answer, "p");
      return;
    }
    read = now;
    reached = std::fabs(now.azDeg - target.azDeg) <= tolerance &&
              std::fabs(now.elDeg - target.elDeg) <= tolerance;
    if (previous) {
      const double moved =
          std::max(std::fabs(now.azDeg - previous->azDeg), std::fabs(now.elDeg - previous->elDeg));
      // A whole interval of motion measures the speed; the last one may have ended early.
      if (!reached && steady > previousSteady)
        fastest = std::max(fastest, moved / (steady - previousSteady));
      if (moved >= 0.01)
        movedSteady = steady;
    }
    lastRead_ = now;
    ShowStatus();
    if (reached || steady - start > limitS || steady - movedSteady > kStalledS)
      break;
    previous = now;
    previousSteady = steady;
  }
  const double elapsed = waiter_.SteadyNow() - start;
  if (reached && speedMoves_ < kSpeedMoves) {
    if (fastest > 0) {
      speedDegS_ = std::max(speedDegS_, fastest);
      ++speedMoves_;
    } else {
      // Done before the first read-back: a lower bound only.
      speedDegS_ = std::max(speedDegS_, distanceDeg / std::max(elapsed, 0.1));
    }
  }
  if (read && !reached)
    SayOnce("not reached", "lunecho: the rotator did not reach " + Fixed(target.azDeg, 2) + "/" +
                               Fixed(target.elDeg, 2) + " within " + Fixed(elapsed, 1) + " s" +
                               (waiter_.SteadyNow() - movedSteady > kStalledS
                                    ? " (it stopped moving)"
                                    : " (" + Fixed(distanceDeg, 2) + " deg at the " +
                                          Fixed(speedDegS_, 2) + " deg/s measured)") +
                               "; it reads " + Fixed(read->azDeg, 2) + "/" + Fixed(read->elDeg, 2) +
                               "; said once");
  double error = 0;
  if (read) {
    const MoonView atRead = observer_.ViewAt(Now());
    error = park ? SeparationDeg(read->azDeg, read->elDeg, target.azDeg, target.elDeg)
                 : SeparationDeg(read->azDeg, read->elDeg, atRead.azimuthDeg, atRead.elevationDeg);
  }
  Report(sentUtc, moon, target, read, error, park);
}

int Tracker::EndBySignal() {
  const int code = pc::RequestedExitCode();
  link_.SetInterruptible(false);
  RotctlAnswer answer;
  answer.status = RotctlStatus::kClosed;
  if (link_.Connected())
    answer = link_.Stop();
  // A connection lost or left in the middle of an exchange: a new one for the stop.
  if (answer.status == RotctlStatus::kClosed || answer.status == RotctlStatus::kGarbled ||
      answer.status == RotctlStatus::kInterrupted) {
    if (link_.Connect().status == RotctlStatus::kOk)
      answer = link_.Stop();
  }
  const std::string said = answer.status == RotctlStatus::kOk ? "the rotator was told to stop (S)"
                           : answer.status == RotctlStatus::kRefused
                               ? "rotctld refused the stop: RPRT " + std::to_string(answer.code) +
                                     " (" + HamlibErrorText(answer.code) + ")"
                               : "the stop (S) did not reach rotctld at " + where_;
  Say("lunecho: ending on signal " + std::to_string(code - 128) + "; " + said);
  link_.Close();
  return code;
}

int Tracker::Run() {
  for (;;) {
    if (waiter_.Terminated())
      return EndBySignal();
    const double now = Now();
    if (s_.untilUtc && now >= *s_.untilUtc) {
      if (statusShown_ > 0)
        WriteAll(STDOUT_FILENO, "\n");
      return 0;
    }
    if (!link_.Connected()) {
      Connect();
      continue;
    }
    const MoonView moon = observer_.ViewAt(now);
    const bool quietAllows = !s_.quiet || InQuietWindow(*s_.quiet, now);
    if (!Trackable(moon)) {
      if (!parked_) {
        if (!quietAllows) {
          WaitUntil(NextQuietStart(*s_.quiet, now));
          ShowStatus();
          continue;
        }
        const Pointing park = ParkPosition(now);
        Move(now, moon, park, true);
        newPass_ = true;
        continue;
      }
      ShowStatus();
      WaitUntil(resumeUtc_.value_or(now + 3600));
      continue;
    }
    const bool due = !lastSent_ || parked_ ||
                     SeparationDeg(lastSent_->azDeg, lastSent_->elDeg, moon.azimuthDeg,
                                   moon.elevationDeg) > s_.stepDeg;
    if (due) {
      if (!quietAllows) {
        nextMoveUtc_ = NextQuietStart(*s_.quiet, now);
        ShowStatus();
        WaitUntil(nextMoveUtc_);
        continue;
      }
      const Pointing target{AzimuthFor(now, moon, newPass_ || parked_), moon.elevationDeg};
      resumeUtc_.reset();
      Move(now, moon, target, false);
      continue;
    }
    nextMoveUtc_ = NextDue(now);
    ShowStatus();
    WaitUntil(nextMoveUtc_);
  }
}

std::optional<Fault> Settle(const TrackOptions& options, double nowUtc, TrackSettings& s,
                            std::string& note) {
  s.host = options.host;
  s.port = options.port;
  s.json = options.json;
  s.fromUtc = nowUtc;
  if (options.from) {
    const std::optional<double> from = ParseUtc(*options.from);
    if (!from)
      return Fault{"lunecho: --from \"" + pc::ShownText(*options.from) +
                   "\" is not a UTC date and time such as 2027-01-14T20:00Z"};
    s.fromUtc = *from;
  } else if (YearOf(nowUtc) < FirstYear || YearOf(nowUtc) > LastYear) {
    return Fault{"lunecho: the clock is outside the years the moon is served for; give --from"};
  }
  if (options.until) {
    s.untilUtc = ParseUtc(*options.until);
    if (!s.untilUtc || *s.untilUtc <= s.fromUtc)
      return Fault{"lunecho: --until \"" + pc::ShownText(*options.until) +
                   "\" is not a UTC date and time after the start"};
  }
  if (options.minEl) {
    const std::optional<double> v = NumberOf(*options.minEl);
    if (!v || *v < -5 || *v >= 90)
      return Fault{"lunecho: --min-el \"" + pc::ShownText(*options.minEl) +
                   "\" is not an elevation in degrees from -5 to below 90"};
    s.minElDeg = *v;
  }
  if (options.park) {
    const std::size_t comma = options.park->find(',');
    std::optional<double> az;
    std::optional<double> el;
    if (comma != std::string::npos) {
      az = NumberOf(options.park->substr(0, comma));
      el = NumberOf(options.park->substr(comma + 1));
    }
    const double parkAz = az.value_or(std::nan(""));
    const double parkEl = el.value_or(std::nan(""));
    if (!(parkAz >= -360 && parkAz <= 720 && parkEl >= -90 && parkEl <= 180))
      return Fault{"lunecho: --park \"" + pc::ShownText(*options.park) +
                   "\" is not AZ,EL in degrees (180,0)"};
    s.park = Pointing{parkAz, parkEl};
  }
  if (options.quiet) {
    s.quiet = ParseQuietWindow(*options.quiet);
    if (!s.quiet)
      return Fault{"lunecho: --quiet \"" + pc::ShownText(*options.quiet) +
                   "\" is not S-E, the seconds of the minute in which to move (50-59)"};
  }
  if (const std::optional<std::string> f = FindStationSite(options.at, s.station, note))
    return Fault{*f};
  std::vector<EchoSet> sets;
  if (const std::optional<std::string> f = LoadPlanDataSets(sets))
    return Fault{*f};
  s.echo = sets.front();
  if (options.set) {
    const std::optional<double> n = NumberOf(*options.set);
    const auto found = std::find_if(sets.begin(), sets.end(),
                                    [&](const EchoSet& e) { return n && e.number == *n; });
    if (found == sets.end())
      return Fault{"lunecho: --set \"" + pc::ShownText(*options.set) +
                   "\" is not the number of a valid data set of " + StationLoadPath()};
    s.echo = *found;
  }
  const DataSet& data = (*DataSets)[s.echo.number];
  s.gainDbi = std::max(data.TxAntennaGainDbi, data.RxAntennaGainDbi);
  s.beamwidthDeg = BeamwidthDeg(s.gainDbi);
  s.stepDeg = s.beamwidthDeg / 10;
  if (options.step) {
    const std::optional<double> v = NumberOf(*options.step);
    if (!v || *v < 0.01 || *v > 20)
      return Fault{"lunecho: --step \"" + pc::ShownText(*options.step) +
                   "\" is not an angle in degrees from 0.01 to 20"};
    s.stepDeg = *v;
    s.stepGiven = true;
  }
  return std::nullopt;
}

}  // namespace

bool IsTrackRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--track") == 0)
      return true;
  }
  return false;
}

double BeamwidthDeg(double gainDbi) {
  return std::sqrt(27000 / std::pow(10, gainDbi / 10));
}

double SeparationDeg(double az1Deg, double el1Deg, double az2Deg, double el2Deg) {
  const double c =
      std::sin(el1Deg * kRad) * std::sin(el2Deg * kRad) +
      std::cos(el1Deg * kRad) * std::cos(el2Deg * kRad) * std::cos((az1Deg - az2Deg) * kRad);
  // Near zero the arc cosine loses its digits: the haversine form keeps them.
  const double sinHalfEl = std::sin((el2Deg - el1Deg) * kRad / 2);
  const double sinHalfAz = std::sin((az2Deg - az1Deg) * kRad / 2);
  const double h = sinHalfEl * sinHalfEl +
                   std::cos(el1Deg * kRad) * std::cos(el2Deg * kRad) * sinHalfAz * sinHalfAz;
  if (c < 0.99)
    return std::acos(std::clamp(c, -1.0, 1.0)) / kRad;
  return 2 * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0))) / kRad;
}

std::optional<QuietWindow> ParseQuietWindow(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos)
    return std::nullopt;
  auto second = [](std::string_view part) -> std::optional<int> {
    if (part.empty() || part.size() > 2 || part.find_first_not_of("0123456789") != part.npos)
      return std::nullopt;
    const int n = std::stoi(std::string(part));
    return n <= 59 ? std::optional<int>(n) : std::nullopt;
  };
  const std::optional<int> first = second(std::string_view(text).substr(0, dash));
  const std::optional<int> last = second(std::string_view(text).substr(dash + 1));
  if (!first || !last)
    return std::nullopt;
  return QuietWindow{*first, *last};
}

bool InQuietWindow(const QuietWindow& window, double utcSeconds) {
  const int second = static_cast<int>(std::fmod(std::floor(utcSeconds), 60.0));
  return window.first <= window.last ? second >= window.first && second <= window.last
                                     : second >= window.first || second <= window.last;
}

double NextQuietStart(const QuietWindow& window, double utcSeconds) {
  if (InQuietWindow(window, utcSeconds))
    return utcSeconds;
  const double minute = std::floor(utcSeconds / 60) * 60;
  const double start = minute + window.first;
  return start > utcSeconds ? start : start + 60;
}

std::optional<double> AzimuthWithin(double azDeg, double minAzDeg, double maxAzDeg,
                                    double nearDeg) {
  std::optional<double> best;
  for (int k = -3; k <= 3; ++k) {
    const double c = azDeg + 360.0 * k;
    if (c < minAzDeg - 1e-9 || c > maxAzDeg + 1e-9)
      continue;
    if (!best || std::fabs(c - nearDeg) < std::fabs(*best - nearDeg))
      best = std::clamp(c, minAzDeg, maxAzDeg);
  }
  return best;
}

int TrackTimeScale(const char* setting) {
  if (setting == nullptr)
    return 1;
  const std::string_view digits = setting;
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return 1;
  return std::clamp(std::atoi(setting), 1, 100);
}

int RunTrackCommand(int argc, char** argv, const std::string& programPath,
                    const StationPlace& stations, const char* timeScaleSetting) {
  SetProgramDir(std::string(pc::DirectoryOf(programPath)));
  SetStationPlace(stations.dir, stations.example);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::vector<std::string> args(argv + 1, argv + argc);
  TrackOptions options;
  TrackSettings settings;
  std::string note;
  std::optional<Fault> fault = ParseOptions(args, options);
  if (!fault)
    fault =
        Settle(options, static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9,
               settings, note);
  if (fault) {
    WriteAll(STDERR_FILENO, fault->line + "\n");
    return 2;
  }
  WriteAll(STDERR_FILENO, note);
  settings.scale = TrackTimeScale(timeScaleSetting);
  settings.statusLine = !settings.json && isatty(STDOUT_FILENO) == 1;
  const PlanSite& site = settings.station;
  const std::string step =
      settings.stepGiven
          ? "a move when the moon is " + Fixed(settings.stepDeg, 2) + " deg away (--step)"
          : "data set " + std::to_string(settings.echo.number) + " (" +
                Fixed(settings.echo.frequencyMHz, 0) + " MHz, " + Fixed(settings.gainDbi, 1) +
                " dBi: beamwidth " + Fixed(settings.beamwidthDeg, 2) +
                " deg), a move when the moon is a tenth of that, " + Fixed(settings.stepDeg, 2) +
                " deg, away";
  WriteAll(STDERR_FILENO, "lunecho: tracking the moon for " + site.locator + " (" +
                              Fixed(site.position.latitudeDeg, 4) + ", " +
                              Fixed(site.position.longitudeDeg, 4) + ") with rotctld at " +
                              HostPort(settings.host, settings.port) + "; " + step + "\n");
  pc::InstallTerminationSignals();
  HostTrackWaiter waiter;
  Tracker tracker(settings, waiter);
  return tracker.Run();
}

}  // namespace lunecho::plan
