# Shared by the virtual PC tests (tests/vm/*.sh), sourced after
# tests/checks.sh with morvex (the program) and cache (CACHE_DIR) set.

# The guest's files are made as an installation makes them, whatever the
# umask of the test run: nobody but their owner may write them. The guest
# has no /etc/group, so a group write bit there would make Morvex trust
# none of its files.
umask 022

# vm_require TOOL...: skips unless every tool is installed, busybox is a
# static one and the program is linked statically: both run in the guest
# as they are.
vm_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (make test installs it as root)"
  done
  static() { [ -x "$1" ] && ! ldd "$1" > /dev/null 2>&1; }
  busybox=/bin/busybox
  static "$busybox" || skip "$busybox is not a static busybox (package busybox-static)"
  static "$morvex" || skip "$morvex is not linked statically"
}

# vm_kernel: Debian's kernel and its virtio modules in $cache, downloaded
# once with apt-get and never installed; sets kernel (the file QEMU boots)
# and kernel_dir (the modules beside it), or skips.
vm_kernel() {
  # --- The kernel and its virtio modules, from the package of the running
  # release (linux-image-amd64 names the current one) ------------------------
  # The VM tests may run at the same time and share the cache: one fetches,
  # the others wait for it.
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
}
