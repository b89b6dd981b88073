#!/usr/bin/env bash
# debian/control's Build-Depends are packaging/deps' [build] list, less what every Debian build has
# (build-essential) and plus debhelper: a package added to one is missing from neither.
# tests/packaging/check_deps.sh SOURCE_DIR
set -euo pipefail
cd "$1"
essential=" g++ gcc make libc6-dev dpkg-dev "
want=$(bash scripts/install-deps.sh --list build | while read -r p; do
  [[ $essential == *" $p "* ]] || echo "$p"
done | sort)
# The field runs on over the indented lines after it; versions and profiles are not names.
have=$(awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
            on && /^[ \t]/ { print; next } { on = 0 }' debian/control |
  tr ',' '\n' | sed -e 's/[(<\[].*//' -e 's/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper-compat$' |
  sort)
if [ "$want" != "$have" ]; then
  echo "debian/control Build-Depends and the [build] list of packaging/deps differ:"
  diff <(echo "$want") <(echo "$have") | sed -n 's/^</  only in packaging\/deps:/p; s/^>/  only in debian\/control:/p'
  exit 1
fi
grep -q '^Build-Depends: debhelper-compat (= 13),' debian/control || {
  echo "debian/control: Build-Depends must start with debhelper-compat (= 13)"
  exit 1
}
