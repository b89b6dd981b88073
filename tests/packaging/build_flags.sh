#!/usr/bin/env bash
# The build keeps a distribution's flags: with CXXFLAGS that choose _FORTIFY_SOURCE=3 and no stack
# protector, the build adds neither its own _FORTIFY_SOURCE nor its stack protector, and still
# compiles with warnings as errors (a second definition of the macro would be one). With no
# flags, it adds them.   tests/packaging/build_flags.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# The tree's compile commands carry exactly these of the flags in question (one a line).
expect_flags() {
  local got
  got=$(tr ' ' '\n' <"$1/compile_commands.json" |
    grep -e '_FORTIFY_SOURCE' -e '-fstack-protector' -e '-fno-stack-protector' | sort -u)
  [ "$got" = "$2" ] || {
    echo "FAIL: $3, the compile commands carry"$'\n'"$got"
    status=1
  }
}
configure() {
  CXXFLAGS=$1 cmake -S "$source" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUNECHO_TESTS=OFF -DLUNECHO_WERROR=ON >"$2.log" 2>&1 || {
    cat "$2.log"
    echo "FAIL: configure with CXXFLAGS=$1"
    exit 1
  }
}

configure "-O2 -D_FORTIFY_SOURCE=3 -fno-stack-protector" "$work/given"
expect_flags "$work/given" $'-D_FORTIFY_SOURCE=3\n-fno-stack-protector' "with the flags given"
# One library, compiled with the flags given and warnings as errors.
cmake --build "$work/given" --target platform_machine -j 4 >"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log"
  echo "FAIL: the build with CXXFLAGS=-D_FORTIFY_SOURCE=3"
  status=1
}

configure "" "$work/plain"
expect_flags "$work/plain" $'-D_FORTIFY_SOURCE=2\n-fstack-protector-strong' "without flags"
exit $status
