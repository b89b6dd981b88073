#!/usr/bin/python3
"""lunecho --plan --svg, --step and --csv read back.

Usage: check_chart.py LUNECHO STATION_DIR WORK_DIR

Runs one plan with --json --svg --step and the same with --csv, parses the SVG as XML and takes
its curves' values back through the limits each panel writes (data-*): the days' echo S/N curve
must carry the JSON's sn_db of every day, the red marks must stand on the JSON's best days, the
elevation curves must pass through the JSON's window start, middle and end at both stations, and
the --min-el line lie at 0 degrees. The time series must have a row every step, its first row the
JSON's "now", its elevations PyEphem's, and the CSV the same rows. A plan whose chart is off (a
curve of the nearest moon's distance instead of the S/N, the best marks moved, a chart made for
the DX 2 degrees away) must be noticed. Exits 1 with one line per fault.
"""
import csv
import datetime
import io
import json
import math
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import ephem

LUNECHO, STATION_DIR, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
SVG = "{http://www.w3.org/2000/svg}"
AT, DX, WHEN, DAYS, STEP = "52.520833,13.375,34", "FN20", "2027-01-14T20:00Z", 12, 30


def run(*extra):
    argv = [LUNECHO, "--plan", "--at", AT, "--from", WHEN, "--days", str(DAYS), "--dx", DX,
            *extra]
    done = subprocess.run(argv, capture_output=True, text=True,
                          env=dict(os.environ, LUNECHO_DIR=STATION_DIR), check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(argv)}: exit {done.returncode}: {done.stderr.strip()}")
    return done.stdout


class PanelReader:
    def __init__(self, g):
        self.g = g
        self.v = {k: float(g.get("data-" + k)) for k in
                  ("left", "right", "top", "bottom", "x-min", "x-max", "y-min", "y-max")}

    def value(self, x, y):
        v = self.v
        return (v["x-min"] + (x - v["left"]) / (v["right"] - v["left"]) * (v["x-max"] - v["x-min"]),
                v["y-min"] + (v["bottom"] - y) / (v["bottom"] - v["top"]) * (v["y-max"] - v["y-min"]))

    def curve(self, cls):
        line = self.g.find(f"{SVG}polyline[@class='{cls}']")
        if line is None:
            return []
        return [self.value(*map(float, p.split(","))) for p in line.get("points").split()]


def iso_seconds(iso):
    return datetime.datetime.fromisoformat(iso.replace("Z", "+00:00")).timestamp()


def check_chart(svg_text, doc, what):
    faults = []
    root = ET.fromstring(svg_text)
    panels = {g.get("class"): PanelReader(g) for g in root.iter(f"{SVG}g")}
    if set(panels) != {"days", "elevation"}:
        return [f"{what}: panels {sorted(panels)}"]
    days = panels["days"]
    sn = days.curve("sn")
    if len(sn) != len(doc["days"]):
        return [f"{what}: {len(sn)} points for {len(doc['days'])} days"]
    for (x, y), day in zip(sn, doc["days"]):
        if abs(y - day["sn_db"]) > 0.006:
            faults.append(f"{what}: {day['date']} S/N {y:.3f} on the chart, {day['sn_db']} in JSON")
    marks = []
    for c in days.g.iter(f"{SVG}circle"):
        x, y = days.value(float(c.get("cx")), float(c.get("cy")))
        marks.append(round(x))
    best = [i for i, d in enumerate(doc["days"]) if d["best"]]
    if sorted(marks) != best:
        faults.append(f"{what}: best marks on days {sorted(marks)}, JSON {best}")
    el = panels["elevation"]
    own, far = el.curve("el-own"), el.curve("el-dx")
    first = next(d for d in doc["days"] if d["best"])
    for moment in first["window"]["moments"]:
        t = iso_seconds(moment["utc"])
        for curve, want, who in ((own, moment["elevation_deg"], "station"),
                                 (far, moment["dx"]["elevation_deg"], "DX")):
            at = [y for x, y in curve if abs(x - t) < 1]
            if not at or abs(at[0] - want) > 0.01:
                faults.append(f"{what}: {who} elevation at the window {moment['at']}: {at}, JSON "
                              f"{want}")
    line = el.g.find(f"{SVG}line[@class='min-el']")
    if line is None or abs(el.value(0, float(line.get("y1")))[1]) > 0.01:
        faults.append(f"{what}: no --min-el line at 0 degrees")
    return faults


def main():
    faults = []
    path = os.path.join(WORK, "plan.svg")
    doc = json.loads(run("--json", "--svg", path, "--step", str(STEP)))
    with open(path) as f:
        svg = f.read()
    faults += check_chart(svg, doc, "the chart")

    series = doc["series"]
    if len(series) != DAYS * 1440 // STEP + 1:
        faults.append(f"{len(series)} rows for {DAYS} days at {STEP} minutes")
    now, first = doc["now"], series[0]
    for key, want in (("utc", now["utc"]), ("azimuth_deg", now["azimuth_deg"]),
                      ("elevation_deg", now["elevation_deg"]), ("distance_km", now["distance_km"]),
                      ("doppler_hz", now["data_sets"][0]["doppler_hz"]),
                      ("dx_elevation_deg", now["dx"]["elevation_deg"]),
                      ("dpol_deg", now["dx"]["dpol_deg"]),
                      ("dx_doppler_at_station_hz",
                       now["dx"]["data_sets"][0]["doppler_at_station_hz"])):
        if first[key] != want:
            faults.append(f"series' first {key} {first[key]}, now {want}")
    for a, b in zip(series, series[1:]):
        if iso_seconds(b["utc"]) - iso_seconds(a["utc"]) != STEP * 60:
            faults.append(f"series step from {a['utc']} to {b['utc']}")
            break
    for row in series[::97]:
        for site, key in ((("52.520833", "13.375", 34), "elevation_deg"), (("40.5", "-75", 0),
                                                                           "dx_elevation_deg")):
            o = ephem.Observer()
            o.lat, o.lon, o.elevation = site
            o.pressure = 0
            o.date = ephem.Date(row["utc"].replace("-", "/").replace("T", " ").rstrip("Z"))
            ref = math.degrees(ephem.Moon(o).alt)
            if abs(ref - row[key]) > 0.05:
                faults.append(f"series {row['utc']} {key} {row[key]}, PyEphem {ref:.3f}")
    rows = list(csv.DictReader(io.StringIO(run("--csv", "--step", str(STEP)))))
    if len(rows) != len(series):
        faults.append(f"CSV {len(rows)} rows, JSON {len(series)}")
    for r, s in zip(rows, series):
        if r["utc"] != s["utc"] or any(abs(float(r[k]) - s[k]) > 1e-9 for k in r if k != "utc"):
            faults.append(f"CSV row {r} differs from {s}")
            break

    # Charts that are off.
    moved = json.loads(json.dumps(doc))
    for d in moved["days"]:
        d["best"] = not d["best"]
    nearer = json.loads(json.dumps(doc))
    for d in nearer["days"]:
        d["sn_db"] = -d["distance_km"] / 1e5
    other = os.path.join(WORK, "other.svg")
    run("--svg", other, "--dx", "40.5,-73")
    with open(other) as f:
        other_svg = f.read()
    for what, text, d in (("best marks moved", svg, moved), ("S/N from the distance", svg, nearer),
                          ("a DX 2 degrees away", other_svg, doc)):
        if not check_chart(text, d, what):
            faults.append(f"the check did not notice {what}")
    for fault in faults:
        print(fault)
    print(f"{len(series)} rows, {len(doc['days'])} days: {len(faults)} fault(s)")
    sys.exit(1 if faults else 0)


main()
