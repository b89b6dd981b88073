#!/usr/bin/python3
"""lunecho --plan against PyEphem, an ephemeris of its own (libastro's moon, not ERFA's).

Usage: check_against_pyephem.py LUNECHO STATION_DIR

For a table of stations and moments, runs `lunecho --plan --json` and compares its figures with
PyEphem's, set to the plan's conventions (the moon's centre, no refraction: pressure 0, horizon 0):
azimuth, elevation, declination and hour angle within 0.05 degrees, the topocentric distance
within 20 km, the self-echo Doppler within 2 m/s of range rate, every rise and set within 2
minutes (and none where PyEphem has none), the highest elevation and a DX window's ends. The
document's keys must be exactly the plan's. Then the same comparison must catch a plan made for a
place 0.2 degrees away and one made 3 minutes late: a check that cannot fail proves nothing.
Exits 1 with one line per difference.
"""
import json
import math
import os
import subprocess
import sys

import ephem

LUNECHO, STATION_DIR = sys.argv[1], sys.argv[2]

ANGLE_DEG = 0.05
DISTANCE_KM = 20.0
EVENT_S = 120.0
RANGE_RATE_KMS = 0.002
LIGHT_KMS = 299792.458
AU_KM = 149597870.7
WGS84_A_KM = 6378.137
WGS84_F = 1 / 298.257223563

# (name, latitude, longitude east, elevation m, moment, DX locator or None)
CASES = [
    ("Berlin", 52.520833, 13.375, 34, "2027-01-14T20:00:00Z", "FN20"),
    ("Sydney", -33.86, 151.21, 58, "2026-06-01T12:00:00Z", "PF95"),
    ("Quito, high", -0.18, -78.47, 2850, "2030-09-15T00:00:00Z", None),
    ("Tromso, moon circumpolar and never up", 69.65, 18.96, 10, "2025-03-10T05:30:00Z", None),
    ("McMurdo", -77.85, 166.67, 20, "2028-11-02T18:45:00Z", "RE78"),
    ("Anchorage", 61.2, -149.9, 30, "2024-12-24T08:00:00Z", "JO62QM"),
]
DAYS = 6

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
    "day": {"date", "rise_utc", "highest_utc", "set_utc", "max_elevation_deg", "distance_km",
            "sn_db", "hours_up", "best", "sun_angle_deg", "sun_near", "sky_k", "degradation_db"},
    "window": {"start_utc", "end_utc", "hours", "moments"},
}


def observer(lat, lon, elevation, when):
    o = ephem.Observer()
    o.lat, o.lon, o.elevation = str(lat), str(lon), elevation
    o.pressure = 0
    o.horizon = "0"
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


def events_in_day(lat, lon, elevation, date, kind):
    """PyEphem's rises or sets (centre) within the UTC day."""
    start = ephem_date(date + "T00:00:00Z")
    end = start + 1
    o = observer(lat, lon, elevation, start)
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


def compare(doc, lat, lon, elevation, dx, name):
    faults = []
    now = doc["now"]
    when = ephem_date(now["utc"])
    moon = ephem.Moon(observer(lat, lon, elevation, when))
    o = observer(lat, lon, elevation, when)
    ha = math.degrees(float(o.sidereal_time()) - float(moon.ra))
    figures = [
        ("azimuth", now["azimuth_deg"], math.degrees(moon.az), ANGLE_DEG, True),
        ("elevation", now["elevation_deg"], math.degrees(moon.alt), ANGLE_DEG, False),
        ("declination", now["declination_deg"], math.degrees(moon.dec), ANGLE_DEG, False),
        ("hour angle", now["hour_angle_deg"], ha, ANGLE_DEG, True),
        ("distance", now["distance_km"], topocentric_km(lat, lon, elevation, when), DISTANCE_KM,
         False),
    ]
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
            theirs = events_in_day(lat, lon, elevation, day["date"], kind)
            ours = day[kind + "_utc"]
            if not theirs:
                if ours is not None:
                    faults.append(f"{name} {day['date']}: {kind} {ours}, PyEphem has none")
            elif ours is None:
                faults.append(f"{name} {day['date']}: no {kind}, PyEphem {theirs[0]}")
            elif note(kind + " (s)", abs(ephem_date(ours) - theirs[0]) * 86400) or \
                    abs(ephem_date(ours) - theirs[0]) * 86400 > EVENT_S:
                faults.append(f"{name} {day['date']}: {kind} {ours}, PyEphem {theirs[0]}")
        top = elevation_at(lat, lon, elevation, ephem_date(day["highest_utc"]))
        note("highest elevation", abs(top - day["max_elevation_deg"]))
        if abs(top - day["max_elevation_deg"]) > ANGLE_DEG:
            faults.append(f"{name} {day['date']}: highest {day['max_elevation_deg']}, PyEphem "
                          f"{top:.3f} then")
        if dx and day["window"]["start_utc"] is not None:
            dlat, dlon = dx
            w = day["window"]
            for edge in ("start_utc", "end_utc"):
                if w[edge] is None:
                    continue
                t = ephem_date(w[edge])
                own, far = elevation_at(lat, lon, elevation, t), elevation_at(dlat, dlon, 0, t)
                # Both see the moon there, and one of them just begins or stops to.
                if min(own, far) < -ANGLE_DEG or min(abs(own), abs(far)) > ANGLE_DEG:
                    faults.append(f"{name} {day['date']}: window {edge} {w[edge]} has the moon "
                                  f"at {own:.3f} and {far:.3f} degrees")
    return faults


def plan(at, when, dx):
    argv = [LUNECHO, "--plan", "--json", "--at", at, "--from", when, "--days", str(DAYS)]
    if dx:
        argv += ["--dx", dx]
    env = dict(os.environ, LUNECHO_DIR=STATION_DIR)
    run = subprocess.run(argv, capture_output=True, text=True, env=env, check=False)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)}: exit {run.returncode}: {run.stderr.strip()}")
    return json.loads(run.stdout)


def locator_centre(locator):
    lon = (ord(locator[0]) - 65) * 20 - 180 + int(locator[2]) * 2 + 1
    lat = (ord(locator[1]) - 65) * 10 - 90 + int(locator[3]) + 0.5
    if len(locator) == 6:
        lon += (ord(locator[4]) - 65) * 5 / 60 + 2.5 / 60 - 1
        lat += (ord(locator[5]) - 65) * 2.5 / 60 + 1.25 / 60 - 0.5
    return lat, lon


def main():
    faults = []
    for name, lat, lon, elevation, when, dx in CASES:
        at = f"{lat},{lon},{elevation}"
        doc = plan(at, when, dx)
        check_keys(doc, dx, faults, name)
        faults += compare(doc, lat, lon, elevation, locator_centre(dx) if dx else None, name)
    print("largest differences: " +
          ", ".join(f"{kind} {off:.4f}" for kind, off in sorted(LARGEST.items())))
    # The comparison must see a plan that is off.
    name, lat, lon, elevation, when, _ = CASES[0]
    for what, doc in [
        ("a place 0.2 degrees away", plan(f"{lat + 0.2},{lon},{elevation}", when, None)),
        ("a moment 3 minutes late", plan(f"{lat},{lon},{elevation}",
                                         when.replace("20:00", "20:03"), None)),
    ]:
        for day in doc["days"]:
            for kind in ("rise", "set"):
                if day[kind + "_utc"] and what.startswith("a moment"):
                    day[kind + "_utc"] = ephem.Date(ephem_date(day[kind + "_utc"]) +
                                                    3 * ephem.minute).datetime().strftime(
                                                        "%Y-%m-%dT%H:%M:%SZ")
        doc["now"]["utc"] = when
        if not compare(doc, lat, lon, elevation, None, name):
            faults.append(f"the comparison did not notice {what}")
    for fault in faults:
        print(fault)
    print(f"{len(CASES)} stations over {DAYS} days: {len(faults)} difference(s)")
    sys.exit(1 if faults else 0)


main()
