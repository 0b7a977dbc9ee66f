#!/bin/bash
# make bench: what a run of Morvex costs, side by side with the tools a user
# would otherwise use on the same 64 MiB image, and with the cost of starting
# a process at all.
#
#   bench/run.sh [BUILD_DIR]        BENCH_RUNS=n timed runs per command (200)
#
# Whole processes are timed without a shell in between, and the ratio is of
# the medians. Two tables: Morvex beside fw_setenv / fw_printenv of
# libubootenv, which keep a small state across boots as Morvex does (the
# environment of 31,744 bytes in sectors 2-63 of an image like Morvex's, one
# copy, or two redundant copies, the second behind track 0), with the runs of
# a row interleaved (bench/interleave.cpp); then beside dd doing the same
# sector reads and writes, timed with hyperfine. strace counts the flushes and the
# write calls of each action. Peak memory is the maximum resident set size
# (GNU time), and the instruction counts come from callgrind, so that a
# change in cost shows on a noisy machine too. On a qcow2 copy of the image
# (served by qemu-nbd) PUT and GET run beside qemu-io doing the same I/O.
# Last comes one summary table of every row against its goal, the table of
# the README's performance section. The console writes UTF-8, as in most
# terminals.
set -eu
export LC_ALL=C.UTF-8

build=${1:-build}
runs=${BENCH_RUNS:-200}
warmup=10
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/bench"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# --- The installation and its disk -------------------------------------------
# A copy of the program and a profile that names the shipped English language
# file and maps drive 80h to a 64 MiB image with a partition behind track 0.
# Every block of the image is written once, so that no timed write has to
# allocate one.
install_into() {
  mkdir -p "$1"
  cp "$build/morvex" "$1/"
  printf 'LANGUAGEFILE=%s\r\nCOUNTRYFILE=%s/STATE_US.NLS\r\nDISK80=%s/disk.img\r\n' \
    "$2" "$build" "$work" >"$1/Morvex.INI"
}
install_into "$work/run" "$build/MorvexEN.NLS"
"$build/mkimage" disk.img 64
dd if=/dev/zero of=disk.img bs=512 seek=63 count=131009 conv=notrunc status=none
sync disk.img 2>/dev/null || sync
head -c 30674 /dev/urandom >room.bin  # the whole room of 62 sectors
m="$work/run/morvex"
# The same disk as a qcow2 image, for Morvex (through qemu-nbd) and for
# qemu-io, each its own copy.
qemu-img convert -f raw -O qcow2 disk.img disk.qcow2
cp disk.qcow2 peer.qcow2
mkdir -p "$work/qcow"
cp "$build/morvex" "$work/qcow/"
printf 'LANGUAGEFILE=%s\r\nCOUNTRYFILE=%s/STATE_US.NLS\r\nDISK80=%s/disk.qcow2\r\n' \
  "$build/MorvexEN.NLS" "$build" "$work" >"$work/qcow/Morvex.INI"
q="$work/qcow/morvex"

# --- The peers ------------------------------------------------------------------
# Each has a copy of the same image of its own, since each would take the
# sectors of another for its own. The U-Boot environment lies in sectors
# 2-63: one copy of 31,744 bytes, or two redundant copies as large, the
# second in sectors 65-126 of the same image (fw_setenv writes the copy not
# in use and then marks it, so that a cut leaves the old environment or the
# new one, as Morvex's PUT does where the old item and the new one fit side
# by side).
cp disk.img uboot1.img
cp disk.img uboot2.img
printf '%s 0x200 0x7C00\n' "$work/uboot1.img" >uboot1.cfg
printf '%s 0x200 0x7C00\n%s 0x8000 0x7C00\n' "$work/uboot2.img" "$work/uboot2.img" >uboot2.cfg
: >uboot.env  # the default environment (empty) for a blank copy
sync uboot1.img uboot2.img 2>/dev/null || sync
u1="fw_setenv -c uboot1.cfg -f uboot.env"
u2="fw_setenv -c uboot2.cfg -f uboot.env"
p1="fw_printenv -c uboot1.cfg"
p2="fw_printenv -c uboot2.cfg"

csv="$work/times.csv"
: >"$csv"
# time_row CSV NAME [-p PREPARE]... [--output FILE] CMD...: the commands of one
# row, timed by hyperfine twice, in the order given and then in reverse (with
# each its own --prepare), so that a machine that speeds up or slows down
# during the row favours no command; appends NAME,median1,median2,... to CSV,
# each median (milliseconds; hyperfine writes seconds) the mean of the
# command's medians of the two invocations. Failing runs are not ignored,
# except for GET to the exit code, whose result is the item's byte.
time_row() {
  local out=$1 name=$2
  shift 2
  local -a prepare=() commands=() options=()
  while [ $# -gt 0 ]; do
    case $1 in
      -p) prepare+=("$2"); shift 2 ;;
      --output) options+=(--output "$2"); shift 2 ;;
      *) commands+=("$1"); shift ;;
    esac
  done
  local n=${#commands[@]} i pass
  for pass in forward reverse; do
    local -a args=() ordered=()
    for ((i = 0; i < n; i++)); do
      local k=$i
      [ "$pass" = reverse ] && k=$((n - 1 - i))
      [ ${#prepare[@]} -eq 0 ] || args+=(-p "${prepare[k]}")
      ordered+=("${commands[k]}")
    done
    args+=("${ordered[@]}")
    hyperfine -N -i --style basic --warmup "$warmup" --runs "$runs" --time-unit millisecond \
      "${options[@]}" --export-csv "$work/row-$pass.csv" "${args[@]}" >"$work/row.log" 2>&1 || {
      cat "$work/row.log"
      exit 1
    }
  done
  awk -F, -v name="$name" -v n="$n" '
    FNR == 1 { pass++; next }
    pass == 1 { m[FNR - 1] = $(NF-4) * 1000 }
    pass == 2 { m[n - FNR + 2] += $(NF-4) * 1000 }
    END { line = name; for (i = 1; i <= n; i++) line = line "," m[i] / 2; print line }' \
    "$work/row-forward.csv" "$work/row-reverse.csv" >>"$out"
}
time_pair() { time_row "$csv" "$@"; }

# expect CODE CMD...: the command ends with CODE (checked once before it is
# timed, since the timing does not look at exit codes).
expect() {
  want=$1
  shift
  got=0
  "$@" >"$work/expect.out" 2>&1 </dev/null || got=$?
  [ "$got" -eq "$want" ] || {
    echo "bench: '$*' ended with $got, not $want:" >&2
    cat "$work/expect.out" >&2
    exit 1
  }
}

# calls CMD...: "flushes writes image-writes image-reads" of one run, as
# strace sees them. A flush is fsync, fdatasync, sync, syncfs, sync_file_range or msync,
# or a write to a file opened with O_SYNC or O_DSYNC; image writes are the
# write calls on the image, device or environment file.
calls() {
  strace -f -qq -o "$work/trace" \
    -e trace=%file,%desc,sync,syncfs,fsync,fdatasync,sync_file_range,msync \
    "$@" >/dev/null 2>&1 </dev/null || true
  awk '{ sub(/^[0-9]+ +/, "") }
    /^(openat|open|creat)\(/ {
      n = split($0, part, " = "); fd = part[n] + 0
      if (fd < 0) next
      if ($0 ~ /(disk|uboot[12])\.img"/) image[fd] = 1
      if ($0 ~ /O_D?SYNC/) synced[fd] = 1
      next }
    /^close\(/ { fd = substr($0, 7) + 0; delete image[fd]; delete synced[fd]; next }
    /^(fsync|fdatasync|sync|syncfs|sync_file_range|msync)\(/ { flushes++; next }
    /^(read|pread64|readv|preadv|preadv2)\(/ {
      if ((substr($0, index($0, "(") + 1) + 0) in image) reads++; next }
    /^(write|pwrite64|writev|pwritev|pwritev2)\(/ {
      fd = substr($0, index($0, "(") + 1) + 0
      writes++; if (fd in image) on_image++; if (fd in synced) flushes++ }
    END { printf "%d %d %d %d\n", flushes, writes, on_image, reads }' "$work/trace"
}

peak_kib() {  # peak resident memory of one run, in KiB
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 </dev/null || true
  tail -n 1 "$work/rss"
}

instructions() {  # instructions of one run, as callgrind counts them
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" </dev/null 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

echo "Morvex $(wc -c <"$build/morvex") bytes; $runs runs a command; $(nproc) cores"
echo

# --- Beside the peers ----------------------------------------------------------
# Three rows, each command timed in turn, round after round (the order given
# and the reverse alternating): store 1 byte over another, read it, store
# 29,000 bytes (59 sectors, which fit beside the 1-byte item they replace)
# over a 1-byte value. Before each timed store, the preparation stores the
# other value untimed (fw_setenv writes nothing when the value stays the
# same). Morvex stores the 29,000 bytes from a file; the peers take the same
# text on the command line.
c++ -O2 -o "$work/interleave" "$root/bench/interleave.cpp"
peers="$work/peers.csv"
: >"$peers"
head -c 24000 /dev/urandom | base64 -w 0 | head -c 29000 >big.txt
big=$(cat big.txt)
interleave() { "$work/interleave" "$runs" "$warmup" "$peers" "$@"; }
expect 0 "$m" /a=p '/t="A"'
expect 0 $u1 x A
expect 0 $u2 x A
interleave "store 1 byte" \
  -p "$m /a=p '/t=\"A\"'" "$m /a=p '/t=\"B\"'" -p "$u1 x A" "$u1 x B" -p "$u2 x A" "$u2 x B"
expect 66 "$m" /a=g /t=errorlevel
[ "$($p1 -n x)" = B ] && [ "$($p2 -n x)" = B ] || {
  echo "bench: fw_printenv did not give back the byte" >&2
  exit 1
}
interleave "read it" "$m /a=g /t=errorlevel" "$p1 -n x" "$p2 -n x"
interleave "store 29000 bytes" \
  -p "$m /a=p '/t=\"A\"'" "$m /a=p /t=big.txt" -p "$u1 big" "$u1 big $big" \
  -p "$u2 big" "$u2 big $big"
expect 0 "$m" /a=g /t=out.txt /b
cmp -s out.txt big.txt || { echo "bench: GET did not give back the 29,000 bytes" >&2; exit 1; }
[ "$($p1 -n big)" = "$big" ] && [ "$($p2 -n big)" = "$big" ] || {
  echo "bench: fw_printenv did not give back the 29,000 bytes" >&2
  exit 1
}

# On the qcow2 image: PUT of 1 byte over another beside qemu-io writing one
# sector and flushing; GET beside qemu-io reading track 0.
qcow="$work/qcow.csv"
: >"$qcow"
expect 0 "$q" /a=p '/t="A"'
"$work/interleave" "$runs" "$warmup" "$qcow" "qcow2 PUT 1 byte" \
  -p "$q /a=p '/t=\"A\"'" "$q /a=p '/t=\"B\"'" \
  "qemu-io -f qcow2 -c 'write -P 0x41 32256 512' -c flush peer.qcow2"
expect 66 "$q" /a=g /t=errorlevel
"$work/interleave" "$runs" "$warmup" "$qcow" "qcow2 GET" "$q /a=g /t=errorlevel" \
  "qemu-io -r -f qcow2 -c 'read 0 32256' peer.qcow2"

printf '%-20s %9s %13s %13s %8s\n' "ms (median)" Morvex "fw_*env, 1" "fw_*env, 2" ratio
fails=0
while IFS=, read -r name mo one two; do
  line=$(awk -v n="$name" -v m="$mo" -v a="$one" -v b="$two" 'BEGIN {
    best = a < b ? a : b
    r = m / best; ok = r <= 1.0 ? "" : "  MISSED (<= 1.0)"
    printf "%-20s %9.2f %13.2f %13.2f %8.2f%s\n", n, m, a, b, r, ok }')
  echo "$line"
  case $line in *MISSED*) fails=$((fails + 1)) ;; esac
done <"$peers"
echo "(ratio: Morvex to the faster peer; fw_*env, 1 and 2: one copy, two redundant copies)"
echo

# --- Flushes and write calls ---------------------------------------------------
echo "system calls of one run: flushes, write calls (all, and on the disk or file), reads of it"
"$m" /a=p '/t="A"' >/dev/null 2>&1
count_row() {  # count_row LABEL GOAL CMD...
  label=$1
  goal=$2
  shift 2
  set -- $(calls "$@")
  ok=""
  [ "$goal" = - ] || [ "$1" -le "$goal" ] || { ok="  MISSED (<= $goal)"; fails=$((fails + 1)); }
  printf '  %-38s %3d flushes %5d writes %5d on the disk %5d reads%s\n' "$label" "$1" "$2" "$3" \
    "$4" "$ok"
}
# A PUT whose new item fits beside the old one flushes once; one that does
# not (62 sectors over any item) flushes 3 times: what is dirty before the
# erase, the erase, then the new item.
count_row "Morvex PUT of 1 byte over 1" 1 "$m" /a=p '/t="B"'
count_row "Morvex GET /t=errorlevel" 0 "$m" /a=g /t=errorlevel
count_row "Morvex SHOW" 0 "$m" /a=s
count_row "Morvex PUT of 29,000 bytes over 1" 1 "$m" /a=p /t=big.txt
"$m" /a=p '/t="B"' >/dev/null 2>&1
count_row "Morvex PUT of 30,674 bytes over 1" 3 "$m" /a=p /t=room.bin
count_row "Morvex PUT of 30,674 bytes over them" 3 "$m" /a=p /t=room.bin
count_row "Morvex GET to a file" - "$m" /a=g /t=out.bin /b
count_row "Morvex BACKUP" - "$m" /a=b /t=back.bin /b
count_row "Morvex DELETE" 2 "$m" /a=d
count_row "Morvex DELETE /r=2-63" 2 "$m" /a=d /r=2-63
count_row "Morvex RESTORE" 2 "$m" /a=r /t=back.bin /b
$u1 big
$u2 big
$u1 x A
$u2 x A
count_row "fw_setenv x B, one copy" - $u1 x B
count_row "fw_setenv x B, two copies" - $u2 x B
count_row "fw_setenv of 29,000 bytes, one copy" - $u1 big "$big"
count_row "fw_setenv of 29,000 bytes, two copies" - $u2 big "$big"
echo

# --- Beside dd -----------------------------------------------------------------

dd_track="dd if=disk.img bs=512 count=63 of=/dev/null"
"$m" /a=p '/t="B"' >/dev/null 2>&1  # GET and SHOW see a 1-byte item
time_pair SHOW "$m /a=s" "$dd_track"
time_pair GET "$m /a=g /t=errorlevel" "$dd_track"
# BACKUP makes its file durable (the file, then its directory, flushed); dd
# flushes the file it writes once.
time_pair BACKUP "$m /a=b /t=back.bin /b" "dd if=disk.img bs=512 skip=1 count=62 of=dd.bin conv=fdatasync"
time_pair RESTORE "$m /a=r /t=back.bin /b" \
  "dd if=back.bin of=disk.img bs=512 seek=1 count=62 conv=notrunc,fdatasync"
# PUT erases the 62 sectors of the previous item and writes 62 new ones,
# with a flush after each of the two; dd rewrites 62 + 62 sectors of the
# image in place, leaving them as they were, and flushes once at the end.
time_pair PUT "$m /a=p /t=room.bin" \
  "dd if=disk.img of=disk.img bs=512 skip=1 seek=1 count=124 conv=notrunc,fdatasync"
time_pair help "$m" "$dd_track"

"$m" /a=p '/t="B"' >/dev/null 2>&1
printf '%-8s %10s %10s %7s %7s %9s\n' run "Morvex ms" "dd ms" ratio target "peak KiB"
while IFS=, read -r name a b; do
  case $name in
    SHOW) args="/a=s" ;;
    GET) args="/a=g /t=errorlevel" ;;
    BACKUP) args="/a=b /t=back.bin /b" ;;
    RESTORE) args="/a=r /t=back.bin /b" ;;
    PUT) args="/a=p /t=room.bin" ;;
    *) args="" ;;
  esac
  target=1.3
  case $name in SHOW | GET | help) target=1.0 ;; esac
  # shellcheck disable=SC2086
  kib=$(peak_kib "$m" $args)
  line=$(awk -v n="$name" -v a="$a" -v b="$b" -v t="$target" -v k="$kib" 'BEGIN {
    r = a / b; ok = (r <= t && k <= 4096) ? "" : "  MISSED"
    printf "%-8s %10.2f %10.2f %7.2f %7s %9d%s\n", n, a, b, r, "<=" t, k, ok }')
  echo "$line"
  case $line in *MISSED) fails=$((fails + 1)) ;; esac
done <"$csv"
echo "(other: dd doing the same sector reads and writes; for help, dd reading track 0)"
echo

# --- Instructions ------------------------------------------------------------
"$m" /a=p '/t="A"' >/dev/null 2>&1
put1=$(instructions "$m" /a=p '/t="B"')
get=$(instructions "$m" /a=g /t=errorlevel)
show=$(instructions "$m" /a=s)
put=$(instructions "$m" /a=p /t=room.bin)
help_i=$(instructions "$m")
true_i=$(instructions /bin/true)
echo "instructions: GET /t=errorlevel $get, SHOW $show, PUT of 1 byte $put1," \
  "PUT of 30,674 bytes $put, help $help_i, /bin/true $true_i"

# System calls of a whole run (strace -c, every process): GET and PUT of one
# byte beside fw_printenv and fw_setenv of one copy.
syscalls() {
  strace -f -c -o "$work/syscalls" "$@" >/dev/null 2>&1 </dev/null || true
  awk '$NF == "total" { print $4 }' "$work/syscalls"
}
"$m" /a=p '/t="A"' >/dev/null 2>&1
sys_put=$(syscalls "$m" /a=p '/t="B"')
sys_get=$(syscalls "$m" /a=g /t=errorlevel)
$u1 x A
sys_setenv=$(syscalls $u1 x B)
sys_printenv=$(syscalls $p1 -n x)
echo "system calls: GET $sys_get, PUT of 1 byte $sys_put, fw_printenv $sys_printenv," \
  "fw_setenv $sys_setenv"
text_bytes=$(size "$build/morvex" | awk 'NR == 2 { print $1 }')
echo "text size of the program: $text_bytes bytes"

# SHOW with longer language files: the English file followed by filler
# message lines (numbers not used by the program), and once with the filler
# in front, so that the messages the program needs come last.
filler() {  # filler COUNT: message lines with numbers the English file lacks
  awk -v n="$1" -F= 'FNR == NR { if ($1 ~ /^[0-9]+$/) used[$1 + 0] = 1; next }
    END { for (k = 1; n > 0; k++) if (!(k in used)) {
      printf "%d=Filler message %d, which the program never shows\r\n", k, k; n-- } }' \
    "$build/MorvexEN.NLS" /dev/null
}
base=$(wc -l <"$build/MorvexEN.NLS")
expected=$("$m" /a=s 2>/dev/null | tail -n +4)
echo "SHOW with a language file of:"
for variant in 300:after 3000:after 30000:after 30000:first; do
  lines=${variant%%:*}
  where=${variant##*:}
  file="$work/lang$lines$where.NLS"
  if [ "$where" = after ]; then
    { cat "$build/MorvexEN.NLS"; filler $((lines - base)); } >"$file"
  else
    { filler $((lines - base)); cat "$build/MorvexEN.NLS"; } >"$file"
  fi
  install_into "$work/$lines$where" "$file"
  same="same report"
  [ "$("$work/$lines$where/morvex" /a=s 2>/dev/null | tail -n +4)" = "$expected" ] || {
    same="REPORT DIFFERS"
    fails=$((fails + 1))
  }
  printf '  %6d lines, filler %-5s %12d instructions, %s\n' "$(wc -l <"$file")" "$where" \
    "$(instructions "$work/$lines$where/morvex" /a=s)" "$same"
done
echo

# --- Summary -------------------------------------------------------------------
# One table of every row against its goal, as the README shows it.
ms() { awk -F, -v n="$2" -v c="$3" '$1 == n { print $c }' "$1"; }
summary() {  # summary LABEL MORVEX PEER PEER_NAME GOAL (GOAL: a ratio, or "<= n")
  awk -v l="$1" -v a="$2" -v b="$3" -v p="$4" -v g="$5" 'BEGIN {
    if (g ~ /^<=/) { lim = substr(g, 3) + 0; ok = a <= lim
      printf "| %s | %d | %s | | %s%s |\n", l, a, p, g, ok ? "" : ", MISSED" }
    else { r = a / b; ok = r <= g + 0
      printf "| %s | %.2f ms | %s %.2f ms | %.2f | <= %s%s |\n", l, a, p, b, r, g, ok ? "" : ", MISSED" }
  }'
}
echo "Summary (ratio: Morvex to the peer; MISSED marks a row above its goal)"
echo
echo "| row | Morvex | peer or floor | ratio | goal |"
echo "|---|---|---|---|---|"
{
  summary "instructions of GET /t=errorlevel" "$get" "" "/bin/true $true_i" "<= 300000"
  summary "instructions of SHOW" "$show" "" "" "<= 350000"
  summary "instructions of PUT of 1 byte" "$put1" "" "" "<= 350000"
  # At most as many as the round before the trust checks (111 and 115).
  summary "system calls of GET" "$sys_get" "" "fw_printenv $sys_printenv" "<= 111"
  summary "system calls of PUT of 1 byte" "$sys_put" "" "fw_setenv $sys_setenv" "<= 115"
  printf '| text size of the program | %s B | | | |\n' "$text_bytes"
  summary "qcow2 PUT 1 byte" "$(ms "$qcow" "qcow2 PUT 1 byte" 2)" \
    "$(ms "$qcow" "qcow2 PUT 1 byte" 3)" "qemu-io write + flush" 1.0
  summary "qcow2 GET" "$(ms "$qcow" "qcow2 GET" 2)" "$(ms "$qcow" "qcow2 GET" 3)" \
    "qemu-io read of track 0" 1.0
  summary "raw PUT 1 byte" "$(ms "$peers" "store 1 byte" 2)" "$(ms "$peers" "store 1 byte" 3)" \
    "fw_setenv, one copy" 1.0
  summary "raw PUT 29,000 bytes" "$(ms "$peers" "store 29000 bytes" 2)" \
    "$(ms "$peers" "store 29000 bytes" 3)" "fw_setenv, one copy" 1.0
  summary "raw GET" "$(ms "$peers" "read it" 2)" "$(ms "$peers" "read it" 3)" \
    "fw_printenv, one copy" 1.0
  for row in help SHOW GET; do
    summary "$row vs dd of track 0" "$(ms "$csv" "$row" 2)" "$(ms "$csv" "$row" 3)" dd 1.0
  done
} >"$work/summary.md"
cat "$work/summary.md"
fails=$((fails + $(grep -c MISSED "$work/summary.md" || true)))
echo
if [ "$fails" -eq 0 ]; then echo "every target met"; else echo "$fails target(s) missed"; fi
