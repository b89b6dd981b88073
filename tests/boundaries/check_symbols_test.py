#!/usr/bin/env python3
"""The symbol check finds a layer's calls into the host, however declared, and passes the library
calls the layer may make, calls within the layer and calls of what it may call (symbols/, built
here as model, program and host libraries). The models may write standard error and read the
clock; the programs may not, and of the host side they may call the text files' object alone.

Usage: check_symbols_test.py CXX AR NM CXXFILT
"""

import os
import subprocess
import sys
import tempfile

import findings

HERE = os.path.dirname(os.path.abspath(__file__))

# Each library as folder and sources, built once for all the cases.
LIBRARIES = {
    "devices": ["quiet.cpp"],
    "dos": ["host.cpp", "other.cpp"],
    "calc": ["other.cpp"],
    "ui": ["quiet.cpp"],
    "position": ["reach.cpp"],
    "host": ["textfile.cpp", "hostfiles.cpp"],
}


def finding(source, name, layer):
    return f"symbols/{source}: uses {name}, which is not a library call the {layer} may make"


CASES = [
    {
        "layer": "models",
        "allow_list": "model_symbols.txt",
        "checked": ["devices", "dos"],
        "calls": [],
        "calls_in": [],
        "expected": [finding("dos/host.cpp", name, "models")
                     for name in ("isatty", "getenv", "fopen", "pc::HostOnly()", "nanosleep",
                                  "std::thread::hardware_concurrency()")],
    },
    {
        "layer": "programs",
        "allow_list": "program_symbols.txt",
        "checked": ["calc", "ui", "position"],
        "calls": ["devices", "dos"],
        "calls_in": [("host", "textfile.cpp.o")],
        "expected": [finding("position/reach.cpp", name, "programs")
                     for name in ("getenv", "isatty", "fopen", "fwrite", "stdout", "fprintf",
                                  "stderr", "std::chrono::_V2::steady_clock::now()", "time",
                                  "std::thread::hardware_concurrency()", "pc::HostOnly()")],
    },
]


def build(tmp, cxx, ar):
    paths = {}
    for folder, sources in LIBRARIES.items():
        objects = []
        for source in sources:
            obj = os.path.join(tmp, f"{folder}-{source}.o")
            subprocess.run([cxx, "-std=c++20", "-O2", "-c", "-o", obj,
                            os.path.join(HERE, "symbols", folder, source)], check=True)
            # The archive names each member as the build does: source.o.
            member = os.path.join(tmp, folder, source + ".o")
            os.makedirs(os.path.dirname(member), exist_ok=True)
            os.replace(obj, member)
            objects.append(member)
        library = os.path.join(tmp, f"lib{folder}.a")
        subprocess.run([ar, "qc", library] + objects, check=True)
        paths[folder] = library
    return paths


def main():
    cxx, ar, nm, cxxfilt = sys.argv[1:5]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        paths = build(tmp, cxx, ar)
        for case in CASES:
            print(f"{case['layer']}:")
            command = [sys.executable, os.path.join(HERE, "check_symbols.py"), "--nm", nm,
                       "--cxxfilt", cxxfilt, "--layer", case["layer"]]
            for folder in case["calls"]:
                command += ["--calls", paths[folder]]
            for folder, member in case["calls_in"]:
                command += ["--calls-in", paths[folder], member]
            command.append(os.path.join(HERE, case["allow_list"]))
            command += [f"symbols/{folder}={paths[folder]}" for folder in case["checked"]]
            run = subprocess.run(command, capture_output=True, text=True)
            failed |= findings.expect_exactly(
                run, case["expected"],
                f"{len(case['expected'])} use(s) of something outside the {case['layer']}",
                "every call into the host is found, nothing allowed is reported")
    return failed


if __name__ == "__main__":
    sys.exit(main())
