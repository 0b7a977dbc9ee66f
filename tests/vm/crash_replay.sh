#!/bin/bash
# Crash states as a real guest kernel writes them: a virtual PC boots
# Debian's kernel once and runs Morvex in it, back to back, on a disk
# partitioned by sfdisk with a FAT file system inside: PUT of a 12,000-byte
# file (sectors 63..39), PUT "x" (38), "y" (63), "z" (62), PUT of a file too
# large to go beside the item (erased first), PUT "w", DELETE. QEMU's
# blklogwrites driver records every write the guest's block layer sends to
# the disk and every flush, in the order they complete.
#
# Then every crash state the log allows is built and read with the host's
# GET and SHOW: for each stretch of writes between two flushes (and the one
# after the last), the disk as the flushes before it left it with any subset
# of the stretch's sectors written (each sector on its own: a write of
# several sectors may reach the disk in part): every subset of up to 12
# sectors, else the prefixes, the suffixes, all but one, each alone and 300
# random subsets (a seed that is printed; MORVEX_SEED repeats it). Each state
# must give what the stretch starts from or what it ends with (an item, or a
# refusal), never other bytes; SHOW must end with exit code 0 and agree with
# GET. A sector the guest writes outside the free sectors of track 0 (the
# block layer writes whole pages) must carry the bytes it had, and the
# partition table and the FAT stay as sfdisk and mkfs.fat left them. A run's
# erase of the old item stays in the guest's cache until the next run
# flushes, so the crash states span runs as the guest orders them.
#
#   tests/vm/crash_replay.sh MORVEX LANG_DIR CACHE_DIR
#
# MORVEX is the statically linked program; the kernel comes from
# tests/vm/guest.sh (downloaded once into CACHE_DIR). Exits 77 (skipped)
# when a tool or the kernel cannot be had.
set -u

morvex=$(readlink -f "$1")
lang_dir=$(readlink -f "$2")
cache=$3
seed=${MORVEX_SEED:-$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')}

here=$(cd "$(dirname "$0")" && pwd)
data_dir="$here/../data"
. "$here/../checks.sh"
export PATH="$PATH:/usr/sbin:/sbin"
. "$here/setup.sh"
vm_require qemu-system-x86_64 sfdisk mkfs.fat fsck.fat dpkg-deb apt-get readelf xz python3
qemu-system-x86_64 -blockdev help 2>/dev/null | grep -qw blklogwrites ||
  qemu-system-x86_64 -drive format=help 2>/dev/null | grep -qw blklogwrites ||
  skip "this QEMU has no blklogwrites driver"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/guest.sh"

# --- The data the guest stores, and the guest's script -----------------------
pattern() { python3 -c 'import sys; n, k = int(sys.argv[1]), int(sys.argv[2])
sys.stdout.buffer.write(bytes((i * 7 + k * 13 + 1) % 251 + 1 for i in range(n)))' "$1" "$2"; }
items="$work/items"
mkdir -p "$items"
pattern 12000 1 > "$items/big.bin"
pattern 30500 2 > "$items/huge.bin"
printf x > "$items/x"
printf y > "$items/y"
printf z > "$items/z"
printf w > "$items/w"

root="$work/root"
guest_root "$root"
cp "$items/big.bin" "$items/huge.bin" "$root/morvex/"
# Each run in the guest tells the console how it ended.
cat > "$root/morvex/bin/morvex" <<'EOF'
#!/bin/sh
/morvex/morvex /b "$@" > /dev/null
code=$?
echo "exit $code: morvex $*" > /dev/console
exit $code
EOF
chmod 755 "$root/morvex/bin/morvex"
guest_init "$root" <<'EOF'
/morvex/morvex /a=s | grep 'sectors per track'
morvex /a=p /t=big.bin
morvex /a=p '/t="x"'
morvex /a=p '/t="y"'
morvex /a=p '/t="z"'
morvex /a=p /t=huge.bin
morvex /a=p '/t="w"'
morvex /a=d
sync
echo "guest: done"
EOF
pack_initrd "$root" "$work/initrd"

# --- The disk, and one boot with every write and flush logged ----------------
disk="$work/disk.img"
fat_disk "$disk"
cp "$disk" "$work/made.img"
log="$work/writes.log"
: > "$log"
start=$(date +%s%N)
timeout 180 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -display none \
  -serial "file:$work/serial" -kernel "$kernel" -initrd "$work/initrd" \
  -append "console=ttyS0 panic=-1 quiet" \
  -blockdev "driver=file,node-name=disk0,filename=$disk" \
  -blockdev "driver=file,node-name=log0,filename=$log" \
  -blockdev "driver=blklogwrites,node-name=logged,file=disk0,log=log0,log-sector-size=512" \
  -device virtio-blk-pci,drive=logged < /dev/null > "$work/qemu.out" 2>&1
status=$?
tr -d '\r' < "$work/serial" > "$work/console"
echo "boot: $((($(date +%s%N) - start) / 1000000)) ms, qemu exit $status, log $(stat -c %s "$log") bytes"
grep -a -E '^(exit [0-9]+: morvex|guest:|[0-9]+ sectors per track)' "$work/console" | sed 's/^/  guest: /'
[ $status -eq 0 ] || cat "$work/qemu.out"
check "the guest sees 63 sectors per track" grep -a -q -x '63 sectors per track' "$work/console"
check "the guest's seven runs all end with exit code 0" \
  test "$(grep -a -c '^exit 0: morvex' "$work/console")" -eq 7
check "the guest ran to its end" grep -a -q -x 'guest: done' "$work/console"

fat_clean() {
  dd if="$1" of="$work/part.img" bs=1M iflag=skip_bytes skip=$((2048 * 512)) status=none &&
    fsck.fat -n "$work/part.img" > "$work/fsck.log" 2>&1
}
check "afterwards: the partition table as sfdisk made it" \
  cmp -s <(table "$disk") <(table "$work/made.img")
check "afterwards: fsck.fat finds the FAT clean" fat_clean "$disk"

# --- The crash states, read by the host's Morvex -------------------------------
host="$work/host"
mkdir -p "$host"
cp "$morvex" "$host/morvex"
cp "$data_dir/MorvexTT.NLS" "$data_dir/STATE_TT.NLS" "$host/"
cp "$work/made.img" "$host/state.img"
printf 'LanguageFile=MorvexTT.NLS\r\nCountryFile=STATE_TT.NLS\r\nDISK80=state.img\r\n' \
  > "$host/Morvex.INI"
echo "replay: MORVEX_SEED=$seed"
replay() {
  python3 - "$log" "$work/made.img" "$host" "$seed" "$items"/{big.bin,x,y,z,huge.bin,w} <<'EOF'
import os, random, struct, subprocess, sys

log, made, host, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
known = [open(f, 'rb').read() for f in sys.argv[5:]]
S, TRACK = 512, 63
raw = open(log, 'rb').read()
base = open(made, 'rb').read(TRACK * S)

# The log: a super block, then per entry a sector with the entry (sector,
# count, flags, data length) and the count's sectors of data behind it.
FLUSH, DISCARD = 1, 4
events, pos = [], S
while pos + 32 <= len(raw):
    sector, count, flags, _ = struct.unpack_from('<QQQQ', raw, pos)
    if flags & ~0xF:
        break
    pos += S
    if flags & DISCARD:
        events.append(('discard', sector, count))
        continue
    data = raw[pos:pos + count * S]
    pos += count * S
    if flags & FLUSH:
        events.append(('flush',))
    if count:
        events.append(('write', sector, data))

# Stretches of sector writes between flushes, the last one open.
stretches, current, outside, discards = [], [], 0, 0
writes = flushes = 0
for e in events:
    if e[0] == 'flush':
        flushes += 1
        stretches.append(current)
        current = []
    elif e[0] == 'discard':
        discards += 1
    else:
        writes += 1
        _, sector, data = e
        for k in range(len(data) // S):
            lba = sector + k
            piece = data[k * S:(k + 1) * S]
            if 1 <= lba < TRACK:
                current.append((lba, piece))
            else:
                # Outside the free sectors of track 0: the bytes the disk had.
                with open(made, 'rb') as f:
                    f.seek(lba * S)
                    outside += f.read(S) != piece
stretches.append(current)

state_path = os.path.join(host, 'state.img')
out_path = os.path.join(host, 'out.bin')
cache = {}
show_faults = 0

def run(args):
    return subprocess.run(['./morvex'] + args, cwd=host, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

def get(track):
    """What GET gives on the state: the item's bytes, or None for a refusal."""
    global show_faults
    key = bytes(track)
    if key in cache:
        return cache[key]
    with open(state_path, 'r+b') as f:
        f.write(key)
    if os.path.exists(out_path):
        os.unlink(out_path)
    g = run(['/a=g', '/t=out.bin', '/b'])
    got = open(out_path, 'rb').read() if g.returncode == 0 else None
    s = run(['/a=s'])
    if s.returncode != 0 or (got is not None and b'[50959]' in s.stdout):
        show_faults += 1
        print('SHOW disagrees with GET (%s): %s' % (got, s.stdout.decode('latin-1')))
    cache[key] = got
    return got

def name(got):
    if got is None:
        return 'refused'
    return known.index(got) if got in known else 'other'

rng = random.Random(seed)
totals = dict(states=0, old=0, new=0, refused=0, other=0)
durable = bytearray(base)
shapes = []
for n, stretch in enumerate(stretches):
    # A sector that gets back the bytes the stretch starts with changes no state.
    units = [(lba, piece) for lba, piece in stretch if durable[lba * S:(lba + 1) * S] != piece]
    m = len(units)
    end = bytearray(durable)
    for lba, piece in units:
        end[lba * S:(lba + 1) * S] = piece
    start_got, end_got = get(durable), get(end)
    if m <= 12:
        subsets = [[(mask >> i) & 1 for i in range(m)] for mask in range(1 << m)]
    else:
        subsets = [[i < k for i in range(m)] for k in range(m + 1)]
        subsets += [[i >= k for i in range(m)] for k in range(m)]
        subsets += [[i != k for i in range(m)] for k in range(m)]
        subsets += [[i == k for i in range(m)] for k in range(m)]
        subsets += [[rng.random() < 0.5 for i in range(m)] for _ in range(300)]
    for chosen in subsets:
        state = bytearray(durable)
        for (lba, piece), on in zip(units, chosen):
            if on:
                state[lba * S:(lba + 1) * S] = piece
        got = get(state)
        totals['states'] += 1
        if got is not None and got not in known:
            totals['other'] += 1
        elif got == start_got and got is None:
            totals['refused'] += 1
        elif got == start_got:
            totals['old'] += 1
        elif got == end_got:
            totals['new' if got is not None else 'refused'] += 1
        else:
            totals['other'] += 1
            print('stretch %d: state %s gave %s, not %s or %s' %
                  (n + 1, ''.join('1' if c else '0' for c in chosen), name(got),
                   name(start_got), name(end_got)))
    shapes.append('%d (%s -> %s)' % (m, name(start_got), name(end_got)))
    durable = end

print('log: %d writes, %d flushes, %d discards; track 0 sectors per stretch: %s' %
      (writes, flushes, discards, ', '.join(shapes)))
print('crash states: %(states)d, old %(old)d, new %(new)d, refused %(refused)d, '
      'other %(other)d (other bytes, or a refusal where neither end is one)' % totals)
print('sectors written outside track 0\'s free sectors with other bytes: %d; '
      'SHOW failed or disagreed with GET: %d' % (outside, show_faults))
ok = totals['other'] == 0 and outside == 0 and show_faults == 0 and discards == 0
ok = ok and totals['states'] > 0 and name(get(durable)) == 'refused'
sys.exit(0 if ok else 1)
EOF
}
check "every crash state gives the old or the new item, or a refusal only where an end is one" replay

report_checks
