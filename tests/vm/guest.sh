# Shared by the VM tests (tests/vm/boot_counter.sh, crash_replay.sh, geometry.sh):
# Debian's kernel, the guest's initramfs and the disk it boots with. Sourced,
# not run, after tests/checks.sh (for skip), with cache, busybox, morvex and
# lang_dir set.
#
# The kernel and its virtio modules come from the package of the running
# release (linux-image-amd64 names the current one), downloaded once with
# apt-get into $cache/kernel and never installed; kernel is the file to
# boot: uncompressed, through its PVH entry, where it has one. Tests that
# run at the same time share the cache: one fetches, the others wait.
mkdir -p "$cache"
exec 9> "$cache/kernel.lock"
flock 9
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
# The kernel uncompressed, when it has a PVH entry (an ELF note of type 12h)
# that QEMU can start it at: its payload is the xz stream inside vmlinuz.
if [ ! -f "$kernel_dir/vmlinux.tried" ]; then
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kernel_dir/vmlinuz" | head -1 | cut -d: -f1)
  if [ -n "$offset" ]; then
    tail -c +$((offset + 1)) "$kernel_dir/vmlinuz" | xz -dcq > "$kernel_dir/vmlinux.new" 2> /dev/null
    if readelf -n "$kernel_dir/vmlinux.new" 2> /dev/null | grep -q 'Unknown note type: (0x00000012)'; then
      mv "$kernel_dir/vmlinux.new" "$kernel_dir/vmlinux"
    fi
    rm -f "$kernel_dir/vmlinux.new"
  fi
  touch "$kernel_dir/vmlinux.tried"
fi
kernel="$kernel_dir/vmlinuz"
[ -f "$kernel_dir/vmlinux" ] && kernel="$kernel_dir/vmlinux"
echo "kernel: $(cat "$kernel_dir/package") ($(basename "$kernel"))"
flock -u 9
exec 9>&-

# Debian's modules come without modules.dep: insmod in dependency order.
modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk"

# guest_root ROOT: busybox, the program with its language files, the
# modules, and a profile that maps drive 80h to the virtual disk.
guest_root() {
  mkdir -p "$1/bin" "$1/dev" "$1/proc" "$1/lib/modules" "$1/morvex/bin"
  cp "$busybox" "$1/bin/busybox"
  cp "$morvex" "$1/morvex/morvex"
  cp "$lang_dir"/*.NLS "$1/morvex/"
  local m
  for m in $modules; do
    cp "$kernel_dir/$m.ko" "$1/lib/modules/" || skip "the kernel package has no $m.ko"
  done
  printf 'LanguageFile=MorvexEN.NLS\r\nCountryFile=STATE_US.NLS\r\nDISK80=/dev/vda\r\n' \
    > "$1/morvex/Morvex.INI"
}

# guest_init ROOT: the init, which waits for the disk, runs the lines on
# standard input in /morvex (PATH starts with /morvex/bin) and powers off.
guest_init() {
  {
    cat <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/morvex/bin:/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
for m in $modules; do insmod /lib/modules/\$m.ko; done
i=0
while [ ! -b /dev/vda ] && [ \$i -lt 500 ]; do usleep 10000; i=\$((i + 1)); done
cd /morvex
EOF
    cat
    echo "poweroff -f"
  } > "$1/init"
  chmod 755 "$1/init"
}

# pack_initrd ROOT FILE: the initramfs.
pack_initrd() {
  (cd "$1" && find . | "$busybox" cpio -o -H newc 2>/dev/null) > "$2" ||
    skip "busybox cannot make the initramfs"
}

# fat_disk FILE: 64 MiB partitioned by sfdisk, with a FAT file system in
# its partition from LBA 2048.
fat_disk() {
  truncate -s 64M "$1"
  echo 'start=2048, type=06, bootable' | sfdisk -q "$1"
  mkfs.fat -F 16 --offset=2048 "$1" $(((131072 - 2048) / 2)) > /dev/null
}

# The table as sfdisk dumps it, without the image's name.
table() { sfdisk --dump "$1" | sed -e '/^device:/d' -e 's|^[^ ]*\([0-9]\) :|part\1 :|'; }
