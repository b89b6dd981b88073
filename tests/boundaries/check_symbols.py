#!/usr/bin/env python3
"""Fails when a model library calls outside the models anything but the C and C++ library calls
of the allow-list (model_symbols.txt): its undefined symbols, as nm reads them from the built
static libraries, less those that the model libraries define themselves. A call to isatty or
getenv fails however it is declared (a header, an extern "C" of the model's own).

Usage: check_symbols.py [--nm NM] [--cxxfilt CXXFILT] ALLOW_LIST SOURCE_FOLDER=LIBRARY...
(SOURCE_FOLDER names the library's sources in the report: platform/dos=.../libplatform_dos.a)
"""

import argparse
import fnmatch
import re
import subprocess
import sys

SEAM = ("a model reaches the host only through the interfaces the host side plugs into "
        "(SetHostWaiter, SerialLine, KeyInput, FileHost, ProgramHost: ARCHITECTURE.md, "
        "\"The seam\")")


def read_allow_list(path):
    allowed, refused = [], []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line.startswith("!"):
                refused.append(line[1:])
            elif line:
                allowed.append(line)
    return allowed, refused


def symbols(nm, library, defined):
    """(object, symbol) pairs of the library: its undefined or its defined symbols."""
    args = [nm, "-A", "--format=posix"] + (["--defined-only"] if defined else ["-u"]) + [library]
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{nm} could not read {library}:\n{run.stderr}")
    pairs = []
    for line in run.stdout.splitlines():
        # "lib.a[object.o]: symbol T 0 0"
        m = re.match(r"^.*?\[(.*?)\]: (\S+) (\S)", line)
        if m:
            pairs.append((m.group(1), m.group(2)))
    return pairs


def demangle(cxxfilt, names):
    run = subprocess.run([cxxfilt], input="\n".join(names) + "\n", capture_output=True, text=True,
                         check=True)
    return dict(zip(names, run.stdout.split("\n")))


# "vtable for std::x" is std::x's.
ENTITY_OF = re.compile(r"^(?:(?:vtable|typeinfo|typeinfo name|VTT|construction vtable|"
                       r"guard variable|TLS init function|TLS wrapper function) for |"
                       r"(?:non-virtual|virtual|covariant return) thunk to )+")


def is_allowed(name, allowed, refused):
    name = ENTITY_OF.sub("", name)
    fortified = re.match(r"^__(\w+)_chk$", name)  # _FORTIFY_SOURCE's checked form of a call
    if fortified:
        name = fortified.group(1)
    if any(fnmatch.fnmatchcase(name, p) for p in refused):
        return False
    return any(fnmatch.fnmatchcase(name, p) for p in allowed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--cxxfilt", default="c++filt")
    parser.add_argument("allow_list")
    parser.add_argument("libraries", nargs="+")
    options = parser.parse_args()
    allowed, refused = read_allow_list(options.allow_list)

    undefined, defined = [], set()
    for item in options.libraries:
        folder, _, library = item.partition("=")
        undefined += [(folder, obj, sym) for obj, sym in symbols(options.nm, library, False)]
        defined |= {sym for _, sym in symbols(options.nm, library, True)}
    outside = sorted({u for u in undefined if u[2] not in defined})
    names = demangle(options.cxxfilt, sorted({sym for _, _, sym in outside}))

    findings = []
    for folder, obj, sym in outside:
        name = names.get(sym, sym)
        if not is_allowed(name, allowed, refused):
            source = folder + "/" + re.sub(r"\.o(bj)?$", "", obj)
            findings.append(f"{source}: uses {name}, which is not a library call the models may "
                            "make")
    for line in findings:
        print(line, file=sys.stderr)
    if findings:
        print(f"{len(findings)} use(s) of something outside the models; {SEAM}; the calls "
              f"they may make are listed in {options.allow_list}", file=sys.stderr)
        return 1
    print(f"checked {len(outside)} uses of symbols from outside the models: all are library calls "
          "they may make")
    return 0


if __name__ == "__main__":
    sys.exit(main())
