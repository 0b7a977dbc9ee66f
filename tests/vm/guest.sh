# Shared by the VM tests (tests/vm/boot_counter.sh, crash_replay.sh, geometry.sh):
# Debian's kernel, the guest's initramfs and the disk it boots with. Sourced,
# not run, after tests/checks.sh (for skip), with here, cache, busybox,
# morvex and lang_dir set. The kernel and its modules come from vm_kernel
# (tests/vm/setup.sh): kernel is the file to boot, kernel_dir the modules.
. "$here/setup.sh"
vm_kernel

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
