#!/usr/bin/env python3
"""The symbol check finds a model library's calls into the host, however declared, and passes the
library calls a model may make and calls between the models (symbols/, built here as two model
libraries).

Usage: check_symbols_test.py CXX AR NM CXXFILT
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

EXPECTED = [
    "symbols/dos/host.cpp: uses " + name + ", which is not a library call the models may make"
    for name in ("isatty", "getenv", "fopen", "pc::HostOnly()", "nanosleep",
                 "std::thread::hardware_concurrency()")
]


def main():
    cxx, ar, nm, cxxfilt = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        libraries = []
        for folder, sources in (("devices", ["quiet.cpp"]), ("dos", ["host.cpp", "other.cpp"])):
            objects = []
            for source in sources:
                obj = os.path.join(tmp, source + ".o")
                subprocess.run([cxx, "-std=c++20", "-O2", "-c", "-o", obj,
                                os.path.join(HERE, "symbols", folder, source)], check=True)
                objects.append(obj)
            library = os.path.join(tmp, f"lib{folder}.a")
            subprocess.run([ar, "qc", library] + objects, check=True)
            libraries.append(f"symbols/{folder}={library}")
        run = subprocess.run([sys.executable, os.path.join(HERE, "check_symbols.py"), "--nm", nm,
                              "--cxxfilt", cxxfilt, os.path.join(HERE, "model_symbols.txt")] +
                             libraries, capture_output=True, text=True)
    lines = run.stderr.splitlines()
    findings = [line for line in lines if not line.endswith("model_symbols.txt")
                and "reach outside them" not in line]
    ok = run.returncode == 1
    if not ok:
        print(f"the check answered {run.returncode}, not 1", file=sys.stderr)
    for expected in EXPECTED:
        if expected not in findings:
            print("missing: " + expected, file=sys.stderr)
            ok = False
    for f in findings:
        if f not in EXPECTED:
            print("not expected: " + f, file=sys.stderr)
            ok = False
    if f"{len(EXPECTED)} use(s) of something outside the models" not in run.stderr:
        print("the count of calls is not given", file=sys.stderr)
        ok = False
    if not ok:
        print("the check said:\n" + run.stdout + run.stderr, file=sys.stderr)
        return 1
    print("every call into the host is found, nothing allowed is reported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
