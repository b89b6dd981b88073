#!/usr/bin/env python3
"""The device models name no host idea: no host descriptor or the host side's line interfaces,
no environment, no setting of the programs' (platform/devices/, comments left out). The include
check keeps the host's headers out; this keeps the host's notions out of the models' own
interfaces, where a header of the machine would let them in.

Usage: check_model_names.py ROOT
"""

import os
import re
import sys

FOLDER = "platform/devices"
# Whole words, or a prefix for the programs' settings.
NAMES = re.compile(r"\b(HostFd|LaterHostFd|DeferredHostFd|HostReadable|HostLine\w*|getenv|"
                   r"secure_getenv|environ)\b|FIXLOC_\w*|LUNECHO_\w*")


def code_of(text):
    """The text without // and /* */ comments (a string holding either is rare in the models)."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return [re.sub(r"//.*", "", line) for line in text.split("\n")]


def findings(root):
    found = []
    base = os.path.join(root, FOLDER)
    for name in sorted(os.listdir(base)):
        if not name.endswith((".h", ".cpp")):
            continue
        with open(os.path.join(base, name), encoding="utf-8") as f:
            lines = code_of(f.read())
        for number, line in enumerate(lines, 1):
            for match in NAMES.finditer(line):
                found.append(f"{FOLDER}/{name}:{number}: names the host's {match.group(0)}")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = findings(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
