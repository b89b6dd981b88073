#include "plan/report.h"

#include <algorithm>
#include <cmath>

#include "calc/linkbudget.h"
#include "calc/station.h"
#include "plan/reportparts.h"
#include "plan/spread.h"
#include "plan/utctime.h"

namespace lunecho::plan {
namespace {

// The sign moves into the letter, so -33.5, 151.25 reads "33.5000 S 151.2500 E".
std::string Angle(double latitudeDeg, double longitudeDeg) {
  return Text("%.4f %c %.4f %c", std::fabs(latitudeDeg), latitudeDeg < 0 ? 'S' : 'N',
              std::fabs(longitudeDeg), longitudeDeg < 0 ? 'W' : 'E');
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

std::string Clock(const std::optional<double>& t, double dayStart) {
  return t ? ClockMinutes(*t, dayStart) : "--:--";
}

// "15:33-22:56"; a start on an earlier day is led by its offset ("-1 23:24-03:10"), an end on a
// later day followed by it ("15:57-00:16+1"), an end beyond what the plan looks at is "open".
std::string WindowText(const std::optional<double>& start, const std::optional<double>& end,
                       double hoursInDay, double dayStart) {
  std::string text;
  if (!start) {
    text = "open";
  } else {
    const double startDay = DayStart(*start);
    if (startDay < dayStart)
      text = Text("-%.0f ", (dayStart - startDay) / 86400);
    text += ClockMinutes(*start, startDay);
  }
  text += "-";
  if (!end) {
    text += "open";
  } else {
    const double endDay = DayStart(*end);
    text += ClockMinutes(*end, endDay);
    if (endDay > dayStart)
      text += Text("+%.0f", (endDay - dayStart) / 86400);
  }
  return Text("%-16s %4.1f", text.c_str(), hoursInDay);
}

std::string WindowText(const MoonDay& day) {
  if (!day.hasWindow)
    return Text("%-16s %4s", "none", "");
  return WindowText(day.windowStart, day.windowEnd, day.windowHoursInDay, day.dayStart);
}

// The longest answer, "out of reach", is 12 characters, the width of the power columns in
// PlanText.
std::string PowerText(double watts) {
  if (watts > TxPowerMaximumW)
    return "out of reach";
  return watts < 10 ? Text("%.2f W", watts) : Text("%.0f W", watts);
}

// The day's windows beyond the one shown as its own.
std::string OtherWindowsJson(const MoonDay& day) {
  std::vector<std::string> others;
  for (const MoonDay::OtherWindow& other : day.otherWindows) {
    others.push_back(Object()
                         .Add("start_utc", TimeOrNull(other.start))
                         .Add("end_utc", TimeOrNull(other.end))
                         .Add("hours_in_day", Number(other.hoursInDay, 2))
                         .Done());
  }
  return Array(others);
}

std::string AzimuthJson(const PlanSite& site, const MoonView& view) {
  return AzimuthDefined(site.position) ? Number(view.azimuthDeg, 3) : "null";
}

// The echo S/N now, with the sky behind the moon.
double NowSnDb(const Plan& plan, const EchoSet& set) {
  return EchoSnWithSkyDb(set, plan.now.distanceKm, plan.qso.now.sky408K);
}

double NowSpreadHz(const Plan& plan, const EchoSet& set) {
  return DopplerSpreadHz(set, plan.qso.now.rotationRadS);
}

// The power for --need's S/N in the data set's bandwidth from that distance, with the sky behind
// the moon now.
double PowerNeededW(const Plan& plan, const EchoSet& set, double distanceKm) {
  const double sn = EchoSnWithSkyDb(set, distanceKm, plan.qso.now.sky408K);
  return set.txPowerW * std::pow(10, (*plan.needDb - sn) / 10);
}

// The DX end at one moment; `place` adds the DX's locator and distance.
std::string DxJson(const Plan& plan, const LinkView& link, bool place) {
  std::vector<std::string> sets;
  for (const EchoSet& set : plan.sets) {
    sets.push_back(Object()
                       .Add("number", Text("%d", set.number))
                       .Add("own_echo_doppler_hz", Number(DxEchoDopplerHz(set, link), 1))
                       .Add("doppler_at_station_hz", Number(DopplerAtStationHz(set, link), 1))
                       .Done());
  }
  Object dx;
  if (place)
    dx.Add("locator", Quoted(plan.dx->locator));
  dx.Add("azimuth_deg", AzimuthJson(*plan.dx, link.dx->view))
      .Add("elevation_deg", Number(link.dx->view.elevationDeg, 3));
  if (place)
    dx.Add("distance_km", Number(link.dx->view.distanceKm, 1));
  return dx.Add("parallactic_deg", Number(link.dx->parallacticDeg, 2))
      .Add("own_parallactic_deg", Number(link.own.parallacticDeg, 2))
      .Add("dpol_deg", Number(link.dpolDeg, 2))
      .Add("polarisation_loss_db", Number(link.polarisationLossDb, 2))
      .Add("data_sets", Array(sets))
      .Done();
}

std::string WindowMomentsJson(const Plan& plan, const QsoDay& day) {
  std::vector<std::string> moments;
  for (const WindowMoment& moment : day.window) {
    moments.push_back(Object()
                          .Add("at", Quoted(moment.name))
                          .Add("utc", Quoted(IsoUtc(moment.link.utc)))
                          .Add("azimuth_deg", AzimuthJson(plan.station, moment.link.own.view))
                          .Add("elevation_deg", Number(moment.link.own.view.elevationDeg, 3))
                          .Add("dx", DxJson(plan, moment.link, false))
                          .Done());
  }
  return Array(moments);
}

// ---- the contact, as text ----

// The moon below the horizon now: when it comes, and what the figures below stand for.
std::string DownText(const Plan& plan) {
  const QsoNow& qso = plan.qso.now;
  if (qso.up)
    return "";
  std::string text = "  The moon is below the horizon now";
  text +=
      qso.next.rise ? "; it rises at " + IsoUtc(*qso.next.rise) : "; it does not rise in 40 days";
  text += qso.next.set ? ",\n  sets at " + IsoUtc(*qso.next.set) + "." : ".";
  return text + " The echo figures below are for a moon that is down.\n";
}

std::string NowQsoText(const Plan& plan) {
  const QsoNow& qso = plan.qso.now;
  const double d = plan.now.distanceKm;
  std::string text =
      Text("  Echo delay %.3f s; the sun %.1f deg from the moon%s\n", EchoDelayS(d),
           qso.sunAngleDeg, qso.sunAngleDeg < SunNearDeg ? " (under 15 deg: sun noise)" : "");
  text += Text("  Behind the moon: galactic l %.1f, b %+.1f deg", qso.galactic.longitudeDeg,
               Tidy(qso.galactic.latitudeDeg, 1));
  if (plan.qso.skyMap)
    text += qso.sky408K ? Text(", %.1f K at 408 MHz on the map", *qso.sky408K)
                        : std::string(", a pixel the map has no value for");
  text += "\n\n  Set      MHz  Drift Hz/min  Spread Hz  Q65 submode    Sky K  Dgrd dB\n";
  for (const EchoSet& set : plan.sets) {
    const double spread = NowSpreadHz(plan, set);
    const Q65Submode& submode = SubmodeForSpread(spread);
    const double sky = SkyK(set, qso.sky408K);
    text += Text("  %3d %8.0f  %12s  %9.2f  %-9s%s  %7.0f  %7.2f\n", set.number, set.frequencyMHz,
                 Signed(DopplerDriftHzPerMin(set, qso.rangeAccelerationKmS2), 2).c_str(), spread,
                 submode.name, submode.spacingHz >= spread ? "    " : " (<)", sky,
                 Tidy(DegradationDb(set, sky, d), 2));
  }
  text +=
      "  Spread: the echo's limb-to-limb width from the moon's apparent rotation; the\n"
      "  Q65 submode is the first of 60A-60E whose tone spacing covers it, (<) where\n"
      "  none does. Dgrd: the echo against one at 356903 km from a cold sky.\n";
  if (!plan.dx)
    return text;
  const LinkView& link = qso.link;
  text += "\nDX station " + plan.dx->locator + " now\n";
  text += (AzimuthDefined(plan.dx->position)
               ? Text("  Azimuth %.2f deg, elevation", Tidy(link.dx->view.azimuthDeg, 2))
               : std::string("  Azimuth undefined at the pole, elevation")) +
          Text(" %.2f deg, %.0f km from the DX\n", Tidy(link.dx->view.elevationDeg, 2),
               link.dx->view.distanceKm);
  text += Text(
      "  Dpol %+.1f deg (parallactic angle %+.1f here, %+.1f there): up to %.1f dB of\n"
      "  linear polarisation lost; Faraday rotation is not predicted and adds to it\n",
      Tidy(link.dpolDeg, 1), Tidy(link.own.parallacticDeg, 1), Tidy(link.dx->parallacticDeg, 1),
      Tidy(link.polarisationLossDb, 1));
  text += "  Set      MHz  DX's own echo  DX heard here\n";
  for (const EchoSet& set : plan.sets) {
    text += Text("  %3d %8.0f  %10.0f Hz  %10.0f Hz\n", set.number, set.frequencyMHz,
                 Tidy(DxEchoDopplerHz(set, link), 0), Tidy(DopplerAtStationHz(set, link), 0));
  }
  return text;
}

// The sun and the sky on each day, at the point the day's S/N is taken.
std::string DaysSkyText(const Plan& plan) {
  const EchoSet& first = plan.sets.front();
  std::string text =
      Text("\nThe sun and the sky on each day, at that point (data set %d):\n", first.number);
  text += "  Date       Sun deg  Sky K  Dgrd dB\n";
  for (const MoonDay& day : plan.days) {
    const QsoDay& figures = plan.qso.days[static_cast<std::size_t>(&day - plan.days.data())];
    const double sky = SkyK(first, figures.sky408K);
    text += Text("  %s %7.1f%s %6.0f %8.2f\n", IsoDate(day.dayStart).c_str(), figures.sunAngleDeg,
                 figures.sunAngleDeg < SunNearDeg ? "!" : " ", sky,
                 Tidy(DegradationDb(first, sky, day.distanceKm), 2));
  }
  const bool marked = std::any_of(plan.qso.days.begin(), plan.qso.days.end(),
                                  [](const QsoDay& day) { return day.sunAngleDeg < SunNearDeg; });
  return marked ? text + "  ! the sun within 15 degrees of the moon (sun noise)\n" : text;
}

// The DX windows of the best days at their start, middle and end.
std::string WindowsText(const Plan& plan) {
  const EchoSet& first = plan.sets.front();
  std::string text = Text(
      "\nThe best days' windows: the moon here and at the DX, Dpol, its loss, and the\n"
      "DX's signal heard here (data set %d)\n",
      first.number);
  text += "  Date       At      UTC      Az    El   DX az  DX el   Dpol  Loss   Heard Hz\n";
  const bool ownAzimuth = AzimuthDefined(plan.station.position);
  const bool dxAzimuth = AzimuthDefined(plan.dx->position);
  // An azimuth at a pole is no direction: a dash, as said below the table.
  auto azimuth = [](bool defined, double deg, int width) {
    return defined ? Text("%*.1f", width, Tidy(deg, 1)) : Text("%*s", width, "-");
  };
  for (const MoonDay& day : plan.days) {
    const QsoDay& figures = plan.qso.days[static_cast<std::size_t>(&day - plan.days.data())];
    if (!day.best)
      continue;
    // Each moment with its own date: a window's start or end may be days from the best day.
    for (const WindowMoment& moment : figures.window) {
      const LinkView& link = moment.link;
      text += Text("  %s %-6s %s %s %5.1f %s %6.1f %6.1f %5.1f %10.0f\n", IsoDate(link.utc).c_str(),
                   moment.name, IsoUtc(link.utc).substr(11, 8).c_str(),
                   azimuth(ownAzimuth, link.own.view.azimuthDeg, 5).c_str(),
                   Tidy(link.own.view.elevationDeg, 1),
                   azimuth(dxAzimuth, link.dx->view.azimuthDeg, 7).c_str(),
                   Tidy(link.dx->view.elevationDeg, 1), Tidy(link.dpolDeg, 1),
                   Tidy(link.polarisationLossDb, 1), Tidy(DopplerAtStationHz(first, link), 0));
    }
  }
  if (!ownAzimuth || !dxAzimuth)
    text += "  - azimuth undefined at the pole\n";
  return text;
}

}  // namespace

bool AzimuthDefined(const GroundPosition& place) {
  return std::fabs(place.latitudeDeg) < 90;
}

Plan MakePlan(const PlanSite& station, const std::optional<PlanSite>& dx, double from, int days,
              std::optional<double> needDb, const std::vector<EchoSet>& sets,
              const PlanExtras& extras) {
  Plan plan;
  plan.station = station;
  plan.dx = dx;
  plan.from = from;
  const Observer observer(station.position);
  plan.now = observer.ViewAt(from);
  plan.rangeRateKmS = observer.RangeRateKmS(from);
  plan.sets = sets;
  // With a sky map the best days are those of the strongest echo against that sky.
  EchoStrength strength;
  if (extras.sky) {
    strength = [&observer, &sets, sky = extras.sky](double utc, double km) {
      return EchoSnWithSkyDb(sets.front(), km, sky->BrightnessK(MoonGalactic(observer, utc)));
    };
  }
  plan.days = PlanDays(station.position, dx ? &dx->position : nullptr, from, days, strength,
                       extras.horizonDeg);
  plan.needDb = needDb;
  const std::optional<Observer> far =
      dx ? std::optional<Observer>(Observer(dx->position)) : std::nullopt;
  plan.qso =
      MakeQso(observer, far ? &*far : nullptr, from, plan.days, extras.sky, extras.horizonDeg);
  plan.options = extras.options;
  plan.horizonDeg = extras.horizonDeg;
  if (extras.stepMinutes)
    plan.series =
        SeriesPlan{observer, far, from, days, *extras.stepMinutes, sets.front(), extras.sky};
  return plan;
}

int WritePlanJson(const Plan& plan, const TextSink& sink) {
  const double d = plan.now.distanceKm;
  const QsoNow& qso = plan.qso.now;
  std::vector<std::string> sets;
  for (const EchoSet& set : plan.sets) {
    sets.push_back(
        Object()
            .Add("number", Text("%d", set.number))
            .Add("frequency_mhz", Number(set.frequencyMHz, 3))
            .Add("path_loss_db", Number(PathLossDb(set, d), 2))
            .Add("sn_db", Number(NowSnDb(plan, set), 2))
            .Add("sn_perigee_db", Number(set.snPerigeeDb, 2))
            .Add("doppler_hz", Number(EchoDopplerHz(set, plan.rangeRateKmS), 1))
            .Add("bandwidth_hz", Number(set.bandwidthHz, 1))
            .Add("sn_2500hz_db", Number(SnIn2500HzDb(set, NowSnDb(plan, set)), 2))
            .Add("doppler_drift_hz_per_min",
                 Number(DopplerDriftHzPerMin(set, plan.qso.now.rangeAccelerationKmS2), 3))
            .Add("spread_hz", Number(NowSpreadHz(plan, set), 2))
            .Add("q65_submode", Quoted(SubmodeForSpread(NowSpreadHz(plan, set)).name))
            .Add("q65_spacing_hz", Number(SubmodeForSpread(NowSpreadHz(plan, set)).spacingHz, 2))
            .Add("q65_covers_spread",
                 Bool(SubmodeForSpread(NowSpreadHz(plan, set)).spacingHz >= NowSpreadHz(plan, set)))
            .Add("sky_k", Number(SkyK(set, plan.qso.now.sky408K), 1))
            .Add("degradation_db",
                 Number(DegradationDb(set, SkyK(set, plan.qso.now.sky408K), d), 2))
            .Done());
  }
  const std::string now = Object()
                              .Add("utc", Quoted(IsoUtc(plan.from)))
                              .Add("azimuth_deg", AzimuthJson(plan.station, plan.now))
                              .Add("elevation_deg", Number(plan.now.elevationDeg, 3))
                              .Add("distance_km", Number(d, 1))
                              .Add("declination_deg", Number(plan.now.declinationDeg, 3))
                              .Add("hour_angle_deg", Number(plan.now.hourAngleDeg, 3))
                              .Add("up", Bool(qso.up))
                              .Add("next_rise_utc", TimeOrNull(qso.next.rise))
                              .Add("next_set_utc", TimeOrNull(qso.next.set))
                              .Add("echo_delay_s", Number(EchoDelayS(d), 4))
                              .Add("sun_angle_deg", Number(qso.sunAngleDeg, 2))
                              .Add("sun_near", Bool(qso.sunAngleDeg < SunNearDeg))
                              .Add("galactic_lon_deg", Number(qso.galactic.longitudeDeg, 3))
                              .Add("galactic_lat_deg", Number(qso.galactic.latitudeDeg, 3))
                              .Add("sky_408mhz_k", qso.sky408K ? Number(*qso.sky408K, 2) : "null")
                              .Add("data_sets", Array(sets))
                              .Add("dx", plan.dx ? DxJson(plan, qso.link, true) : "null")
                              .Done();
  const EchoSet& first = plan.sets.front();
  Object document;
  document.Add("station", SiteJson(plan.station)).Add("now", now);
  // The days straight into the document: for years of days it is the most of the output.
  std::string& days = document.Member("days") += "[";
  for (const MoonDay& day : plan.days) {
    const QsoDay& figures = plan.qso.days[static_cast<std::size_t>(&day - plan.days.data())];
    Object row;
    row.Add("date", Quoted(IsoDate(day.dayStart)))
        .Add("rise_utc", TimeOrNull(day.rise))
        .Add("highest_utc", Quoted(IsoUtc(day.highest)))
        .Add("highest_kind",
             day.highestKind == HighestKind::kCulmination ? "\"culmination\"" : "\"day_edge\"")
        .Add("set_utc", TimeOrNull(day.set))
        .Add("max_elevation_deg", Number(day.maxElevationDeg, 3))
        .Add("distance_utc", Quoted(IsoUtc(day.distanceAt)))
        .Add("distance_km", Number(day.distanceKm, 1))
        .Add("sn_db", Number(EchoSnWithSkyDb(first, day.distanceKm, figures.sky408K), 2))
        .Add("hours_up", Number(day.hoursUp, 2))
        .Add("best", day.best ? "true" : "false")
        .Add("sun_angle_deg", Number(figures.sunAngleDeg, 2))
        .Add("sun_near", Bool(figures.sunAngleDeg < SunNearDeg))
        .Add("sky_k", Number(SkyK(first, figures.sky408K), 1))
        .Add("degradation_db",
             Number(DegradationDb(first, SkyK(first, figures.sky408K), day.distanceKm), 2));
    if (plan.dx) {
      row.Add("window", Object()
                            .Add("start_utc", TimeOrNull(day.windowStart))
                            .Add("end_utc", TimeOrNull(day.windowEnd))
                            .Add("hours", day.windowHours ? Number(*day.windowHours, 2)
                                                          : (day.hasWindow ? "null" : "0.00"))
                            .Add("hours_in_day", Number(day.windowHoursInDay, 2))
                            .Add("others", OtherWindowsJson(day))
                            .Add("moments", WindowMomentsJson(plan, figures))
                            .Done());
    }
    days += (&day == plan.days.data() ? "" : ", ") + std::move(row).Done();
  }
  days += "]";
  Object options;
  for (const auto& [name, value] : plan.options)
    options.Add(name.c_str(), value.empty() ? "true" : Quoted(value));
  document.Add("options", options.Done());
  if (plan.needDb) {
    std::vector<std::string> need;
    for (const EchoSet& set : plan.sets) {
      const double nowW = PowerNeededW(plan, set, d);
      need.push_back(
          Object()
              .Add("number", Text("%d", set.number))
              .Add("bandwidth_hz", Number(set.bandwidthHz, 1))
              .Add("target_db", Number(*plan.needDb, 2))
              .Add("target_2500hz_db", Number(SnIn2500HzDb(set, *plan.needDb), 2))
              .Add("power_w_now", Number(nowW, 3))
              .Add("power_w_perigee", Number(PowerNeededW(plan, set, PerigeeDistanceKm), 3))
              .Add("power_w_apogee", Number(PowerNeededW(plan, set, ApogeeDistanceKm), 3))
              .Add("reachable", nowW <= TxPowerMaximumW ? "true" : "false")
              .Done());
    }
    std::vector<std::string> modes;
    for (const DigitalMode& mode : DigitalModes) {
      std::vector<std::string> margins;
      for (const EchoSet& set : plan.sets)
        margins.push_back(Number(SnIn2500HzDb(set, NowSnDb(plan, set)) - mode.thresholdDb, 2));
      modes.push_back(Object()
                          .Add("mode", Quoted(mode.name))
                          .Add("threshold_db", Number(mode.thresholdDb, 1))
                          .Add("bandwidth_hz", "2500")
                          .Add("margin_db", Array(margins))
                          .Done());
    }
    document.Add("need", Array(need)).Add("modes", Array(modes));
  }
  if (!plan.series)
    return sink(std::move(document).Done() + "\n");
  // The series last, written row by row as it is made.
  ChunkedSink out(sink);
  document.Member("series") += "[";
  std::string head = std::move(document).Done();
  head.pop_back();  // the document's "}": it closes after the series
  if (const int error = out.Add(head); error != 0)
    return error;
  bool firstRow = true;
  const int error = ForEachSeriesRow(*plan.series, [&](const SeriesRow& row) {
    const LinkView& link = row.link;
    Object item;
    item.Add("utc", Quoted(IsoUtc(link.utc)))
        .Add("azimuth_deg", AzimuthJson(plan.station, link.own.view))
        .Add("elevation_deg", Number(link.own.view.elevationDeg, 3))
        .Add("distance_km", Number(link.own.view.distanceKm, 1))
        .Add("doppler_hz", Number(2 * OneWayDopplerHz(first, link.own.rangeRateKmS), 1))
        .Add("sky_k", Number(row.skyK, 1));
    if (plan.dx) {
      item.Add("dx_azimuth_deg", AzimuthJson(*plan.dx, link.dx->view))
          .Add("dx_elevation_deg", Number(link.dx->view.elevationDeg, 3))
          .Add("dx_doppler_at_station_hz", Number(DopplerAtStationHz(first, link), 1))
          .Add("dpol_deg", Number(link.dpolDeg, 2));
    }
    const int rowError = out.Add(firstRow ? "" : ", ");
    firstRow = false;
    return rowError != 0 ? rowError : out.Add(std::move(item).Done());
  });
  if (error != 0)
    return error;
  const int closed = out.Add("]}\n");
  return closed != 0 ? closed : out.Flush();
}

std::string PlanJson(const Plan& plan) {
  std::string text;
  WritePlanJson(plan, [&text](std::string_view piece) {
    text += piece;
    return 0;
  });
  return text;
}

std::string PlanText(const Plan& plan) {
  const double d = plan.now.distanceKm;
  const PlanSite& station = plan.station;
  std::string text;
  text += "Moon plan for " + station.locator + ", " +
          Angle(station.position.latitudeDeg, station.position.longitudeDeg) +
          Text(", %.0f m", station.position.elevationM) + ", from " + station.source + "\n";
  if (plan.dx) {
    text += "DX station " + plan.dx->locator + ", " +
            Angle(plan.dx->position.latitudeDeg, plan.dx->position.longitudeDeg) + "\n";
  }
  text += Text(
      "Times are UTC. The moon is up while its centre stands at or above %s degrees of\n"
      "topocentric elevation, without refraction%s.\n\n",
      Text("%g", Tidy(plan.horizonDeg, 2)).c_str(), plan.dx ? ", at both stations" : "");

  text += "Now, " + IsoUtc(plan.from) + "\n";
  text += (AzimuthDefined(station.position)
               ? Text("  Azimuth %.2f deg, elevation", Tidy(plan.now.azimuthDeg, 2))
               : std::string("  Azimuth undefined at the pole, elevation")) +
          Text(" %.2f deg, %.0f km from the station\n", Tidy(plan.now.elevationDeg, 2), d);
  text += "  Declination " + Signed(plan.now.declinationDeg, 2) + " deg, hour angle " +
          Signed(plan.now.hourAngleDeg, 2) + " deg\n";
  text += DownText(plan) + "\n";
  text += "  Set      MHz  Path loss   Echo S/N  From perigee     Doppler\n";
  for (const EchoSet& set : plan.sets) {
    text += Text("  %3d %8.0f  %6.2f dB  %6.2f dB  %9s dB  %7.0f Hz\n", set.number,
                 set.frequencyMHz, PathLossDb(set, d), Tidy(NowSnDb(plan, set), 2),
                 Signed(NowSnDb(plan, set) - set.snPerigeeDb, 2).c_str(),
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
  text += NowQsoText(plan) + "\n";

  const EchoSet& first = plan.sets.front();
  if (plan.dx) {
    text += Text(
        "Days ahead: km and S/N of data set %d (%.0f MHz) at the nearest moon in the day's\n"
        "window (when both stations see the moon; h: its hours that day), else at the\n"
        "highest point (e: at the day's edge, no culmination); * the three best windows\n",
        first.number, first.frequencyMHz);
  } else {
    text += Text(
        "Days ahead: km and S/N of data set %d (%.0f MHz) at the moon's highest point\n"
        "(e: at the day's edge, no culmination); * the three passes of the strongest echo\n",
        first.number, first.frequencyMHz);
  }
  text += "  Date       Rise  High   Set  Max el     km S/N dB Up h";
  text += plan.dx ? " Window (both)       h\n" : "\n";
  for (const MoonDay& day : plan.days) {
    text +=
        Text("  %s %s %s%s %s %5.1f %6.0f %6.2f %4.1f", IsoDate(day.dayStart).c_str(),
             Clock(day.rise, day.dayStart).c_str(), ClockMinutes(day.highest, day.dayStart).c_str(),
             day.highestKind == HighestKind::kDayEdge ? "e" : " ",
             Clock(day.set, day.dayStart).c_str(), Tidy(day.maxElevationDeg, 1), day.distanceKm,
             Tidy(EchoSnWithSkyDb(
                      first, day.distanceKm,
                      plan.qso.days[static_cast<std::size_t>(&day - plan.days.data())].sky408K),
                  2),
             day.hoursUp);
    const std::size_t rowStart = text.rfind('\n') + 1;
    const std::size_t column = text.size() - rowStart + 1;
    if (plan.dx)
      text += " " + WindowText(day);
    text += day.best ? " *\n" : "\n";
    // A day's other windows each on a line of its own, under the first.
    for (const MoonDay::OtherWindow& other : day.otherWindows)
      text += std::string(column, ' ') +
              WindowText(other.start, other.end, other.hoursInDay, day.dayStart) + "\n";
  }
  text += DaysSkyText(plan);
  if (plan.dx)
    text += WindowsText(plan);

  if (plan.needDb) {
    text += Text(
        "\nPower for an echo S/N of %.1f dB in each data set's own bandwidth (BW; the\n"
        "same S/N in 2500 Hz beside it); the power field takes at most %.0f W\n",
        *plan.needDb, TxPowerMaximumW);
    text += "  Set      MHz   BW Hz  In 2500 Hz           Now       Perigee        Apogee\n";
    for (const EchoSet& set : plan.sets) {
      text += Text("  %3d %8.0f %7.0f  %7.1f dB  %12s  %12s  %12s\n", set.number, set.frequencyMHz,
                   set.bandwidthHz, Tidy(SnIn2500HzDb(set, *plan.needDb), 1),
                   PowerText(PowerNeededW(plan, set, d)).c_str(),
                   PowerText(PowerNeededW(plan, set, PerigeeDistanceKm)).c_str(),
                   PowerText(PowerNeededW(plan, set, ApogeeDistanceKm)).c_str());
    }
    text += "\nDigital modes now: the echo S/N in 2500 Hz (the modes' reference bandwidth)\n";
    text += "less the mode's decode threshold\n";
    text += "  Mode      Threshold";
    for (const EchoSet& set : plan.sets)
      text += Text("   Set %d", set.number);
    text += "\n  Echo S/N in BW      ";
    for (const EchoSet& set : plan.sets)
      text += Text("  %6s", Signed(NowSnDb(plan, set), 1).c_str());
    text += "\n  Echo S/N in 2500 Hz ";
    for (const EchoSet& set : plan.sets)
      text += Text("  %6s", Signed(SnIn2500HzDb(set, NowSnDb(plan, set)), 1).c_str());
    text += "\n";
    for (const DigitalMode& mode : DigitalModes) {
      text += Text("  %-9s %6.1f dB", mode.name, mode.thresholdDb);
      for (const EchoSet& set : plan.sets)
        text += Text("  %6s",
                     Signed(SnIn2500HzDb(set, NowSnDb(plan, set)) - mode.thresholdDb, 1).c_str());
      text += "\n";
    }
  }
  return text;
}

}  // namespace lunecho::plan
