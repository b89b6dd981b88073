#!/usr/bin/env bash
# Installs what is missing (packaging/deps, lists [build] [test] [package]), builds the normal and the sanitizer trees, and runs every test in both;
# the Release and MinSizeRel trees are built too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test package
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUNECHO_WERROR=ON
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DLUNECHO_SANITIZE=ON -DLUNECHO_WERROR=ON
# The other build types only need to build (warnings are errors): -O3 and -Os see other code.
bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DLUNECHO_WERROR=ON
bash scripts/build.sh build-minsize -DCMAKE_BUILD_TYPE=MinSizeRel -DLUNECHO_WERROR=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
# A tree without tests (GoogleTest missing when it was configured) is a failure, not a pass.
ctest --test-dir build --no-tests=error --output-on-failure -j "$(nproc)" || status=1
ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$(nproc)" || status=1
exit $status
