#!/usr/bin/env python3
"""The serial path side by side: fixloc (and its COM driver on the emulated PC), a plain reader
(python3 with python3-serial) and gpsd with gpspipe, each against the same receiver stand-in on a
pseudo-terminal. Prints one table:

  - time from the last character of a GGA to the position being known (median of several);
  - CPU per received character on a line saturated at 9600 baud;
  - CPU of a time-out on a silent receiver (fixloc's own time-out; the others wait as long);
  - characters per second taken from the saturated line (it carries 960).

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

CHAR_SECONDS = 10 / 9600  # 8N1
# The reader runs on Debian's own python3, where python3-serial is installed ("-I": not the
# project's serial/ folder from the current directory).
DEBIAN_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
LINE_RATE = 9600 / 10


def nmea(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return "$%s*%02X\r\n" % (body, checksum)


class StandIn:
    """A receiver on a pseudo-terminal. Talking, it fills the line at 9600 baud without a pause,
    as a USB receiver does: each second starts with a GGA with a fix, then RMC, GSA, GSV and
    vendor sentences. Silent, it holds the line open and says nothing. What the program sends it
    is read and dropped."""

    def __init__(self, talking):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.talking = talking
        self.start = time.monotonic()
        self.sent = 0
        self.pending = b""
        self.second = 0
        self.gga_end = {}  # GGA time field -> when its last character was written

    def _next_second(self):
        hhmmss = "12%02d%02d.00" % (self.second // 60 % 60, self.second % 60)
        self.second += 1
        gga = nmea("GPGGA,%s,3855.4300,N,09446.5300,W,1,06,2.1,00275,M,,,," % hhmmss)
        text = gga + nmea("GPRMC,%s,A,3855.4300,N,09446.5300,W,00.0,000.0,221226,01.,W" % hhmmss)
        text += nmea("GPGSA,A,3,19,15,03,18,22,11,,,,,,,3.5,2.1,2.7")
        for i in range(1, 4):
            text += nmea("GPGSV,3,%d,12,19,77,349,45,03,68,117,41,22,39,052,52,11,35,274,56" % i)
        while len(text) < LINE_RATE:
            text += nmea("PSTI,030,%s,A,,,,,,,,,,N" % hhmmss)
        return hhmmss, text.encode()

    def pump(self):
        """Writes what is due by now; returns the seconds until the next write."""
        while True:
            try:
                if not os.read(self.master, 4096):
                    break
            except OSError:
                break
        if not self.talking:
            return 0.05
        due = int((time.monotonic() - self.start) / CHAR_SECONDS)
        while len(self.pending) < due - self.sent:
            hhmmss, text = self._next_second()
            # Where this second's GGA ends in the stream, counted from what has been sent.
            self.gga_end[hhmmss] = self.sent + len(self.pending) + text.index(b"\n") + 1
            self.pending += text
        chunk = self.pending[: max(0, due - self.sent)]
        if chunk:
            try:
                written = os.write(self.master, chunk)
            except OSError:
                written = len(chunk)  # nobody has the device open: the line carries it anyway
            now = time.monotonic()
            for key, end in list(self.gga_end.items()):
                if isinstance(end, int) and self.sent < end <= self.sent + written:
                    self.gga_end[key] = now
            self.sent += written
            self.pending = self.pending[written:]
        return 0.005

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
        # wait4 rather than Popen's own wait: the processor time comes with it.
        pid, status, usage = os.wait4(p.pid, flags)
        if pid == 0:
            return False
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


def drive(standin, run, seconds, until=None):
    """Lets the stand-in talk and reads the children's output, for at most `seconds` or until
    until() is true or every child has ended."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and run.alive() and not (until and until()):
        wait = standin.pump()
        readable, _, _ = select.select(run.fds(), [], [], wait)
        for fd in readable:
            run.take(fd)


PY_READER = r"""
import serial, sys, time, re
mode, seconds = sys.argv[2], float(sys.argv[3])
s = serial.Serial(sys.argv[1], 9600, timeout=0.2)
s.reset_input_buffer()
n, first, line, end = 0, None, b"", time.monotonic() + seconds
while time.monotonic() < end:
    data = s.read(s.in_waiting or 1)
    if not data:
        continue
    if first is None:
        first = time.monotonic()
        if mode == "rate":
            end = first + seconds
    n += len(data)
    if mode == "fix":
        line += data
        while b"\n" in line:
            one, line = line.split(b"\n", 1)
            f = one.split(b",")
            if one.startswith(b"$GPGGA,") and len(f) > 6 and f[6] != b"0":
                lat, lon = float(f[2][:2]) + float(f[2][2:]) / 60, float(f[4][:3]) + float(f[4][3:]) / 60
                print("fix %s %.6f %.6f" % (f[1].decode(), lat, lon), flush=True)
print("received %d in %d us" % (n, (time.monotonic() - (first or time.monotonic())) * 1e6), flush=True)
"""


def received(run):
    for _, text in run.lines:
        m = re.match(r"received (\d+) in (\d+) us", text)
        if m:
            return int(m.group(1)), int(m.group(2)) / 1e6
    return None


def gpsd_start(run, device):
    port = free_port()
    run.start(["gpsd", "-N", "-n", "-b", "-G", "-S", str(port), device], read=False)
    time.sleep(0.3)
    return port


def measure_rate(kind, tools, seconds):
    standin = StandIn(True)
    run = Run()
    env = dict(os.environ, FIXLOC_COM1=standin.path)
    if kind == "fixloc":
        run.start([tools["serialbench"], str(seconds)], env=env)
        drive(standin, run, seconds + 5)
    elif kind == "python":
        run.start([DEBIAN_PYTHON, "-I", "-c", PY_READER, standin.path, "rate", str(seconds)])
        drive(standin, run, seconds + 5)
    else:
        port = gpsd_start(run, standin.path)
        run.start(["gpspipe", "-r", "127.0.0.1:%d" % port])
        drive(standin, run, 1.5)  # gpsd finds the stream first
        start_lines, start = len(run.lines), time.monotonic()
        drive(standin, run, seconds)
        chars = sum(len(t) + 2 for _, t in run.lines[start_lines:] if t.startswith("$"))
        span = time.monotonic() - start
        cpu_before = None
    run.end()
    standin.close()
    if kind == "gpsd":
        # gpsd and gpspipe ran for the warm-up too: their CPU counts against what they took.
        total = sum(len(t) + 2 for _, t in run.lines if t.startswith("$"))
        return chars / span, run.cpu / max(1, total) * 1e6
    got = received(run)
    if not got:
        return None, None
    n, span = got
    return n / span, run.cpu / max(1, n) * 1e6


def measure_fix(kind, tools, runs):
    """Median time from a GGA's last character to the position being known."""
    samples = []
    if kind == "fixloc":
        for _ in range(runs):
            standin = StandIn(True)
            run = Run()
            env = dict(os.environ, FIXLOC_COM1=standin.path, FIXLOC_COM2="/nonexistent",
                       FIXLOC_COM3="/nonexistent", FIXLOC_COM4="/nonexistent", TERM="dumb")
            run.start([tools["fixloc"], "/D"], env=env)
            found = lambda: any(t.startswith("Data        : $GPGGA,") for _, t in run.lines)
            drive(standin, run, 20, until=found)
            for at, text in run.lines:
                m = re.match(r"Data        : \$GPGGA,([0-9.]+),", text)
                if m and isinstance(standin.gga_end.get(m.group(1)), float):
                    samples.append(at - standin.gga_end[m.group(1)])
            run.end()
            standin.close()
        return statistics.median(samples) if samples else None
    standin = StandIn(True)
    run = Run()
    if kind == "python":
        run.start([DEBIAN_PYTHON, "-I", "-c", PY_READER, standin.path, "fix", str(runs + 1.5)])
        drive(standin, run, runs + 3)
        for at, text in run.lines:
            m = re.match(r"fix ([0-9.]+) ", text)
            if m and isinstance(standin.gga_end.get(m.group(1)), float):
                samples.append(at - standin.gga_end[m.group(1)])
    else:
        port = gpsd_start(run, standin.path)
        run.start(["gpspipe", "-w", "127.0.0.1:%d" % port])
        drive(standin, run, runs + 4)
        for at, text in run.lines:
            m = re.search(r'"class":"TPV".*"time":"[0-9-]+T(\d\d):(\d\d):(\d\d)', text)
            if m and '"lat"' in text:
                key = "%s%s%s.00" % m.groups()
                if isinstance(standin.gga_end.get(key), float):
                    samples.append(at - standin.gga_end[key])
        samples = samples[1:]  # gpsd's first report comes once it has learnt the cycle
    run.end()
    standin.close()
    return statistics.median(samples) if samples else None


def measure_timeout(kind, tools, seconds):
    """Processor time of waiting on a silent receiver: fixloc's own time-out, the others as
    long."""
    standin = StandIn(False)
    run = Run()
    if kind == "fixloc":
        env = dict(os.environ, FIXLOC_COM1=standin.path, FIXLOC_COM2="/nonexistent",
                   FIXLOC_COM3="/nonexistent", FIXLOC_COM4="/nonexistent", TERM="dumb")
        start = time.monotonic()
        run.start([tools["fixloc"], "/D"], env=env)
        drive(standin, run, 30)
        seconds = time.monotonic() - start
    elif kind == "python":
        run.start([DEBIAN_PYTHON, "-I", "-c", PY_READER, standin.path, "fix", str(seconds)])
        drive(standin, run, seconds + 2)
    else:
        gpsd_start(run, standin.path)
        run.start(["gpspipe", "-w", "127.0.0.1:%d" % free_port()], read=False)
        drive(standin, run, seconds)
    run.end()
    standin.close()
    return run.cpu, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-bench", help="where fixloc and bench/ are built")
    parser.add_argument("--seconds", type=float, default=8, help="of saturated line per reader")
    parser.add_argument("--fixes", type=int, default=5, help="GGAs timed per reader")
    args = parser.parse_args()
    tools = {"fixloc": os.path.join(args.build, "fixloc"),
             "serialbench": os.path.join(args.build, "bench", "serialbench")}
    kinds = [("fixloc", "fixloc"), ("python", "python3-serial reader"), ("gpsd", "gpsd + gpspipe")]
    rows = {k: {} for k, _ in kinds}
    for kind, _ in kinds:
        rate, per_char = measure_rate(kind, tools, args.seconds)
        rows[kind]["rate"], rows[kind]["per_char"] = rate, per_char
        rows[kind]["fix"] = measure_fix(kind, tools, args.fixes)
        cpu, waited = measure_timeout(kind, tools, 10.0)
        rows[kind]["timeout"], rows[kind]["waited"] = cpu, waited

    def cell(value, fmt):
        return "-" if value is None else fmt % value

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
    header = "| %-44s | %12s | %22s | %15s |" % ("", "fixloc", "python3-serial reader",
                                                  "gpsd + gpspipe")
    print(header)
    print("|" + "-" * 46 + "|" + "-" * 13 + ":|" + "-" * 23 + ":|" + "-" * 16 + ":|")
    lines = [
        ("GGA's last character to the position (ms)", "fix", "%.1f", 1000),
        ("CPU per received character, saturated (us)", "per_char", "%.1f", 1),
        ("CPU of a silent time-out (ms)", "timeout", "%.1f", 1000),
        ("characters per second taken (line: 960)", "rate", "%.0f", 1),
    ]
    for title, key, fmt, scale in lines:
        values = [rows[k][key] * scale if rows[k][key] is not None else None for k, _ in kinds]
        print("| %-44s | %12s | %22s | %15s |" % ((title,) + tuple(cell(v, fmt) for v in values)))
    print()
    print("The silent time-out is fixloc's own (%.1f s); the others waited %.0f s." % (
        rows["fixloc"]["waited"], rows["python"]["waited"]))


if __name__ == "__main__":
    main()
