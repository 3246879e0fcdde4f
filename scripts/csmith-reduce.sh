#!/usr/bin/env bash
# Reduces a Csmith program on which ebc-cc and the native compiler disagree (found by
# scripts/csmith-diff.sh) with creduce, into a regression case for
# tests/tools/ebc-cc/programs/.
#
#   scripts/csmith-reduce.sh [--build DIR] SEED -O0|-O2 OUT.c
#
# The program is preprocessed first (against the EBC library; printf keeps its format
# checks and is linked in for the EBC build), so the reduced file stands alone apart
# from printf. A candidate stays interesting while it builds natively without
# warnings that hint at undefined behaviour, runs natively under UBSan and ASan, and
# under MSan, within 5 s, and its EBC build refuses nothing but prints other text,
# fails in efihost or runs there for more than 5 s (programs that differ only in taking
# long are not reduced well by this). OUT.c is written at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
if [ "${1:-}" = --build ]; then BUILD=$2; shift 2; fi
[ $# -eq 3 ] || { echo "usage: $0 [--build DIR] SEED -O0|-O2 OUT.c" >&2; exit 2; }
SEED=$1 OPT=$2 OUT=$3
command -v creduce >/dev/null || { echo "$0: creduce is not installed (scripts/setup.sh)" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
. "$ROOT/scripts/csmith-shim.sh"
csmith_shim "$WORK" "$BUILD/tools/ebc-cc/ebc-cc"
csmith --seed "$SEED" >"$WORK/original.c"
clang -E -P -I"$WORK/shim" -I/usr/include/csmith -I"$ROOT/tools/ebc-cc/include" "$WORK/original.c" >"$WORK/case.c"
# A candidate must stay free of undefined behaviour: printf keeps the declaration with
# its format checks, warnings that point at undefined behaviour are errors (no -w,
# which would silence them), and the native build runs clean under ASan and UBSan, and
# under MSan for uninitialized values.
cat >"$WORK/interesting.sh" <<T
#!/usr/bin/env bash
set -u
WARNINGS="-Werror=uninitialized -Werror=sometimes-uninitialized -Werror=return-type -Werror=implicit-int \\
  -Werror=implicit-function-declaration -Werror=strict-prototypes -Werror=int-conversion \\
  -Werror=incompatible-pointer-types -Werror=format -Werror=incompatible-library-redeclaration"
grep -qxF 'int printf(const char *Format, ...) __attribute__((format(printf, 1, 2)));' case.c || exit 1
clang -O0 \$WARNINGS -fsanitize=undefined,address -fno-sanitize=pointer-overflow,alignment \\
  -fno-sanitize-recover=all -I"$ROOT/tools/ebc-cc/include" \\
  -o native case.c "$ROOT/tests/tools/ebc-cc/NativeLib.c" >/dev/null 2>&1 || exit 1
timeout 5 ./native >native.txt 2>/dev/null || exit 1
clang -O1 -w -fno-builtin -fsanitize=memory -fsanitize-memory-param-retval -I"$ROOT/tools/ebc-cc/include" \\
  -o msan case.c "$ROOT/tests/tools/ebc-cc/NativeLib.c" >/dev/null 2>&1 || exit 1
timeout 5 ./msan >/dev/null 2>&1 || exit 1
"$BUILD/tools/ebc-cc/ebc-cc" $OPT -w -o case.efi case.c "$WORK/printf.o" >/dev/null 2>&1 || exit 1
STATUS=0
timeout 15 "$BUILD/hostfw/efihost" --timeout 5 --status --driver "$BUILD/efi/bytevm.efi" case.efi \\
  >ebc.out 2>/dev/null || STATUS=\$?
tr -d '\\r' <ebc.out | grep -v '^status 0x' >ebc.txt
[ \$STATUS -ne 0 ] || ! cmp -s native.txt ebc.txt
T
chmod +x "$WORK/interesting.sh"
(cd "$WORK" && ./interesting.sh) || { echo "$0: seed $SEED at $OPT is not a mismatch" >&2; exit 1; }
(cd "$WORK" && creduce --n 4 ./interesting.sh case.c >creduce.log 2>&1)
cp "$WORK/case.c" "$OUT"
echo "$OUT: $(wc -l <"$OUT") lines"
