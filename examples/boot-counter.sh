#!/bin/sh
# Counts the boots of this PC in track 0 of drive 80h; run it once a
# boot. The item is one byte, the count: 1 to 254, then 1 again. A track
# holds one item: an item of another size (a file handed over) is no
# count and is left as it is; an empty item counts as none.
# Exit code 0: the new count is stored; 1: Morvex cannot read track 0;
# 2: the count cannot be stored; 3: the item is no count. Morvex's own
# messages (standard error) are shown when it fails, and say why.
morvex /a=g /t=errorlevel /e=255 > /dev/null 2>&1
count=$?                # the item's first byte, or 255: no valid item
if [ $count -eq 255 ]; then
  # No count yet, unless Morvex cannot read the track: SHOW tells them apart.
  if ! said=$(morvex /a=s /e=254 2>&1 > /dev/null); then
    printf '%s\n' "$said" >&2
    echo "boot counter: Morvex cannot read track 0 of drive 80h" >&2
    exit 1
  fi
  count=0
fi
# The item's size: its bytes on standard output (none without an item).
size=$(morvex /a=g '/t=\dev\stdout' 2> /dev/null | wc -c)
if [ $((size)) -gt 1 ]; then
  echo "boot counter: the item holds $((size)) bytes, not a count: left as it is" >&2
  exit 3
fi
count=$((count % 254 + 1))
# The quoted data "\3" are the byte 3.
if ! said=$(morvex /a=p "/t=\"\\$count\"" 2>&1); then
  printf '%s\n' "$said" >&2
  echo "boot counter: the count $count cannot be stored" >&2
  exit 2
fi
echo "boot counter: $count"
