#!/usr/bin/env bash
# Builds fixloc and the benchmark helper (in build-bench/, or the folder given), then prints the
# serial path's table: fixloc beside a plain python3-serial reader and gpsd with gpspipe, on a
# receiver stand-in on a pseudo-terminal. Needs python3-serial, gpsd and gpsd-clients
# (scripts/install-deps.sh). Takes about two minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUNECHO_TESTS=OFF >/dev/null
cmake --build "$build" --target fixloc serialbench -j "${JOBS:-8}" >/dev/null
/usr/bin/python3 "$root/bench/bench.py" --build "$build" "${@:2}"
