#!/usr/bin/env python3
"""The include check finds each kind of crossing in a small tree made of nothing else (includes/),
compiled as a build would compile it, and passes what is allowed there: the host side using the
host, a program using the run-time's text files and the models, a driver using the programs below
it, an entry file using its driver, the host side and a host tool, a host tool using the program
and the host, tests using anything. The floors hold: no domain folder, host tool or host side
includes a program's top floor (app/), and one program's app/ never includes another's.

Usage: check_includes_test.py CXX
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import findings

HERE = os.path.dirname(os.path.abspath(__file__))

EXPECTED = [
    "app/lunecho/driver.cpp:3: app/lunecho/ includes another program's top floor "
    "(app/fixloc/capture.h)",
    "app/lunecho/driver.cpp:4: a program's driver includes host code "
    "(platform/host/files/hostfiles.h)",
    "app/lunecho/main.cpp:2: includes the host header <csignal>",
    "calc/station.cpp:2: a program module includes a program's top floor app/ "
    "(app/lunecho/driver.h)",
    "extra/report.cpp: is in no layer of the tree: give its folder one in "
    "tests/boundaries/check_includes.py",
    "platform/devices/fresh.cpp:2: includes the host header <termios.h>",
    "platform/devices/pic.cpp: depends on platform/host/files/hostfiles.h, which no #include of "
    "the tree names (-include on the command line?)",
    "platform/devices/pic.cpp:2: a model includes the program folder calc/ (calc/station.h)",
    "platform/devices/pic.cpp:3: includes the host header <sys/stat.h>",
    "platform/dos/files.cpp:2: includes the host header <fcntl.h>",
    "platform/dos/files.cpp:3: includes the host header <filesystem>",
    "platform/dos/files.cpp:6: a model includes the host side (platform/host/lines/hostline.h)",
    "platform/dos/files.cpp:9: a model includes the host side (platform/host/files/hostfiles.h)",
    "platform/dos/files.cpp:10: a model includes the host side (platform/host/files/hostfiles.h)",
    "platform/dos/names.inc:2: includes the host header <unistd.h>",
    "platform/host/files/textfile.h:5: the run-time's text files include host code "
    "(platform/host/files/hostfiles.h)",
    "plan/command.cpp:2: a host tool includes a program's top floor app/ (app/lunecho/driver.h)",
    "platform/host/lines/hostline.cpp:2: platform/ includes a program's top floor app/ "
    "(app/fixloc/capture.h)",
    "platform/host/lines/hostline.h:5: platform/ includes the program folder ui/ (ui/fields.h)",
    "position/fix.cpp:2: a program module includes a program's top floor app/ "
    "(app/fixloc/capture.h)",
    "ui/fields.cpp:2: includes the host header <thread>",
    "ui/fields.cpp:6: a program module includes host code (platform/host/files/hostfiles.h)",
    "ui/fields.cpp:8: a program module includes host code (platform/host/lines/hostline.h)",
    "ui/fields.cpp:4: a program module includes the host tool plan/ (plan/command.h)",
]

# The tree's files as the compilation database lists them, with options of their own.
SOURCES = {
    "platform/dos/files.cpp": [],
    "platform/devices/pic.cpp": ["-include", "platform/host/files/hostfiles.h"],
    "platform/devices/fresh.cpp": [],
    "platform/host/lines/hostline.cpp": [],
    "ui/fields.cpp": [],
    "calc/station.cpp": [],
    "position/fix.cpp": [],
    "app/lunecho/main.cpp": [],
    "app/lunecho/driver.cpp": [],
    "app/fixloc/main.cpp": [],
    "tests/anything.cpp": [],
    "plan/command.cpp": [],
    "extra/report.cpp": [],
}


def main():
    cxx = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        # A copy outside any repository, and a file made only now: neither is known to git.
        shutil.copytree(os.path.join(HERE, "includes"), tree, symlinks=True)
        with open(os.path.join(tree, "platform/devices/fresh.cpp"), "w") as f:
            f.write("// Made by the test: no version control knows of it.\n#include <termios.h>\n")
        database = [{"directory": tree, "file": os.path.join(tree, name),
                     "arguments": [cxx, "-std=c++20", "-I" + tree] + extra +
                                  ["-o", name + ".o", "-c", os.path.join(tree, name)]}
                    for name, extra in SOURCES.items()]
        db = os.path.join(tmp, "compile_commands.json")
        with open(db, "w") as f:
            json.dump(database, f)
        run = subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"), tree, db],
                             capture_output=True, text=True)
    return findings.expect_exactly(run, EXPECTED, f"{len(EXPECTED)} include(s) cross a boundary",
                                   "every kind of crossing is found, nothing allowed is reported")

if __name__ == "__main__":
    sys.exit(main())
