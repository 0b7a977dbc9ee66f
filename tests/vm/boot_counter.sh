#!/bin/bash
# Boot to boot: a virtual PC boots Debian's kernel three times in a row on a
# disk partitioned by sfdisk with a FAT file system inside. Each boot's init
# reads a boot counter from track 0 with Morvex, stores the counter + 1 and
# powers the machine off. The guest must count 1, 2, 3 on its serial console;
# afterwards the host's Morvex reads 3, and the partition table, the file
# system and every byte outside the free sectors of track 0 are as sfdisk and
# mkfs.fat left them. The same three boots run with the disk as qcow2, which
# the host's Morvex reads through qemu-nbd.
#
#   tests/vm/boot_counter.sh MORVEX LANG_DIR CACHE_DIR
#
# MORVEX is the statically linked program (it runs inside the guest as it
# is). The kernel comes from Debian's package, downloaded once with
# apt-get into CACHE_DIR and never installed. QEMU emulates the PC in
# software; KVM is not used. Exits 77 (skipped) when a tool or the kernel
# cannot be had.
set -u

morvex=$1
lang_dir=$2
cache=$3

. "$(cd "$(dirname "$0")" && pwd)/../checks.sh"
export PATH="$PATH:/usr/sbin:/sbin"
for tool in qemu-system-x86_64 qemu-img qemu-nbd sfdisk mkfs.fat fsck.fat dpkg-deb apt-get; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (make test installs it as root)"
done
# Both run in the guest as they are, so both must be linked statically.
static() { [ -x "$1" ] && ! ldd "$1" > /dev/null 2>&1; }
busybox=/bin/busybox
static "$busybox" || skip "$busybox is not a static busybox (package busybox-static)"
static "$morvex" || skip "$morvex is not linked statically"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The kernel and its virtio modules, from the package of the running
# release (linux-image-amd64 names the current one) ------------------------
kernel_dir="$cache/kernel"
if [ ! -f "$kernel_dir/vmlinuz" ]; then
  package() { apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }'; }
  name=$(package)
  if [ -z "$name" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get -o DPkg::Lock::Timeout=300 update -qq >/dev/null 2>&1
    name=$(package)
  fi
  [ -n "$name" ] || skip "no Debian kernel package (linux-image-amd64) is known to apt"
  rm -rf "$cache/download" "$kernel_dir"
  mkdir -p "$cache/download" "$kernel_dir"
  (cd "$cache/download" && apt-get download -qq "$name" >/dev/null 2>&1) ||
    skip "apt-get download $name failed"
  # apt checked the package against the signed archive; only the kernel and
  # the virtio modules are taken from it.
  dpkg-deb --fsys-tarfile "$cache"/download/*.deb |
    tar -x -C "$cache/download" --wildcards './boot/vmlinuz-*' \
      './lib/modules/*/kernel/drivers/virtio/virtio*' \
      './lib/modules/*/kernel/drivers/block/virtio_blk.ko*' || skip "cannot unpack $name"
  for m in "$cache"/download/lib/modules/*/kernel/drivers/*/virtio*.ko*; do
    case $m in
      *.ko) cp "$m" "$kernel_dir/" ;;
      *.ko.xz) xz -dc "$m" > "$kernel_dir/$(basename "$m" .xz)" ;;
      *.ko.zst) zstd -qdc "$m" > "$kernel_dir/$(basename "$m" .zst)" ;;
    esac
  done
  cp "$cache"/download/boot/vmlinuz-* "$kernel_dir/vmlinuz.new" &&
    mv "$kernel_dir/vmlinuz.new" "$kernel_dir/vmlinuz"
  echo "$name" > "$kernel_dir/package"
  rm -rf "$cache/download"
fi
echo "kernel: $(cat "$kernel_dir/package")"

# --- The initramfs: busybox, the program with its language files and a
# profile that maps drive 80h to the virtual disk ---------------------------
root="$work/root"
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/lib/modules" "$root/morvex"
cp "$busybox" "$root/bin/busybox"
cp "$morvex" "$root/morvex/morvex"
cp "$lang_dir"/*.NLS "$root/morvex/"
# Debian's modules come without modules.dep: insmod in dependency order.
modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk"
for m in $modules; do
  cp "$kernel_dir/$m.ko" "$root/lib/modules/" || skip "the kernel package has no $m.ko"
done
printf 'LanguageFile=MorvexEN.NLS\r\nCountryFile=STATE_US.NLS\r\nDISK80=/dev/vda\r\n' \
  > "$root/morvex/Morvex.INI"
cat > "$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
for m in $modules; do insmod /lib/modules/\$m.ko; done
i=0
while [ ! -b /dev/vda ] && [ \$i -lt 500 ]; do usleep 10000; i=\$((i + 1)); done
cd /morvex
EOF
# The boot counter as a boot script keeps it (the README shows it): the
# item is one byte, the count; with ERRORCODE 255 the exit code 255 means
# that nothing is stored yet. The quoted data "\3" are the byte 3.
cat >> "$root/init" <<'EOF'
./morvex /a=g /t=errorlevel /e=255 > /dev/null
count=$?
[ $count -eq 255 ] && count=0
count=$((count + 1))
if ./morvex /a=p "/t=\"\\$count\"" > /dev/null; then
  echo "boot counter: $count"
else
  echo "boot counter: not stored"
fi
./morvex /a=s | grep 'sectors per track'
poweroff -f
EOF
chmod 755 "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) > "$work/initrd" ||
  skip "busybox cannot make the initramfs"

# --- The disk and the host's view of it --------------------------------------
disk="$work/disk.img"
truncate -s 64M "$disk"
echo 'start=2048, type=06, bootable' | sfdisk -q "$disk"
mkfs.fat -F 16 --offset=2048 "$disk" $(((131072 - 2048) / 2)) > /dev/null
# The table as sfdisk dumps it, without the image's name.
table() { sfdisk --dump "$1" | sed -e '/^device:/d' -e 's|^[^ ]*\([0-9]\) :|part\1 :|'; }
table "$disk" > "$work/table.made"
# Everything but sectors 2..63, the free sectors of track 0.
outside_track() { head -c 512 "$1"; tail -c +$((63 * 512 + 1)) "$1"; }
outside_track "$disk" > "$work/outside.made"

host="$work/host"
mkdir -p "$host"
cp "$morvex" "$host/morvex"
cp "$lang_dir"/*.NLS "$host/"
printf 'LanguageFile=MorvexEN.NLS\r\nCountryFile=STATE_US.NLS\r\nDISK80=%s\r\nDISK81=%s\r\n' \
  "$disk" "$work/disk.qcow2" > "$host/Morvex.INI"
qemu-img convert -f raw -O qcow2 "$disk" "$work/disk.qcow2"

# boot FILE FORMAT N: one boot; its serial console goes to serial.N.
boot() {
  local start end
  start=$(date +%s%N)
  timeout 180 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -display none \
    -serial stdio -kernel "$kernel_dir/vmlinuz" -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 quiet" \
    -drive "file=$1,format=$2,if=virtio" < /dev/null > "$work/serial.$3" 2>&1
  local status=$?
  end=$(date +%s%N)
  echo "boot $3 ($2): $(((end - start) / 1000000)) ms, qemu exit $status"
  tr -d '\r' < "$work/serial.$3" | grep -a -E '^(boot counter|[0-9]+ sectors per track)' |
    sed 's/^/  guest: /'
}

# The tools that own the disk find it as they left it.
tools_content() {
  table "$1" > "$work/table.now" && cmp -s "$work/table.now" "$work/table.made" &&
    outside_track "$1" | cmp -s - "$work/outside.made" &&
    dd if="$1" of="$work/part.img" bs=1M iflag=skip_bytes skip=$((2048 * 512)) status=none &&
    fsck.fat -n "$work/part.img" > "$work/fsck.log" 2>&1
}

guest_said() { tr -d '\r' < "$work/serial.$1" | grep -a -q -x "$2"; }

for format in raw qcow2; do
  file=$disk
  [ "$format" = qcow2 ] && file="$work/disk.qcow2"
  for n in 1 2 3; do
    boot "$file" "$format" "$format.$n"
    check "$format boot $n: the guest counts $n" guest_said "$format.$n" "boot counter: $n"
    check "$format boot $n: 63 sectors per track in the guest" \
      guest_said "$format.$n" "63 sectors per track"
  done
  drive=/d=x80
  [ "$format" = qcow2 ] && drive=/d=x81
  (cd "$host" && ./morvex "$drive" /a=g /t=errorlevel > /dev/null)
  check "$format: the host reads 3 after the third boot" test $? -eq 3
  if [ "$format" = qcow2 ]; then
    check "qcow2: qemu-img check finds the image clean" qemu-img check -q "$file"
    qemu-img convert -f qcow2 -O raw "$file" "$work/back.img"
    file="$work/back.img"
  fi
  check "$format: partition table, FAT and every byte outside track 0's free sectors as made" \
    tools_content "$file"
done

report_checks
