#!/bin/bash
# Host and guest agree on track 0 under QEMU's own geometry: an 18 MiB disk
# partitioned with `echo 'start=2048, size=30720, type=83' | sfdisk`, whose
# partition ends at CHS 2/10/8. QEMU, given no geometry, guesses 11 heads
# of 8 sectors from that end alone and hands the guess to the guest, whose
# kernel then reports 8 sectors per track for /dev/vda; the partition table
# itself says 63 (255 heads). The host's Morvex stores an item and SHOW
# warns of QEMU's guess; then Debian's kernel boots on the disk (virtio,
# QEMU's defaults) and the guest's Morvex must read the host's item, report
# 63 sectors per track and store one of its own, which the host must read
# back. Every byte outside the free sectors of track 0 stays as sfdisk left
# it.
#
#   tests/vm/geometry.sh MORVEX LANG_DIR CACHE_DIR
#
# MORVEX is the statically linked program; the kernel comes as for
# tests/vm/boot_counter.sh (tests/vm/guest.sh). Exits 77 (skipped)
# when a tool or the kernel cannot be had.
set -u

morvex=$(readlink -f "$1")
lang_dir=$(readlink -f "$2")
cache=$3

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../checks.sh"
export PATH="$PATH:/usr/sbin:/sbin"
. "$here/setup.sh"
vm_require qemu-system-x86_64 sfdisk dpkg-deb apt-get readelf xz flock

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$here/guest.sh"

# --- The disk and the host's item ----------------------------------------------
disk="$work/disk.img"
truncate -s 18M "$disk"
echo 'start=2048, size=30720, type=83' | sfdisk -q "$disk"
outside_track() { head -c 512 "$1"; tail -c +$((63 * 512 + 1)) "$1"; }
outside_track "$disk" > "$work/outside.made"

host="$work/host"
mkdir -p "$host"
cp "$morvex" "$host/morvex"
cp "$lang_dir"/*.NLS "$host/"
printf 'LanguageFile=MorvexEN.NLS\r\nCountryFile=STATE_US.NLS\r\nDISK80=%s\r\n' "$disk" \
  > "$host/Morvex.INI"
hostrun() { (cd "$host" && ./morvex "$@" < /dev/null); }
check "host: PUT of the byte H" hostrun /a=p '/t="H"' > /dev/null
hostrun /a=s > "$work/show.out" 2> "$work/show.err"
check "host: 63 sectors per track" grep -q '^63 sectors per track' "$work/show.out"
check "host: SHOW warns that QEMU guesses 8 sectors per track" \
  grep -q 'Warning: QEMU guesses 8 sectors per track.*SECTORS80=8' "$work/show.err"

# --- The guest ---------------------------------------------------------------
root="$work/root"
guest_root "$root"
# The guest's kernel geometry (busybox fdisk asks HDIO_GETGEO), then GET
# of the host's byte, SHOW and a PUT of its own; each result on the console.
cat > "$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
for m in $modules; do insmod /lib/modules/\$m.ko; done
i=0
while [ ! -b /dev/vda ] && [ \$i -lt 500 ]; do usleep 10000; i=\$((i + 1)); done
cd /morvex
fdisk -l /dev/vda 2>&1 | grep -i 'sectors/track' | sed 's/^/kernel: /'
./morvex /a=g /t=errorlevel > /dev/null 2>&1
echo "guest get: \$?"
./morvex /a=s 2>&1 | grep 'sectors per track' | sed 's/^/guest show: /'
./morvex /a=p '/t="G"' > /dev/null 2>&1
echo "guest put: \$?"
poweroff -f
EOF
chmod 755 "$root/init"
pack_initrd "$root" "$work/initrd"

# No geometry on the command line: QEMU guesses its own.
timeout 300 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -display none \
  -serial stdio -kernel "$kernel" -initrd "$work/initrd" \
  -append "console=ttyS0 panic=-1 quiet" \
  -drive "file=$disk,format=raw,if=virtio" < /dev/null 2>&1 | tr -d '\r' > "$work/serial"
echo "qemu: exit ${PIPESTATUS[0]}"
grep -a -E '^(kernel|guest)' "$work/serial" | sed 's/^/  /'
said() { grep -a -q -x "$1" "$work/serial"; }
check "guest: its kernel has QEMU's guess of 8 sectors per track" \
  grep -a -q -E '^kernel: .* 8 sectors/track' "$work/serial"
check "guest: GET reads the host's byte H (72)" said "guest get: 72"
check "guest: SHOW finds 63 sectors per track, as the host" said "guest show: 63 sectors per track"
check "guest: PUT of the byte G" said "guest put: 0"
hostrun /a=g /t=errorlevel > /dev/null 2>&1
check "host: GET reads the guest's byte G (71)" test $? -eq 71
check "host: every byte outside track 0's free sectors as sfdisk made it" \
  cmp -s <(outside_track "$disk") "$work/outside.made"

report_checks
