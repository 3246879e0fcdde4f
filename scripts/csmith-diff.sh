#!/usr/bin/env bash
# Differential test of ebc-cc with Csmith: N random C programs, each compiled natively
# and by ebc-cc (at -O0 and -O2), run (natively, and in efihost on bytevm.efi), their
# checksums compared.
#
#   scripts/csmith-diff.sh [--seed FIRST] [--keep DIR] [--build DIR] [--levels "-O0 -O2"] N
#
# Seeds are FIRST, FIRST+1, ... (default: random). One line per program and level:
#   SEED LEVEL ok|MISMATCH|EBC-FAILED|EBC-TIMEOUT|refused, or SEED - skipped
# then a summary. A program that ebc-cc refuses counts as "refused": an error, never
# wrong code. Exit status 1 when any program mismatched, failed or timed out in EBC.
# --keep DIR keeps the sources of the programs that did not pass there; --levels gives
# the optimization levels to compile each program at (default -O0 and -O2).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
SEED=$((RANDOM * 32768 + RANDOM))
KEEP=
LEVELS="-O0 -O2"
while [ $# -gt 1 ]; do
  case $1 in
    --seed) SEED=$2; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --levels) LEVELS=$2; shift 2 ;;
    *) echo "usage: $0 [--seed FIRST] [--keep DIR] [--build DIR] [--levels \"-O0 -O2\"] N" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--seed FIRST] [--keep DIR] [--build DIR] [--levels \"-O0 -O2\"] N" >&2; exit 2; }
for OPT in $LEVELS; do
  case $OPT in
    -O0|-O1|-O2|-O3|-Os|-Oz) ;;
    *) echo "$0: --levels takes -O0 -O1 -O2 -O3 -Os -Oz, not '$OPT'" >&2; exit 2 ;;
  esac
done
COUNT=$1
EBC_CC=$BUILD/tools/ebc-cc/ebc-cc
EFIHOST=$BUILD/hostfw/efihost
BYTEVM=$BUILD/efi/bytevm.efi
CSMITH_INCLUDE=/usr/include/csmith
for f in "$EBC_CC" "$EFIHOST" "$BYTEVM"; do
  [ -e "$f" ] || { echo "$0: $f is missing; build first" >&2; exit 2; }
done
command -v csmith >/dev/null || { echo "$0: csmith is not installed (scripts/setup.sh)" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
. "$ROOT/scripts/csmith-shim.sh"
csmith_shim "$WORK" "$EBC_CC"

declare -A TOTAL=()
FAILED=0
for ((I = 0; I < COUNT; ++I)); do
  S=$((SEED + I))
  P=$WORK/p$S
  csmith --seed "$S" >"$P.c" 2>/dev/null
  # The reference is built without optimization: Csmith now and then writes a loop that
  # never ends and has no side effect, which an optimizer may delete (C lets it assume
  # such loops end) while the VM, rightly, keeps running it.
  if ! clang -O0 -w -I"$CSMITH_INCLUDE" -o "$P.native" "$P.c" 2>/dev/null; then
    echo "$S - skipped (native build failed)"
    TOTAL[skipped]=$((${TOTAL[skipped]:-0} + 1))
    continue
  fi
  # The VM runs some hundred times slower than native code: programs that run natively
  # for more than a second are left out.
  if ! timeout 1 "$P.native" >"$P.expected" 2>/dev/null; then
    echo "$S - skipped (native run over 1 s, or failed)"
    TOTAL[skipped]=$((${TOTAL[skipped]:-0} + 1))
    continue
  fi
  for OPT in $LEVELS; do
    RESULT=ok
    if ! "$EBC_CC" "$OPT" -w -I"$WORK/shim" -I"$CSMITH_INCLUDE" -o "$P$OPT.efi" "$P.c" "$WORK/printf.o" \
        2>"$P$OPT.err"; then
      RESULT=refused
    else
      STATUS=0
      "$EFIHOST" --timeout 60 --status --driver "$BYTEVM" "$P$OPT.efi" >"$P$OPT.out" 2>/dev/null || STATUS=$?
      tr -d '\r' <"$P$OPT.out" | grep -v '^status 0x' >"$P$OPT.txt" || true
      if [ "$STATUS" -eq 3 ]; then
        RESULT=EBC-TIMEOUT
      elif [ "$STATUS" -ne 0 ]; then
        RESULT=EBC-FAILED
      elif ! cmp -s "$P.expected" "$P$OPT.txt"; then
        RESULT=MISMATCH
      fi
    fi
    echo "$S $OPT $RESULT$([ "$RESULT" = refused ] && echo " ($(head -1 "$P$OPT.err"))")"
    TOTAL[$RESULT]=$((${TOTAL[$RESULT]:-0} + 1))
    if [ "$RESULT" != ok ] && [ -n "$KEEP" ]; then
      mkdir -p "$KEEP"
      cp "$P.c" "$KEEP/csmith-$S.c"
    fi
    case $RESULT in MISMATCH | EBC-FAILED | EBC-TIMEOUT) FAILED=1 ;; esac
  done
done
SUMMARY="programs $COUNT (seeds $SEED..$((SEED + COUNT - 1))):"
for K in ok MISMATCH EBC-FAILED EBC-TIMEOUT refused skipped; do SUMMARY+=" $K ${TOTAL[$K]:-0}"; done
echo "$SUMMARY"
exit $FAILED
