#!/usr/bin/env bash
# The include check finds each kind of crossing in a small tree made of nothing else, and passes
# what is allowed there (the host side using the host, a program using the run-time's files, an
# entry file using the host side, tests using anything).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/violations"
files=(platform/dos/files.cpp platform/devices/pic.cpp platform/host/lines/hostline.h
       ui/fields.cpp calc/main.cpp tests/anything.cpp)
output=$(bash "$here/check_includes.sh" . "${files[@]}" 2>&1)
status=$?
expected=(
  "platform/dos/files.cpp:2: includes the host header <fcntl.h>"
  "platform/dos/files.cpp:3: includes the host header <filesystem>"
  "platform/dos/files.cpp:6: a model includes the host side (platform/host/lines/hostline.h)"
  "platform/devices/pic.cpp:2: platform/ includes the program folder calc/"
  "platform/devices/pic.cpp:3: includes \"sys/stat.h\", which is no file of the tree"
  "platform/host/lines/hostline.h:5: platform/ includes the program folder ui/"
  "ui/fields.cpp:2: includes the host header <thread>"
  "ui/fields.cpp:4: a program module includes host code (platform/host/files/hostfiles.h)"
  "ui/fields.cpp:6: a program module includes host code (platform/host/lines/hostline.h)"
  "calc/main.cpp:2: includes the host header <csignal>"
  "10 include(s) cross a boundary"
)
ok=true
if [ "$status" -ne 1 ]; then
  echo "the check answered $status, not 1" >&2
  ok=false
fi
for e in "${expected[@]}"; do
  if ! grep -qxF -- "$e" <<<"$output"; then
    echo "missing: $e" >&2
    ok=false
  fi
done
# Nothing else is reported: what is allowed stays allowed.
if [ "$(grep -c . <<<"$output")" -ne "${#expected[@]}" ]; then
  echo "reported more than expected:" >&2
  ok=false
fi
$ok || { echo "$output" >&2; exit 1; }
echo "every kind of crossing is found, nothing allowed is reported"
