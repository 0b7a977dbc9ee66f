#!/bin/sh
# Checks that a built program holds none of the test seams: the memory
# disks, the fault plan, the console capture, the heap limit and the
# inspection hooks live in tests/seams/ and are linked into test and fuzz
# programs only.
#   scripts/check-symbols.sh PROGRAM
#   scripts/check-symbols.sh --self-test PROGRAM TEST_PROGRAM
#     (PROGRAM must pass and TEST_PROGRAM, which links the seams, must fail)
set -eu

SEAMS='seams::
AttachMemoryDisk
MemoryDisk
ResetDisks
SetLockWaitMilliseconds
FailNextReplace
LastReplaceSource
LastRenameSource
OpenSearchCount
ForgetFilesInUse
SetHeapLimit
ConsoleCaptureStart
ConsoleCaptureTake
ConsoleSetInput
ConsoleReset
SetCatalogueMode
RecentMessageSlot
PlanFault
FaultFor'

self=$0
if [ "${1:-}" = --self-test ]; then
  "$self" "$2" >/dev/null || { echo "self-test: $2 should pass"; exit 1; }
  if "$self" "$3" | grep -q "holds test seams"; then :; else
    echo "self-test: $3 links the seams and should fail"
    exit 1
  fi
  echo "self-test: the program passes, the test program is caught"
  exit 0
fi

program=$1
command -v nm >/dev/null || { echo "nm is missing (binutils)"; exit 1; }
symbols=$(nm -C "$program")
# Without main the symbol table is missing (a stripped program) and the
# check would prove nothing.
if ! printf '%s\n' "$symbols" | grep -q ' T main$'; then
  echo "$program: no symbol table to check"
  exit 1
fi
found=$(printf '%s\n' "$symbols" | grep -F "$SEAMS" || true)
if [ -n "$found" ]; then
  echo "$program holds test seams:"
  printf '%s\n' "$found"
  exit 1
fi
echo "$program: $(printf '%s\n' "$symbols" | wc -l) symbols, no test seam"
