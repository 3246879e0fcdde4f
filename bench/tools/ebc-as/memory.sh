#!/usr/bin/env bash
# The assembler's and the compiler's peak memory (maximum resident set, GNU time) and time
# for inputs that grow large: ebc-as on a 16 MiB source of data lines, one of instructions,
# and ebc-cc's -S output of a program of many functions; ebc-cc on C programs with a
# zero-initialised array of 4 MiB and of 64 MiB, and one of an 8 MiB array initialised
# but for its first bytes (with the image size written). ONLY_CC=1 skips the ebc-as rows.
#   bench/tools/ebc-as/memory.sh [BUILD_DIR]
# before.txt beside it holds the figures of the tree before zero fill and the savings.
set -euo pipefail
cd "$(dirname "$0")/../../.."
BUILD=${1:-build}
EBC_AS=$BUILD/tools/ebc-as/ebc-as
EBC_CC=$BUILD/tools/ebc-cc/ebc-cc
for TOOL in "$EBC_AS" "$EBC_CC"; do
  [ -x "$TOOL" ] || { echo "build $TOOL first (cmake --build --preset default)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "GNU time is not installed (scripts/setup.sh)" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

# A source of about 16 MiB: data lines of 16 bytes, or instructions.
sixteen_mib() {
  awk -v Kind="$1" 'BEGIN {
    print "section '"'"'.text'"'"' code\nMain:\n  RET"
    if (Kind == "data") print "section '"'"'.data'"'"' data"
    for (N = 0; Bytes < 16 * 1024 * 1024 - 128; N++) {
      if (Kind == "data") Line = sprintf("  db 0x%02X, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, " \
                                         "0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E", N % 256)
      else Line = (N % 2) ? sprintf("  MOVIqd R1, %d", N) : "  ADD64 R1, R2"
      print Line
      Bytes += length(Line) + 1
    }
  }'
}

# A C program of many small functions, each called from main.
many_functions() {
  awk 'BEGIN {
    for (F = 0; F < 3000; F++) {
      printf "unsigned F%d(unsigned X) { unsigned Y = X * %d + 1; if (Y & 1) Y ^= X << 3; else Y += X >> 2;\n", F, F + 3
      printf "  for (unsigned I = 0; I < (X & 7); I++) Y = Y * 33 + I; return Y; }\n"
    }
    print "int main(void) { unsigned S = 0;"
    for (F = 0; F < 3000; F++) printf "  S += F%d(S);\n", F
    print "  return (int)(S & 1); }"
  }'
}

# The index comes through a volatile, so that the optimizer keeps the whole array.
zero_array() {
  printf 'static char Buffer[%s]%s;\nint main(void) { volatile unsigned long I = sizeof Buffer - 1;\n' "$1" "$2"
  printf '  Buffer[I] = 1; return Buffer[I] + Buffer[I - 1] - 1; }\n'
}

# "MAX_RSS_KIB SECONDS" of a command (its output discarded); "exit-STATUS SECONDS" when
# it fails, its first line of errors on stderr.
measure() {
  local Status=0
  /usr/bin/time -f '%M %e' -o "$OUT/time.txt" "$@" >/dev/null 2>"$OUT/stderr.txt" || Status=$?
  if [ "$Status" -ne 0 ]; then
    echo "  $*: $(grep -v '^Command' "$OUT/stderr.txt" | head -1)" >&2
    echo "exit-$Status $(tail -1 "$OUT/time.txt" | cut -d' ' -f2)"
  else
    tail -1 "$OUT/time.txt"
  fi
}

sixteen_mib data >"$OUT/data.s"
sixteen_mib code >"$OUT/code.s"
many_functions >"$OUT/many.c"
"$EBC_CC" -O0 -S -o "$OUT/many.s" "$OUT/many.c"

printf "%-44s %10s %12s %8s %12s\n" input "lines" "max RSS KiB" "seconds" "image bytes"
for INPUT in data code many; do
  [ -n "${ONLY_CC:-}" ] && continue
  Result=$(measure "$EBC_AS" -o "$OUT/$INPUT.efi" -l "$OUT/$INPUT.lst" --map "$OUT/$INPUT.map" "$OUT/$INPUT.s")
  Size=$(stat -c %s "$OUT/$INPUT.efi" 2>/dev/null || echo -)
  printf "%-44s %10d %12s %8s %12s\n" "ebc-as -l --map $INPUT.s ($(($(stat -c %s "$OUT/$INPUT.s") / 1024)) KiB)" \
    "$(wc -l <"$OUT/$INPUT.s")" "${Result% *}" "${Result#* }" "$Size"
done
for ROW in "4 << 20|" "64 << 20|" "8 << 20| = {1, 2, 3}"; do
  SIZE=${ROW%|*} INIT=${ROW#*|}
  zero_array "($SIZE)" "$INIT" >"$OUT/zero.c"
  for OPT in -O0 -O2; do
    rm -f "$OUT/zero.efi"
    Result=$( (ulimit -v $((6 << 20)); measure "$EBC_CC" "$OPT" -o "$OUT/zero.efi" "$OUT/zero.c"))
    Size=$(stat -c %s "$OUT/zero.efi" 2>/dev/null || echo -)
    printf "%-44s %10s %12s %8s %12s\n" "ebc-cc $OPT: char Buffer[$SIZE]$INIT" - "${Result% *}" "${Result#* }" "$Size"
  done
done
