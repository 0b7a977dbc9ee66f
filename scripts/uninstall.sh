#!/bin/sh
# make uninstall: removes, of the files that make install puts under PREFIX,
# those that are there, and the program's directories when they are left
# empty; a file of the user's own there stays. Which files the install puts
# where comes from installing the build into a scratch directory with the
# same PREFIX: the build's install manifest names only the last install (or
# package), wherever that went.
#   scripts/uninstall.sh BUILD PREFIX
set -eu
build=$1
prefix=$(realpath -m -- "$2")
stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT
if ! DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1; then
  echo "$build holds no build to uninstall: make build first" >&2
  exit 1
fi
found=0
list=$stage.list
trap 'rm -rf -- "$stage" "$list"' EXIT
(cd "$stage" && find . ! -type d) | sed 's|^\.||' > "$list"
while IFS= read -r file; do
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
    echo "removed $file"
    found=1
  fi
done < "$list"
rmdir -- "$prefix/lib/morvex" "$prefix/share/doc/morvex" 2>/dev/null || true
[ "$found" = 1 ] || echo "nothing of morvex is installed in $prefix"
