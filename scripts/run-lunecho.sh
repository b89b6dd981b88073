#!/usr/bin/env bash
# Installs what is missing, builds, and starts lunecho (with the example station file beside the
# program when there is no station file yet; an existing one is never overwritten).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "$(find build -maxdepth 1 -iname station.dat -print -quit)" ]; then
  cp data/Station.Dat build/Station.Dat
fi
exec build/lunecho "$@"
