#!/usr/bin/env bash
# Installs the missing Debian packages of the lists named (packaging/deps): build, test, package,
# fuzz, bench, or all (all but bench). scripts/install-deps.sh --list LIST... prints the packages instead.
#   scripts/install-deps.sh build         what building and running the programs needs
#   scripts/install-deps.sh build test    ... and the tests
set -euo pipefail
cd "$(dirname "$0")/.."
print_only=false
if [ "${1:-}" = --list ]; then
  print_only=true
  shift
fi
(($#)) || set -- build
lists=" $* "
[[ $lists == *" all "* ]] && lists=" build test package fuzz "
for list in $lists; do
  grep -q "^\[$list\]" packaging/deps || {
    echo "install-deps.sh: no list [$list] in packaging/deps" >&2
    exit 2
  }
done
# Sections of packaging/deps; a word after '#' is a comment.
mapfile -t packages < <(awk -v want="$lists" '
  /^\[/ { section = substr($1, 2, length($1) - 2); next }
  { sub(/#.*/, "") }
  index(want, " " section " ") { for (i = 1; i <= NF; i++) print $i }' packaging/deps)
if $print_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  # Recommends stay out: they would bring a good part of a desktop with lintian and devscripts.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
