#!/usr/bin/env python3
"""The model-names check finds each kind of host name planted in a small models' folder, and
passes the same names in comments."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

PLANTED = """// HostFd, getenv and FIXLOC_COM1 in a comment are fine.
/* So is HostReadable here. */
struct Line {
  virtual int HostFd() const;
  virtual DeferredHostFd LaterHostFd() const;
  void HostReadable(long now);
};
class Watch : public HostLine {};
const char* port = getenv("FIXLOC_COM1");
"""

EXPECTED = [
    "platform/devices/line.h:4: names the host's HostFd",
    "platform/devices/line.h:5: names the host's DeferredHostFd",
    "platform/devices/line.h:5: names the host's LaterHostFd",
    "platform/devices/line.h:6: names the host's HostReadable",
    "platform/devices/line.h:8: names the host's HostLine",
    "platform/devices/line.h:9: names the host's getenv",
    "platform/devices/line.h:9: names the host's FIXLOC_COM1",
]


def main():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "platform/devices"))
        with open(os.path.join(root, "platform/devices/line.h"), "w", encoding="utf-8") as f:
            f.write(PLANTED)
        with open(os.path.join(root, "platform/devices/uart.cpp"), "w", encoding="utf-8") as f:
            f.write("// Nothing of the host's: Uart16450::HostFd is gone.\nint x;\n")
        run = subprocess.run([sys.executable, os.path.join(HERE, "check_model_names.py"), root],
                             capture_output=True, text=True, check=False)
    got = run.stdout.splitlines()
    if run.returncode != 1 or got != EXPECTED:
        print("exit", run.returncode)
        print("expected:\n  " + "\n  ".join(EXPECTED))
        print("got:\n  " + "\n  ".join(got))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
