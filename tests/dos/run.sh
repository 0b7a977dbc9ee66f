#!/bin/bash
# The DOS program and the Linux program on the same disk image.
#
#   tests/dos/run.sh LINUX_MORVEX MORVEX_COM MKIMAGE
#
# MORVEX.COM runs in DOSBox (headless) with the image as BIOS drive 80h; the
# Linux program runs with a profile that maps DISK80 to the same image. What
# one program stores, the other must read back byte for byte; both must give
# the same reports and exit codes. Exits 77 (skipped) when DOSBox or the DOS
# program is missing.
set -u

linux_program=$1
dos_program=$2
mkimage=$3
here=$(cd "$(dirname "$0")" && pwd)
lang_dir="$here/../../lang"

# Under make test (MORVEX_NO_SKIP set), which installs DOSBox and builds the
# DOS program first, a missing one is a failure, not a skip.
. "$here/../checks.sh"
command -v dosbox >/dev/null 2>&1 || skip "dosbox is not installed (make test installs it as root)"
[ -f "$dos_program" ] || skip "$dos_program is missing (make dos builds it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

same_file() { cmp -s "$1" "$2"; }
differ() { ! cmp -s "$1" "$2"; }
# bytes SEED COUNT: the same pseudo-random bytes on every run.
bytes() { LC_ALL=C awk -v seed="$1" -v n="$2" \
  'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'; }
same_text() { [ "$1" = "$2" ]; }

# --- The disk: 16 cylinders of 16 heads and 63 sectors, as DOSBox is told ----
cylinders=16
image="$work/disk.img"
"$mkimage" "$image" 8 --heads 16 --spt 63 >/dev/null || exit 1
truncate -s $((cylinders * 16 * 63 * 512)) "$image"

# Sectors 2..63 of track 0 (what BACKUP saves by default).
track_bytes() { dd if="$image" bs=512 skip=1 count=62 status=none; }

# --- The DOS side: C:\MORVEX holds the program, its language files and its
# profile; the runs start in C:\, so the profile is found beside the program.
dos_c="$work/c"
mkdir -p "$dos_c/MORVEX"
cp "$dos_program" "$dos_c/MORVEX/MORVEX.COM"
for f in "$lang_dir"/*.NLS; do
  cp "$f" "$dos_c/MORVEX/$(basename "$f" | tr '[:lower:]' '[:upper:]')"
done
cat > "$work/dosbox.conf" <<'EOF'
[sdl]
output=surface
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[midi]
mpu401=none
EOF

# --- The Linux side: a copy of the program with the same language files.
lx="$work/lx"
mkdir -p "$lx"
cp "$linux_program" "$lx/morvex"
cp "$lang_dir"/*.NLS "$lx/"

# Chooses the language and country files (their names in lang/) for both.
use_language() {
  printf 'LANGUAGEFILE=C:\\MORVEX\\%s\r\nCOUNTRYFILE=C:\\MORVEX\\%s\r\n' \
    "$(echo "$1" | tr '[:lower:]' '[:upper:]')" "$(echo "$2" | tr '[:lower:]' '[:upper:]')" > "$dos_c/MORVEX/MORVEX.INI"
  printf 'LANGUAGEFILE=%s/%s\r\nCOUNTRYFILE=%s/%s\r\nDISK80=%s\r\n' \
    "$lx" "$1" "$lx" "$2" "$image" > "$lx/Morvex.INI"
}

# dos_session COMMAND_LINE... : one DOSBox run that starts MORVEX.COM once per
# argument (the text after the program's name). Run i writes its console
# output to OUTi.TXT and its exit code, read with IF ERRORLEVEL, to RCi.TXT;
# its standard input is INi.TXT when the test has put that file there.
# Afterwards dos_out i and dos_rc i give them (output as UTF-8, LF line ends).
# dos_before, when set, is a DOS command run first; with dos_screen=1 the
# output goes to the screen (the BIOS tells the cursor column) instead.
dos_before=""
dos_screen=0
dos_session() {
  local bat="$dos_c/STEP.BAT"
  local i=0
  rm -f "$dos_c"/OUT*.TXT "$dos_c"/RC*.TXT
  {
    printf '@ECHO OFF\r\n'
    [ -n "$dos_before" ] && printf '%s\r\n' "$dos_before"
    for line in "$@"; do
      i=$((i + 1))
      local input=""
      [ -f "$dos_c/IN$i.TXT" ] && input=" < C:\\IN$i.TXT"
      local output=" > C:\\OUT$i.TXT"
      [ "$dos_screen" = 1 ] && output=""
      printf 'C:\\MORVEX\\MORVEX.COM %s%s%s\r\n' "$line" "$input" "$output"
      printf 'SET RC=\r\n'
      for n in $(seq 0 255); do printf 'IF ERRORLEVEL %d SET RC=%d\r\n' "$n" "$n"; done
      printf 'ECHO %%RC%% > C:\\RC%d.TXT\r\n' "$i"
    done
  } > "$bat"
  HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
    dosbox -conf "$work/dosbox.conf" \
    -c "mount c \"$dos_c\"" \
    -c "imgmount 2 \"$image\" -size 512,63,16,$cylinders -fs none" \
    -c "c:" -c "call step.bat" -c "exit" > "$work/dosbox.log" 2>&1
  local status=$?
  rm -f "$dos_c"/IN*.TXT
  if [ $status -ne 0 ]; then
    fail "DOSBox ended with status $status (124: timed out)"
    tail -5 "$work/dosbox.log"
  fi
}
dos_out() { [ -f "$dos_c/OUT$1.TXT" ] && iconv -f CP850 -t UTF-8 < "$dos_c/OUT$1.TXT" | tr -d '\r'; }
dos_rc() { [ -f "$dos_c/RC$1.TXT" ] && tr -dc 0-9 < "$dos_c/RC$1.TXT"; }

# lx_run ARGS... : runs the Linux program in its directory; lx_out and lx_rc
# hold what it wrote (UTF-8, the locale's character set) and its exit code.
# The DOS program has one console; the Linux one writes errors to standard
# error: both streams together are the report to compare.
lx_run() {
  lx_out=$(cd "$lx" && HOME="$work" LC_ALL=C.UTF-8 ./morvex "$@" < /dev/null 2>&1)
  lx_rc=$?
}

# A host path as the Linux program takes it in a parameter value, where "/"
# would start the next parameter.
lx_path() { printf '%s' "$1" | tr / '\\'; }

# Both programs run the same command line and must agree.
agree() {  # agree DESCRIPTION DOS_INDEX ARGS... (dos_session already run)
  local what=$1 index=$2
  shift 2
  lx_run "$@"
  check "$what: same exit code (DOS $(dos_rc "$index"), Linux $lx_rc)" \
    same_text "$(dos_rc "$index")" "$lx_rc"
  check "$what: same report" same_text "$(dos_out "$index")" "$lx_out" ||
    diff <(dos_out "$index") - <<< "$lx_out" | head -20
}

# --- SHOW: the same report for an empty track and for one with an item, in
# the language and country each profile names -------------------------------
use_language MorvexEN.NLS STATE_US.NLS
dos_session "/a=s"
agree "SHOW of an empty track" 1 /a=s
dos_session "/a=p /t=\"Boot 1\"" "/a=s /v"
check "DOS PUT of quoted data ends with 0" same_text "$(dos_rc 1)" 0
agree "SHOW /v of the item the DOS program stored" 2 /a=s /v
english=$(dos_out 2)

use_language MorvexDE.NLS STATE_DE.NLS
dos_session "/a=s"
agree "SHOW in German with German dates" 1 /a=s
check "the profile beside MORVEX.COM chose the language" \
  test "$(dos_out 1)" != "$english"
use_language MorvexEN.NLS STATE_US.NLS

# --- The parameter report with its hex dump (which looks for Escape at the
# keyboard between rows) reads alike; so does the PUT's summary -------------
cp "$image" "$work/before_put.img"
dos_session "/a=p /t=\"0123456789abcdef\\\"Morvex\\\"\" /v /b"
cp "$work/before_put.img" "$image"
agree "PUT /v of quoted data" 1 /a=p '/t="0123456789abcdef\"Morvex\""' /v /b
dos_screen=1
dos_session "/a=s /v" "/a=p /t=\"Boot 1\" /v /b"
dos_screen=0
check "runs writing to the screen end with 0" same_text "$(dos_rc 1) $(dos_rc 2)" "0 0"

# --- PUT by one program, GET by the other ----------------------------------
lx_run /a=g /t="$(lx_path "$work/quoted.txt")"
printf 'Boot 1' > "$work/quoted.expected"
check "Linux GET of the DOS program's quoted data" same_file "$work/quoted.txt" \
  "$work/quoted.expected"

# 30,674 bytes fill the 62 free sectors: the largest item, which needs the
# largest heap block.
bytes 1 30674 > "$dos_c/BIG.BIN"
printf '\r\n\032\000' | dd of="$dos_c/BIG.BIN" bs=1 seek=100 conv=notrunc status=none
dos_session "/a=p /t=BIG.BIN /b"
check "DOS PUT of a 30,674-byte file ends with 0" same_text "$(dos_rc 1)" 0
lx_run /a=g /t="$(lx_path "$work/big.out")"
check "Linux GET returns the DOS program's file byte for byte" \
  same_file "$work/big.out" "$dos_c/BIG.BIN"

bytes 2 30674 > "$work/lx_big.bin"
lx_run /a=p /t="$(lx_path "$work/lx_big.bin")" /b
check "Linux PUT of a 30,674-byte file ends with 0" same_text "$lx_rc" 0
dos_session "/a=g /t=BIGCOPY.BIN" "/a=s"
check "DOS GET returns the Linux program's file byte for byte" \
  same_file "$dos_c/BIGCOPY.BIN" "$work/lx_big.bin"
agree "SHOW of the item the Linux program stored" 2 /a=s

# Little memory: with about 90 KiB free the program starts, but its heap cannot
# hold the item; with 71 KiB it does not start. LOADFIX takes the rest.
out_of_memory=$(sed -n 's/^10462=//p' "$lang_dir/MorvexEN.NLS" | tr -d '\r')
dos_before="LOADFIX -540"
dos_session "/a=g /t=NOROOM.BIN /e=5"
check "DOS GET of the largest item with a small heap fails with ERRORCODE" \
  same_text "$(dos_rc 1)" 5
check "the failure says out of memory" grep -qF "$out_of_memory" <<< "$(dos_out 1)"
check "no file is written without room for the item" test ! -e "$dos_c/NOROOM.BIN"
dos_before="LOADFIX -560"
dos_session "/a=s"
dos_before=""
check "too little memory to start ends with 255" same_text "$(dos_rc 1)" 255

# --- GET /t=ERRORLEVEL: the byte comes back as the exit code ---------------
printf 'B\000\377\310\001' > "$work/levels.bin"
lx_run /a=p /t="$(lx_path "$work/levels.bin")" /b
dos_session "/a=g /t=errorlevel" "/a=g /t=errorlevel /i=1" "/a=g /t=errorlevel /i=2" \
  "/a=g /t=errorlevel /i=3" "/a=g /t=errorlevel /i=4" "/a=g /t=errorlevel /i=5 /e=7" \
  "/a=s /d=x81 /e=9"
expected=(66 0 255 200 1 7 9)
for i in "${!expected[@]}"; do
  check "ERRORLEVEL of DOS run $((i + 1)) is ${expected[$i]}" \
    same_text "$(dos_rc $((i + 1)))" "${expected[$i]}"
done
agree "GET of a byte beyond the item fails alike" 6 /a=g /t=errorlevel /i=5 /e=7

# --- BACKUP by one program, RESTORE by the other ---------------------------
track_bytes > "$work/track.before"
dos_session "/a=b /t=T0DOS.BIN /b"
check "DOS BACKUP ends with 0" same_text "$(dos_rc 1)" 0
check "the DOS backup holds sectors 2 to 63" same_file "$dos_c/T0DOS.BIN" "$work/track.before"
lx_run /a=d /b
track_bytes > "$work/track.deleted"
check "Linux DELETE changed the track" differ "$work/track.before" "$work/track.deleted"
lx_run /a=r /t="$(lx_path "$dos_c/T0DOS.BIN")" /b
check "Linux RESTORE of the DOS backup ends with 0" same_text "$lx_rc" 0
track_bytes > "$work/track.restored"
check "Linux RESTORE of the DOS backup gives the track back" \
  same_file "$work/track.restored" "$work/track.before"

bytes 3 1000 > "$work/small.bin"
lx_run /a=p /t="$(lx_path "$work/small.bin")" /b
track_bytes > "$work/track.small"
lx_run /a=b /t="$(lx_path "$dos_c/T0LX.BIN")" /b
check "Linux BACKUP ends with 0" same_text "$lx_rc" 0
dos_session "/a=d /b" "/a=r /t=T0LX.BIN /b" "/a=g /t=SMALL.BIN"
check "DOS DELETE and RESTORE end with 0" same_text "$(dos_rc 1) $(dos_rc 2)" "0 0"
track_bytes > "$work/track.dosrestored"
check "DOS RESTORE of the Linux backup gives the track back" \
  same_file "$work/track.dosrestored" "$work/track.small"
check "the restored item reads back on DOS" same_file "$dos_c/SMALL.BIN" "$work/small.bin"

# --- Layouts that leave less or nothing of track 0 free: a GUID partition
# table (with its entry array in track 0, and moved behind it, where each
# program reads it by its CHS address) and a FAT file system on the whole
# disk. Both programs give the same report; a DOS PUT writes only the gap.
command -v sgdisk >/dev/null 2>&1 || skip "sgdisk is not installed (make test installs it as root)"
command -v mkfs.fat >/dev/null 2>&1 || skip "mkfs.fat is not installed (make test installs it as root)"
sgdisk_clean() { sgdisk -v "$1" >/dev/null 2>&1; }
# What SHOW names as the holder of the sectors outside the gap.
declare -A holder=([gpt]="Sectors 2-34 hold a GUID partition table"
  [gpt_moved]="Sector 2 holds a GUID partition table"
  [superfloppy]="No partition table: track 0 belongs to the data on the disk")
cp "$image" "$work/mbr.img"
for layout in gpt gpt_moved superfloppy; do
  rm -f "$image"
  truncate -s $((cylinders * 16 * 63 * 512)) "$image"
  case $layout in
    gpt) sgdisk -o -n 1:2048:0 "$image" >/dev/null ;;
    gpt_moved) sgdisk -o -j 2048 -n 1:4096:0 "$image" >/dev/null ;;
    superfloppy) rm -f "$image" && mkfs.fat -C "$image" $((cylinders * 16 * 63 / 2)) >/dev/null ;;
  esac
  cp "$image" "$work/layout.img"
  dos_session "/a=s" "/a=p /t=\"gap\"" "/a=s"
  cp "$image" "$work/dos_put.img"
  cp "$work/layout.img" "$image"
  agree "SHOW of the $layout layout" 1 /a=s
  check "SHOW of the $layout layout names what holds track 0" grep -qxF "${holder[$layout]}" \
    <<< "$(dos_out 1)"
  case $layout in
    gpt | gpt_moved)
      check "DOS PUT on the $layout layout ends with 0" same_text "$(dos_rc 2)" 0
      first=35
      [ $layout = gpt_moved ] && first=3
      check "DOS PUT on the $layout layout leaves sectors 1 to $((first - 1)) and all behind track 0" \
        same_text "$(dd if="$work/dos_put.img" bs=512 count=$((first - 1)) status=none | md5sum) \
$(dd if="$work/dos_put.img" bs=512 skip=63 status=none | md5sum)" \
        "$(dd if="$work/layout.img" bs=512 count=$((first - 1)) status=none | md5sum) \
$(dd if="$work/layout.img" bs=512 skip=63 status=none | md5sum)"
      check "sgdisk finds the $layout layout clean after the DOS PUT" sgdisk_clean "$work/dos_put.img" ;;
    superfloppy)
      check "DOS PUT on a FAT file system without a partition table is refused" \
        test "$(dos_rc 2)" != 0
      check "and writes nothing" same_file "$work/dos_put.img" "$work/layout.img" ;;
  esac
  cp "$work/dos_put.img" "$image"
  agree "SHOW of the $layout layout after the DOS PUT" 3 /a=s
done
cp "$work/mbr.img" "$image"

# --- No profile: the language menu lists the shipped files, reads the
# answer from standard input and writes the profile beside the program -----
rm -f "$dos_c/MORVEX/MORVEX.INI"
printf 'q\r\n' > "$dos_c/IN1.TXT"
dos_session "/a=s"
check "the menu's q ends with 255" same_text "$(dos_rc 1)" 255
choice=$(dos_out 1 | grep -E '^[0-9]+\) English \(United Kingdom\)' | cut -d')' -f1)
check "the menu offers English (United Kingdom)" test -n "$choice"
printf '%s\r\n' "$choice" > "$dos_c/IN1.TXT"
dos_session "/a=s"
check "SHOW after the menu ends with 0" same_text "$(dos_rc 1)" 0
profile=$(tr -d '\r' < "$dos_c/MORVEX/MORVEX.INI" 2>/dev/null | tr '[:lower:]' '[:upper:]')
check "the profile names the English file" grep -q 'LANGUAGEFILE=C:\\MORVEX\\MORVEXEN.NLS' \
  <<< "$profile"
check "the profile names the British country file" \
  grep -q 'COUNTRYFILE=C:\\MORVEX\\STATE_GB.NLS' <<< "$profile"
use_language MorvexEN.NLS STATE_GB.NLS
lx_run /a=s
# The report starts with the empty line before the banner.
check "the report after the menu is the British one" \
  same_text "$(dos_out 1 | sed -n '/^$/,$p')" "$lx_out"

report_checks
