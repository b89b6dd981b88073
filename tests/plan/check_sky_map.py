#!/usr/bin/python3
"""lunecho --plan --sky against a synthetic 408 MHz map written by healpy.

Usage: check_sky_map.py LUNECHO STATION_DIR WORK_DIR

Writes HEALPix maps (RING and NESTED, in K and in mK) of a cold sky of 20 K with a hot disc of
600 K and 8 degrees radius centred where PyEphem puts the moon, seen from the station, at a known
moment; then runs the plan with each and checks, with healpy's own pixels and PyEphem's moon:
the brightness at 408 MHz now (the disc's), each data set's sky (T - 2.7)(408 / f)^2.55 + 2.7,
its echo S/N against the plan without a map (-10 log10 of the system temperatures, those worked
out here from Station.Dat) and its degradation, -10 log10((Tsky + Tsys)/(13 (408/f)^2.6 + Tsys))
- 40 log10(d / 356903 km), and the same for each day at its highest point; a day whose moon is
nearer than the others' but stands in a hot spot is not among the best. Then: a missing file, a
cut one, a partial map and one that is no FITS file end the plan with one line on standard error
and status 2. Each check must catch a plan that is plainly off. Exits 1 with one line per fault.
"""
import json
import math
import os
import subprocess
import sys

import ephem
import healpy
import numpy

LUNECHO, STATION_DIR, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
AT = (52.520833, 13.375, 34.0)
WHEN = "2027-01-14T20:00:00Z"
DAYS = 10
NSIDE = 64
COLD_K, HOT_K, RADIUS_DEG = 20.0, 600.0, 8.0
faults = []


def ephem_date(iso):
    return ephem.Date(iso.replace("-", "/").replace("T", " ").rstrip("Z"))


def moon_galactic(when):
    o = ephem.Observer()
    o.lat, o.lon, o.elevation = str(AT[0]), str(AT[1]), AT[2]
    o.pressure = 0
    o.date = when
    m = ephem.Moon(o)
    eq = ephem.Equatorial(ephem.Equatorial(m.ra, m.dec, epoch=o.date), epoch=ephem.J2000)
    g = ephem.Galactic(eq)
    return math.degrees(float(g.lon)), math.degrees(float(g.lat))


def system_temps():
    """Each data set's system temperature without the sky, from Station.Dat's fields."""
    temps = []
    with open(os.path.join(STATION_DIR, "Station.Dat")) as f:
        for line in f:
            v = [float(x) for x in line.split()]
            if len(v) == 10:
                temps.append(v[8] + (10 ** (v[5] / 10) - 1) * 290 + (10 ** (v[6] / 10) - 1) * 290)
    return temps


def write_map(path, spots, nest=False, unit="K", scale=1.0):
    """A cold sky with hot discs at the galactic places given."""
    sky = numpy.full(healpy.nside2npix(NSIDE), COLD_K)
    for lon, lat, k in spots:
        vec = healpy.ang2vec(lon, lat, lonlat=True)
        sky[healpy.query_disc(NSIDE, vec, math.radians(RADIUS_DEG))] = k
    if nest:
        sky = healpy.reorder(sky, r2n=True)
    healpy.write_map(path, sky * scale, nest=nest, coord="G", column_units=unit, overwrite=True,
                     dtype=numpy.float32)
    return sky if not nest else healpy.reorder(sky, n2r=True)


def map_k(sky, lon, lat):
    return float(sky[healpy.ang2pix(NSIDE, lon, lat, lonlat=True)])


def plan(*extra):
    argv = [LUNECHO, "--plan", "--json", "--at", ",".join(str(x) for x in AT), "--from", WHEN,
            "--days", str(DAYS), *extra]
    run = subprocess.run(argv, capture_output=True, text=True, env=dict(
        os.environ, LUNECHO_DIR=STATION_DIR), check=False)
    return run


def scaled(t408, f):
    return (t408 - 2.7) * (408 / f) ** 2.55 + 2.7


def degradation(sky, tsys, f, km):
    return -10 * math.log10((sky + tsys) / (13 * (408 / f) ** 2.6 + tsys)) - \
        40 * math.log10(km / 356903)


def compare(doc, plain, sky, what):
    """The document against the map and a plan without it; returns the faults found."""
    found = []
    tsys = system_temps()

    def near(label, got, want, bound):
        if abs(got - want) > bound:
            found.append(f"{what}: {label} {got}, expected {want:.4f}")

    now = doc["now"]
    lon, lat = moon_galactic(ephem_date(now["utc"]))
    t408 = map_k(sky, lon, lat)
    near("408 MHz brightness now", now["sky_408mhz_k"], t408, 0.01)
    for s, p, ts in zip(now["data_sets"], plain["now"]["data_sets"], tsys):
        f = s["frequency_mhz"]
        want = scaled(t408, f)
        near(f"set {s['number']} sky", s["sky_k"], want, max(0.05, 1e-4 * want))
        field = p["sky_k"]
        near(f"set {s['number']} S/N", s["sn_db"],
             p["sn_db"] - 10 * math.log10((ts + want) / (ts + field)), 0.011)
        near(f"set {s['number']} degradation", s["degradation_db"],
             degradation(want, ts, f, now["distance_km"]), 0.011)
    first = now["data_sets"][0]["frequency_mhz"]
    for day, p in zip(doc["days"], plain["days"]):
        lon, lat = moon_galactic(ephem_date(day["highest_utc"]))
        want = scaled(map_k(sky, lon, lat), first)
        near(f"{day['date']} sky", day["sky_k"], want, max(0.05, 1e-4 * want))
        near(f"{day['date']} degradation", day["degradation_db"],
             degradation(want, tsys[0], first, day["distance_km"]), 0.011)
        near(f"{day['date']} S/N", day["sn_db"],
             p["sn_db"] - 10 * math.log10((tsys[0] + want) / (tsys[0] + p["sky_k"])), 0.011)
    return found


def main():
    plain_run = plan()
    if plain_run.returncode != 0:
        sys.exit(f"the plan without a map: {plain_run.stderr}")
    plain = json.loads(plain_run.stdout)
    lon, lat = moon_galactic(ephem_date(WHEN))
    # A second hot spot on the best day by distance, at its highest point.
    nearest = min(plain["days"], key=lambda d: d["distance_km"])
    spot = moon_galactic(ephem_date(nearest["highest_utc"]))
    spots = [(lon, lat, HOT_K), (spot[0], spot[1], 30000.0)]
    checked = 0
    for name, nest, unit, scale in [("ring.fits", False, "K", 1.0), ("nested.fits", True, "K", 1.0),
                                    ("ring-mk.fits", False, "mK", 1000.0)]:
        path = os.path.join(WORK, name)
        sky = write_map(path, spots, nest, unit, scale)
        run = plan("--sky", path)
        if run.returncode != 0:
            faults.append(f"{name}: exit {run.returncode}: {run.stderr.strip()}")
            continue
        doc = json.loads(run.stdout)
        found = compare(doc, plain, sky, name)
        faults.extend(found)
        checked += 1
        if doc["now"]["sky_408mhz_k"] != HOT_K:
            faults.append(f"{name}: the moon now is not in the hot disc: {doc['now']['sky_408mhz_k']}")
        best = [d["date"] for d in doc["days"] if d["best"]]
        if nearest["date"] in best or len(best) != 3:
            faults.append(f"{name}: best days {best} with the moon of {nearest['date']} in a hot "
                          f"spot")
        if not [d for d in plain["days"] if d["best"] and d["date"] == nearest["date"]]:
            faults.append(f"without a map {nearest['date']} is not best")
        if name == "ring.fits":
            ring_doc, ring_sky = doc, sky
    # Plainly off plans.
    wrong_index = json.loads(json.dumps(ring_doc))
    for s in wrong_index["now"]["data_sets"]:
        s["sky_k"] = (wrong_index["now"]["sky_408mhz_k"] - 2.7) * (408 / s["frequency_mhz"]) ** 2.6 + 2.7
    wrong_receiver = json.loads(json.dumps(ring_doc))
    for s in wrong_receiver["now"]["data_sets"]:
        s["degradation_db"] = degradation(s["sky_k"], 80, s["frequency_mhz"],
                                          wrong_receiver["now"]["distance_km"])
    elsewhere = json.loads(plan("--sky", os.path.join(WORK, "ring.fits"), "--from",
                                "2027-01-14T23:00:00Z").stdout)
    elsewhere["now"]["utc"] = ring_doc["now"]["utc"]
    other_map = write_map(os.path.join(WORK, "other.fits"), [(lon + 20, lat, HOT_K)])
    for what, doc, sky in [("a spectral index of 2.6", wrong_index, ring_sky),
                           ("a receiver of 80 K", wrong_receiver, ring_sky),
                           ("the moon of three hours later", elsewhere, ring_sky),
                           ("the disc 20 degrees away", ring_doc, other_map)]:
        if not compare(doc, plain, sky, what):
            faults.append(f"the comparison did not notice {what}")

    # Files that are no map.
    with open(os.path.join(WORK, "ring.fits"), "rb") as f:
        whole = f.read()
    with open(os.path.join(WORK, "cut.fits"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    with open(os.path.join(WORK, "text.fits"), "w") as f:
        f.write("no map here\n" * 400)
    partial = numpy.full(healpy.nside2npix(64), healpy.UNSEEN)
    partial[-1000:] = 5
    healpy.write_map(os.path.join(WORK, "partial.fits"), partial, partial=True, coord="G",
                     overwrite=True)
    # A FITS image of 10 x 10 bytes, as any FITS tool writes one: a file, but no map.
    with open(os.path.join(WORK, "image.fits"), "wb") as f:
        cards = ["SIMPLE  =                    T", "BITPIX  =                    8",
                 "NAXIS   =                    2", "NAXIS1  =                   10",
                 "NAXIS2  =                   10", "END"]
        f.write("".join(c.ljust(80) for c in cards).ljust(2880).encode())
        f.write(bytes(100).ljust(2880, b"\0"))
    for name, expected in [("missing.fits", "No such file or directory"),
                           ("image.fits", "not a HEALPix table: a FITS image"),
                           ("cut.fits", "cut short"), ("text.fits", "not a FITS file"),
                           ("partial.fits", "partial HEALPix map")]:
        run = plan("--sky", os.path.join(WORK, name))
        lines = run.stderr.splitlines()
        if run.returncode != 2 or run.stdout or len(lines) != 1 or expected not in lines[0] or \
                not lines[0].startswith("lunecho: --sky "):
            faults.append(f"{name}: exit {run.returncode}, stdout {len(run.stdout)} bytes, "
                          f"stderr {run.stderr!r}")
    for fault in faults:
        print(fault)
    print(f"{checked} maps over {DAYS} days: {len(faults)} fault(s)")
    sys.exit(1 if faults else 0)


main()
