#!/usr/bin/env bash
# Host instructions per crossing, measured with callgrind on the -O2 host build:
#   bench/bytevm/driver/callgrind.sh [build/bench/bytevm/driver/bytevm_driver_bench]
# README.md records the figures before and after the crossing pass.
# Each case runs N and 2N times; the difference of the two instruction counts divided by
# N (and by 100 for the CALLEX cases, which make 100 calls per execution) is its cost.
set -euo pipefail
BENCH=${1:-build/bench/bytevm/driver/bytevm_driver_bench}
N=2000
count() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$BENCH" --count "$1" "$2" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$out"
  rm -f "$out"
}
for entry in ThunkCallReturn:1 CallexNative:100 CallexThunk:100; do
  name=${entry%%:*}
  per=${entry##*:}
  a=$(count "$name" "$N")
  b=$(count "$name" $((2 * N)))
  echo "$name: $(( (b - a) / (N * per) )) host instructions per call"
done
