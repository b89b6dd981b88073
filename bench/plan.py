#!/usr/bin/env python3
"""Times lunecho --plan: each case is run several times as a child of its own, and its wall-clock
time and CPU time (user + system, from wait4) are printed as median and largest. Then a year with --dx, --need and --json beside PyEphem doing the days' work
(plan_pyephem.py: rise and set at both stations, the culmination, the window), run in turn: the
CPU of each, and per day (a year's less 30 days', over 335 days); and the plan's largest resident
memory for 30, 365 and 3650 days beside the size of its output."""
import argparse
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

CASES = [
    ("30 days", ["--days", "30"]),
    ("30 days, JSON", ["--days", "30", "--json"]),
    ("30 days, DX and power", ["--days", "30", "--dx", "FN20", "--need", "10"]),
    ("365 days", ["--days", "365"]),
    ("365 days, DX and power, JSON", ["--days", "365", "--dx", "FN20", "--need", "10", "--json"]),
    ("365 days, DX, sky map, JSON, SVG", ["--days", "365", "--dx", "FN20", "--sky", "{map}",
                                          "--json", "--svg", "{svg}"]),
]


def write_sky_map(path):
    """A 408 MHz map the size the surveys publish (Nside 512, 12.6 MB): a galactic plane of some
    300 K over 20 K, written by healpy."""
    import healpy
    import numpy
    nside = 512
    _, lat = healpy.pix2ang(nside, numpy.arange(healpy.nside2npix(nside)), lonlat=True)
    healpy.write_map(path, 20 + 300 * numpy.exp(-numpy.abs(lat) / 5), coord="G",
                     column_units="K", overwrite=True, dtype=numpy.float32)


def run_once(argv, env):
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{' '.join(argv)}: exit {child.returncode}: {child.stderr.read()}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lunecho", required=True)
    parser.add_argument("--stations", required=True, help="a directory with a Station.Dat")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    env = dict(os.environ, LUNECHO_DIR=args.stations)
    base = [args.lunecho, "--plan", "--at", "JO62QM", "--from", "2027-01-14T20:00Z"]
    print(f"lunecho --plan, five data sets, {args.runs} runs each ({platform.machine()}, "
          f"{os.cpu_count()} CPUs)")
    print(f"{'plan':32} {'wall ms':>16} {'CPU ms':>16}")
    print(f"{'':32} {'median':>8}{'max':>8} {'median':>8}{'max':>8}")
    work = tempfile.mkdtemp(prefix="plan-bench-")
    files = {"map": os.path.join(work, "haslam-like.fits"), "svg": os.path.join(work, "plan.svg")}
    write_sky_map(files["map"])
    for name, extra in CASES:
        extra = [a.format(**files) for a in extra]
        walls, cpus = zip(*(run_once(base + extra, env) for _ in range(args.runs)))
        print(f"{name:32} {statistics.median(walls) * 1000:8.1f}{max(walls) * 1000:8.1f} "
              f"{statistics.median(cpus) * 1000:8.1f}{max(cpus) * 1000:8.1f}")
    for f in files.values():
        os.remove(f)
    os.rmdir(work)

    # Beside PyEphem: the two in turn, so that a busy moment of the machine falls on both.
    pyephem = [sys.executable, os.path.join(os.path.dirname(__file__), "plan_pyephem.py")]
    plan = base + ["--dx", "FN20", "--need", "10", "--json", "--days"]
    cpu = {}
    for days in (30, 365):
        for _ in range(args.runs):
            for who, argv in (("lunecho", plan + [str(days)]), ("PyEphem", pyephem + [str(days)])):
                cpu.setdefault((who, days), []).append(run_once(argv, env)[1])
    median = {key: statistics.median(values) for key, values in cpu.items()}
    per_day = {who: (median[(who, 365)] - median[(who, 30)]) / 335 for who in ("lunecho", "PyEphem")}
    print(f"\na year with --dx, --need and --json beside PyEphem ({args.runs} runs each, in turn)")
    print(f"{'':12} {'CPU ms, 365 days':>17} {'CPU ms, 30 days':>16} {'CPU us a day':>13}")
    for who in ("lunecho", "PyEphem"):
        print(f"{who:12} {median[(who, 365)] * 1000:17.1f} {median[(who, 30)] * 1000:16.1f} "
              f"{per_day[who] * 1e6:13.0f}")
    print(f"lunecho / PyEphem: {median[('lunecho', 365)] / median[('PyEphem', 365)]:.2f} for the "
          f"year, {per_day['lunecho'] / per_day['PyEphem']:.2f} a day")
    # GNU time's figure is the plan's alone (wait4's would hold what the bench itself had when it
    # forked), beside the size of what the plan printed.
    print("largest resident memory with --dx and --json, and the output's size:")
    for days in (30, 365, 3650):
        argv = ["/usr/bin/time", "-f", "%M"] + base + ["--dx", "FN20", "--json", "--days", str(days)]
        run = subprocess.run(argv, env=env, capture_output=True, check=True)
        print(f"  {days:5} days: {int(run.stderr.split()[-1]) / 1024:6.1f} MB, output "
              f"{len(run.stdout) / 1e6:5.1f} MB")


main()
