#!/usr/bin/env bash
# Builds lunecho (in build-bench/, or the folder given) and times the moon plan: 30 and 365 days
# for the five example data sets, text and JSON, with and without a DX station. Prints the median
# and the largest wall-clock and CPU time of several runs; nothing is judged here. A year with --dx,
# --sky (a 408 MHz map of the surveys' size, written by healpy), --json and --svg is among them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
bash "$root/scripts/install-deps.sh" build bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUNECHO_TESTS=OFF >/dev/null
cmake --build "$build" --target lunecho -j "${JOBS:-8}" >/dev/null
/usr/bin/python3 "$root/bench/plan.py" --lunecho "$build/lunecho" --stations "$root/data" "${@:2}"
