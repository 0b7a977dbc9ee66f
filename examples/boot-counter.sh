#!/bin/sh
# Counts the boots of this PC in track 0 of drive 80h; run it once a
# boot. The item is one byte, the count: 1 to 254, then 1 again.
# Exit code 0: the new count is stored; 1: the disk cannot be read;
# 2: the count cannot be stored (Morvex's message, on standard error,
# says why).
morvex /a=g /t=errorlevel /e=255 > /dev/null 2>&1
count=$?                # the stored count, or 255: no valid item
if [ $count -eq 255 ]; then
  # No count yet, unless the disk itself fails: SHOW tells them apart.
  if ! morvex /a=s /e=254 > /dev/null; then
    echo "boot counter: the disk cannot be read" >&2
    exit 1
  fi
  count=0
fi
count=$((count % 254 + 1))
# The quoted data "\3" are the byte 3.
if ! morvex /a=p "/t=\"\\$count\"" > /dev/null; then
  echo "boot counter: $count is not stored" >&2
  exit 2
fi
echo "boot counter: $count"
