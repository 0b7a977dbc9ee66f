#!/bin/sh
# Links the freestanding build of the core partially and lists the symbols it
# still needs. Everything must come from the platform layer (namespace
# platform) or be a memory routine the compiler may emit calls to; anything
# else (the C++ runtime, the C library, operator new, exception support)
# means the core is no longer freestanding.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ld -r -o "$tmp/core.o" "$@"
nm -u -C "$tmp/core.o" | sed 's/^ *U //' | sort -u > "$tmp/needed"
grep -v -E '^(platform::|memcpy$|memmove$|memset$|memcmp$)' "$tmp/needed" > "$tmp/bad" || true
if [ -s "$tmp/bad" ]; then
  echo "the core needs symbols from outside the platform layer:"
  cat "$tmp/bad"
  exit 1
fi
echo "freestanding core: $(wc -l < "$tmp/needed") platform symbols needed, nothing else"
