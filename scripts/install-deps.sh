#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail
# clang with its sanitizer and fuzzer runtimes builds the fuzz targets; llvm gives their reports
# symbols; clang-format checks the formatting; gpsd serves fixloc's network tests, gpsd-clients
# (gpspipe) reads it beside fixloc in the benchmark (bench/run.sh), as python3-serial does for a
# plain reader. The package test needs dpkg-dev (dpkg-shlibdeps for Depends), lintian, man-db and
# groff-base (the manual pages rendered) and util-linux (setpriv, to run the programs as an
# ordinary user).
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libncurses-dev tmux
          clang libclang-rt-14-dev llvm clang-format gpsd gpsd-clients python3-serial
          dpkg-dev lintian man-db groff-base util-linux gzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
