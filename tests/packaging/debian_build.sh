#!/usr/bin/env bash
# The Debian source package as Debian would build it: dpkg-buildpackage -us -uc -b twice, each in a
# clean copy of the tree under another path; the two builds' packages must be the same bytes,
# lintian must find nothing at the pedantic level, and the programs must carry the hardening of
# dpkg-buildflags. SOURCE_DATE_EPOCH, when unset, is the time of the last commit.
# tests/packaging/debian_build.sh SOURCE_DIR   (exit status 77: cannot run here)
set -euo pipefail
source=$(cd "$1" && pwd)
for tool in dpkg-buildpackage dh lintian hardening-check; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed (bash scripts/install-deps.sh package)"
    [ -n "${CI:-}" ] && exit 1  # under CI a test that cannot run fails
    exit 77
  }
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null) || unset SOURCE_DATE_EPOCH
fi
[ -n "${SOURCE_DATE_EPOCH:-}" ] && export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A clean tree: what git tracks (or, without git, the tree less its build directories).
copy_tree() {
  mkdir -p "$1"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      (cd "$source" && tar --null --files-from=- --ignore-failed-read -cf -) | tar -xf - -C "$1"
  else
    tar -C "$source" --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . |
      tar -xf - -C "$1"
  fi
}
status=0
for build in first second-one; do
  copy_tree "$work/$build/lunecho"
  if ! (cd "$work/$build/lunecho" &&
    DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$work/$build.log" 2>&1); then
    tail -n 40 "$work/$build.log"
    echo "FAIL: dpkg-buildpackage ($build build)"
    exit 1
  fi
done

debs=$(cd "$work/first" && ls ./*.deb)
for deb in $debs; do
  if ! cmp "$work/first/$deb" "$work/second-one/$deb"; then
    echo "FAIL: $deb differs between two builds"
    status=1
  fi
done
[[ $debs == *lunecho_*.deb* ]] || {
  echo "FAIL: no lunecho package among: $debs"
  status=1
}

if ! lintian --pedantic --fail-on error,warning,pedantic --tag-display-limit 0 \
  "$work"/first/*.changes; then
  echo "FAIL: lintian"
  status=1
fi

dpkg-deb -x "$work"/first/lunecho_*.deb "$work/root"
# Control-flow protection is left out: Debian 12's toolchain does not mark it.
if ! hardening-check --nocfprotection "$work"/root/usr/bin/{lunecho,fixloc,gpssim}; then
  echo "FAIL: hardening"
  status=1
fi
if ! dpkg-deb -f "$work"/first/lunecho_*.deb Suggests | grep -qx 'gpsd'; then
  echo "FAIL: the package does not suggest gpsd"
  status=1
fi
exit $status
