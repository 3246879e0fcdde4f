#!/usr/bin/env bash
# The interruption soak (not part of CI): the periodic debug timer interrupts EBC
# workloads through the real-time tick of the emulated firmware until CALLBACKS callbacks
# have run (default 1000000), and every workload's result must stay exact.
#   scripts/soak.sh [CALLBACKS [TICK_MICROSECONDS [TIME_LIMIT_SECONDS]]]
# SOAK_PRESET=sanitize runs it in the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET=${SOAK_PRESET:-default}
DIR=build
[ "$PRESET" = default ] || DIR=build-$PRESET
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" --target bytevm_soak -j "${BUILD_JOBS:-6}"
exec "$DIR/tests/robustness/bytevm_soak" "$@"
