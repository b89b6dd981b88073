#!/usr/bin/env bash
# Installs what building and running the programs needs (packaging/deps, list [build]) when it is
# missing, builds lunecho alone, and starts it. The stations are kept in the user's data
# directory (LUNECHO_DIR, else $XDG_DATA_HOME/lunecho, else ~/.local/share/lunecho), where neither a
# rebuild nor `git clean` reaches them; the first run puts the example station file there (or the
# stations an earlier version of this script kept in build/). An existing file is never overwritten.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUNECHO_WERROR=OFF --target lunecho
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share
export LUNECHO_DIR=${LUNECHO_DIR:-$data_home/lunecho}
if [ -z "$(find "$LUNECHO_DIR" -maxdepth 1 -iname station.dat -print -quit 2>/dev/null)" ]; then
  mkdir -p -m 0700 "$LUNECHO_DIR"
  earlier=$(find build -maxdepth 1 -iname station.dat -print -quit)
  cp "${earlier:-data/Station.Dat}" "$LUNECHO_DIR/Station.Dat"
fi
exec build/lunecho "$@"
