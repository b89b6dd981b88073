#!/usr/bin/env bash
# Fails when an include crosses a boundary of the tree:
#  - a device or machine model (platform/machine, platform/devices, platform/dos) or a program
#    module (calc ui swapexec serial position) includes a system header of the host: anything in
#    angle brackets that is not the C++ standard library, and of that not signals, threads or
#    the file system;
#  - a model includes the host side (platform/host) or a program folder;
#  - anything in platform/ includes a program folder;
#  - a program module other than an entry file (main.cpp) includes host code other than the
#    run-time's text files (platform/host/files/textfile.h);
#  - a quoted include names no file of the tree (a host header in disguise).
# The entry files (calc/main.cpp, position/main.cpp) join the host side to the models, so they may
# include platform/host; tests/ and tools/ are host programs and are not checked.
# Usage: check_includes.sh SOURCE_DIR [FILE...]; with files, only those are checked.
set -euo pipefail
root=$1
shift
cd "$root"

# The C++20 standard library, less <csignal>, the thread headers, <filesystem> and <fstream>.
allowed=" algorithm any array atomic bit bitset cassert cctype cerrno cfenv cfloat charconv
 chrono cinttypes climits clocale cmath compare complex concepts cstdarg cstddef cstdint cstdio
 cstdlib cstring ctime cuchar cwchar cwctype deque exception execution format forward_list
 functional initializer_list iomanip ios iosfwd iostream istream iterator limits list locale map
 memory memory_resource new numbers numeric optional ostream queue random ranges ratio regex
 scoped_allocator set source_location span sstream stack stdexcept streambuf string string_view
 system_error tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
 variant vector version "
allowed=" $(echo $allowed) "  # one space between names

programs="calc ui swapexec serial position"
models="platform/machine platform/devices platform/dos"

if [ $# -gt 0 ]; then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print |
                         sed 's|^\./||')
fi

in_folders() {  # in_folders FILE FOLDER...
  local f=$1 d
  shift
  for d in "$@"; do
    [[ $f == "$d"/* ]] && return 0
  done
  return 1
}

failures=0
checked=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

for f in "${files[@]}"; do
  model=false program=false platform=false entry=false
  in_folders "$f" $models && model=true
  in_folders "$f" $programs && program=true
  [[ $f == platform/* ]] && platform=true
  [[ $program == true && $(basename "$f") == main.cpp ]] && entry=true
  [[ $model == false && $program == false && $platform == false ]] && continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    number=${line%%:*}
    text=${line#*:}
    if [[ $text =~ \<([^>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [[ $model == true || $program == true ]] && [[ $allowed != *" $header "* ]]; then
        fail "$f:$number" "includes the host header <$header>"
      fi
    elif [[ $text =~ \"([^\"]+)\" ]]; then
      header=${BASH_REMATCH[1]}
      top=${header%%/*}
      if [[ $platform == true ]] && in_folders "$header" $programs; then
        fail "$f:$number" "platform/ includes the program folder $top/"
      elif [[ $model == true && $header == platform/host/* ]]; then
        fail "$f:$number" "a model includes the host side ($header)"
      elif [[ $program == true && $entry == false && $header == platform/host/* &&
              $header != platform/host/files/textfile.h ]]; then
        fail "$f:$number" "a program module includes host code ($header)"
      elif [[ ! -f $header ]]; then
        fail "$f:$number" "includes \"$header\", which is no file of the tree"
      fi
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include' "$f" || true)
done

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) cross a boundary" >&2
  exit 1
fi
echo "checked $checked files: no include crosses a boundary"
