#!/usr/bin/env bash
# Host instructions per service call through configdb.efi's member tables, counted by
# callgrind, for 10, 1,000 and 10,000 tokens. usage: bench/configdb-services/callgrind.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
COST="$BUILD/bench/configdb-services/configdb_services_cost"
[ -x "$COST" ] || { echo "build $COST first (cmake --build --preset default)" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
REPEAT=100
printf "%-12s %12s %12s %12s\n" operation 10 1000 10000
for OP in set32 set32-guid setptr setptr-guid hii callbacks info walk; do
  LINE=$(printf "%-12s" "$OP")
  for TOKENS in 10 1000 10000; do
    N=$REPEAT
    [ "$OP" = walk ] && [ "$TOKENS" = 10000 ] && N=3
    valgrind --tool=callgrind --toggle-collect=MeasuredLoop --callgrind-out-file="$OUT/cg" \
      "$COST" "$OP" "$TOKENS" "$N" >/dev/null 2>&1
    TOTAL=$(awk '/^totals:/ {print $2}' "$OUT/cg")
    LINE="$LINE $(printf "%12d" $((TOTAL / N)))"
  done
  echo "$LINE"
done
echo "(host instructions per call, including the emulated firmware's services)"
