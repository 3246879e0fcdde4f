#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for SECONDS (default 60) on its
# seed corpus, a few at a time; fails when any target reports a finding.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      FUZZ_JOBS=N sets how many run at once
# New inputs go to build-fuzz/corpus/TARGET (the committed seeds stay as they are);
# findings are written to build-fuzz/findings/TARGET-*, logs to build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${BUILD_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}"
mkdir -p build-fuzz/corpus build-fuzz/findings build-fuzz/logs
JOBS=${FUZZ_JOBS:-$(nproc)}

run_target() {
  local name=$1 binary=$2 seeds=$3
  mkdir -p "build-fuzz/corpus/$name"
  if "$binary" "build-fuzz/corpus/$name" "$seeds" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name-" \
      >"build-fuzz/logs/$name.log" 2>&1; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/logs/$name.log" | grep -o '[0-9]*$')
    echo "$name: $runs runs, no finding"
  else
    echo "$name: FINDING, see build-fuzz/logs/$name.log and build-fuzz/findings/$name-*"
    grep -m3 -E 'ERROR|finding|SUMMARY|invariant|inconsistent' "build-fuzz/logs/$name.log" || true
    return 1
  fi
}

pids=()
names=()
while read -r name binary seeds; do
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
  run_target "$name" "$binary" "$seeds" &
  pids+=($!)
  names+=("$name")
done < build-fuzz/fuzz/targets.txt

status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
