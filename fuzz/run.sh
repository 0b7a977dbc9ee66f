#!/bin/sh
# Runs every fuzz target at once, each for the given number of seconds, on a
# working copy of its seed corpus (fuzz/corpus/<target>), and prints one line
# per target: executions, corpus size and findings. Findings (crash-*,
# leak-*, timeout-*, oom-* inputs) are kept in WORK/<target>-findings/; the
# script fails when there is any.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# Without clang's fuzzer runtime it says so and ends successfully, so that a
# machine without it can still run the other tests; under make test
# (MORVEX_NO_SKIP set), which installs the runtime, that is a failure.
set -eu
build=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
targets=${*:-command_line track track_gap profile date_time byte_list image_format}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/p.cpp"
if ! command -v clang++ >/dev/null 2>&1 ||
  ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "fuzz: clang++ with the libFuzzer runtime is missing (Debian: clang libclang-rt-14-dev);" \
    "the fuzz targets are not run"
  [ -n "${MORVEX_NO_SKIP:-}" ] && exit 1
  exit 0
fi

CXX=clang++ cmake -S "$root/fuzz" -B "$build" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null

work="$build/work"
mkdir -p "$work"
# The gap decision is built with the check for unsigned wraps too, which
# are recoverable: halt on them (it has no wrap that is meant).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for t in $targets; do
  mkdir -p "$work/$t" "$work/$t-findings"
  # The catalogue keeps the table of one input's language file until the
  # next load, so every input of the profile target would be searched for
  # leaks (a third of its time); the other targets keep the leak check.
  leaks=1
  [ "$t" = profile ] && leaks=0
  # -rss_limit_mb: the sanitizers' shadow memory counts too. -timeout: an
  # input that runs longer than this does not end (a finding).
  "$build/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 -timeout=60 \
    -detect_leaks=$leaks \
    -artifact_prefix="$work/$t-findings/" "$work/$t" "$root/fuzz/corpus/$t" \
    >"$work/$t.log" 2>&1 &
done
wait || true

status=0
for t in $targets; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -n 1)
  corpus=$(find "$work/$t" -type f | wc -l)
  findings=$(find "$work/$t-findings" -type f | wc -l)
  printf '%-14s %12s executions in %ss, corpus %5s inputs, findings %s\n' \
    "$t" "${runs:-?}" "$seconds" "$corpus" "$findings"
  if [ "$findings" -ne 0 ] || [ -z "$runs" ]; then
    status=1
    echo "  see $work/$t.log and $work/$t-findings/"
  fi
done
exit $status
