#!/bin/bash
# Disks laid out by the tools that make them today, one row each: the
# commands that make the disk, the free sectors SHOW must report, the line
# that names what holds the rest of track 0, and the checker of the layout.
# Where the layout leaves room, a PUT of the whole room follows, after which
# every byte outside the free sectors must be as the tools left it and the
# checker and blkid -p must find the layout as before; where it leaves none,
# the PUT is refused and nothing is written.
#
#   tests/layouts/run.sh MORVEX [ROW...]
#
# With MORVEX_BEFORE set to another build of the program, each row also
# shows what that build reported as free (for comparing two builds).
# Exits 77 (skipped) when a tool is missing, or 1 under make test
# (MORVEX_NO_SKIP), which installs them.
set -u
export PATH="$PATH:/usr/sbin:/sbin"
export LC_ALL=C

program=$(readlink -f "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../data"
before=${MORVEX_BEFORE:-}
[ -n "$before" ] && before=$(readlink -f "$before")

tools="truncate dd cmp sfdisk fdisk sgdisk mkfs.fat fsck.fat mkfs.exfat fsck.exfat mkntfs ntfsinfo
  mke2fs e2fsck mkfs.xfs xfs_repair mkswap cryptsetup parted xorriso blkid genisoimage
  implantisomd5 checkisomd5 mkudffs udfinfo"
missing=""
for t in $tools; do command -v "$t" >/dev/null 2>&1 || missing="$missing $t"; done
for f in /usr/lib/ISOLINUX/isohdpfx.bin /usr/lib/ISOLINUX/isolinux.bin \
  /usr/lib/syslinux/modules/bios/ldlinux.c32; do
  [ -f "$f" ] || missing="$missing $f"
done
if [ -n "$missing" ]; then
  echo "SKIP: not installed:$missing"
  [ -n "${MORVEX_NO_SKIP:-}" ] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The rows -----------------------------------------------------------------
# make_ROW builds disk.img in the current directory; check_ROW runs the
# layout's own checker (exit 0 = clean). free_ROW is what SHOW must list as
# free, note_ROW the lines between the item lines and the free line.
mib() { truncate -s "$1"M disk.img; }
fat_in() {  # fat_in START: a FAT file system in the partition at START, with a file
  mkfs.fat --offset="$1" -h "$1" disk.img $(( (65536 * 2 - $1) / 2 )) >/dev/null
}
ext4_in() {
  mke2fs -q -F -t ext4 -E offset=$(($1 * 512)) disk.img $(( (65536 * 2 - $1) / 2 ))k
}
part() {  # part START: the partition at START as its own image
  dd if=disk.img of=part.img bs=512 skip="$1" status=none
}
mbr_rows="mbr63_fat mbr2048_fat mbr63_ext4 mbr2048_ext4 fdisk_dos"
make_mbr63_fat() { mib 64 && echo 'start=63, type=06' | sfdisk -q disk.img && fat_in 63; }
check_mbr63_fat() { sfdisk --verify disk.img && part 63 && fsck.fat -n part.img; }
make_mbr2048_fat() { mib 64 && echo 'start=2048, type=0c' | sfdisk -q disk.img && fat_in 2048; }
check_mbr2048_fat() { sfdisk --verify disk.img && part 2048 && fsck.fat -n part.img; }
make_mbr63_ext4() { mib 64 && echo 'start=63, type=83' | sfdisk -q disk.img && ext4_in 63; }
check_mbr63_ext4() { sfdisk --verify disk.img && part 63 && e2fsck -fn part.img; }
make_mbr2048_ext4() { mib 64 && echo 'start=2048, type=83' | sfdisk -q disk.img && ext4_in 2048; }
check_mbr2048_ext4() { sfdisk --verify disk.img && part 2048 && e2fsck -fn part.img; }
make_fdisk_dos() { mib 64 && printf 'n\np\n1\n\n\nw\n' | fdisk -c=dos -u=cylinders disk.img >/dev/null 2>&1; }
check_fdisk_dos() { sfdisk --verify disk.img && [ "$(sfdisk -l -o Start disk.img | tail -1 | tr -d ' ')" = 63 ]; }
for r in $mbr_rows; do eval "free_$r='2-63'; note_$r=''"; done

make_gpt_sfdisk() { mib 64 && printf 'label: gpt\nstart=2048, type=L\n' | sfdisk -q disk.img; }
check_gpt_sfdisk() { sfdisk --verify disk.img && sgdisk -v disk.img; }
free_gpt_sfdisk='35-63' note_gpt_sfdisk='[56280 2-34]'
make_gpt_sgdisk() { mib 64 && sgdisk -o -n 1:2048:0 disk.img >/dev/null; }
check_gpt_sgdisk() { sgdisk -v disk.img && sfdisk --verify disk.img; }
free_gpt_sgdisk='35-63' note_gpt_sgdisk='[56280 2-34]'
make_gpt_moved_array() { mib 64 && sgdisk -o -j 2048 -n 1:4096:0 disk.img >/dev/null; }
check_gpt_moved_array() { sgdisk -v disk.img && sfdisk --verify disk.img; }
free_gpt_moved_array='3-63' note_gpt_moved_array='[56281 2]'
make_hybrid_mbr() {
  mib 64 && sgdisk -o -n 1:2048:+8M -t 1:0700 -n 2:0:0 -h 1 disk.img >/dev/null
}
check_hybrid_mbr() { sgdisk -v disk.img && [ "$(sfdisk -d disk.img 2>/dev/null | grep -c 'type=')" -ge 2 ]; }
free_hybrid_mbr='35-63' note_hybrid_mbr='[56280 2-34]'
make_bios_boot_34() {
  mib 64 && sgdisk -o -a 1 -n 1:34:2047 -t 1:ef02 -n 2:2048:0 disk.img >/dev/null
}
check_bios_boot_34() { sgdisk -v disk.img; }
free_bios_boot_34='' note_bios_boot_34='[56280 2-34]|[56284 35-63]'

iso_tree() {
  mkdir -p iso/isolinux && cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 iso/isolinux/ &&
    echo 'default none' > iso/isolinux/isolinux.cfg
}
iso_boot="-b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table
  -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin"
make_iso_mbr() { iso_tree && xorriso -as mkisofs -quiet -o disk.img $iso_boot iso 2>/dev/null; }
check_iso_mbr() { xorriso -indev disk.img -find / -name ldlinux.c32 2>/dev/null | grep -q ldlinux; }
free_iso_mbr='' note_iso_mbr='[56286]'
make_iso_gpt() {
  iso_tree && mkfs.fat -C iso/efi.img 1440 >/dev/null &&
    xorriso -as mkisofs -quiet -o disk.img $iso_boot -eltorito-alt-boot -e efi.img -no-emul-boot \
      -isohybrid-gpt-basdat iso 2>/dev/null
}
check_iso_gpt() {
  check_iso_mbr && xorriso -indev disk.img -report_system_area plain 2>/dev/null | grep -q '^GPT'
}
free_iso_gpt='' note_iso_gpt='[56286]'

# Plain ISO 9660 and UDF volumes: no boot record, a blank system area in
# front of the descriptors at byte 32,768, and checksums over all of it
# (implantisomd5's in the primary volume descriptor, xorriso's session and
# superblock tags).
iso_files() { mkdir -p iso && head -c 2000000 /dev/urandom > iso/data.bin && echo 'a file' > iso/a.txt; }
make_iso_md5() { iso_files && genisoimage -quiet -R -J -o disk.img iso && implantisomd5 disk.img >/dev/null; }
check_iso_md5() { checkisomd5 disk.img && xorriso -indev disk.img -find / -name a.txt 2>/dev/null | grep -q a.txt; }
make_iso_xorriso_md5() { iso_files && xorriso -md5 on -outdev disk.img -map iso / -commit >/dev/null 2>&1; }
check_iso_xorriso_md5() { xorriso -md5 on -indev disk.img -check_md5 FAILURE --; }
make_iso_mkisofs_md5() { iso_files && xorriso -as mkisofs -quiet --md5 -o disk.img iso; }
check_iso_mkisofs_md5() { check_iso_xorriso_md5; }
make_udf() { mib 8 && mkudffs --media-type=hd --blocksize=512 disk.img >/dev/null; }
check_udf() { udfinfo disk.img; }
volume_rows="iso_md5 iso_xorriso_md5 iso_mkisofs_md5 udf"
for r in $volume_rows; do eval "free_$r=''; note_$r='[56390]'"; done

no_table='[56283]'
make_fat12() { mkfs.fat -F 12 -C disk.img 2048 >/dev/null; }
check_fat12() { fsck.fat -n disk.img; }
make_fat16() { mkfs.fat -F 16 -C disk.img 32768 >/dev/null; }
check_fat16() { fsck.fat -n disk.img; }
make_fat32() { mkfs.fat -F 32 -C disk.img 65536 >/dev/null 2>&1; }
check_fat32() { fsck.fat -n disk.img; }
make_exfat() { mib 64 && mkfs.exfat disk.img >/dev/null; }
check_exfat() { fsck.exfat -n disk.img; }
make_ntfs() { mib 64 && mkntfs -q -F -Q disk.img >/dev/null 2>&1; }
check_ntfs() { ntfsinfo -m disk.img >/dev/null; }
make_ext2() { mib 64 && mke2fs -q -F -t ext2 disk.img; }
check_ext2() { e2fsck -fn disk.img; }
make_ext4_1k() { mib 64 && mke2fs -q -F -t ext4 -b 1024 disk.img; }
check_ext4_1k() { e2fsck -fn disk.img; }
make_ext4_4k() { mib 64 && mke2fs -q -F -t ext4 -b 4096 disk.img; }
check_ext4_4k() { e2fsck -fn disk.img; }
make_xfs() { mib 320 && mkfs.xfs -q -f disk.img; }
check_xfs() { xfs_repair -n -f disk.img; }
make_swap() { mib 16 && mkswap disk.img >/dev/null; }
check_swap() { blkid -p -s TYPE -o value disk.img | grep -qx swap; }
luks() {
  mib 32 && printf 'layout test key' > key &&
    cryptsetup luksFormat -q --type "$1" --pbkdf pbkdf2 --pbkdf-force-iterations 1000 \
      --key-file key disk.img
}
check_luks() {
  cryptsetup isLuks disk.img && cryptsetup luksDump disk.img >/dev/null &&
    cryptsetup open --test-passphrase --key-file key disk.img
}
make_luks1() { luks luks1; }
check_luks1() { check_luks; }
make_luks2() { luks luks2; }
check_luks2() { check_luks; }
make_mac() { mib 16 && parted -s disk.img mklabel mac; }
check_mac() { parted -s disk.img print | grep -q 'Partition Table: mac'; }
make_amiga() { mib 16 && parted -s disk.img mklabel amiga; }
check_amiga() { parted -s disk.img print | grep -q 'Partition Table: amiga'; }
fs_rows="fat12 fat16 fat32 exfat ntfs ext2 ext4_1k ext4_4k xfs swap luks1 luks2 mac amiga"
for r in $fs_rows; do eval "free_$r=''; note_$r='$no_table'"; done

make_blank() { mib 8; }
check_blank() { ! blkid -p disk.img >/dev/null 2>&1; }
free_blank='1-63' note_blank=''
make_filled_f6() { mib 8 && dd if=/dev/zero bs=512 count=16384 status=none | tr '\0' '\366' > disk.img; }
check_filled_f6() { check_blank; }
free_filled_f6='1-63' note_filled_f6=''

all_rows="$mbr_rows gpt_sfdisk gpt_sgdisk gpt_moved_array hybrid_mbr bios_boot_34 iso_mbr iso_gpt
  $volume_rows $fs_rows blank filled_f6"
rows=${*:-$all_rows}

# --- One row ------------------------------------------------------------------
# expand "2-4,7" to "2 3 4 7"
expand() {
  local out="" part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then out="$out $(seq "${part%-*}" "${part#*-}")"; else out="$out $part"; fi
  done
  echo $out
}

# show PROGRAM DIR: SHOW's lines after the banner.
show() { (cd "$2" && "$1" /a=s < /dev/null | tail -n +4); }
# The list of the free line ("" when none) and the lines between the owned
# or item lines and the free line, joined with "|".
free_of() { sed -n 's/^[0-9]* \[2[89]7[09][04]\] \[46107\]//p' | sed 's/^: //'; }
notes_of() {
  awk '/\[46107\]/ { exit } /^\[56(28|39)[0-9]/ { printf "%s%s", sep, $0; sep = "|" }'
}

setup_dir() {  # the program, the test language file and the profile for disk.img
  mkdir -p "$1"
  cp "$2" "$1/morvex"
  cp "$data/MorvexTT.NLS" "$data/STATE_TT.NLS" "$1/"
  printf 'LANGUAGEFILE=%s\r\nCOUNTRYFILE=%s\r\nDISK80=disk.img\r\n' \
    "$1/MorvexTT.NLS" "$1/STATE_TT.NLS" > "$1/Morvex.INI"
}

run_row() {
  local row=$1 dir="$work/$1" out="$work/$1.out"
  setup_dir "$dir" "$program"
  local fails=0
  fail() { echo "FAIL: $row: $*" >> "$out"; fails=$((fails + 1)); }
  (cd "$dir" && "make_$row") > "$dir/make.log" 2>&1 || { fail "making the layout: $(tail -3 "$dir/make.log")"; return; }
  local want_free want_note
  eval "want_free=\$free_$row; want_note=\$note_$row"
  cp "$dir/disk.img" "$dir/made.img"
  local probe
  probe=$(cd "$dir" && blkid -p disk.img 2>&1; echo "rc=$?")

  local was=""
  if [ -n "$before" ]; then
    mkdir -p "$dir/before"
    setup_dir "$dir/before" "$before"
    ln -s ../disk.img "$dir/before/disk.img"
    was=$(show ./morvex "$dir/before" | free_of)
  fi

  local report free notes
  report=$(show ./morvex "$dir")
  free=$(echo "$report" | free_of)
  notes=$(echo "$report" | notes_of)
  [ "$free" = "$want_free" ] || fail "free sectors '$free', want '$want_free'"
  [ "$notes" = "$want_note" ] || fail "holder lines '$notes', want '$want_note'"

  local sectors room put
  sectors=$(expand "$free" | wc -w)
  room=$(( sectors > 0 ? sectors * 495 - 16 : 0 ))
  echo "$report" | grep -Eq "^$sectors \[(28794|29700)\] \[575\]" ||
    fail "room line does not give $sectors sectors: $(echo "$report" | grep 575)"
  if [ "$sectors" -gt 0 ]; then
    head -c "$room" /dev/urandom > "$dir/data.bin"
    put=$(cd "$dir" && ./morvex /a=p /t=data.bin < /dev/null 2>&1)
    [ $? -eq 0 ] || fail "PUT of the room ($room bytes): $put"
    (cd "$dir" && ./morvex /a=g /t=back.bin /b < /dev/null > /dev/null 2>&1) &&
      cmp -s "$dir/data.bin" "$dir/back.bin" || fail "GET does not give the data back"
  else
    put=$(cd "$dir" && ./morvex '/a=p' '/t="x"' < /dev/null 2>&1)
    [ $? -ne 0 ] && echo "$put" | grep -q '\[28474 0\]' || fail "PUT without room: $put"
  fi
  # Every byte outside the free sectors is as the tools left it.
  local s keep=" $(expand "$free") "
  for s in $(seq 1 63); do
    [[ $keep == *" $s "* ]] && continue
    cmp -s -i $(( (s - 1) * 512 )) -n 512 "$dir/made.img" "$dir/disk.img" ||
      { fail "sector $s changed"; break; }
  done
  cmp -s -i $((63 * 512)) "$dir/made.img" "$dir/disk.img" || fail "bytes behind track 0 changed"
  [ "$sectors" -gt 0 ] || cmp -s "$dir/made.img" "$dir/disk.img" || fail "a refused PUT wrote"
  local checked="clean"
  (cd "$dir" && "check_$row") > "$dir/check.log" 2>&1 ||
    { checked="NOT CLEAN"; fail "checker: $(tail -5 "$dir/check.log")"; }
  [ "$(cd "$dir" && blkid -p disk.img 2>&1; echo "rc=$?")" = "$probe" ] ||
    fail "blkid -p differs: before '$probe'"
  local what="PUT of $room bytes"
  [ "$sectors" -gt 0 ] || what="PUT refused"
  printf '%-16s | %-14s | %-6s | %-34s | %s, checker %s\n' "$row" "${was:--}" "${free:--}" \
    "${notes:--}" "$what" "$checked" > "$work/$row.line"
}

# --- All rows, four at a time -------------------------------------------------
running=0
for row in $rows; do
  run_row "$row" &
  running=$((running + 1))
  if [ $running -ge 4 ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failures=0
[ -n "$before" ] && printf '%-16s | %-14s | %-6s | %-34s | %s\n' layout "free before" "free" "held" "after a full PUT"
for row in $rows; do
  [ -f "$work/$row.line" ] && cat "$work/$row.line"
  if [ -f "$work/$row.out" ]; then
    cat "$work/$row.out"
    failures=$((failures + 1))
  fi
done
echo "$(echo $rows | wc -w) layouts, $failures failing"
[ $failures -eq 0 ]
