#!/usr/bin/env python3
"""Times lunecho --plan: each case is run several times as a child of its own, and its wall-clock
time and CPU time (user + system, from wait4) are printed as median and largest."""
import argparse
import os
import platform
import statistics
import subprocess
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


main()
