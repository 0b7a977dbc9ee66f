#!/bin/bash
# Boot to boot: a virtual PC boots Debian's kernel three times in a row on a
# disk partitioned by sfdisk with a FAT file system inside. Each boot's init
# runs the boot counter of the README and the manual (examples/boot-counter.sh,
# which must be the script both show) and powers the machine off. The guest
# must count 1, 2, 3 on its serial console; afterwards the host's Morvex reads
# 3, and the partition table, the file system and every byte outside the free
# sectors of track 0 are as sfdisk and mkfs.fat left them. The same three
# boots run with the disk as qcow2, which the host's Morvex reads through
# qemu-nbd.
#
# Then power cuts: the raw disk boots again and again (MORVEX_VM_KILLS, at
# least 20), and each time QEMU is killed (SIGKILL) a random time after the
# guest's script starts its PUT: between 0 and 1.5 times as long as a PUT took
# in the boots before, so that most kills land inside it. Each next boot must
# read the count that the killed boot read or the one it stored, never none.
# The delays come from a seed that is printed (MORVEX_VM_SEED repeats them);
# where a kill lands changes how often each outcome is seen, never what must
# hold.
#
#   tests/vm/boot_counter.sh MORVEX LANG_DIR CACHE_DIR
#
# MORVEX is the statically linked program (it runs inside the guest as it
# is). The kernel comes from Debian's package, downloaded once with
# apt-get into CACHE_DIR and never installed; it boots uncompressed (its
# PVH entry) where it has one, which saves the seconds its decompression
# takes under emulation. QEMU emulates the PC in software; KVM is not used.
# Exits 77 (skipped) when a tool or the kernel cannot be had.
set -u

morvex=$(readlink -f "$1")
lang_dir=$(readlink -f "$2")
cache=$3
kills=${MORVEX_VM_KILLS:-20}
seed=${MORVEX_VM_SEED:-$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')}

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../checks.sh"
example="$here/../../examples/boot-counter.sh"
export PATH="$PATH:/usr/sbin:/sbin"
. "$here/setup.sh"
vm_require qemu-system-x86_64 qemu-img qemu-nbd sfdisk mkfs.fat fsck.fat dpkg-deb apt-get readelf xz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The documented script ---------------------------------------------------
# The code block under the README's boot counter heading, and the manual's
# block after "A boot counter" (roff escapes undone), are the script.
readme_block() {
  awk '/^### A boot counter/ { on = 1; next } on && /^### / { exit }
    on && /^    / { code = 1; print substr($0, 5); next }
    on && code && /^$/ { print; next } on && code { exit }' "$here/../../README.md" |
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
manual_block() {
  awk '/^A boot counter/ { on = 1; next } on && /^\.in \+4/ { code = 1; next }
    code && /^\.in$/ { exit } code' "$here/../../doc/morvex.1" |
    sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}
check "the README shows examples/boot-counter.sh as it is" cmp -s <(readme_block) "$example"
check "the manual shows examples/boot-counter.sh as it is" cmp -s <(manual_block) "$example"

# The script on the host, as a user meets it: it counts, wraps after 254,
# and says which failure it met with its own exit code.
counter="$work/counter"
mkdir -p "$counter"
cp "$morvex" "$counter/morvex"
cp "$lang_dir"/*.NLS "$counter/"
counter_on() {  # counter_on IMAGE: runs the script on IMAGE; output in counter.out
  printf 'LanguageFile=MorvexEN.NLS\r\nCountryFile=STATE_US.NLS\r\nDISK80=%s\r\n' "$1" \
    > "$counter/Morvex.INI"
  (cd "$counter" && PATH="$counter:$PATH" sh "$example" > out 2> err < /dev/null)
  echo "$?: $(cat "$counter/out")|$(cat "$counter/err")"
}
nl=$'\n'
truncate -s 2M "$work/fresh.img"
echo 'start=2048, type=06' | sfdisk -q "$work/fresh.img"
check "host: a fresh disk counts 1" test "$(counter_on "$work/fresh.img")" = "0: boot counter: 1|"
check "host: then 2" test "$(counter_on "$work/fresh.img")" = "0: boot counter: 2|"
(cd "$counter" && ./morvex /a=p '/t="\254"' > /dev/null)
check "host: after 254 comes 1" test "$(counter_on "$work/fresh.img")" = "0: boot counter: 1|"
# Morvex's own message comes first on standard error, the script's last.
gone=$(counter_on "$work/gone.img")
check "host: a missing image is an error (exit 1), not 'no count yet'" \
  test "${gone%%|*}|${gone##*$nl}" = "1: |boot counter: Morvex cannot read track 0 of drive 80h"
check "host: ... and Morvex says which file it tried" \
  grep -q "Drive 80h: tried $work/gone.img: no such file" <<< "$gone"
mkfs.fat -C "$work/fat.img" 1024 > /dev/null
cp "$work/fat.img" "$work/fat.made"
full=$(counter_on "$work/fat.img")
check "host: a disk without free sectors is no count stored (exit 2)" \
  test "${full%%|*}|${full##*$nl}" = "2: |boot counter: the count 1 cannot be stored"
check "host: ... and stays as it was" cmp -s "$work/fat.img" "$work/fat.made"

# --- The kernel, the initramfs and the disk (tests/vm/guest.sh) -------------
. "$here/guest.sh"

# --- The initramfs: busybox, the program with its language files and a
# profile that maps drive 80h to the virtual disk ---------------------------
root="$work/root"
guest_root "$root"
# Every run of the program in the guest goes through a wrapper that tells
# the console when it starts and how it ended, so that the host knows when
# PUT runs and what GET read, whatever the script does with its output.
cat > "$root/morvex/bin/morvex" <<'EOF'
#!/bin/sh
echo "run: morvex $*" > /dev/console
/morvex/morvex "$@"
code=$?
echo "exit $code: morvex $*" > /dev/console
exit $code
EOF
chmod 755 "$root/morvex/bin/morvex"
cp "$example" "$root/morvex/boot-counter.sh"
guest_init "$root" <<'EOF'
sh ./boot-counter.sh
echo "boot script: exit $?"
/morvex/morvex /a=s | grep 'sectors per track'
EOF
pack_initrd "$root" "$work/initrd"

# --- The disk and the host's view of it --------------------------------------
disk="$work/disk.img"
fat_disk "$disk"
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

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# boot FILE FORMAT N [KILL_MS]: one boot; its serial console goes to
# serial.N, each line behind the host's time in ms. With KILL_MS, QEMU is
# killed KILL_MS ms after the guest says that PUT starts. A boot that has
# not ended after 180 s is killed too.
boot() {
  local kill_ms=${4:-} fifo="$work/console" log="$work/serial.$3" line start killed=""
  rm -f "$fifo" "$log"
  mkfifo "$fifo"
  start=$(now_ms)
  qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -display none \
    -serial stdio -kernel "$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 quiet" \
    -drive "file=$1,format=$2,if=virtio" < /dev/null > "$fifo" 2>&1 &
  local qemu=$!
  exec 3< "$fifo"
  while :; do
    local left=$((180000 - ($(now_ms) - start)))
    if [ $left -le 0 ]; then
      kill -KILL $qemu 2> /dev/null
      echo "$(now_ms) [host: no end after 180 s, killed]" >> "$log"
      break
    fi
    IFS= read -r -t "$((left / 1000 + 1))" -u 3 line || { [ $? -gt 128 ] && continue; break; }
    line=${line%$'\r'}
    echo "$(now_ms) $line" >> "$log"
    if [ -n "$kill_ms" ] && [ -z "$killed" ] && [[ $line == "run: morvex /a=p"* ]]; then
      sleep "$(printf '%d.%03d' $((kill_ms / 1000)) $((kill_ms % 1000)))"
      kill -KILL $qemu 2> /dev/null
      killed=$(now_ms)
      echo "$killed [host: killed]" >> "$log"
    fi
  done
  exec 3<&-
  local status
  { wait $qemu; status=$?; } 2> /dev/null  # no "Killed" from the shell
  rm -f "$fifo"
  echo "boot $3 ($2): $(($(now_ms) - start)) ms, qemu exit $status"
  grep -a -E '^[0-9]+ (boot counter|boot script|exit [0-9]+: morvex|[0-9]+ sectors per track)' \
    "$log" | cut -d' ' -f2- | sed 's/^/  guest: /'
}

# The lines of a boot's console, without the host's times.
console() { cut -d' ' -f2- "$work/serial.$1"; }
guest_said() { console "$1" | grep -a -q -x "$2"; }
# What the guest's GET read (its exit code), and how long its PUT took (ms).
get_result() { console "$1" | sed -n 's|^exit \([0-9]*\): morvex /a=g.*|\1|p' | head -1; }
put_ms() {
  awk '/^[0-9]+ run: morvex \/a=p/ { start = $1 }
    /^[0-9]+ exit [0-9]+: morvex \/a=p/ && start { print $1 - start; exit }' "$work/serial.$1"
}
put_ended() { console "$1" | grep -a -q '^exit [0-9]*: morvex /a=p'; }

# The tools that own the disk find it as they left it.
tools_content() {
  table "$1" > "$work/table.now" && cmp -s "$work/table.now" "$work/table.made" &&
    outside_track "$1" | cmp -s - "$work/outside.made" &&
    dd if="$1" of="$work/part.img" bs=1M iflag=skip_bytes skip=$((2048 * 512)) status=none &&
    fsck.fat -n "$work/part.img" > "$work/fsck.log" 2>&1
}

for format in raw qcow2; do
  file=$disk
  [ "$format" = qcow2 ] && file="$work/disk.qcow2"
  for n in 1 2 3; do
    boot "$file" "$format" "$format.$n"
    check "$format boot $n: the guest counts $n" guest_said "$format.$n" "boot counter: $n"
    check "$format boot $n: the script ends with exit code 0" \
      guest_said "$format.$n" "boot script: exit 0"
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

# --- Power cuts during PUT -----------------------------------------------------
# The raw disk holds 3. Each killed boot read a count (old) and was storing
# the next (new); the boot after it must read one of the two.
longest=0
for n in 1 2 3; do
  ms=$(put_ms "raw.$n")
  [ -n "$ms" ] && [ "$ms" -gt "$longest" ] && longest=$ms
done
window=$((longest * 3 / 2 + 1))
RANDOM=$seed
echo "power cuts: $kills, seed $seed (MORVEX_VM_SEED=$seed repeats the delays), a PUT took" \
  "up to $longest ms, kills 0..$window ms after it starts"
inside=0 read_old=0 read_new=0 read_none=0 old="" new=""
for k in $(seq 1 $((kills + 1))); do
  delay=""
  [ "$k" -le "$kills" ] && delay=$((RANDOM % window))
  boot "$disk" raw "cut.$k" $delay
  got=$(get_result "cut.$k")
  if [ -n "$old" ]; then
    outcome=none
    [ "$got" = "$old" ] && outcome=old && read_old=$((read_old + 1))
    [ "$got" = "$new" ] && outcome=new && read_new=$((read_new + 1))
    [ $outcome = none ] && read_none=$((read_none + 1))
    check "cut $((k - 1)) ($where): boot $k reads the old count $old or the new $new (read $got)" \
      test $outcome != none
  fi
  if [ -z "$got" ]; then
    fail "cut boot $k: the guest's GET did not run"
    break
  fi
  # The script stores the count + 1, and 1 after 254 or none (255).
  old=$got
  new=$((got % 255 % 254 + 1))
  if [ -n "$delay" ]; then
    where="killed $delay ms after PUT began, after it ended"
    put_ended "cut.$k" || { where="killed $delay ms after PUT began, inside it"; inside=$((inside + 1)); }
    echo "  $where"
  fi
done
check "after the cuts: the last boot stores the next count" guest_said "cut.$((kills + 1))" \
  "boot counter: $new"
echo "power cuts: $kills kills, $inside inside PUT; the boot after each read the old count" \
  "$read_old times, the new one $read_new times, neither $read_none times"
check "after the cuts: partition table, FAT and every byte outside track 0's free sectors as made" \
  tools_content "$disk"

report_checks
