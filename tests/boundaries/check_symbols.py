#!/usr/bin/env python3
"""Fails when a layer's libraries call outside themselves anything but the C and C++ library calls
of the layer's allow-list and what the layer below them defines: their undefined symbols, as nm
reads them from the built static libraries, less those that the layer's libraries define
themselves and those that the libraries (or the single objects of a library) they may call
define. A call to isatty or getenv fails however it is declared (a header, an extern "C" of the
module's own).

  models: platform/machine, devices, dos against model_symbols.txt; they call nothing below.
  programs: calc/ ui/ swapexec/ serial/ position/ and lunecho's driver (app/lunecho/, not the
    entry files) against program_symbols.txt; they may call the models and the run-time's text
    files (textfile.cpp).

Usage: check_symbols.py [--nm NM] [--cxxfilt CXXFILT] [--layer models|programs]
                        [--calls LIBRARY]... [--calls-in LIBRARY OBJECT]...
                        ALLOW_LIST SOURCE_FOLDER=LIBRARY...
(SOURCE_FOLDER names the library's sources in the report: platform/dos=.../libplatform_dos.a;
OBJECT is a member of the archive as nm names it: textfile.cpp.o)
"""

import argparse
import fnmatch
import re
import subprocess
import sys

# How a layer reaches what it may not call, for the report.
ADVICE = {
    "models": "a model reaches the host only through the interfaces the host side plugs into "
              "(SetHostWaiter, SerialLine, KeyInput, FileHost, ProgramHost: ARCHITECTURE.md, "
              "\"The seam\")",
    "programs": "a program sees only what a PC and DOS offer: the models, the run-time (its "
                "standard output WriteOutput, its reports WriteErrorLine) and its text files "
                "(ARCHITECTURE.md); what a program needs of the host's environment its entry "
                "file reads and passes in",
}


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
    parser.add_argument("--layer", choices=sorted(ADVICE), default="models")
    parser.add_argument("--calls", action="append", default=[], metavar="LIBRARY",
                        help="a library whose every definition the layer may call")
    parser.add_argument("--calls-in", action="append", default=[], nargs=2,
                        metavar=("LIBRARY", "OBJECT"),
                        help="one object of a library whose definitions the layer may call")
    parser.add_argument("allow_list")
    parser.add_argument("libraries", nargs="+")
    options = parser.parse_args()
    allowed, refused = read_allow_list(options.allow_list)

    undefined, defined = [], set()
    for item in options.libraries:
        folder, _, library = item.partition("=")
        undefined += [(folder, obj, sym) for obj, sym in symbols(options.nm, library, False)]
        defined |= {sym for _, sym in symbols(options.nm, library, True)}
    for library in options.calls:
        defined |= {sym for _, sym in symbols(options.nm, library, True)}
    for library, member in options.calls_in:
        found = [sym for obj, sym in symbols(options.nm, library, True) if obj == member]
        if not found:
            raise SystemExit(f"{library} has no object {member} that defines anything")
        defined |= set(found)
    outside = sorted({u for u in undefined if u[2] not in defined})
    names = demangle(options.cxxfilt, sorted({sym for _, _, sym in outside}))

    findings = []
    for folder, obj, sym in outside:
        name = names.get(sym, sym)
        if not is_allowed(name, allowed, refused):
            source = folder + "/" + re.sub(r"\.o(bj)?$", "", obj)
            findings.append(f"{source}: uses {name}, which is not a library call the "
                            f"{options.layer} may make")
    for line in findings:
        print(line, file=sys.stderr)
    if findings:
        print(f"{len(findings)} use(s) of something outside the {options.layer}; "
              f"{ADVICE[options.layer]}; the library calls they may make are listed in "
              f"{options.allow_list}", file=sys.stderr)
        return 1
    below = " and what they may call" if options.calls or options.calls_in else ""
    print(f"checked {len(outside)} uses of symbols from outside the {options.layer}{below}: all "
          "are library calls they may make")
    return 0


if __name__ == "__main__":
    sys.exit(main())
