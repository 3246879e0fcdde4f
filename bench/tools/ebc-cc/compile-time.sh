#!/usr/bin/env bash
# ebc-cc's compile time for C files of about 5,000 lines: fixed Csmith programs, compiled
# to an image at -O0 and -O2 (the best of three runs each), with the lines of assembly
# they give and the time clang takes to build the same source natively, for scale.
#   bench/tools/ebc-cc/compile-time.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../../.."
BUILD=${1:-build}
EBC_CC=$BUILD/tools/ebc-cc/ebc-cc
[ -x "$EBC_CC" ] || { echo "build $EBC_CC first (cmake --build --preset default)" >&2; exit 1; }
command -v csmith >/dev/null || { echo "csmith is not installed (scripts/setup.sh)" >&2; exit 1; }
CSMITH_INCLUDE=/usr/include/csmith
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
. scripts/csmith-shim.sh
csmith_shim "$OUT" "$EBC_CC"

# Seconds of the fastest of three runs of a command.
. bench/best-time.sh
best() {
  local Best
  Best=$(best_ns "$@")
  printf '%d.%02d' $((Best / 1000000000)) $((Best / 10000000 % 100))
}

printf "%-22s %7s %9s %9s %12s %12s %10s\n" program "C lines" "-O0 s" "-O2 s" "-O0 asm" "-O2 asm" "clang -O2 s"
for SEED in 45 44 25; do
  P=$OUT/csmith-$SEED
  csmith --seed "$SEED" --max-funcs 30 -o "$P.c" >/dev/null 2>&1
  FLAGS=(-w -I"$OUT/shim" -I"$CSMITH_INCLUDE")
  O0=$(best "$EBC_CC" -O0 "${FLAGS[@]}" -o "$P.efi" "$P.c" "$OUT/printf.o")
  O2=$(best "$EBC_CC" -O2 "${FLAGS[@]}" -o "$P.efi" "$P.c" "$OUT/printf.o")
  "$EBC_CC" -O0 "${FLAGS[@]}" -S -o "$P-O0.s" "$P.c" "$OUT/printf.o"
  "$EBC_CC" -O2 "${FLAGS[@]}" -S -o "$P-O2.s" "$P.c" "$OUT/printf.o"
  NATIVE=$(best clang -O2 -w -I"$CSMITH_INCLUDE" -o "$P.native" "$P.c")
  printf "%-22s %7d %9s %9s %12d %12d %10s\n" "csmith seed $SEED" "$(wc -l <"$P.c")" "$O0" "$O2" \
    "$(wc -l <"$P-O0.s")" "$(wc -l <"$P-O2.s")" "$NATIVE"
done
