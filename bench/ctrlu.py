#!/usr/bin/python3
"""Ctrl-U round trips of lunecho against a bare posix_spawn of the same companion.

Usage: bench/ctrlu.py LUNECHO [COMPANION] [ROUND_TRIPS] [RUNS]

lunecho runs on a pseudo-terminal of its own (80 x 25, TERM=xterm-256color) in a scratch directory
with the example stations and COMPANION (default /bin/true) as TARV.EXE; each round trip is one
Ctrl-U, timed until the calculator's screen has been painted again. The bare figure is this script
starting the same file with os.posix_spawn and waiting for it, as often. The three kinds (bare,
lunecho with EMS, lunecho with the swap file) run in turn, RUNS times (default 5); printed are the
medians with min-max of the time per round trip (wall) and of the CPU per round trip (the
process and its children), and the ratios of the medians to the bare one.
"""
import os
import pty
import resource
import select
import shutil
import statistics
import struct
import sys
import tempfile
import termios
import fcntl
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def bare(n):
    t0 = time.perf_counter()
    r0 = [resource.getrusage(w) for w in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN)]
    for _ in range(n):
        pid = os.posix_spawn("./TARV.EXE", ["./TARV.EXE"], os.environ)
        os.waitpid(pid, 0)
    r1 = [resource.getrusage(w) for w in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN)]
    cpu = sum(b.ru_utime + b.ru_stime - a.ru_utime - a.ru_stime for a, b in zip(r0, r1))
    return (time.perf_counter() - t0) / n, cpu / n


def lunecho(binary, n, ems):
    env = dict(os.environ, TERM="xterm-256color")
    if not ems:
        env["LUNECHO_EMS_PAGES"] = "0"
    pid, master = pty.fork()
    if pid == 0:
        os.execve(binary, [binary], env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    out = [b""]

    def read_until(done, limit=10.0):
        end = time.time() + limit
        while not done() and time.time() < end:
            if select.select([master], [], [], 0.5)[0]:
                out[0] += os.read(master, 1 << 20)

    def cpu():
        f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return sum(int(x) for x in f[11:15]) / os.sysconf("SC_CLK_TCK")

    read_until(lambda: b"resume" in out[0])
    read_until(lambda: False, 0.3)
    c0, t0 = cpu(), time.perf_counter()
    for _ in range(n):
        out[0] = b""
        os.write(master, b"\x15")  # Ctrl-U
        # Painted again: the alternate screen back, then the whole calculator on it.
        read_until(lambda: b"\x1b[?1049h" in out[0]
                   and b"resume" in out[0][out[0].rfind(b"\x1b[?1049h"):])
    wall, used = (time.perf_counter() - t0) / n, (cpu() - c0) / n
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    os.close(master)
    return wall, used


def main():
    binary = os.path.abspath(sys.argv[1])
    companion = sys.argv[2] if len(sys.argv) > 2 else "/bin/true"
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    work = tempfile.mkdtemp(prefix="ctrlu-")
    try:
        os.chdir(work)
        shutil.copy(binary, "lunecho")
        shutil.copy(os.path.join(ROOT, "data", "Station.Dat"), "Station.Dat")
        shutil.copy(companion, "TARV.EXE")
        os.chmod("TARV.EXE", 0o755)
        kinds = {"bare posix_spawn": lambda: bare(n),
                 "Ctrl-U, EMS": lambda: lunecho(os.path.abspath("lunecho"), n, True),
                 "Ctrl-U, swap file": lambda: lunecho(os.path.abspath("lunecho"), n, False)}
        figures = {k: [] for k in kinds}
        for _ in range(runs):
            for k, run in kinds.items():
                figures[k].append(run())
        base = [statistics.median(x[i] for x in figures["bare posix_spawn"]) for i in (0, 1)]
        print(f"{n} round trips a run, {runs} runs in turn; ms per round trip, median (min-max)")
        print("| case | wall | CPU | wall / bare | CPU / bare |")
        print("|---|---|---|---|---|")
        for k, f in figures.items():
            cells = []
            for i in (0, 1):
                xs = [x[i] * 1e3 for x in f]
                cells.append(f"{statistics.median(xs):.2f} ({min(xs):.2f}-{max(xs):.2f})")
            ratios = [statistics.median(x[i] for x in f) / base[i] for i in (0, 1)]
            print(f"| {k} | {cells[0]} | {cells[1]} | {ratios[0]:.2f} | {ratios[1]:.2f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
