#!/bin/sh
# Installs the Debian packages it is given, skipping what is already there,
# and names each one as apt unpacks it and as it is set up, so a long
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

# apt reports its progress on a descriptor of its own (APT::Status-Fd):
# each package is named as its download begins, as it is unpacked and as it
# is set up, on lines that grow a name at a time. apt's other output goes
# away; its errors and warnings (standard error) come through on their own
# lines, and its exit code is kept through the pipe in a file.
status=$(mktemp)
trap 'rm -f "$status"' EXIT
{
  # shellcheck disable=SC2086
  if apt-get $lock install -y -q --no-install-recommends -o APT::Status-Fd=3 $missing \
    3>&1 2>&1 >/dev/null; then
    echo 0 >"$status"
  else
    echo $? >"$status"
  fi
} | awk -F: '
  function end_line() { if (width > 0) { printf "\n"; width = 0 } what = "" }
  function name(kind, pkg) {
    if (kind != what || width > 64) {
      end_line(); what = kind; printf "  %s:", kind; width = length(kind) + 3
    }
    printf " %s", pkg; width += length(pkg) + 1; fflush()
  }
  $1 == "dlstatus" {
    if (!told && split($NF, w, " ") >= 5) {
      end_line(); print "  downloading " w[5] " packages"; fflush(); told = 1
    }
    next
  }
  $1 == "pmstatus" && $NF ~ /^Unpacking / { name("unpacking", $2); next }
  $1 == "pmstatus" && $NF ~ /^Installed / { name("set up", $2); next }
  $1 == "pmstatus" || $1 == "pmconffile" || $1 == "dlstatus" || $1 == "media-change" { next }
  $0 != "" { end_line(); print $0 > "/dev/stderr"; fflush("/dev/stderr") }
  END { end_line() }'
rc=$(cat "$status")
if [ "${rc:-1}" -ne 0 ]; then
  echo "apt-get install failed (exit code ${rc:-unknown}) for:$missing" >&2
  exit 1
fi
echo "installed:$missing"
