#!/bin/sh
# make run: prepares a demo directory under the build directory (a copy of
# the program and its language files, a Morvex.INI choosing English and
# mapping BIOS drive 80h to a fresh 32 MiB demo disk with a boot record and a
# partition at sector 63) and runs a short session on it.
set -eu
build=${1:-build}
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$build/morvex" "$build"/*.NLS "$demo/"
"$build/mkimage" "$demo/disk.img" 32
dir=$(cd "$demo" && pwd)
printf 'LANGUAGEFILE=%s/MorvexEN.NLS\r\nCOUNTRYFILE=%s/STATE_US.NLS\r\nDISK80=disk.img\r\n' \
  "$dir" "$dir" > "$demo/Morvex.INI"
cd "$demo"

if [ -t 1 ]; then bold=$(printf '\033[1m'); plain=$(printf '\033[0m'); else bold=; plain=; fi

# One word as a shell reads it back: in single quotes unless it is plain.
quote() {
  case $1 in
    '' | *[!A-Za-z0-9_./=:,+@%-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
    *) printf '%s' "$1" ;;
  esac
}

# Shows the command as it can be pasted into a shell, runs it and shows its
# exit code.
step() {
  line=""
  for word in "$@"; do line="$line${line:+ }$(quote "$word")"; done
  printf '\n%s$ %s%s\n' "$bold" "$line" "$plain"
  set +e
  "$@"
  rc=$?
  set -e
  printf '(exit code %s)\n' "$rc"
}

echo "Demo directory: $dir (cd $(quote "$dir") to try the commands yourself)"
echo "Morvex.INI maps BIOS drive 80h to disk.img, a 32 MiB disk with a partition at sector 63."
step ./morvex /ACTION=SHOW
step ./morvex /a=p '/t="Boot number 1"'
step ./morvex /a=g /t=errorlevel
echo "The exit code is the first byte of the item: 66 is the letter B."
step ./morvex /a=g /t=errorlevel /i=12
echo "With /i=12 it is byte 12, the digit 1 (49)."
step ./morvex /ACTION=SHOW
