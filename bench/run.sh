#!/bin/sh
# make bench: what a run of Morvex costs, side by side with the tools a user
# would otherwise use on the same 64 MiB image, and with the cost of starting
# a process at all.
#
#   bench/run.sh [BUILD_DIR]        BENCH_RUNS=n timed runs per command (200)
#
# Whole processes are timed with hyperfine (no shell in between); each pair
# runs in the same invocation, and the ratio is of the medians. Peak memory
# is the maximum resident set size (GNU time), and the instruction counts
# come from callgrind, so that a change in cost shows on a noisy machine too.
# The console writes UTF-8, as in most terminals.
set -eu
export LC_ALL=C.UTF-8

build=${1:-build}
runs=${BENCH_RUNS:-200}
warmup=10
build=$(cd "$build" && pwd)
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

csv="$work/times.csv"
: >"$csv"
# time NAME CMD1 CMD2: both commands in one hyperfine run; appends
# NAME,median1,median2 (milliseconds; hyperfine writes seconds) to the table.
time_pair() {
  name=$1
  shift
  hyperfine -N -i --style basic --warmup "$warmup" --runs "$runs" --time-unit millisecond \
    --export-csv "$work/pair.csv" "$@" >"$work/pair.log" 2>&1 || {
    cat "$work/pair.log"
    exit 1
  }
  awk -F, -v name="$name" 'NR == 2 { a = $(NF-4) * 1000 } NR == 3 { b = $(NF-4) * 1000 }
    END { printf "%s,%s,%s\n", name, a, b }' "$work/pair.csv" >>"$csv"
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

dd_track="dd if=disk.img bs=512 count=63 of=/dev/null"
"$m" /a=p '/t="B"' >/dev/null  # GET and SHOW see a 1-byte item
time_pair SHOW "$m /a=s" "$dd_track"
time_pair GET "$m /a=g /t=errorlevel" "$dd_track"
time_pair BACKUP "$m /a=b /t=back.bin /b" "dd if=disk.img bs=512 skip=1 count=62 of=dd.bin"
time_pair RESTORE "$m /a=r /t=back.bin /b" \
  "dd if=back.bin of=disk.img bs=512 seek=1 count=62 conv=notrunc oflag=dsync"
# PUT erases the 62 sectors of the previous item and writes 62 new ones,
# each write durable; dd rewrites 62 + 62 sectors of the image in place,
# with the same durability, leaving them as they were.
time_pair PUT "$m /a=p /t=room.bin" \
  "dd if=disk.img of=disk.img bs=512 skip=1 seek=1 count=124 conv=notrunc oflag=dsync"
time_pair help "$m" "/bin/true"

"$m" /a=p '/t="B"' >/dev/null
printf '%-8s %10s %10s %7s %7s %9s\n' run "Morvex ms" "other ms" ratio target "peak KiB"
fails=0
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
  [ "$name" = help ] && target=1.5
  # shellcheck disable=SC2086
  kib=$(peak_kib "$m" $args)
  line=$(awk -v n="$name" -v a="$a" -v b="$b" -v t="$target" -v k="$kib" 'BEGIN {
    r = a / b; ok = (r <= t && k <= 4096) ? "" : "  MISSED"
    printf "%-8s %10.2f %10.2f %7.2f %7s %9d%s\n", n, a, b, r, "<=" t, k, ok }')
  echo "$line"
  case $line in *MISSED) fails=$((fails + 1)) ;; esac
done <"$csv"
echo "(other: dd doing the same sector reads and writes; for help, /bin/true)"
echo

# --- Instructions ------------------------------------------------------------
"$m" /a=p '/t="B"' >/dev/null
show=$(instructions "$m" /a=s)
put=$(instructions "$m" /a=p /t=room.bin)
help_i=$(instructions "$m")
true_i=$(instructions /bin/true)
echo "instructions: SHOW $show, PUT of 30,674 bytes $put, help $help_i, /bin/true $true_i"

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
expected=$("$m" /a=s | tail -n +4)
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
  [ "$("$work/$lines$where/morvex" /a=s | tail -n +4)" = "$expected" ] || {
    same="REPORT DIFFERS"
    fails=$((fails + 1))
  }
  printf '  %6d lines, filler %-5s %12d instructions, %s\n' "$(wc -l <"$file")" "$where" \
    "$(instructions "$work/$lines$where/morvex" /a=s)" "$same"
done
echo
if [ "$fails" -eq 0 ]; then echo "every target met"; else echo "$fails target(s) missed"; fi
