/*
 * Gathers a Plan from the observer and PlanDays, and writes it out as JSON or as aligned text.
 * MakePlan is the only step that computes the moon; PlanJson and PlanText read the finished Plan
 * and derive the decibel, power and Doppler figures from its distances and range rate with the
 * echo functions. The "now" figures, the power needed now and the mode margins all use
 * plan.now.distanceKm, while the day rows use each day's own distance and the first data set only.
 * Both writers therefore need at least one data set.
 */
#include "plan/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "calc/linkbudget.h"
#include "calc/station.h"
#include "plan/utctime.h"

namespace lunecho::plan {
namespace {

// The attribute lets the compiler check the arguments against the format. The result is cut at 511
// characters, so text of unknown length is better joined with + than passed through here.
__attribute__((format(printf, 1, 2))) std::string Text(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// -0.0 prints as 0.
double Tidy(double value, int decimals) {
  // Rounds before the zero test, because a small negative value would otherwise still print with a
  // sign: -0.004 to 2 decimals rounds to -0.0, which equals 0 and is replaced by plain 0.
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;
  return rounded == 0 ? 0 : rounded;
}

// The sign moves into the letter, so -33.5, 151.25 reads "33.5000 S 151.2500 E".
std::string Angle(double latitudeDeg, double longitudeDeg) {
  return Text("%.4f %c %.4f %c", std::fabs(latitudeDeg), latitudeDeg < 0 ? 'S' : 'N',
              std::fabs(longitudeDeg), longitudeDeg < 0 ? 'W' : 'E');
}

// ---- JSON ----

std::string Number(double value, int decimals) {
  return Text("%.*f", decimals, Tidy(value, decimals));
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      // Bytes of 0x80 and above must reach the last branch unchanged to keep UTF-8 text whole.
      // Where char is signed they are negative, so the control test compares them as unsigned.
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      quoted += Text("\\u%04x", static_cast<unsigned>(c));
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string TimeOrNull(const std::optional<double>& t) {
  return t ? Quoted(IsoUtc(*t)) : "null";
}

// A JSON object written member by member, in order.
class Object {
 public:
  // Only the key is quoted here. The value must already be JSON, from Number, Quoted, Array or
  // another Object's Done, or be a bare word such as null. Keys are not checked for duplicates.
  Object& Add(const char* key, const std::string& value) {
    text_ += (text_.empty() ? "{" : ", ") + Quoted(key) + ": " + value;
    return *this;
  }
  std::string Done() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string Array(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i ? ", " : "") + items[i];
  return text + "]";
}

std::string SiteJson(const PlanSite& site) {
  return Object()
      .Add("lat", Number(site.position.latitudeDeg, 6))
      .Add("lon", Number(site.position.longitudeDeg, 6))
      .Add("elevation_m", Number(site.position.elevationM, 1))
      .Add("locator", Quoted(site.locator))
      .Add("source", Quoted(site.source))
      .Done();
}

// ---- text ----

std::string Signed(double value, int decimals) {
  // The sign is always printed, and a value that rounds to zero shows as +0.00, never -0.00.
  return Text("%+.*f", decimals, Tidy(value, decimals));
}

std::string Clock(const std::optional<double>& t, double dayStart) {
  return t ? ClockMinutes(*t, dayStart) : "--:--";
}

// Every form fills 18 columns (13 for the span, a blank, 4 for the hours), so the best-day star
// behind it stays in line. "20:13-03:40+1" is exactly 13 wide.
std::string WindowText(const MoonDay& day) {
  if (!day.hasWindow)
    return Text("%-13s %4s", "none", "");
  std::string text = ClockMinutes(day.windowStart, day.dayStart) + "-";
  if (!day.windowEnd)
    return Text("%-13s %4s", (text + "open").c_str(), "");
  // The end is counted from its own midnight, since ClockMinutes holds anything past the given day
  // at 23:59. With the opening day's midnight, an end at 03:40 the next day would print as 23:59;
  // the day's change is shown by the "+1" instead.
  const double endDay = DayStart(*day.windowEnd);
  text += ClockMinutes(*day.windowEnd, endDay);
  if (endDay > day.dayStart)
    text += Text("+%.0f", (endDay - day.dayStart) / 86400);
  // Reached only with an end; the hours are read unchecked because a MoonDay has its end and its
  // length together or not at all.
  return Text("%-13s %4.1f", text.c_str(), *day.windowHours);
}

// The longest answer, "out of reach", is 12 characters, the width of the power columns in
// PlanText.
std::string PowerText(double watts) {
  if (watts > TxPowerMaximumW)
    return "out of reach";
  return watts < 10 ? Text("%.2f W", watts) : Text("%.0f W", watts);
}

}  // namespace

Plan MakePlan(const PlanSite& station, const std::optional<PlanSite>& dx, double from, int days,
              std::optional<double> needDb, const std::vector<EchoSet>& sets) {
  Plan plan;
  plan.station = station;
  plan.dx = dx;
  plan.from = from;
  const Observer observer(station.position);
  plan.now = observer.ViewAt(from);
  plan.rangeRateKmS = observer.RangeRateKmS(from);
  plan.sets = sets;
  // The null pointer stands for "no second station": the days then carry no window and are ranked
  // by the moon at its highest point.
  plan.days = PlanDays(station.position, dx ? &dx->position : nullptr, from, days);
  plan.needDb = needDb;
  return plan;
}

std::string PlanJson(const Plan& plan) {
  const double d = plan.now.distanceKm;
  std::vector<std::string> sets;
  for (const EchoSet& set : plan.sets) {
    sets.push_back(Object()
                       .Add("number", Text("%d", set.number))
                       .Add("frequency_mhz", Number(set.frequencyMHz, 3))
                       .Add("path_loss_db", Number(PathLossDb(set, d), 2))
                       .Add("sn_db", Number(EchoSnDb(set, d), 2))
                       .Add("sn_perigee_db", Number(set.snPerigeeDb, 2))
                       .Add("doppler_hz", Number(EchoDopplerHz(set, plan.rangeRateKmS), 1))
                       .Done());
  }
  const std::string now = Object()
                              .Add("utc", Quoted(IsoUtc(plan.from)))
                              .Add("azimuth_deg", Number(plan.now.azimuthDeg, 3))
                              .Add("elevation_deg", Number(plan.now.elevationDeg, 3))
                              .Add("distance_km", Number(d, 1))
                              .Add("declination_deg", Number(plan.now.declinationDeg, 3))
                              .Add("hour_angle_deg", Number(plan.now.hourAngleDeg, 3))
                              .Add("data_sets", Array(sets))
                              .Done();
  // A reference into plan.sets, which must not be empty. The day rows give the S/N of this set
  // alone.
  const EchoSet& first = plan.sets.front();
  std::vector<std::string> days;
  for (const MoonDay& day : plan.days) {
    Object row;
    row.Add("date", Quoted(IsoDate(day.dayStart)))
        .Add("rise_utc", TimeOrNull(day.rise))
        .Add("highest_utc", Quoted(IsoUtc(day.highest)))
        .Add("set_utc", TimeOrNull(day.set))
        .Add("max_elevation_deg", Number(day.maxElevationDeg, 3))
        .Add("distance_km", Number(day.distanceKm, 1))
        .Add("sn_db", Number(EchoSnDb(first, day.distanceKm), 2))
        .Add("hours_up", Number(day.hoursUp, 2))
        .Add("best", day.best ? "true" : "false");
    // The window member is present exactly when there is a second station. Its hours tell three
    // cases apart: a number for a closed window, null for one still open at the end of the search,
    // and 0.00 for a day on which none opens.
    if (plan.dx) {
      row.Add("window",
              Object()
                  .Add("start_utc", day.hasWindow ? Quoted(IsoUtc(day.windowStart)) : "null")
                  .Add("end_utc", TimeOrNull(day.windowEnd))
                  .Add("hours", day.windowHours ? Number(*day.windowHours, 2)
                                                : (day.hasWindow ? "null" : "0.00"))
                  .Done());
    }
    days.push_back(row.Done());
  }
  Object document;
  document.Add("station", SiteJson(plan.station)).Add("now", now).Add("days", Array(days));
  // Without a target neither "need" nor "modes" is written, so a reader of the JSON must expect
  // both keys to be missing.
  if (plan.needDb) {
    std::vector<std::string> need;
    for (const EchoSet& set : plan.sets) {
      // Kept unrounded for the "reachable" test below; the printed power has 3 decimals, so near
      // the limit the two can seem to differ.
      const double nowW = PowerForSnW(set, *plan.needDb, d);
      need.push_back(
          Object()
              .Add("number", Text("%d", set.number))
              .Add("target_db", Number(*plan.needDb, 2))
              .Add("power_w_now", Number(nowW, 3))
              .Add("power_w_perigee", Number(PowerForSnW(set, *plan.needDb, PerigeeDistanceKm), 3))
              .Add("power_w_apogee", Number(PowerForSnW(set, *plan.needDb, ApogeeDistanceKm), 3))
              .Add("reachable", nowW <= TxPowerMaximumW ? "true" : "false")
              .Done());
    }
    std::vector<std::string> modes;
    for (const DigitalMode& mode : DigitalModes) {
      std::vector<std::string> margins;
      // One margin for each data set, in the order of data_sets above, which is how a reader
      // matches them. With an S/N of -18 dB in 2500 Hz and a threshold of -21 dB the margin is
      // 3.00; a negative one means too weak to decode.
      for (const EchoSet& set : plan.sets)
        margins.push_back(Number(SnIn2500HzDb(set, EchoSnDb(set, d)) - mode.thresholdDb, 2));
      modes.push_back(Object()
                          .Add("mode", Quoted(mode.name))
                          .Add("threshold_db", Number(mode.thresholdDb, 1))
                          .Add("margin_db", Array(margins))
                          .Done());
    }
    document.Add("need", Array(need)).Add("modes", Array(modes));
  }
  return document.Done() + "\n";
}

std::string PlanText(const Plan& plan) {
  const double d = plan.now.distanceKm;
  const PlanSite& station = plan.station;
  std::string text;
  // Joined with + and not formatted, so a long locator or source path is not cut by Text's buffer.
  text += "Moon plan for " + station.locator + ", " +
          Angle(station.position.latitudeDeg, station.position.longitudeDeg) +
          Text(", %.0f m", station.position.elevationM) + ", from " + station.source + "\n";
  if (plan.dx) {
    text += "DX station " + plan.dx->locator + ", " +
            Angle(plan.dx->position.latitudeDeg, plan.dx->position.longitudeDeg) + "\n";
  }
  text +=
      "Times are UTC. The moon is up while its centre stands at or above 0 degrees of\n"
      "topocentric elevation, without refraction.\n\n";

  text += "Now, " + IsoUtc(plan.from) + "\n";
  text += Text("  Azimuth %.2f deg, elevation %.2f deg, %.0f km from the station\n",
               Tidy(plan.now.azimuthDeg, 2), Tidy(plan.now.elevationDeg, 2), d);
  text += "  Declination " + Signed(plan.now.declinationDeg, 2) + " deg, hour angle " +
          Signed(plan.now.hourAngleDeg, 2) + " deg\n\n";
  text += "  Set      MHz  Path loss   Echo S/N  From perigee     Doppler\n";
  for (const EchoSet& set : plan.sets) {
    // "From perigee" is the S/N now less the set's own perigee figure, so a negative value means a
    // weaker echo than at perigee. It goes in as a string because Signed supplies the plus sign.
    text += Text("  %3d %8.0f  %6.2f dB  %6.2f dB  %9s dB  %7.0f Hz\n", set.number,
                 set.frequencyMHz, PathLossDb(set, d), Tidy(EchoSnDb(set, d), 2),
                 Signed(EchoSnDb(set, d) - set.snPerigeeDb, 2).c_str(),
                 Tidy(EchoDopplerHz(set, plan.rangeRateKmS), 0));
  }
  text += Text(
      "  Echo S/N: the calculator's perigee figure less 40 log10(d / %.0f km), as the\n"
      "  radar equation has the distance to the fourth power. By that law the apogee\n"
      "  (%.0f km) is %.2f dB below the perigee; the calculator's apogee line takes\n"
      "  a fixed %.1f dB, a round figure. The real perigee and apogee change from month\n"
      "  to month, and the station is up to an Earth radius nearer than the Earth's\n"
      "  centre.\n\n",
      PerigeeDistanceKm, ApogeeDistanceKm, EchoDropDb(ApogeeDistanceKm), ApogeeOffsetDb);

  const EchoSet& first = plan.sets.front();
  text += Text("Days ahead: S/N of data set %d (%.0f MHz) at the moon's highest point;\n",
               first.number, first.frequencyMHz);
  if (plan.dx)
    text += "the window is the time both stations see the moon, * its three best days\n";
  else
    text += "* the three days of the strongest echo\n";
  text += "  Date       Rise  High  Set   Max el     km  S/N dB  Up h";
  text += plan.dx ? "  Window (both)    h\n" : "\n";
  // The S/N column is taken at the highest point, but with a second station the star follows the
  // nearest moon within the window, so the starred days need not be those with the largest S/N
  // shown.
  for (const MoonDay& day : plan.days) {
    // Dates and clock times carry no widths: they are 10 and 5 characters by themselves, and a
    // missing rise or set prints as "--:--" to hold its column.
    text +=
        Text("  %s %s %s %s %6.1f %6.0f %7.2f %5.1f", IsoDate(day.dayStart).c_str(),
             Clock(day.rise, day.dayStart).c_str(), ClockMinutes(day.highest, day.dayStart).c_str(),
             Clock(day.set, day.dayStart).c_str(), Tidy(day.maxElevationDeg, 1), day.distanceKm,
             Tidy(EchoSnDb(first, day.distanceKm), 2), day.hoursUp);
    if (plan.dx)
      text += "  " + WindowText(day);
    text += day.best ? " *\n" : "\n";
  }

  if (plan.needDb) {
    text += Text("\nPower for an echo S/N of %.1f dB (the power field takes at most %.0f W)\n",
                 *plan.needDb, TxPowerMaximumW);
    text += "  Set      MHz           Now       Perigee        Apogee\n";
    // The same three distances as in the JSON: now, perigee and apogee. Each is judged against the
    // power limit separately, so a set can be out of reach at apogee only.
    for (const EchoSet& set : plan.sets) {
      text += Text("  %3d %8.0f  %12s  %12s  %12s\n", set.number, set.frequencyMHz,
                   PowerText(PowerForSnW(set, *plan.needDb, d)).c_str(),
                   PowerText(PowerForSnW(set, *plan.needDb, PerigeeDistanceKm)).c_str(),
                   PowerText(PowerForSnW(set, *plan.needDb, ApogeeDistanceKm)).c_str());
    }
    text += "\nDigital modes now: the echo S/N in 2500 Hz less the mode's decode threshold\n";
    text += "  Mode      Threshold";
    for (const EchoSet& set : plan.sets)
      text += Text("   Set %d", set.number);
    text += "\n";
    for (const DigitalMode& mode : DigitalModes) {
      text += Text("  %-9s %6.1f dB", mode.name, mode.thresholdDb);
      // The columns follow the "Set" headings written just above, so both loops must run over
      // plan.sets in the same order.
      for (const EchoSet& set : plan.sets)
        text += Text("  %6s",
                     Signed(SnIn2500HzDb(set, EchoSnDb(set, d)) - mode.thresholdDb, 1).c_str());
      text += "\n";
    }
  }
  return text;
}

}  // namespace lunecho::plan
