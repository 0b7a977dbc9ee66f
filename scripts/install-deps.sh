#!/bin/sh
# Installs the Debian packages it is given, skipping what is already there,
# and names each one as apt fetches it and as it is set up, so a long
# install is never a silent minute. Without root it names what is missing
# and the command that installs it, and fails. On a system without dpkg it
# names the packages to look for and leaves the rest to the steps that
# follow (they say which tool they miss).
#   scripts/install-deps.sh PACKAGE...
set -eu
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "not a Debian system: make sure the equivalents of these packages are installed: $*" >&2
  exit 0
fi
missing=""
for p in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi

echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# Another apt run (an unattended upgrade on a fresh machine) holds the
# package locks for a while: wait for it rather than fail.
lock="-o DPkg::Lock::Timeout=300"
echo "  reading the package lists (apt-get update)"
# shellcheck disable=SC2086
apt-get $lock update -qq >/dev/null

# apt's own lines, a few names to a line: how much it fetches, each package
# as it arrives and as it is set up. Errors stay on standard error as apt
# writes them; apt's exit code is kept through the pipe in a file.
status=$(mktemp)
trap 'rm -f "$status"' EXIT
{
  # shellcheck disable=SC2086
  if apt-get $lock install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 $missing; then
    echo 0 >"$status"
  else
    echo $? >"$status"
  fi
} | awk '
  function flush() { if (line != "") { print "  " what ":" line; fflush(); line = "" } }
  function add(kind, name) {
    if (kind != what) { flush(); what = kind }
    line = line " " name
    if (length(line) > 64) flush()
  }
  /^[0-9]+ upgraded, [0-9]+ newly installed/ { flush(); print "  " $0; fflush(); next }
  /^Need to get / { flush(); print "  " $0; fflush(); next }
  /^Get:[0-9]+ / { add("fetched", $5); next }
  /^Setting up / { name = $3; sub(/:.*/, "", name); add("set up", name); next }
  END { flush() }'
rc=$(cat "$status")
if [ "${rc:-1}" -ne 0 ]; then
  echo "apt-get install failed (exit code ${rc:-unknown}) for:$missing" >&2
  exit 1
fi
echo "installed:$missing"
