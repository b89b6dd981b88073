#!/usr/bin/python3
"""lunecho --plan against PyEphem, an ephemeris of its own (libastro's moon, not ERFA's).

Usage: check_against_pyephem.py LUNECHO STATION_DIR

For a table of stations and moments (midnight, the poles, the date line, a window of several
days, a horizon above 0), runs `lunecho --plan --json` and compares its figures with PyEphem's,
set to the plan's conventions (the moon's centre, no refraction: pressure 0, horizon the plan's):
azimuth, elevation, declination and hour angle within 0.01 degrees, the topocentric distance
within 20 km, the self-echo Doppler within 2 m/s of range rate, every rise and set within 17 s
(and none where PyEphem has none), each day's highest elevation against PyEphem's own highest
point of the UTC day (0.01 degrees: the culmination within the day while the moon is up, else
the day's highest), the DX windows against
PyEphem's own (each end within 17 s, the window that covers most of the day and its hours in
the day), and the best days (no pass or window twice). The document's keys must be exactly the
plan's. Then the same comparison must catch a plan made for a place 0.2 degrees away and one
made 3 minutes late: a check that cannot fail proves nothing. Exits 1 with one line per
difference.
"""
import json
import math
import os
import subprocess
import sys

import ephem

LUNECHO, STATION_DIR = sys.argv[1], sys.argv[2]

ANGLE_DEG = 0.01
DISTANCE_KM = 20.0
EVENT_S = 17.0
RANGE_RATE_KMS = 0.002
LIGHT_KMS = 299792.458
AU_KM = 149597870.7
WGS84_A_KM = 6378.137
WGS84_F = 1 / 298.257223563

# (name, latitude, longitude east, elevation m, moment, DX or None, days, horizon degrees)
CASES = [
    ("Berlin", 52.520833, 13.375, 34, "2027-01-14T20:00:00Z", "FN20", 6, 0),
    ("Sydney", -33.86, 151.21, 58, "2026-06-01T12:00:00Z", "PF95", 6, 0),
    ("Quito, high", -0.18, -78.47, 2850, "2030-09-15T00:00:00Z", None, 6, 0),
    ("Tromso, moon circumpolar and never up", 69.65, 18.96, 10, "2025-03-10T05:30:00Z", None, 6,
     0),
    ("McMurdo", -77.85, 166.67, 20, "2028-11-02T18:45:00Z", "RE78", 6, 0),
    ("Anchorage", 61.2, -149.9, 30, "2024-12-24T08:00:00Z", "JO62QM", 6, 0),
    ("Berlin, a culmination at 23:56 and a rise at 00:17", 52.52, 13.405, 34,
     "2026-09-27T00:00:00Z", None, 3, 0),
    ("Berlin, a rise at 00:17", 52.52, 13.405, 34, "2027-01-27T00:00:00Z", None, 4, 0),
    ("the date line, a culmination at 23:59", 30, -179.9, 0, "2028-04-23T12:00:00Z", None, 3, 0),
    ("89 N, a DX at 78.2 N: a window of ten days", 89, 0, 0, "2026-11-19T00:00:00Z", "78.2,0", 14,
     0),
    ("a window open at 00:00", 60, 25, 50, "2026-12-31T01:00:00Z", "PF95", 1, 0),
    ("78 S", -78, 10, 0, "2026-11-25T00:00:00Z", None, 6, 0),
    ("the day's own culmination below 00:00's moon, on the equator at the date line", 0, -179.9,
     0, "2028-04-24T00:00:00Z", None, 2, 0),
    ("Berlin, culminations at 23:00 and 23:52", 52.52, 13.405, 34, "2028-03-05T00:00:00Z",
     None, 10, 0),
    ("78 S, a low culmination while up", -78, 10, 0, "2028-01-14T00:00:00Z", None, 3, 0),
    ("Berlin over trees", 52.520833, 13.375, 34, "2026-12-20T00:00:00Z", "FN20", 8, 10),
    ("two windows in a day", 60, 25, 50, "2027-01-26T00:00:00Z", "PF95", 3, 0),
]

# The largest difference seen of each kind, for the record.
LARGEST = {}


def note(kind, off):
    LARGEST[kind] = max(LARGEST.get(kind, 0.0), off)


EXPECTED_KEYS = {
    "": {"station", "now", "days", "options"},
    "station": {"lat", "lon", "elevation_m", "locator", "source"},
    "now": {"utc", "azimuth_deg", "elevation_deg", "distance_km", "declination_deg",
            "hour_angle_deg", "data_sets", "up", "next_rise_utc", "next_set_utc",
            "echo_delay_s", "sun_angle_deg", "sun_near", "galactic_lon_deg", "galactic_lat_deg",
            "sky_408mhz_k", "dx"},
    "data_set": {"number", "frequency_mhz", "path_loss_db", "sn_db", "sn_perigee_db",
                 "doppler_hz", "bandwidth_hz", "sn_2500hz_db", "doppler_drift_hz_per_min",
                 "spread_hz", "q65_submode", "q65_spacing_hz", "q65_covers_spread", "sky_k",
                 "degradation_db"},
    "day": {"date", "rise_utc", "highest_utc", "highest_kind", "set_utc", "max_elevation_deg",
            "distance_utc", "distance_km", "sn_db", "hours_up", "best", "sun_angle_deg",
            "sun_near", "sky_k", "degradation_db"},
    "window": {"start_utc", "end_utc", "hours", "hours_in_day", "moments", "others"},
}


def observer(lat, lon, elevation, when, horizon=0):
    o = ephem.Observer()
    o.lat, o.lon, o.elevation = str(lat), str(lon), elevation
    o.pressure = 0
    o.horizon = str(horizon)
    o.date = when
    return o


def ephem_date(iso):
    return ephem.Date(iso.replace("-", "/").replace("T", " ").rstrip("Z"))


def iso_seconds(iso):
    return (ephem_date(iso) - ephem.Date("1970/1/1")) * 86400


def topocentric_km(lat, lon, elevation, when):
    """The distance from the station. PyEphem gives it as the earth_distance of a moon computed
    for an observer; it must agree with the geocentric moon less the station's own place on the
    ellipsoid, turned by PyEphem's sidereal time."""
    o = observer(lat, lon, elevation, when)
    topocentric = ephem.Moon(o).earth_distance * AU_KM
    geocentric = ephem.Moon(ephem.Date(when))
    phi = math.radians(lat)
    e2 = WGS84_F * (2 - WGS84_F)
    n = WGS84_A_KM / math.sqrt(1 - e2 * math.sin(phi) ** 2)
    h = elevation / 1000
    lst = float(o.sidereal_time())
    station = ((n + h) * math.cos(phi) * math.cos(lst), (n + h) * math.cos(phi) * math.sin(lst),
               (n * (1 - e2) + h) * math.sin(phi))
    d = geocentric.earth_distance * AU_KM
    ra, dec = float(geocentric.ra), float(geocentric.dec)
    geo = (d * math.cos(dec) * math.cos(ra), d * math.cos(dec) * math.sin(ra), d * math.sin(dec))
    by_hand = math.dist(geo, station)
    assert abs(by_hand - topocentric) < 5, f"the reference distance: {by_hand} {topocentric}"
    return topocentric


def angle_off(a, b):
    return abs((a - b + 180) % 360 - 180)


def events_in_day(lat, lon, elevation, date, kind, horizon):
    """PyEphem's rises or sets (centre) within the UTC day."""
    start = ephem_date(date + "T00:00:00Z")
    end = start + 1
    o = observer(lat, lon, elevation, start, horizon)
    moon = ephem.Moon()
    found = []
    while True:
        try:
            t = (o.next_rising if kind == "rise" else o.next_setting)(moon, use_center=True)
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            return found
        if t >= end:
            return found
        found.append(t)
        o.date = t + ephem.minute


def elevation_at(lat, lon, elevation, when):
    return math.degrees(ephem.Moon(observer(lat, lon, elevation, when)).alt)


def golden_max(f, a, b):
    """Where f is greatest in [a, b] (ephem dates), to a second."""
    r = (math.sqrt(5) - 1) / 2
    c, d = b - r * (b - a), a + r * (b - a)
    fc, fd = f(c), f(d)
    while b - a > ephem.second:
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - r * (b - a)
            fc = f(c)
        else:
            a, c, fc = c, d, fd
            d = a + r * (b - a)
            fd = f(d)
    return max((f(t), t) for t in (a, (a + b) / 2, b))


def day_highest(lat, lon, elevation, date, horizon):
    """PyEphem's highest point of the UTC day, found on its own: every turn of a 5-minute scan
    (and the day's ends) refined. Gives (elevation, moment, culminates): the highest culmination
    within the day with the moon up, else the day's highest (at an edge or a culmination below
    the horizon)."""
    start = ephem_date(date + "T00:00:00Z")
    step = 5 * ephem.minute
    last = start + 1 - ephem.second
    # Two samples into the next day: a turn in the day's last five minutes is seen.
    times = [start + k * step for k in range(290)]
    f = lambda t: elevation_at(lat, lon, elevation, t)
    values = [f(t) for t in times]
    best, culmination = max((values[0], start), (f(last), last)), None
    for k, v in enumerate(values[:289]):
        if (k > 0 and v < values[k - 1]) or v < values[k + 1]:
            continue
        turn = golden_max(f, times[max(k - 1, 0)], min(times[k + 1], last))
        best = max(best, turn)
        inside = start + ephem.second < turn[1] < last - ephem.second
        if inside and turn[0] >= horizon:
            culmination = max(culmination or turn, turn)
    return (culmination + (True,)) if culmination else (best + (False,))


def up_intervals(lat, lon, elevation, horizon, start, end, step):
    """PyEphem's own intervals with the moon at or above the horizon in [start, end]: a scan and
    bisection to a second; an interval open at the start or the end has -inf or inf there."""
    f = lambda t: elevation_at(lat, lon, elevation, t) - horizon
    intervals, t, was = [], start, f(start) >= 0
    opened = -math.inf
    while t < end:
        u = min(t + step, end)
        now = f(u) >= 0
        if now != was:
            a, b = t, u
            while b - a > ephem.second / 2:
                m = (a + b) / 2
                if (f(m) >= 0) == was:
                    a = m
                else:
                    b = m
            if now:
                opened = b
            else:
                intervals.append((opened, b))
            was = now
        t = u
    if was:
        intervals.append((opened, math.inf))
    return intervals


def common(a, b):
    both = [(max(s1, s2), min(e1, e2)) for s1, e1 in a for s2, e2 in b]
    return sorted(w for w in both if w[0] < w[1])


def check_keys(doc, dx, faults, name):
    def same(kind, obj):
        if set(obj) != EXPECTED_KEYS[kind]:
            faults.append(f"{name}: {kind or 'document'} keys {sorted(obj)}")
    same("", doc)
    same("station", doc["station"])
    same("now", doc["now"])
    for s in doc["now"]["data_sets"]:
        same("data_set", s)
    for day in doc["days"]:
        keys = set(day) - ({"window"} if dx else set())
        same("day", {k: day[k] for k in keys})
        if dx:
            same("window", day["window"])


def window_of_day(windows, day_start):
    """PyEphem's window that covers most of the UTC day: (start, end, hours in the day)."""
    best = None
    for w in windows:
        part = (min(w[1], day_start + 1) - max(w[0], day_start)) * 24
        if part > 0 and (best is None or part > best[2] + 1e-6):
            best = (w[0], w[1], part)
    return best


def time_or_inf(iso, missing):
    return missing if iso is None else float(ephem_date(iso))


def compare(doc, case, dx, windows=None, passes=None):
    name, lat, lon, elevation, _, _, _, horizon = case
    faults = []
    now = doc["now"]
    when = ephem_date(now["utc"])
    moon = ephem.Moon(observer(lat, lon, elevation, when))
    o = observer(lat, lon, elevation, when)
    ha = math.degrees(float(o.sidereal_time()) - float(moon.ra))
    figures = [
        ("elevation", now["elevation_deg"], math.degrees(moon.alt), ANGLE_DEG, False),
        ("declination", now["declination_deg"], math.degrees(moon.dec), ANGLE_DEG, False),
        ("hour angle", now["hour_angle_deg"], ha, ANGLE_DEG, True),
        ("distance", now["distance_km"], topocentric_km(lat, lon, elevation, when), DISTANCE_KM,
         False),
    ]
    if abs(lat) < 90:
        figures.append(("azimuth", now["azimuth_deg"], math.degrees(moon.az), ANGLE_DEG, True))
    elif now["azimuth_deg"] is not None:
        faults.append(f"{name}: an azimuth at the pole")
    rate = (topocentric_km(lat, lon, elevation, when + 10 * ephem.second) -
            topocentric_km(lat, lon, elevation, when - 10 * ephem.second)) / 20
    for s in now["data_sets"]:
        plan_rate = -s["doppler_hz"] * LIGHT_KMS / (2 * s["frequency_mhz"] * 1e6)
        figures.append((f"range rate from data set {s['number']}'s Doppler", plan_rate, rate,
                        RANGE_RATE_KMS, False))
    for what, plan, ref, bound, circular in figures:
        off = angle_off(plan, ref) if circular else abs(plan - ref)
        note(what.split(" from")[0], off)
        if off > bound:
            faults.append(f"{name}: {what} {plan:.4f}, PyEphem {ref:.4f}")

    for day in doc["days"]:
        for kind in ("rise", "set"):
            if abs(lat) <= 75:
                theirs = events_in_day(lat, lon, elevation, day["date"], kind, horizon)
            else:
                # PyEphem's own search does not end near a pole (and misses a rise at 78 S on a day
                # the moon grazes the horizon): its elevations then, scanned.
                begin = float(ephem_date(day["date"] + "T00:00:00Z"))
                theirs = sorted(t for p in passes for t in (p[0] if kind == "rise" else p[1],)
                                if begin <= t < begin + 1)
            ours = day[kind + "_utc"]
            if not theirs:
                if ours is not None:
                    faults.append(f"{name} {day['date']}: {kind} {ours}, PyEphem has none")
            elif ours is None:
                faults.append(f"{name} {day['date']}: no {kind}, PyEphem {theirs[0]}")
            elif note(kind + " (s)", abs(ephem_date(ours) - theirs[0]) * 86400) or \
                    abs(ephem_date(ours) - theirs[0]) * 86400 > EVENT_S:
                faults.append(f"{name} {day['date']}: {kind} {ours}, PyEphem {theirs[0]}")
        # The day's own highest point, found by PyEphem's elevations alone: a day with a
        # culmination while the moon is up must give that one, whatever stands higher at 00:00.
        top, top_at, theirs_culminate = day_highest(lat, lon, elevation, day["date"], horizon)
        note("highest elevation", abs(top - day["max_elevation_deg"]))
        if abs(top - day["max_elevation_deg"]) > ANGLE_DEG:
            faults.append(f"{name} {day['date']}: highest {day['max_elevation_deg']}, PyEphem "
                          f"{top:.3f} at {ephem.Date(top_at)}")
        start = ephem_date(day["date"] + "T00:00:00Z")
        # Within a minute of midnight either is right: the elevation hardly turns there.
        from_edge = min(top_at - start, start + 1 - top_at) * 86400
        culminates = day["highest_kind"] == "culmination"
        if (theirs_culminate and not culminates and from_edge > 60) or \
                (not theirs_culminate and culminates and top >= horizon):
            faults.append(f"{name} {day['date']}: {day['highest_kind']} at "
                          f"{day['highest_utc']}, PyEphem's "
                          f"{'culmination' if theirs_culminate else 'highest'} at "
                          f"{ephem.Date(top_at)}")
        elif theirs_culminate and culminates and \
                abs(ephem_date(day["highest_utc"]) - top_at) * 86400 > 300:
            faults.append(f"{name} {day['date']}: culmination at {day['highest_utc']}, "
                          f"PyEphem's at {ephem.Date(top_at)}")
        at = ephem_date(day["distance_utc"])
        km = topocentric_km(lat, lon, elevation, at)
        if abs(km - day["distance_km"]) > DISTANCE_KM:
            faults.append(f"{name} {day['date']}: {day['distance_km']} km, PyEphem {km:.1f}")
        if dx:
            w = day["window"]
            theirs = window_of_day(windows, float(start))
            if theirs is None:
                if w["start_utc"] is not None or w["hours_in_day"] != 0:
                    faults.append(f"{name} {day['date']}: window {w}, PyEphem has none")
                continue
            if w["hours_in_day"] == 0:
                faults.append(f"{name} {day['date']}: no window, PyEphem {theirs}")
                continue
            for what, ours, ref in (("start", time_or_inf(w["start_utc"], -math.inf), theirs[0]),
                                    ("end", time_or_inf(w["end_utc"], math.inf), theirs[1])):
                off = 0 if ours == ref else abs(ours - ref) * 86400
                note("window " + what + " (s)", off)
                if off > EVENT_S:
                    faults.append(f"{name} {day['date']}: window {what} {w}, PyEphem "
                                  f"{ephem.Date(ref) if abs(ref) < math.inf else ref}")
            # The day's other windows, each with its own ends and hours in the day.
            others = sorted((s, e, (min(e, float(start) + 1) - max(s, float(start))) * 24)
                            for s, e in windows
                            if min(e, float(start) + 1) > max(s, float(start)) and
                            (s, e) != theirs[:2])
            if len(others) != len(w["others"]):
                faults.append(f"{name} {day['date']}: other windows {w['others']}, PyEphem "
                              f"{[(str(ephem.Date(s)), str(ephem.Date(e))) for s, e, _ in others]}")
            else:
                for o, (s0, e0, h0) in zip(sorted(w["others"], key=lambda o: o["start_utc"] or ""),
                                           others):
                    for what, ours, ref in (("start", time_or_inf(o["start_utc"], -math.inf), s0),
                                            ("end", time_or_inf(o["end_utc"], math.inf), e0)):
                        if (0 if ours == ref else abs(ours - ref) * 86400) > EVENT_S:
                            faults.append(f"{name} {day['date']}: other window {what} {o}, "
                                          f"PyEphem {ref}")
                    if abs(o["hours_in_day"] - h0) > 0.01:
                        faults.append(f"{name} {day['date']}: other window {o}, PyEphem {h0:.2f} h")
            if abs(w["hours_in_day"] - theirs[2]) > 0.01:
                faults.append(f"{name} {day['date']}: {w['hours_in_day']} h of the window in the "
                              f"day, PyEphem {theirs[2]:.2f}")
            # The point ranked lies in the window.
            if not theirs[0] - ephem.second <= at <= theirs[1] + ephem.second:
                faults.append(f"{name} {day['date']}: km at {day['distance_utc']}, outside "
                              "the window")
    # No pass or window is marked twice.
    best = [d for d in doc["days"] if d["best"]]
    for i, a in enumerate(best):
        for b in best[i + 1:]:
            if dx:
                same = a["window"]["start_utc"] == b["window"]["start_utc"]
            else:
                ta, tb = (float(ephem_date(d["highest_utc"])) for d in (a, b))
                same = any(s <= ta <= e and s <= tb <= e for s, e in passes or [])
            if same:
                faults.append(f"{name}: {a['date']} and {b['date']} are both best for one "
                              f"{'window' if dx else 'pass'}")
    return faults


def plan(case, when=None, at=None):
    name, lat, lon, elevation, moment, dx, days, horizon = case
    argv = [LUNECHO, "--plan", "--json", "--at", at or f"{lat},{lon},{elevation}", "--from",
            when or moment, "--days", str(days), "--min-el", str(horizon)]
    if dx:
        argv += ["--dx", dx]
    env = dict(os.environ, LUNECHO_DIR=STATION_DIR)
    run = subprocess.run(argv, capture_output=True, text=True, env=env, check=False)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)}: exit {run.returncode}: {run.stderr.strip()}")
    return json.loads(run.stdout)


def locator_centre(locator):
    if "," in locator:
        return tuple(float(x) for x in locator.split(","))
    lon = (ord(locator[0]) - 65) * 20 - 180 + int(locator[2]) * 2 + 1
    lat = (ord(locator[1]) - 65) * 10 - 90 + int(locator[3]) + 0.5
    if len(locator) == 6:
        lon += (ord(locator[4]) - 65) * 5 / 60 + 2.5 / 60 - 1
        lat += (ord(locator[5]) - 65) * 2.5 / 60 + 1.25 / 60 - 0.5
    return lat, lon


def main():
    faults = []
    first_hour_rises = 0
    for case in CASES:
        name, lat, lon, elevation, when, dx, days, horizon = case
        doc = plan(case)
        check_keys(doc, dx, faults, name)
        first = ephem_date(doc["days"][0]["date"] + "T00:00:00Z")
        polar = max(abs(lat), abs(locator_centre(dx)[0]) if dx else 0) > 75
        margin = 16 if polar else 2
        step = (2 if polar else 10) * ephem.minute
        span = (first - margin, first + days + margin)
        passes = up_intervals(lat, lon, elevation, horizon, *span, step)
        windows = None
        if dx:
            dlat, dlon = locator_centre(dx)
            windows = common(passes, up_intervals(dlat, dlon, 0, horizon, *span, step))
        faults += compare(doc, case, locator_centre(dx) if dx else None, windows, passes)
        first_hour_rises += sum(1 for d in doc["days"]
                                if d["rise_utc"] and d["rise_utc"][11:13] == "00")
    # The table must hold what the checks are for.
    if first_hour_rises == 0:
        faults.append("no case has a rise between 00:00 and 01:00")
    print("largest differences: " +
          ", ".join(f"{kind} {off:.4f}" for kind, off in sorted(LARGEST.items())))
    # The comparison must see a plan that is off.
    case = CASES[0][:5] + (None,) + CASES[0][6:]
    name, lat, lon, elevation, when = case[:5]
    for what, doc in [
        ("a place 0.2 degrees away", plan(case, at=f"{lat + 0.2},{lon},{elevation}")),
        ("a moment 3 minutes late", plan(case, when=when.replace("20:00", "20:03"))),
    ]:
        for day in doc["days"]:
            for kind in ("rise", "set"):
                if day[kind + "_utc"] and what.startswith("a moment"):
                    day[kind + "_utc"] = ephem.Date(ephem_date(day[kind + "_utc"]) +
                                                    3 * ephem.minute).datetime().strftime(
                                                        "%Y-%m-%dT%H:%M:%SZ")
        doc["now"]["utc"] = when
        if not compare(doc, case, None):
            faults.append(f"the comparison did not notice {what}")
    for fault in faults:
        print(fault)
    print(f"{len(CASES)} stations: {len(faults)} difference(s)")
    sys.exit(1 if faults else 0)


main()
