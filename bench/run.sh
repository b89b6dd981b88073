#!/usr/bin/env bash
# Builds fixloc (in build-bench/, or the folder given), then prints the serial path's table:
# whole fixloc runs beside gpsd with gpspipe and a plain python3-serial reader, on a receiver
# stand-in on a pseudo-terminal, case by case. Needs python3-serial, gpsd and gpsd-clients
# (installed first: scripts/install-deps.sh build bench). Takes about twelve minutes; options after the folder go to bench.py
# (--only TEXT, --runs N).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
bash "$root/scripts/install-deps.sh" build bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUNECHO_TESTS=OFF >/dev/null
cmake --build "$build" --target fixloc -j "${JOBS:-8}" >/dev/null
/usr/bin/python3 "$root/bench/bench.py" --build "$build" "${@:2}"
