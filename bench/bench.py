#!/usr/bin/env python3
"""The serial path side by side: whole fixloc runs (fixloc /D, from its start to its end), gpsd
with gpspipe and a plain reader (python3 with python3-serial), each against the same receiver
stand-in on a pseudo-terminal, case by case. Prints one table with fixloc's ratio to gpsd:

  - CPU per character read: a whole fixloc run on the case's stream with no fix in its GGAs (it
    reads for its 50 attempts, times out and ends 2 s later), divided by the characters it read
    (its read bytes, /proc/PID/io's rchar, less a silent run's); gpsd and the reader over as long
    on the same stream, divided by what the stand-in handed over (they read all of it);
  - runs that captured a position, and the time from the GGA's last character to the position
    being known (fixloc's "Data" line, gpsd's TPV report, the reader's own line), median;
  - the CPU of a time-out on a silent receiver.

Each CPU figure is the median of --cpu-runs runs of each program (at least 5), taken in turn; each
ratio is the median of the runs' ratios (run i of fixloc against run i of gpsd), with their range.

Every process is started here and ended by its process id. Nothing is timed as a pass or fail.
"""
import argparse
import os
import platform
import pty
import re
import select
import signal
import socket
import statistics
import subprocess
import sys
import time
import tty

DEBIAN_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def nmea(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return "$%s*%02X\r\n" % (body, checksum)


class Case:
    """How the stand-in talks: `rate` characters a second, `hz` reports a second (each begins
    with a GGA with a fix), `fill` of the rate used, and how the characters are handed over:
    "paced" (what is due every 5 ms), "sentences" (each sentence whole once the line would have
    carried it), "flood" (as fast as the pseudo-terminal takes them, up to the rate)."""

    def __init__(self, name, rate, hz, mode, fill=1.0, runs=3, latency=True):
        self.name, self.rate, self.hz, self.mode, self.fill = name, rate, hz, mode, fill
        self.runs, self.latency = runs, latency


class StandIn:
    """A receiver on a pseudo-terminal. Report k begins at k / hz seconds and its characters come
    due at the case's rate from then; what the pseudo-terminal does not take is lost (a receiver
    does not wait), and so is what comes due while nobody has the slave open. What the program
    sends it is read and dropped."""

    def __init__(self, case, fix=True):
        self.fix = fix
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.case = case
        self.start = time.monotonic()
        self.sent = 0  # characters the pseudo-terminal took while somebody had the slave open
        self.report = 0
        self.current = None  # (start time, text, index after the GGA's line end, time field)
        self.pos = 0
        self.gga_end = {}  # GGA time field -> when its last character was handed over

    def _make_report(self):
        c = self.case
        k = self.report
        self.report += 1
        tenths = k * 10 // c.hz
        hhmmss = "12%02d%02d.%02d" % (tenths // 600 % 60, tenths // 10 % 60, tenths % 10 * 10)
        gga = nmea("GPGGA,%s,3855.4300,N,09446.5300,W,%d,06,2.1,00275,M,,,," %
                   (hhmmss, 1 if self.fix else 0))
        text = gga + nmea("GPRMC,%s,A,3855.4300,N,09446.5300,W,00.0,000.0,221226,01.,W" % hhmmss)
        text += nmea("GPGSA,A,3,19,15,03,18,22,11,,,,,,,3.5,2.1,2.7")
        size = int(c.rate / c.hz * c.fill)
        gsv = 1
        while len(text) < size - 40:
            if gsv <= 3:
                text += nmea("GPGSV,3,%d,12,19,77,349,45,03,68,117,41,22,39,052,52,11,35,274,56"
                             % gsv)
                gsv += 1
            else:
                text += nmea("PSTI,030,%s,A,,,,,,,,,,N" % hhmmss)
        self.current = (self.start + k / c.hz, text.encode(), len(gga), hhmmss)
        self.pos = 0

    def listened(self):
        """Whether a program has the slave open (else the master reports a hang-up)."""
        poller = select.poll()
        poller.register(self.master, select.POLLIN)
        return not any(ev & select.POLLHUP for _, ev in poller.poll(0))

    def pump(self):
        """Hands over what is due by now; returns the seconds until it wants to run again."""
        while True:
            try:
                if not os.read(self.master, 4096):
                    break
            except OSError:
                break
        c = self.case
        listened = self.listened()
        if c.rate == 0:
            return 0.05
        while True:
            if self.current is None:
                self._make_report()
            begin, text, gga_end, key = self.current
            now = time.monotonic()
            if now < begin:
                break
            due = min(len(text), int((now - begin) * c.rate))
            if c.mode == "sentences":
                due = text.rfind(b"\n", 0, due) + 1  # whole sentences only
            if due > self.pos:
                chunk = text[self.pos:due]
                n = 0
                try:
                    if listened:
                        n = os.write(self.master, chunk)
                except OSError:
                    pass
                if self.pos < gga_end <= due:
                    if gga_end <= self.pos + n:
                        self.gga_end[key] = time.monotonic()
                self.sent += n
                self.pos = due
            if self.pos < len(text):
                break
            self.current = None
        return 0.005 if c.mode == "paced" else 0.001

    def close(self):
        os.close(self.master)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Run:
    """Child processes with their output read line by line, each line with its arrival time."""

    def __init__(self):
        self.procs = []
        self.lines = []  # (time, text)
        self.buffers = {}
        self.cpu = 0.0
        self.rchar = {}  # process -> the bytes it read, as /proc/PID/io says once it has ended

    def start(self, argv, env=None, read=True):
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE if read else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        if read:
            os.set_blocking(p.stdout.fileno(), False)
            self.buffers[p.stdout.fileno()] = b""
        return p

    def fds(self):
        return [p.stdout.fileno() for p in self.procs if p.stdout and not p.stdout.closed]

    def take(self, fd):
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return
        now = time.monotonic()
        if not data:
            os.close(fd)
            for p in self.procs:
                if p.stdout and p.stdout.fileno() == fd:
                    p.stdout = None
            return
        buf = self.buffers[fd] + data
        *complete, rest = buf.split(b"\n")
        for line in complete:
            self.lines.append((now, line.decode(errors="replace")))
        self.buffers[fd] = rest

    def _reap(self, p, flags):
        # Ended but not yet reaped (WNOWAIT): its /proc/PID/io still tells what it read.
        if os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT | flags) is None:
            return False
        try:
            with open("/proc/%d/io" % p.pid) as f:
                self.rchar[p] = int(next(l.split()[1] for l in f if l.startswith("rchar:")))
        except (OSError, StopIteration, ValueError):
            pass
        # wait4 rather than Popen's own wait: the processor time comes with it.
        pid, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        self.cpu += usage.ru_utime + usage.ru_stime
        return True

    def alive(self):
        return any(p.returncode is None and not self._reap(p, os.WNOHANG) for p in self.procs)

    def end(self):
        """Ends every child by its process id and adds up their processor time."""
        for p in self.procs:
            if p.returncode is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            if p.returncode is None:
                self._reap(p, 0)


def talk(standin, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(standin.pump())


def drive(standin, run, seconds, until=None):
    end = time.monotonic() + seconds
    while time.monotonic() < end and run.alive() and not (until and until()):
        wait = standin.pump()
        readable, _, _ = select.select(run.fds(), [], [], wait)
        for fd in readable:
            run.take(fd)


PY_READER = r"""
import serial, sys, time
seconds = float(sys.argv[2])
s = serial.Serial(sys.argv[1], 9600, timeout=0.2)
s.reset_input_buffer()
line, end = b"", time.monotonic() + seconds
while time.monotonic() < end:
    data = s.read(s.in_waiting or 1)
    line += data
    while b"\n" in line:
        one, line = line.split(b"\n", 1)
        f = one.split(b",")
        if one.startswith(b"$GPGGA,") and len(f) > 6 and f[6] != b"0":
            lat = float(f[2][:2]) + float(f[2][2:]) / 60
            print("fix %s %.6f" % (f[1].decode(), lat), flush=True)
"""


def latency(samples):
    return statistics.median(samples) * 1000 if samples else None


def fixloc_env(standin):
    return dict(os.environ, FIXLOC_COM1=standin.path, FIXLOC_COM2="/nonexistent",
                FIXLOC_COM3="/nonexistent", FIXLOC_COM4="/nonexistent", TERM="dumb")


def fixloc_cpu_run(case, tools, silent_rchar=0):
    """A whole fixloc /D run on the case's stream with no fix in its GGAs: it reads the stream
    for its 50 attempts and times out. CPU per character it read (its rchar less a silent run's),
    its CPU, its length and its rchar."""
    standin = StandIn(case, fix=False)
    talk(standin, 0.3)
    run = Run()
    start = time.monotonic()
    p = run.start([tools["fixloc"], "/D"], env=fixloc_env(standin))
    drive(standin, run, 40)
    seconds = time.monotonic() - start
    run.end()
    rchar = run.rchar.get(p)
    chars = rchar - silent_rchar if rchar is not None else 0
    standin.close()
    return (run.cpu / chars * 1e6 if chars > 0 else None), run.cpu, seconds, rchar


def fixloc_runs(case, tools):
    """Whole runs of fixloc /D, one stand-in each: captured, latencies."""
    captured, samples = 0, []
    for _ in range(case.runs):
        standin = StandIn(case)
        talk(standin, 0.3)  # the receiver is already talking when fixloc starts
        run = Run()
        run.start([tools["fixloc"], "/D"], env=fixloc_env(standin))
        drive(standin, run, 30)
        run.end()
        for at, text in run.lines:
            m = re.match(r"Data        : \$GPGGA,([0-9.]+),", text)
            if m:
                captured += 1
                if isinstance(standin.gga_end.get(m.group(1)), float):
                    samples.append(at - standin.gga_end[m.group(1)])
        standin.close()
    return {"captured": captured, "runs": case.runs, "latency": latency(samples)}


def median_of(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def cpu_rounds(case, tools, rounds, silent_rchar):
    """CPU per character (the whole run's CPU for a silent case) of fixloc, gpsd and the reader,
    each the median of `rounds` runs taken in turn, so that a busy moment of the machine falls on
    one run of each rather than on all runs of one; and the ratio of each round's fixloc run to
    its gpsd run: median, least and most."""
    runs = {"fixloc": [], "gpsd": [], "python": []}
    seconds = []
    ratios = []
    key = 0 if case.rate else 1
    for _ in range(rounds):
        per_char, cpu, length, _ = fixloc_cpu_run(case, tools, silent_rchar)
        runs["fixloc"].append((per_char, cpu))
        seconds.append(length)
        for kind in ("gpsd", "python"):
            r = peer_run(kind, case, length, fix=False)
            runs[kind].append((r["per_char"], r["cpu"]))
        f, g = runs["fixloc"][-1][key], runs["gpsd"][-1][key]
        if f is not None and g:
            ratios.append(f / g)
    result = {kind: {"per_char": median_of([r[0] for r in rs]), "cpu": median_of([r[1] for r in rs]),
                     "all": rs} for kind, rs in runs.items()}
    result["seconds"] = statistics.median(seconds)
    result["ratio"] = (statistics.median(ratios), min(ratios), max(ratios)) if ratios else None
    return result


def silent_reads(tools, runs=3):
    """What a silent run of fixloc reads besides the receiver (its files, /proc): the median
    rchar of `runs` time-outs on a silent stand-in."""
    silent = Case("silent", 0, 1, "paced")
    values = [fixloc_cpu_run(silent, tools)[3] for _ in range(runs)]
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else 0


def peer_run(kind, case, seconds, fix=True):
    """gpsd + gpspipe or the python3-serial reader on a stand-in for `seconds`."""
    standin = StandIn(case, fix)
    run = Run()
    samples = []
    if kind == "python":
        run.start([DEBIAN_PYTHON, "-I", "-c", PY_READER, standin.path, str(seconds)])
        sent_before = standin.sent
        drive(standin, run, seconds + 1)
        for at, text in run.lines:
            m = re.match(r"fix ([0-9.]+) ", text)
            if m and isinstance(standin.gga_end.get(m.group(1)), float):
                samples.append(at - standin.gga_end[m.group(1)])
    else:
        port = free_port()
        run.start(["gpsd", "-N", "-n", "-b", "-G", "-S", str(port), standin.path], read=False)
        talk(standin, 0.3)
        run.start(["gpspipe", "-w", "127.0.0.1:%d" % port])
        sent_before = standin.sent
        drive(standin, run, seconds)
        for at, text in run.lines:
            m = re.search(r'"class":"TPV".*"time":"[0-9-]+T(\d\d):(\d\d):(\d\d)\.?(\d*)Z', text)
            if m and '"lat"' in text:
                key = "%s%s%s.%s" % (m.group(1), m.group(2), m.group(3), (m.group(4) + "00")[:2])
                if isinstance(standin.gga_end.get(key), float):
                    samples.append(at - standin.gga_end[key])
        samples = samples[1:]  # gpsd's first report comes once it has learnt the cycle
    chars = standin.sent - sent_before
    run.end()
    standin.close()
    return {"latency": latency(samples), "per_char": run.cpu / chars * 1e6 if chars else None,
            "cpu": run.cpu}


CASES = [
    Case("9600, paced (5 characters every 5 ms)", 960, 1, "paced"),
    Case("9600, bursty (whole sentences, 97 % of the line)", 960, 1, "sentences", fill=0.97),
    Case("115200 talking all the time", 11520, 1, "paced", runs=10),
    Case("100,000 characters/s", 100000, 1, "flood", latency=False),
    Case("10 Hz at 115200", 11520, 10, "paced", runs=10),
    Case("silent receiver (time-out)", 0, 1, "paced", latency=False),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-bench", help="where fixloc is built")
    parser.add_argument("--runs", type=int, default=0, help="fixloc runs per case (default: "
                        "3, 10 for the 115200 and 10 Hz cases)")
    parser.add_argument("--only", default="", help="only the cases whose name has this text")
    parser.add_argument("--cpu-runs", type=int, default=5, help="runs of each program per "
                        "case for the CPU figures, whose median is shown (default and least: 5)")
    parser.add_argument("--verbose", action="store_true", help="also every run's CPU figure")
    args = parser.parse_args()
    tools = {"fixloc": os.path.join(args.build, "fixloc")}
    args.cpu_runs = max(args.cpu_runs, 5)
    silent_rchar = silent_reads(tools)
    rows = []
    for case in CASES:
        if args.only and args.only not in case.name:
            continue
        if args.runs:
            case.runs = args.runs
        f = fixloc_runs(case, tools)
        # CPU as long as fixloc's no-fix run, on the same stream; the times to the position
        # from a stream with fixes.
        cpu = cpu_rounds(case, tools, args.cpu_runs, silent_rchar)
        g, p = cpu["gpsd"], cpu["python"]
        f.update(cpu["fixloc"])
        f["seconds"] = cpu["seconds"]
        f["ratio"] = cpu["ratio"]
        if case.latency and case.rate:
            g["latency"] = peer_run("gpsd", case, 6)["latency"]
            p["latency"] = peer_run("python", case, 6)["latency"]
        rows.append((case, f, g, p))

    def cell(value, fmt):
        return "-" if value is None else fmt % value

    def ratio(a, b):
        return "-" if a is None or b is None or b == 0 else "%.2f" % (a / b)

    def ratios(r):
        return "-" if r is None else "%.2f (%.2f-%.2f)" % r

    cpu_model = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu_model = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print("Serial path benchmark, %s UTC, %s, %d CPUs, %s %s" % (
        time.strftime("%Y-%m-%d %H:%M", time.gmtime()), cpu_model or platform.machine(),
        os.cpu_count() or 0, platform.system(), platform.release()))
    print()
    print("| case | measure | fixloc | gpsd + gpspipe | python3-serial | fixloc / gpsd |")
    print("|---|---|---:|---:|---:|---:|")
    for case, f, g, p in rows:
        if case.rate == 0:
            print("| %s | CPU of the whole run (ms) | %s | %s | %s | %s |" % (
                case.name, cell(f["cpu"] * 1000, "%.1f"), cell(g["cpu"] * 1000, "%.1f"),
                cell(p["cpu"] * 1000, "%.1f"), ratios(f["ratio"])))
            continue
        print("| %s | CPU per character read (us) | %s | %s | %s | %s |" % (
            case.name, cell(f["per_char"], "%.2f"), cell(g["per_char"], "%.2f"),
            cell(p["per_char"], "%.2f"), ratios(f["ratio"])))
        print("| | runs with a position | %d of %d | | | |" % (f["captured"], f["runs"]))
        if case.latency:
            print("| | GGA's last character to the position (ms, median) | %s | %s | %s | %s |" % (
                cell(f["latency"], "%.1f"), cell(g["latency"], "%.1f"),
                cell(p["latency"], "%.1f"), ratio(f["latency"], g["latency"])))
    print()
    print("CPU per character read: a whole fixloc /D run without a fix (%s s; the characters it "
          "read: its rchar less a silent run's %d bytes), gpsd and the reader as long (what the "
          "stand-in handed over), the median of %d runs of each, taken in turn; the ratio: the "
          "median of the runs' ratios (least-most). Times to the position: fixloc's runs with a "
          "fix, gpsd and the reader for 6 s. The GGA's last character is its line end: fixloc "
          "has the position once the checksum is in, so its time can be below 0." % (
              "/".join("%.1f" % f["seconds"] for _, f, _, _ in rows), silent_rchar, args.cpu_runs))
    if args.verbose:
        print()
        for case, f, g, p in rows:
            for kind, r in (("fixloc", f), ("gpsd", g), ("python3-serial", p)):
                key = 0 if case.rate else 1
                print("%s, %s: %s" % (case.name, kind, ", ".join(
                    cell(v[key] * (1 if case.rate else 1000), "%.2f") for v in r["all"])))


if __name__ == "__main__":
    main()
