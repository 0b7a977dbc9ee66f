#!/bin/sh
# Installs what building and testing Morvex needs beyond a fresh machine,
# from Debian's packages, skipping what is already there. Without root it
# names what is missing and fails.
set -eu
want="cmake g++ make googletest libgtest-dev $*"
missing=""
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run (an unattended upgrade on a fresh machine) holds the
  # package locks for a while: wait for it rather than fail.
  lock="-o DPkg::Lock::Timeout=300"
  # shellcheck disable=SC2086
  apt-get $lock update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get $lock install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "missing Debian packages:$missing"
  echo "install them with: sudo apt-get install$missing"
  exit 1
fi
