#!/usr/bin/env bash
# Host instructions per EBC instruction of each engine workload, measured with callgrind
# on the default (-O2) build: the instructions inside RunVmLoop and everything it calls,
# divided by the EBC instructions executed.
#   bench/bytevm/engine/callgrind.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
BUILD=${1:-build}
REPEATS=${2:-20}
BENCH="$BUILD/bench/bytevm/engine/bench_bytevm_engine"
[ -x "$BENCH" ] || { echo "build $BENCH first (cmake --build --preset default)" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

# row NAME EBC HOST: one line of the table, with the host instructions per EBC instruction.
row() { printf "%-12s %14d %16d %12.2f\n" "$1" "$2" "$3" "$(awk -v h="$3" -v e="$2" 'BEGIN {print h / e}')"; }

TOTAL_HOST=0
TOTAL_EBC=0
printf "%-12s %14s %16s %12s\n" workload "ebc insns" "host insns" "host/ebc"
for W in alu memcopy crc32 calls structwalk; do
  COUNT=$("$BENCH" --count "$W")
  valgrind --tool=callgrind --callgrind-out-file="$OUT/$W.out" --toggle-collect='RunVmLoop*' \
    "$BENCH" --run "$W" "$REPEATS" >/dev/null 2>"$OUT/$W.log"
  HOST=$(awk '/^summary:/ {print $2}' "$OUT/$W.out")
  EBC=$((COUNT * REPEATS))
  TOTAL_HOST=$((TOTAL_HOST + HOST))
  TOTAL_EBC=$((TOTAL_EBC + EBC))
  row "$W" "$EBC" "$HOST"
done
row mix "$TOTAL_EBC" "$TOTAL_HOST"
