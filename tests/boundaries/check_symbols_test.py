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

import findings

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
    return findings.expect_exactly(
        run, EXPECTED, f"{len(EXPECTED)} use(s) of something outside the models",
        "every call into the host is found, nothing allowed is reported")

if __name__ == "__main__":
    sys.exit(main())
