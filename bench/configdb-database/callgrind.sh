#!/usr/bin/env bash
# Host instructions per database operation, counted by callgrind, for 10, 1,000 and
# 10,000 tokens. usage: bench/configdb-database/callgrind.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
COST="$BUILD/bench/configdb-database/configdb_database_cost"
[ -x "$COST" ] || { echo "build $COST first (cmake --build --preset default)" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
REPEAT=100
printf "%-11s %12s %12s %12s\n" operation 10 1000 10000
for OP in get32 get32-guid pointer hii assemble; do
  LINE=$(printf "%-11s" "$OP")
  for TOKENS in 10 1000 10000; do
    valgrind --tool=callgrind --toggle-collect=MeasuredLoop --callgrind-out-file="$OUT/cg" \
      "$COST" "$OP" "$TOKENS" "$REPEAT" >/dev/null 2>&1
    TOTAL=$(awk '/^totals:/ {print $2}' "$OUT/cg")
    LINE="$LINE $(printf "%12d" $((TOTAL / REPEAT)))"
  done
  echo "$LINE"
done
echo "(host instructions per call, including the emulated firmware's services)"
