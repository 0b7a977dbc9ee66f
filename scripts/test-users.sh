#!/bin/sh
# Makes the accounts the ownership tests act as, when run as root and they
# are missing: two ordinary users, each with a private group of its own (as
# Debian's adduser makes them), and a group that both belong to. Without
# root it does nothing: those tests then need root and say so.
#   morvex-u2, morvex-u3   users with private groups of the same name
#   morvex-pair            a shared group of morvex-u2 and morvex-u3
set -eu
[ "$(id -u)" -eq 0 ] || exit 0
for u in morvex-u2 morvex-u3; do
  if ! getent passwd "$u" >/dev/null; then
    echo "adding test user: $u"
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$u"
  fi
done
if ! getent group morvex-pair >/dev/null; then
  echo "adding test group: morvex-pair"
  groupadd --system morvex-pair
fi
for u in morvex-u2 morvex-u3; do
  id -nG "$u" | tr ' ' '\n' | grep -qx morvex-pair || usermod -a -G morvex-pair "$u"
done
