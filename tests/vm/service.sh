#!/bin/bash
# Boot scripts as systemd runs them. A virtual PC boots Debian's kernel
# three times; each boot's init runs the units shipped in examples/ the way
# systemd runs a unit: the ExecStart= line split into words and unescaped
# as a unit file is read (so a single backslash before v or a would be
# mangled here as there), standard input /dev/null, no HOME, in / unless
# WorkingDirectory= says otherwise, StateDirectory= made, standard output
# and error on the console, the PATH systemd gives. Morvex is installed as
# make install puts it (PREFIX/lib/morvex, PREFIX=/usr/local, with
# /usr/local/bin/morvex) and the profile beside it holds only the DISKhh
# lines an administrator writes: no language, so every run takes the
# locale's (C.UTF-8: English) and writes no profile.
#
# The boot counter must count 1, 2, 3 on drive 80h. The file that the host
# handed over in track 0 of drive 81h must arrive in
# /var/lib/morvex/handoff.txt byte for byte, over the old copy there (a GET
# over an existing file, which only /b lets a service do). Afterwards the
# host reads 3 and the tracks outside their free sectors, the partition
# tables and the file system are as sfdisk and mkfs.fat left them.
#
# On the host first: the counter leaves an item that is no count, and says
# so.
#
#   tests/vm/service.sh MORVEX LANG_DIR CACHE_DIR
#
# MORVEX is the statically linked program. Exits 77 (skipped) when a tool
# or the kernel cannot be had.
set -u

morvex=$(readlink -f "$1")
lang_dir=$(readlink -f "$2")
cache=$3

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../checks.sh"
examples="$here/../../examples"
export PATH="$PATH:/usr/sbin:/sbin"
. "$here/setup.sh"
vm_require qemu-system-x86_64 sfdisk mkfs.fat fsck.fat dpkg-deb apt-get readelf xz timeout od

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The disks and the host's view of them -----------------------------------
disk="$work/disk.img"
truncate -s 64M "$disk"
echo 'start=2048, type=06, bootable' | sfdisk -q "$disk"
mkfs.fat -F 16 --offset=2048 "$disk" $(((131072 - 2048) / 2)) > /dev/null
handoff="$work/handoff.img"
truncate -s 4M "$handoff"
echo 'start=2048, type=83' | sfdisk -q "$handoff"
# Everything but sectors 2..63, the free sectors of track 0.
outside_track() { head -c 512 "$1"; tail -c +$((63 * 512 + 1)) "$1"; }
for image in "$disk" "$handoff"; do outside_track "$image" > "$image.outside"; done

host="$work/host"
mkdir -p "$host"
cp "$morvex" "$host/morvex"
cp "$lang_dir"/*.NLS "$host/"
printf 'LanguageFile=MorvexEN.NLS\r\nCountryFile=STATE_US.NLS\r\nDISK80=%s\r\nDISK81=%s\r\n' \
  "$disk" "$handoff" > "$host/Morvex.INI"
hostrun() { (cd "$host" && ./morvex "$@"); }

# --- On the host: an item that is no count stays --------------------------------
printf 'handed over\r\nto the guest: \x01\x02\xff\n' > "$host/handoff.txt"
hostrun /d=x80 /a=p /t=handoff.txt 2> /dev/null
said=$(cd "$host" && PATH="$host:$PATH" sh "$examples/boot-counter.sh" 2>&1 < /dev/null)
check "host: the counter leaves an item of more than one byte (exit 3)" test $? -eq 3
check "host: ... and says why" \
  test "$said" = "boot counter: the item holds $(wc -c < "$host/handoff.txt") bytes, not a count: left as it is"
check "host: ... which stays as it was" \
  cmp -s <(hostrun /d=x80 /a=g '/t=\dev\stdout' 2> /dev/null) "$host/handoff.txt"
hostrun /d=x80 /a=d 2> /dev/null
hostrun /d=x81 /a=p /t=handoff.txt 2> /dev/null
check "host: the hand-over is stored on drive 81h" test $? -eq 0

# --- The units, read as systemd reads them -----------------------------------
# The last value of KEY in a unit file.
unit_value() { sed -n "s/^$2=//p" "$1" | tail -1; }
# The guest's line that runs a unit: its name, its working directory, its
# state directory, then the words of ExecStart= with the escapes of a unit
# file undone (\\ is one backslash, \v a vertical tab, \a a bell), each
# quoted for the guest's shell.
unit_line() {
  local word line
  line="run_unit $(basename "$1" .service) '$(unit_value "$1" WorkingDirectory)'"
  line+=" '$(unit_value "$1" StateDirectory)'"
  set -f
  for word in $(unit_value "$1" ExecStart); do
    word=$(printf '%b' "$word")
    line+=" '${word//\'/\'\\\'\'}'"
  done
  set +f
  echo "$line"
}
units=("$examples/morvex-boot-counter.service" "$examples/morvex-handoff.service")
for unit in "${units[@]}"; do
  check "$(basename "$unit"): output and errors on the journal and the console" \
    test "$(unit_value "$unit" StandardOutput)|$(unit_value "$unit" StandardError)" = \
    "journal+console|journal+console"
done
check "morvex-handoff.service: its GET replaces the old copy without a question (/b)" \
  grep -q '^ExecStart=.* /b .*/a=g' "$examples/morvex-handoff.service"

# --- The kernel and its virtio modules -------------------------------------
vm_kernel

# --- The initramfs: busybox, Morvex installed under /usr/local, the units'
# commands, and an old copy of the hand-over --------------------------------
root="$work/root"
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/lib/modules" "$root/usr/local/lib/morvex" \
  "$root/usr/local/bin" "$root/usr/local/sbin" "$root/var/lib/morvex"
cp "$busybox" "$root/bin/busybox"
cp "$morvex" "$root/usr/local/lib/morvex/morvex"
cp "$lang_dir"/*.NLS "$root/usr/local/lib/morvex/"
printf 'DISK80=/dev/vda\nDISK81=/dev/vdb\n' > "$root/usr/local/lib/morvex/Morvex.INI"
# Every run tells the console that it starts and how it ended.
cat > "$root/usr/local/bin/morvex" <<'EOF'
#!/bin/sh
echo "run: morvex $*" > /dev/console
/usr/local/lib/morvex/morvex "$@"
code=$?
echo "exit $code: morvex $*" > /dev/console
exit $code
EOF
chmod 755 "$root/usr/local/bin/morvex"
install -m 755 "$examples/boot-counter.sh" "$root/usr/local/sbin/morvex-boot-counter"
echo "the copy of the boot before" > "$root/var/lib/morvex/handoff.txt"
modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk"
for m in $modules; do
  cp "$kernel_dir/$m.ko" "$root/lib/modules/" || skip "the kernel package has no $m.ko"
done
{
  cat <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
for m in $modules; do insmod /lib/modules/\$m.ko; done
i=0
while { [ ! -b /dev/vda ] || [ ! -b /dev/vdb ]; } && [ \$i -lt 500 ]; do usleep 10000; i=\$((i + 1)); done
# As systemd runs a unit: no terminal, no HOME, the system's PATH and locale.
run_unit() {
  name=\$1 dir=\${2:-/} state=\$3
  shift 3
  [ -n "\$state" ] && mkdir -p "/var/lib/\$state"
  (cd "\$dir" && exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \\
    LANG=C.UTF-8 "\$@" < /dev/null > /dev/console 2>&1)
  echo "unit \$name: exit \$?" > /dev/console
}
EOF
  for unit in "${units[@]}"; do unit_line "$unit"; done
  cat <<'EOF'
echo "handoff: $(od -An -tx1 /var/lib/morvex/handoff.txt | tr -d ' \n')"
echo "profiles: $(ls -d /Morvex.INI /.config /root/.config 2> /dev/null) $(cat /usr/local/lib/morvex/Morvex.INI | tr '\n' ' ')"
poweroff -f
EOF
} > "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) > "$work/initrd" ||
  skip "busybox cannot make the initramfs"

# boot N: one boot; its serial console in serial.N.
boot() {
  local log="$work/serial.$1" start=$SECONDS
  timeout -s KILL 180 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -display none \
    -serial "file:$log" -kernel "$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 quiet" \
    -drive "file=$disk,format=raw,if=virtio" -drive "file=$handoff,format=raw,if=virtio" \
    < /dev/null > /dev/null 2>&1
  echo "boot $1: $((SECONDS - start)) s, qemu exit $?"
  tr -d '\r' < "$log" > "$log.lines"
  grep -a -E '^(boot counter|unit |handoff:|profiles:)' "$log.lines" | sed 's/^/  guest: /'
}
said() { grep -a -q -x -- "$2" "$work/serial.$1.lines"; }
said_part() { grep -a -q -F -- "$2" "$work/serial.$1.lines"; }

want_handoff="handoff: $(od -An -tx1 "$host/handoff.txt" | tr -d ' \n')"
for n in 1 2 3; do
  boot "$n"
  check "boot $n: the counter's unit counts $n" said "$n" "boot counter: $n"
  check "boot $n: the counter's unit ends with 0" said "$n" "unit morvex-boot-counter: exit 0"
  check "boot $n: the hand-over's unit ends with 0" said "$n" "unit morvex-handoff: exit 0"
  check "boot $n: the hand-over arrived byte for byte over the old copy" said "$n" "$want_handoff"
  check "boot $n: the runs speak English, from the locale, and say so" \
    said_part "$n" "this run only speaks English (United States)"
  check "boot $n: no run asked a question or met the end of its input" \
    bash -c "! grep -a -q -e 'no language chosen' -e 'Overwrite' '$work/serial.$n.lines'"
  check "boot $n: no profile written, the administrator's as written" \
    said "$n" "profiles:  DISK80=/dev/vda DISK81=/dev/vdb "
done

hostrun /a=g /t=errorlevel > /dev/null 2>&1
check "the host reads 3 after the third boot" test $? -eq 3
check "the hand-over is still on drive 81h" \
  cmp -s <(hostrun /d=x81 /a=g '/t=\dev\stdout' 2> /dev/null) "$host/handoff.txt"
for image in "$disk" "$handoff"; do
  check "$(basename "$image"): every byte outside track 0's free sectors as made" \
    cmp -s <(outside_track "$image") "$image.outside"
done
dd if="$disk" of="$work/part.img" bs=1M iflag=skip_bytes skip=$((2048 * 512)) status=none
check "disk.img: fsck.fat finds the file system clean" fsck.fat -n "$work/part.img" > /dev/null

report_checks
