#!/bin/sh
# Compiles the program in every CMake build type that make test does not
# build with its tests (Release, Debug, MinSizeRel), side by side, each in
# its own directory: every type must build with -Werror, and the optimiser
# of each finds warnings the others do not. Only the program is built, not
# the tests, so this adds seconds, not minutes.
#   scripts/check-build-types.sh BUILD_ROOT [JOBS]
set -u

root=${1:?usage: check-build-types.sh BUILD_ROOT [JOBS]}
jobs=${2:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
types="Release Debug MinSizeRel"
mkdir -p "$root"

for type in $types; do
  (
    dir="$root/$type"
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DMORVEX_TESTS=OFF >"$root/$type.log" 2>&1 &&
      cmake --build "$dir" -j "$jobs" --target morvex >>"$root/$type.log" 2>&1
    echo $? >"$root/$type.rc"
  ) &
done
wait

failed=0
for type in $types; do
  if [ "$(cat "$root/$type.rc" 2>/dev/null)" = 0 ]; then
    echo "build type $type: the program builds"
  else
    echo "build type $type: the program does not build ($root/$type.log):" >&2
    grep -E 'error|Error' "$root/$type.log" | head -20 >&2
    failed=1
  fi
done
exit "$failed"
