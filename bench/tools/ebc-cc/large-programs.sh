#!/usr/bin/env bash
# ebc-cc's time and memory on large programs, with clang's share apart: Csmith seed 115
# at -O2, a switch of 50,000 cases at -O2, 4 MB of C in 2,150 functions at -O0 and one
# function of 400,000 statements at -O0 (generate-large.sh writes the last three).
# For each: the front end alone (clang-14 to bitcode, with the flags ebc-cc gives it),
# then ebc-cc from that bitcode to assembly (-S: reading and linking the IR, the back
# end, the text) and to an image (the assembler too), and the whole from C to image;
# wall seconds and peak resident megabytes of one run each ("refused" where the
# assembler refuses the program).
#   bench/tools/ebc-cc/large-programs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../../.."
ROOT=$PWD
BUILD=${1:-build}
EBC_CC=$BUILD/tools/ebc-cc/ebc-cc
[ -x "$EBC_CC" ] || { echo "build $EBC_CC first (cmake --build --preset default)" >&2; exit 1; }
command -v csmith >/dev/null || { echo "csmith is not installed (scripts/setup.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed (scripts/setup.sh)" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
. scripts/csmith-shim.sh
csmith_shim "$OUT" "$EBC_CC"
CLANG=(clang-14 -target le64-unknown-unknown -ffreestanding -fno-builtin -fno-vectorize -fno-slp-vectorize
       -gline-tables-only -isystem "$ROOT/tools/ebc-cc/include" -emit-llvm -c)

# "SECONDS MB" of one run of a command, or "refused" where it fails.
measure() {
  if /usr/bin/time -f '%e %M' -o "$OUT/time" "$@" >/dev/null 2>"$OUT/err"; then
    awk '{ printf "%s %d", $1, $2 / 1024 }' "$OUT/time"
  else
    echo "refused -"
  fi
}

csmith --seed 115 -o "$OUT/seed115.c" >/dev/null 2>&1
G=bench/tools/ebc-cc/generate-large.sh
$G switch 50000 >"$OUT/switch.c"
$G functions 2150 >"$OUT/functions.c"
$G statements 400000 >"$OUT/statements.c"

printf "%-28s %5s %5s %14s %14s %14s %14s\n" program "C MB" level "clang s / MB" "-S s / MB" "image s / MB" \
  "C to image"
row() {
  local Name=$1 Source=$2 Level=$3
  shift 3
  local Clang Assembly Image Whole
  Clang=$(measure "${CLANG[@]}" "$Level" "$@" -o "$OUT/program.o" "$Source")
  local Extra=()
  [ "$Source" = "$OUT/seed115.c" ] && Extra=("$OUT/printf.o")
  Assembly=$(measure "$EBC_CC" -S -o "$OUT/program.s" "$OUT/program.o" "${Extra[@]}")
  Image=$(measure "$EBC_CC" -o "$OUT/program.efi" "$OUT/program.o" "${Extra[@]}")
  Whole=$(measure "$EBC_CC" "$Level" "$@" -o "$OUT/program.efi" "$Source" "${Extra[@]}")
  printf "%-28s %5.1f %5s %14s %14s %14s %14s\n" "$Name" "$(stat -c %s "$Source" | awk '{ print $1 / 1048576 }')" \
    "$Level" "${Clang/ / \/ }" "${Assembly/ / \/ }" "${Image/ / \/ }" "${Whole/ / \/ }"
}
row "csmith seed 115" "$OUT/seed115.c" -O2 -w -I"$OUT/shim" -I/usr/include/csmith
row "switch of 50,000 cases" "$OUT/switch.c" -O2
row "2,150 functions" "$OUT/functions.c" -O0
row "one function, 400,000 lines" "$OUT/statements.c" -O0
