# Shared by the shell tests (tests/dos/run.sh, tests/vm/boot_counter.sh):
# skip, fail and check, and the closing count. Sourced, not run.

# Exits 77 (skipped); under make test (MORVEX_NO_SKIP set), which installs
# every tool first, a skip is a failure.
skip() {
  echo "SKIP: $1"
  [ -n "${MORVEX_NO_SKIP:-}" ] && exit 1
  exit 77
}

failures=0
checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

check() {  # check DESCRIPTION COMMAND...: counts one check; false when it failed
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok: $what"
  else
    fail "$what"
    return 1
  fi
}

# The closing line; the exit status of the test.
report_checks() {
  echo "$((checks - failures)) passed, $failures failed"
  [ $failures -eq 0 ]
}
