#!/usr/bin/env python3
"""Fails when an include crosses a boundary of the tree, as the compiler itself sees the includes.

Every file of the compilation database (CMAKE_EXPORT_COMPILE_COMMANDS) is preprocessed with its own
command: -dI lists each #include directive of each file, skipped ones (#pragma once) and those
written through a macro included, each spelled as the compiler read it; the file it names is found
on the compiler's own search list (-v) and taken by its real path, and must be one of the
dependencies the compiler reports (-MD). So "platform/../platform/host/x.h", an include through a
macro, a .inc file, a symbolic link and a file that no version control knows of all count as what
they are. Whether a file is in git plays no part.

The floors, from the bottom: the models, the programs' domain folders (with the host side and the
host tools beside them), and each program's top floor in app/. No include runs up a floor. The
layers, and what a file of each may include (LAYERS below; a new folder joins one there):
  models         platform/machine platform/devices platform/dos: models, the C++ standard library
                 (STANDARD below: not threads, signals or files)
  programs       calc ui swapexec serial position: programs, models, the run-time's text files
                 (platform/host/files/textfile.h, which itself may include only models and the
                 standard library) and the standard library; never app/
  driver         app/<program>/ but main.cpp: what programs may, and its own program's app/
  entry files    app/<program>/main.cpp: what the driver may, the host side and host tools
  host side      platform/host: models and the host's own headers, never a program folder or app/
  host tools     plan: host code over the programs' data (lunecho --plan): programs, models, the
                 host side and the host's headers, never app/; only entry files and host tools
                 include them
  not checked    tests tools bench fuzz: host programs that may include anything
Any other file of the database is in no layer and fails until its folder is given one.

Usage: check_includes.py SOURCE_DIR COMPILE_COMMANDS_JSON [--jobs N]
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

# Layer of each folder, the longest match counting.
LAYERS = {
    "platform/machine": "model",
    "platform/devices": "model",
    "platform/dos": "model",
    "platform/host": "host",
    "platform/host/files/textfile.h": "text files",
    "calc": "program",
    "ui": "program",
    "swapexec": "program",
    "serial": "program",
    "position": "program",
    "app": "driver",
    "plan": "host tool",
    "tests": "unchecked",
    "tools": "unchecked",
    "bench": "unchecked",
    "fuzz": "unchecked",
}
PROGRAM_FOLDERS = sorted(f for f, layer in LAYERS.items() if layer == "program")

# The C++20 standard library, less <csignal>, the thread headers, <filesystem> and <fstream>.
STANDARD = """
 algorithm any array atomic bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
 cinttypes climits clocale cmath compare complex concepts cstdarg cstddef cstdint cstdio cstdlib
 cstring ctime cuchar cwchar cwctype deque exception execution format forward_list functional
 initializer_list iomanip ios iosfwd iostream istream iterator limits list locale map memory
 memory_resource new numbers numeric optional ostream queue random ranges ratio regex
 scoped_allocator set source_location span sstream stack stdexcept streambuf string string_view
 system_error tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
 variant vector version
""".split()

# What each layer may include: layers of the tree, and "standard" or "system" for headers from
# outside it.
ALLOWED = {
    "model": {"model", "standard"},
    "text files": {"model", "text files", "standard"},
    "program": {"program", "model", "text files", "standard"},
    "driver": {"driver", "program", "model", "text files", "standard"},
    "entry": {"driver", "program", "model", "text files", "host", "host tool", "standard"},
    "host": {"model", "text files", "host", "standard", "system"},
    "host tool": {"program", "model", "text files", "host", "host tool", "standard", "system"},
}

RULES = """\
What each layer may include (the table at the top of tests/boundaries/check_includes.py):
  models       platform/machine platform/devices platform/dos: models and the C++ standard
               library, less <thread> <csignal> <filesystem> <fstream>
  programs     calc ui swapexec serial position: programs, models, the run-time's text files
               (platform/host/files/textfile.h) and that standard library; the host only as a PC
               and DOS offer it; never app/
  text files   platform/host/files/textfile.h: models and that standard library
  driver       app/<program>/ but main.cpp (lunecho's driver): what programs may, and its own
               program's app/ folder
  entry files  app/<program>/main.cpp: what the driver may, platform/host and host tools
  host side    platform/host: models and the host's headers, never a program folder or app/
  host tools   plan: host code over the programs' data (lunecho --plan): programs, models,
               platform/host and the host's headers, never app/; only entry files and host
               tools include them
  tests tools bench fuzz: not checked
Code that needs the host (a library, a device, the environment) goes in platform/host and is
handed to the program by its entry file through a model's interface."""


def layer_of(rel):
    """The layer of a path relative to the source root, or None."""
    best = None
    for folder, layer in LAYERS.items():
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, layer)
    if best is None:
        return None
    if best[1] == "driver" and rel.count("/") == 2 and rel.endswith("/main.cpp"):
        return "entry"
    return best[1]


def command_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def strip_outputs(args):
    """The compile command without its outputs and dependency options."""
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD", "-MP", "-M", "-MM", "-E", "-S"):
            continue
        out.append(a)
    return out


def parse_depfile(text):
    text = text.replace("\\\n", " ")
    _, _, deps = text.partition(": ")
    names, cur, i = [], "", 0
    while i < len(deps):
        c = deps[i]
        if c == "\\" and i + 1 < len(deps) and deps[i + 1] == " ":
            cur += " "
            i += 2
            continue
        if c.isspace():
            if cur:
                names.append(cur)
            cur = ""
        else:
            cur += c
        i += 1
    if cur:
        names.append(cur)
    return names


HASH_LINE = re.compile(rb"^#[^\n]*", re.M)
MARKER = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"((?: \d+)*)$')
DIRECTIVE = re.compile(r'^#(include|include_next|import) ([<"])(.*)[>"]$')


class Checker:
    def __init__(self, root, jobs):
        self.root = os.path.realpath(root)
        self.jobs = jobs
        self.search_cache = {}
        self.standard = None
        self.findings = set()
        self.problems = []  # the check itself could not tell

    def rel(self, real):
        if real == self.root or real.startswith(self.root + "/"):
            return os.path.relpath(real, self.root)
        return None

    def search_list(self, args, directory):
        """The compiler's quote-only and bracket search directories for these options."""
        key = (tuple(args), directory)
        if key not in self.search_cache:
            run = subprocess.run(args + ["-E", "-v", "-x", "c++", "-o", os.devnull, os.devnull],
                                 cwd=directory, capture_output=True, text=True)
            quote, bracket, part = [], [], None
            for line in run.stderr.splitlines():
                if line.startswith('#include "..." search starts here'):
                    part = quote
                elif line.startswith("#include <...> search starts here"):
                    part = bracket
                elif line.startswith("End of search list"):
                    part = None
                elif part is not None and line.startswith(" "):
                    part.append(os.path.realpath(os.path.join(directory, line.strip())))
            if not bracket:
                raise RuntimeError("the compiler did not tell its search list:\n" + run.stderr)
            self.search_cache[key] = (quote, bracket)
        return self.search_cache[key]

    def standard_headers(self, bracket):
        found = set()
        for name in STANDARD:
            for d in bracket:
                p = os.path.join(d, name)
                if os.path.isfile(p):
                    found.add(os.path.realpath(p))
                    break
        return found

    def system_name(self, real, bracket):
        best = None
        for d in bracket:
            if real.startswith(d + "/") and (best is None or len(d) > len(best)):
                best = d
        return "<" + (os.path.relpath(real, best) if best else real) + ">"

    def preprocess(self, entry):
        directory = entry["directory"]
        args = strip_outputs(command_of(entry))
        source = os.path.realpath(os.path.join(directory, entry["file"]))
        options = [a for a in args
                   if os.path.realpath(os.path.join(directory, a)) != source]
        quote, bracket = self.search_list(options, directory)
        with tempfile.TemporaryDirectory() as tmp:
            depfile = os.path.join(tmp, "deps")
            run = subprocess.run(args + ["-E", "-dI", "-MD", "-MF", depfile],
                                 cwd=directory, capture_output=True)
            if run.returncode != 0:
                return source, None, run.stderr.decode(errors="replace")
            with open(depfile) as f:
                deps = {os.path.realpath(os.path.join(directory, d))
                        for d in parse_depfile(f.read())}
        directives = []
        current, line, at = None, 0, 0
        out = run.stdout
        for hash_line in HASH_LINE.finditer(out):
            line += out.count(b"\n", at, hash_line.start())
            at = hash_line.start()
            text = hash_line.group(0).decode(errors="surrogateescape")
            m = MARKER.match(text)
            if m:
                name = re.sub(r"\\(.)", r"\1", m.group(2))
                current = None if name.startswith("<") else os.path.join(directory, name)
                # The marker's own line ends before the line it names.
                line = int(m.group(1)) - 1
                continue
            d = DIRECTIVE.match(text)
            if d and current is not None:
                directives.append((current, line, d.group(1), d.group(2), d.group(3)))
        return source, (directives, deps, quote, bracket), None

    def resolve(self, includer, kind, quoted, name, quote, bracket):
        if kind != "include":
            return None
        dirs = ([os.path.dirname(includer)] + quote if quoted == '"' else []) + bracket
        for d in dirs:
            p = os.path.join(d, name)
            if os.path.isfile(p):
                return os.path.realpath(p)
        return None

    def add(self, rel, line, message):
        self.findings.add((rel, line, message))

    @staticmethod
    def who(layer):
        return {"model": "a model", "text files": "the run-time's text files",
                "program": "a program module", "host": "the host side",
                "host tool": "a host tool", "driver": "a program's driver"}[layer]

    def check_edge(self, includer_rel, layer, line, spelled, target, bracket):
        target_rel = self.rel(target)
        if target_rel is None:
            kind = "standard" if target in self.standard else "system"
        else:
            kind = layer_of(target_rel)
        if kind in ALLOWED[layer]:
            # A program's top floor is its own: one program's app/ never includes another's.
            own = includer_rel.split("/")[1]
            if kind == "driver" and target_rel.split("/")[1] != own:
                self.add(includer_rel, line,
                         f"app/{own}/ includes another program's top floor ({target_rel})")
            return
        if kind in ("standard", "system"):
            self.add(includer_rel, line,
                     "includes the host header " + self.system_name(target, bracket))
        elif kind is None or kind == "unchecked":
            self.add(includer_rel, line,
                     f"includes {target_rel}, which is no part of the programs or the platform")
        elif kind in ("driver", "entry"):
            self.add(includer_rel, line, f"{self.who(layer) if layer != 'host' else 'platform/'} "
                     f"includes a program's top floor app/ ({target_rel})")
        elif kind == "program":
            top = target_rel.split("/")[0]
            who = "platform/" if layer == "host" else self.who(layer)
            self.add(includer_rel, line, f"{who} includes the program folder {top}/ ({target_rel})")
        elif kind == "host tool":
            top = target_rel.split("/")[0]
            self.add(includer_rel, line, f"{self.who(layer)} includes the host tool {top}/ "
                     f"({target_rel})")
        elif layer == "model":
            self.add(includer_rel, line, f"a model includes the host side ({target_rel})")
        elif layer == "text files":
            self.add(includer_rel, line,
                     f"the run-time's text files include host code ({target_rel})")
        else:
            self.add(includer_rel, line, f"{self.who(layer)} includes host code ({target_rel})")

    def run(self, database):
        with open(database) as f:
            entries = json.load(f)
        with ProcessPoolExecutor(max_workers=self.jobs) as pool:
            results = list(pool.map(self.preprocess, entries, chunksize=4))
        checked = set()
        for source, result, error in results:
            source_rel = self.rel(source)
            if source_rel is not None and layer_of(source_rel) is None:
                self.add(source_rel, 0, "is in no layer of the tree: give its folder one in "
                         "tests/boundaries/check_includes.py")
            if result is None:
                self.problems.append(f"{source}: the compiler could not preprocess it:\n{error}")
                continue
            directives, deps, quote, bracket = result
            if self.standard is None:
                self.standard = self.standard_headers(bracket)
            named = set()
            for includer, line, kind, quoted, name in directives:
                includer = os.path.realpath(includer)
                includer_rel = self.rel(includer)
                if includer_rel is None:
                    continue  # the system's own headers
                target = self.resolve(includer, kind, quoted, name, quote, bracket)
                spelled = f"{quoted}{name}{'>' if quoted == '<' else quoted}"
                if target is None or target not in deps:
                    self.add(includer_rel, line, f"#{kind} {spelled} names no file the compiler "
                             "reports: the check cannot tell what it includes (GCC's #pragma once "
                             "takes two files of the same bytes for one)")
                    continue
                named.add(target)
                layer = layer_of(includer_rel)
                if layer in ALLOWED:
                    checked.add(includer_rel)
                    self.check_edge(includer_rel, layer, line, spelled, target, bracket)
            # A dependency that no directive names came from the command line (-include).
            source_layer = layer_of(source_rel) if source_rel is not None else None
            if source_layer in ALLOWED:
                checked.add(source_rel)
                for dep in sorted(deps - named - {source}):
                    dep_rel = self.rel(dep)
                    if dep_rel is not None:
                        self.add(source_rel, 0, f"depends on {dep_rel}, which no #include of "
                                 "the tree names (-include on the command line?)")
        return len(checked)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("database")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    options = parser.parse_args()
    if not os.path.isfile(options.database):
        print(f"{options.database}: no compilation database (configure with "
              "CMAKE_EXPORT_COMPILE_COMMANDS=ON, as the project's CMakeLists.txt does)",
              file=sys.stderr)
        return 2
    checker = Checker(options.source, options.jobs)
    checked = checker.run(options.database)
    for problem in checker.problems:
        print(problem, file=sys.stderr)
    for rel, line, message in sorted(checker.findings):
        print(f"{rel}:{line}: {message}" if line else f"{rel}: {message}", file=sys.stderr)
    if checker.findings or checker.problems:
        if checker.findings:
            print(f"{len(checker.findings)} include(s) cross a boundary", file=sys.stderr)
            print(RULES, file=sys.stderr)
        return 1
    print(f"checked {checked} files: no include crosses a boundary")
    return 0


if __name__ == "__main__":
    sys.exit(main())
