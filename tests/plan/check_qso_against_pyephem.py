#!/usr/bin/python3
"""lunecho --plan's contact figures against PyEphem and against formulas worked out here.

Usage: check_qso_against_pyephem.py LUNECHO STATION_DIR

For a table of stations, DX stations and moments (midnight, the poles, the date line, a window of
several days, a moon that is down), runs `lunecho --plan --json` and checks, against PyEphem's
moon and sun (libastro, not ERFA): the moon's azimuth and elevation at the DX now and at each
window's start, middle and end; the DX's own echo Doppler and the Doppler of its signal heard at
the station, -f (r'own + r'dx) / c, from PyEphem's distances; the echo delay 2 d / c; Dpol from
the parallactic angles of PyEphem's places at both ends and its loss, -20 log10 max(|cos 2 Dpol|, 0.056234);
the sun-moon angle now and on each day; the moon's galactic place; the own echo's Doppler drift
from PyEphem's distance; the Doppler spread, 4 f R w / c, with w worked out here another way (the
moon's spin about its pole from Cassini's laws less the turning of the line of sight from PyEphem's positions);
the Q65 submode from that spread; "up" and the next rise and set while the moon is down.
Then each check must catch a plan that is plainly off. Exits 1 with one line per difference.
"""
import json
import math
import os
import subprocess
import sys

import ephem

LUNECHO, STATION_DIR = sys.argv[1], sys.argv[2]

LIGHT_KMS = 299792.458
AU_KM = 149597870.7
MOON_RADIUS_KM = 1737.4
ANGLE_DEG = 0.05
RATE_KMS = 0.002  # a range rate
EVENT_S = 120.0
Q65 = [("Q65-60A", 1), ("Q65-60B", 2), ("Q65-60C", 4), ("Q65-60D", 8), ("Q65-60E", 16)]

# (name, --at, --dx or None, moment, days)
CASES = [
    ("Berlin with FN20", "52.520833,13.375,34", "FN20", "2027-01-14T20:00:00Z", 3),
    ("Berlin, the moon down", "52.520833,13.375,34", "FN20", "2027-01-14T08:00:00Z", 1),
    ("60 N over midnight", "60,25,50", "PF95", "2026-12-31T01:00:00Z", 2),
    ("89 N with 78.2 N, days-long window", "89,0,0", "78.2,15.6", "2026-11-19T12:00:00Z", 4),
    ("the date line", "-41,-179.9,10", "RE78", "2028-04-24T23:55:00Z", 2),
    ("McMurdo with JO62QM", "-77.85,166.67,20", "JO62QM", "2028-11-02T18:45:00Z", 2),
]

LARGEST = {}


def note(kind, off):
    LARGEST[kind] = max(LARGEST.get(kind, 0.0), off)


def place(text):
    """--at or --dx as latitude, longitude, elevation."""
    if text[0].isdigit() or text[0] in "-+":
        parts = [float(p) for p in text.split(",")] + [0.0]
        return parts[0], parts[1], parts[2]
    lon = (ord(text[0]) - 65) * 20 - 180 + int(text[2]) * 2 + 1
    lat = (ord(text[1]) - 65) * 10 - 90 + int(text[3]) + 0.5
    if len(text) >= 6:
        lon += (ord(text[4].upper()) - 65) * 5 / 60 + 2.5 / 60 - 1
        lat += (ord(text[5].upper()) - 65) * 2.5 / 60 + 1.25 / 60 - 0.5
    return lat, lon, 0.0


def ephem_date(iso):
    return ephem.Date(iso.replace("-", "/").replace("T", " ").rstrip("Z"))


def observer(site, when):
    o = ephem.Observer()
    o.lat, o.lon, o.elevation = str(site[0]), str(site[1]), site[2]
    o.pressure = 0
    o.horizon = "0"
    o.date = when
    return o


def moon(site, when):
    return ephem.Moon(observer(site, when))


def distance_km(site, when):
    return moon(site, when).earth_distance * AU_KM


# PyEphem keeps a body's distance in single precision (some 30 m at the moon): rates are taken
# over minutes.
def rate_kms(site, when):
    return (distance_km(site, when + 60 * ephem.second) -
            distance_km(site, when - 60 * ephem.second)) / 120


def topocentric_j2000(site, when):
    """The moon's direction from the station (PyEphem's apparent topocentric place, taken to
    J2000) as right ascension and declination."""
    o = observer(site, when)
    m = ephem.Moon(o)
    eq = ephem.Equatorial(ephem.Equatorial(m.ra, m.dec, epoch=o.date), epoch=ephem.J2000)
    return float(eq.ra), float(eq.dec)


def unit(ra, dec):
    return (math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def rotation_rads(site, when):
    """The moon's apparent rotation across the line of sight: its spin, 13.17635815 deg a day
    about its pole, less the rate at which the line of sight from the station turns (PyEphem's
    places a minute either side). The pole from Cassini's laws: 1.5424 deg from the ecliptic's
    pole, at ecliptic longitude 90 deg beyond the mean ascending node of the orbit (Meeus,
    Astronomical Algorithms, 125.04452 - 1934.136261 T deg)."""
    step = 60.0
    places = []
    for k in (-1, 0, 1):
        places.append(unit(*topocentric_j2000(site, when + k * step * ephem.second)))
    s = places[1]
    ds = [(places[2][i] - places[0][i]) / (2 * step) for i in range(3)]
    turning = cross(s, ds)
    spin = 13.17635815 * math.pi / 180 / 86400
    node = 125.04452 - 1934.136261 * (when - ephem.J2000) / 36525
    pole_ecliptic = ephem.Ecliptic(math.radians(node + 90), math.radians(90 - 1.5424),
                                   epoch=ephem.J2000)
    pole_eq = ephem.Equatorial(pole_ecliptic, epoch=ephem.J2000)
    pole = unit(float(pole_eq.ra), float(pole_eq.dec))
    w = [spin * pole[i] - turning[i] for i in range(3)]
    along = sum(w[i] * s[i] for i in range(3))
    across = [w[i] - along * s[i] for i in range(3)]
    return math.sqrt(sum(c * c for c in across))


def parallactic_deg(site, when):
    """The parallactic angle from PyEphem's topocentric hour angle and declination (Meeus 14.1,
    tan q = sin H / (tan lat cos dec - sin dec cos H)). PyEphem's own parallactic_angle() is up to
    0.1 deg away from that at the moon: it does not take the moon's place from the station."""
    o = observer(site, when)
    m = ephem.Moon(o)
    h, dec, lat = float(m.ha), float(m.dec), float(o.lat)
    return math.degrees(math.atan2(math.sin(h), math.tan(lat) * math.cos(dec) -
                                   math.sin(dec) * math.cos(h)))


def dpol_deg(own, dx, when):
    offset = (parallactic_deg(own, when) - parallactic_deg(dx, when) + 720) % 180
    return offset - 180 if offset > 90 else offset


def loss_db(dpol):
    return -20 * math.log10(max(abs(math.cos(math.radians(2 * dpol))), 0.056234))


def next_crossing(site, when, up):
    """PyEphem's moon crossing the horizon upwards (or down) after the moment, from its elevation
    every 10 minutes and halved to the second (PyEphem's own rise search can run for ever near a
    pole)."""
    def above(t):
        return moon(site, t).alt >= 0
    was, t = above(when), when
    while t < when + 40:
        t += 10 * ephem.minute
        if above(t) != was and above(t) == up:
            a, b = t - 10 * ephem.minute, t
            while (b - a) * 86400 > 1:
                middle = (a + b) / 2
                a, b = (a, middle) if above(middle) == up else (middle, b)
            return ephem.Date(b)
        was = above(t)
    return None


def sun_angle_deg(site, when):
    o = observer(site, when)
    return math.degrees(ephem.separation(ephem.Moon(o), ephem.Sun(o)))


def galactic(site, when):
    ra, dec = topocentric_j2000(site, when)
    g = ephem.Galactic(ephem.Equatorial(ra, dec, epoch=ephem.J2000))
    return math.degrees(float(g.lon)), math.degrees(float(g.lat))


def circular(a, b, period=360.0):
    return abs((a - b + period / 2) % period - period / 2)


class Checks:
    def __init__(self, name):
        self.name = name
        self.faults = []

    def near(self, kind, what, plan, ref, bound, period=None):
        off = circular(plan, ref, period) if period else abs(plan - ref)
        note(kind, off)
        if off > bound:
            self.faults.append(f"{self.name}: {what} {plan:.4f}, expected {ref:.4f}")

    def true(self, kind, what, ok):
        if not ok:
            self.faults.append(f"{self.name}: {what}")


def check_dx_end(c, label, dx_doc, sets, own, dx, when, dpol_bound=0.1):
    m = moon(dx, when)
    # At a pole the azimuth is a matter of the last metre: only the elevation there.
    if abs(dx[0]) < 89.5:
        c.near("dx azimuth", f"{label} DX azimuth", dx_doc["azimuth_deg"], math.degrees(m.az),
               ANGLE_DEG, 360)
    c.near("dx elevation", f"{label} DX elevation", dx_doc["elevation_deg"], math.degrees(m.alt),
           ANGLE_DEG)
    ref = dpol_deg(own, dx, when)
    c.near("dpol", f"{label} Dpol", dx_doc["dpol_deg"], ref, dpol_bound, 180)
    c.near("polarisation |cos 2 Dpol|", f"{label} polarisation loss as |cos 2 Dpol|",
           10 ** (-dx_doc["polarisation_loss_db"] / 20), 10 ** (-loss_db(ref) / 20), 0.004)
    r_own, r_dx = rate_kms(own, when), rate_kms(dx, when)
    for s, d in zip(sets, dx_doc["data_sets"]):
        f = s["frequency_mhz"] * 1e6
        bound = f * 2 * RATE_KMS / LIGHT_KMS
        c.near("dx own echo Doppler (Hz at 1 GHz)", f"{label} set {s['number']} DX's own echo",
               d["own_echo_doppler_hz"] * 1e9 / f, -2e9 * r_dx / LIGHT_KMS, bound * 1e9 / f)
        c.near("Doppler heard here (Hz at 1 GHz)", f"{label} set {s['number']} DX heard here",
               d["doppler_at_station_hz"] * 1e9 / f, -1e9 * (r_own + r_dx) / LIGHT_KMS,
               bound * 1e9 / f)


def compare(doc, own, dx, name):
    c = Checks(name)
    now = doc["now"]
    when = ephem_date(now["utc"])
    c.near("echo delay", "echo delay", now["echo_delay_s"], 2 * distance_km(own, when) / LIGHT_KMS,
           20 * 2 / LIGHT_KMS)
    c.near("sun angle", "sun angle now", now["sun_angle_deg"], sun_angle_deg(own, when), ANGLE_DEG)
    c.true("sun", "sun_near now", now["sun_near"] == (now["sun_angle_deg"] < 15))
    lon, lat = galactic(own, when)
    c.near("galactic", "galactic longitude", now["galactic_lon_deg"], lon, ANGLE_DEG / max(
        math.cos(math.radians(lat)), 0.05), 360)
    c.near("galactic", "galactic latitude", now["galactic_lat_deg"], lat, ANGLE_DEG)

    h = 1800.0
    accel = (distance_km(own, when + h * ephem.second) - 2 * distance_km(own, when) +
             distance_km(own, when - h * ephem.second)) / (h * h)
    w = rotation_rads(own, when)
    for s in now["data_sets"]:
        f = s["frequency_mhz"] * 1e6
        drift = -2 * f * accel / LIGHT_KMS * 60
        c.near("drift (Hz/min)", f"set {s['number']} drift", s["doppler_drift_hz_per_min"], drift,
               0.01 * abs(drift) + 1e-11 * f)
        spread = 4 * f * MOON_RADIUS_KM * w / LIGHT_KMS
        c.near("spread (share)", f"set {s['number']} spread", s["spread_hz"] / spread, 1.0, 0.03)
        want = next((n for n, k in Q65 if k * 12000 / 7200 >= s["spread_hz"]), "Q65-60E")
        c.true("q65", f"set {s['number']} Q65 {s['q65_submode']} for {s['spread_hz']} Hz, "
               f"wanted {want}", s["q65_submode"] == want)

    el = math.degrees(moon(own, when).alt)
    c.true("up", f"up {now['up']} with the moon at {el:.3f} deg", now["up"] == (el >= 0))
    if not now["up"]:
        rise = next_crossing(own, when, True)
        c.near("next rise/set (s)", "next_rise_utc", (ephem_date(now["next_rise_utc"]) - rise) * 86400,
               0, EVENT_S)
        c.near("next rise/set (s)", "next_set_utc",
               (ephem_date(now["next_set_utc"]) - next_crossing(own, rise, False)) * 86400, 0,
               EVENT_S)
    else:
        c.true("up", "next_rise_utc while up", now["next_rise_utc"] is None)

    if dx:
        check_dx_end(c, "now", now["dx"], now["data_sets"], own, dx, when)
    windows = 0
    for day in doc["days"]:
        t = ephem_date(day["distance_utc"])  # where the day's S/N is taken
        c.near("sun angle", f"{day['date']} sun angle", day["sun_angle_deg"], sun_angle_deg(own, t),
               ANGLE_DEG)
        c.true("sun", f"{day['date']} sun_near", day["sun_near"] == (day["sun_angle_deg"] < 15))
        if not dx or day["window"]["start_utc"] is None:
            continue
        for moment in day["window"]["moments"]:
            windows += 1
            t = ephem_date(moment["utc"])
            label = f"{day['date']} window {moment['at']}"
            m = moon(own, t)
            c.near("window own elevation", f"{label} elevation", moment["elevation_deg"],
                   math.degrees(m.alt), ANGLE_DEG)
            check_dx_end(c, label, moment["dx"], now["data_sets"], own, dx, t)
    return c.faults, windows


def plan(at, dx, when, days):
    argv = [LUNECHO, "--plan", "--json", "--at", at, "--from", when, "--days", str(days)]
    if dx:
        argv += ["--dx", dx]
    env = dict(os.environ, LUNECHO_DIR=STATION_DIR)
    run = subprocess.run(argv, capture_output=True, text=True, env=env, check=False)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)}: exit {run.returncode}: {run.stderr.strip()}")
    return json.loads(run.stdout)


def scaled(doc, path, factor=None, add=None, flip=False):
    """A copy of the document with one figure wherever it stands made plainly wrong."""
    doc = json.loads(json.dumps(doc))

    def walk(node):
        if isinstance(node, dict):
            for k, v in node.items():
                if k == path and isinstance(v, (int, float)) and not isinstance(v, bool):
                    node[k] = -v if flip else (v * factor if factor else v + add)
                elif k == path and isinstance(v, bool):
                    node[k] = not v
                else:
                    walk(v)
        elif isinstance(node, list):
            for v in node:
                walk(v)
    walk(doc)
    return doc


def main():
    faults = []
    docs = []
    windows = 0
    for name, at, dx, when, days in CASES:
        doc = plan(at, dx, when, days)
        docs.append(doc)
        found, moments = compare(doc, place(at), place(dx) if dx else None, name)
        faults += found
        windows += moments
    print("largest differences: " +
          ", ".join(f"{kind} {off:.4f}" for kind, off in sorted(LARGEST.items())))

    # Each check must see a plan that is off.
    name, at, dx, when, days = CASES[0]
    own, far = place(at), place(dx)
    off = [
        ("the DX a degree away", plan(at, "41.5,-75", when, days)),
        ("the spread as 2 f R w / c", scaled(docs[0], "spread_hz", factor=0.5)),
        ("the drift with its sign turned", scaled(docs[0], "doppler_drift_hz_per_min",
                                                  flip=True)),
        ("Dpol with its sign turned", scaled(docs[0], "dpol_deg", flip=True)),
        ("the loss of cos Dpol", scaled(docs[0], "polarisation_loss_db", factor=0.5)),
        ("the DX heard by the own Doppler twice", scaled(docs[0], "doppler_at_station_hz",
                                                         factor=1.3)),
        ("the DX's echo for the station's", scaled(docs[0], "own_echo_doppler_hz", factor=-0.7)),
        ("the echo delay one way", scaled(docs[0], "echo_delay_s", factor=0.5)),
        ("the sun from the Earth's centre (0.2 deg)", scaled(docs[0], "sun_angle_deg", add=0.2)),
        ("the galactic latitude 0.2 deg off", scaled(docs[0], "galactic_lat_deg", add=0.2)),
        ("up while down", scaled(docs[1], "up")),
    ]
    for what, doc in off:
        base = docs[1] if what == "up while down" else docs[0]
        site = (own, far) if base is docs[0] else (place(CASES[1][1]), place(CASES[1][2]))
        if not compare(doc, site[0], site[1], what)[0]:
            faults.append(f"the comparison did not notice {what}")
    if windows < 10:
        faults.append(f"only {windows} window moments checked")
    for fault in faults:
        print(fault)
    print(f"{len(CASES)} cases, {windows} window moments: {len(faults)} difference(s)")
    sys.exit(1 if faults else 0)


main()
