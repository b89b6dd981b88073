#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz/ and runs each for
# SECONDS (default 60): scripts/fuzz.sh [SECONDS]
# Each target starts from its seeds in fuzz/corpus/<target> and grows a working corpus in
# build-fuzz/corpus/<target>. An input that crashes or breaks an invariant is kept as
# build-fuzz/findings/<target>/crash-* (replay it: build-fuzz/fuzz/fuzz_<target> FILE), with the
# run's output beside it. Exits with 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
root=$PWD
bash scripts/install-deps.sh build fuzz
jobs=$(nproc)
((jobs > 8)) && jobs=8
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUNECHO_FUZZ=ON -DLUNECHO_TESTS=OFF -DLUNECHO_WERROR=ON >/dev/null
targets=(station receiver keys settings peers)
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  corpus=$root/build-fuzz/corpus/$target
  findings=$root/build-fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  log=$findings/last-run.log
  # Paths are absolute: some targets work in a directory of their own.
  if "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$target" \
    >"$log" 2>&1; then
    result=ok
  else
    result="FOUND SOMETHING, see $log"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz_$target: ${runs:-?} runs, ${rate:-?} per second: $result"
  if [ "$result" != ok ]; then
    grep -v '^    #' "$log" | tail -n 20
  fi
done
exit $status
