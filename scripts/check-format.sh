#!/bin/sh
# Checks that every C++ file of the tree is as clang-format (.clang-format)
# leaves it, and names those that are not. With --fix, formats them instead.
#   scripts/check-format.sh [--fix]
# Without clang-format it says so and ends with 77 (skipped); under make test
# (MORVEX_NO_SKIP set), which installs it, that is a failure.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "format: clang-format is missing (Debian: clang-format); the format is not checked"
  [ -n "${MORVEX_NO_SKIP:-}" ] && exit 1
  exit 77
fi
# The files git tracks; in a tree without git (an unpacked archive) the
# C++ files of the source directories.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files -- '*.h' '*.cpp')
else
  files=$(find bench fuzz src tests tools -name '*.h' -o -name '*.cpp' | sort)
fi
if [ "${1:-}" = --fix ]; then
  # shellcheck disable=SC2086
  "$format" -i $files
  exit 0
fi
drift=0
for f in $files; do
  if ! "$format" "$f" | cmp -s - "$f"; then
    echo "not formatted: $f"
    drift=$((drift + 1))
  fi
done
if [ "$drift" -gt 0 ]; then
  echo "$drift files differ from .clang-format (scripts/check-format.sh --fix formats them)"
  exit 1
fi
echo "every C++ file as .clang-format leaves it"
