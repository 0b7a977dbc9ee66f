#!/bin/sh
# Checks that the includes of src/ follow the layers: a file includes only
# headers of its own folder's layer and of the layers below it. The order of
# the layers, lowest first, is stated here and nowhere else:
ORDER="platform support nls run disk store driver"
# platform/*.h are the services the core calls; a host that implements them
# (platform/posix/, platform/dos/) includes only those headers and its own.
# src/main.cpp starts the program and sits above every layer. Test code
# (*_test.cpp, *_testing.h) may also include the test kit (testkit.h) and
# the test seams (seams/*.h, tests/seams/), never a host's own headers: the
# seams stand between the tests and the host.
#   scripts/check-layers.sh [SRC_DIR]
#   scripts/check-layers.sh --self-test   (plants includes in scratch trees)
set -eu

if [ "${1:-}" = --self-test ]; then
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  failed=0
  # file, include, expected result (0 follows the layers, 1 goes against them)
  while read -r file inc want; do
    rm -rf "$tmp/src" && mkdir -p "$tmp/src/$(dirname "$file")"
    printf '#include "%s"\n' "$inc" >"$tmp/src/$file"
    got=0
    "$self" "$tmp/src" >/dev/null || got=1
    if [ "$got" != "$want" ]; then
      echo "self-test: $file including $inc gave $got, not $want"
      failed=1
    fi
  done <<'CASES'
store/put.cpp run/failure.h 0
store/put.cpp store/get.h 0
store/put.cpp driver/prompts.h 1
nls/profile_file.cpp run/end_run.h 1
run/failure.cpp disk/bios_disk.h 1
disk/bios_disk.cpp store/track_scan.h 1
support/files.cpp platform/dos_files.h 0
support/files.cpp platform/posix/disk_host.h 1
store/get_test.cpp platform/posix/disk_host.h 1
store/get_test.cpp seams/disks.h 0
store/get.cpp seams/disks.h 1
store/track_testing.h seams/fault_plan.h 0
store/get_test.cpp driver/actions.h 1
store/get_test.cpp testkit.h 0
store/get.cpp testkit.h 1
platform/posix/console_test.cpp seams/host.h 0
platform/posix/console.cpp seams/host.h 1
platform/posix/console.cpp platform/console.h 0
platform/posix/console.cpp platform/dos/interrupts.h 1
platform/posix/console.cpp support/text.h 1
main.cpp driver/main_program.h 0
CASES
  [ "$failed" = 0 ] && echo "self-test: every planted include judged right"
  exit "$failed"
fi

src=${1:-$(dirname "$0")/../src}
cd "$src"

rank() {  # rank LAYER: its place in ORDER (1 = lowest), 0 when not a layer
  n=1
  for l in $ORDER; do
    [ "$l" = "$1" ] && { echo $n; return; }
    n=$((n + 1))
  done
  echo 0
}

bad=0
checked=0
for f in $(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort); do
  case "$f" in
    */*) layer=${f%%/*} ;;
    *) layer=program ;;
  esac
  host=
  case "$f" in platform/*/*) host=${f#platform/}; host=${host%%/*} ;; esac
  test_code=
  case "$f" in *_test.cpp | *_testing.h) test_code=1 ;; esac
  own=$(rank "$layer")
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f"); do
    checked=$((checked + 1))
    target=${inc%%/*}
    why=
    if [ "$target" = "$inc" ]; then
      [ -n "$test_code" ] || why="a header outside the layers"
    elif [ "$layer" = program ]; then
      :
    elif [ -n "$test_code" ] && [ "$target" = seams ]; then
      :
    elif [ -n "$host" ]; then
      case "$inc" in
        platform/*/*) [ "${inc#platform/$host/}" != "$inc" ] || why="another host" ;;
        platform/*) ;;
        *) why="the core, above the platform" ;;
      esac
    else
      t=$(rank "$target")
      if [ "$t" = 0 ]; then
        [ -n "$test_code" ] || why="no layer"
      elif [ "$t" -gt "$own" ]; then
        why="layer $target, above $layer"
      else
        case "$inc" in
          platform/*/*) why="a host, past the platform headers" ;;
        esac
      fi
    fi
    if [ -n "$why" ]; then
      echo "src/$f: #include \"$inc\": $why"
      bad=$((bad + 1))
    fi
  done
done
if [ "$bad" -gt 0 ]; then
  echo "$bad of $checked includes go against the layers ($ORDER)"
  exit 1
fi
echo "$checked includes follow the layers ($ORDER)"
