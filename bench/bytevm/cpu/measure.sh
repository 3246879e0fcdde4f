#!/usr/bin/env bash
# The CPU benchmark: each kernel of CpuKernels.c as an EBC application (ebc-cc -O2) run by
# efihost with the real bytevm.efi, against the same C built natively at -O2.
#   bench/bytevm/cpu/measure.sh [BUILD_DIR]                  the table below
#   bench/bytevm/cpu/measure.sh [BUILD_DIR] --profile KERNEL where efihost's instructions go
# Per iteration of each kernel:
#   ebc      EBC instructions (efihost --trace-ebc lines)
#   x86      x86-64 instructions of the native build (callgrind)
#   host     host instructions of the whole efihost process (callgrind)
#   host/ebc host instructions per EBC instruction
#   ebc-ns, native-ns, ratio  wall time per iteration and EBC time over native time
# Instruction counts are the difference between runs of A and B iterations, which print
# lines of the same length, so that start-up and output cancel out. Times are the best of
# three runs of a count sized to about a second, less the best of three runs of 0.
set -euo pipefail
cd "$(dirname "$0")/../../.."
BUILD=build
if [ $# -gt 0 ] && [ "$1" != --profile ]; then
  BUILD=$1
  shift
fi
PROFILE=
if [ $# -gt 0 ]; then
  [ "$1" = --profile ] && [ $# -eq 2 ] || { echo "usage: $0 [BUILD_DIR] [--profile KERNEL]" >&2; exit 2; }
  PROFILE=$2
fi
EFIHOST="$BUILD/hostfw/efihost"
DRIVER="$BUILD/efi/bytevm.efi"
APP="$BUILD/efi/bytevm-cpu.efi"
NATIVE="$BUILD/bench/bytevm/cpu/bytevm_cpu_native"
for F in "$EFIHOST" "$DRIVER" "$APP" "$NATIVE"; do
  [ -e "$F" ] || { echo "build $F first (cmake --build --preset default)" >&2; exit 1; }
done
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
. bench/best-time.sh

# KERNEL A B: the iteration counts compared.
KERNELS="mulxor 1000 2000
listsort 10 20
matrix 10 20
statemachine 10 20
crc 10 20"

ebc_count() {  # KERNEL ITERATIONS: EBC instructions of the whole run
  "$EFIHOST" --driver "$DRIVER" --trace-ebc="$OUT/trace" "$APP" "$1" "$2" >/dev/null 2>&1
  grep -c '^[0-9A-F]\{16\} ' "$OUT/trace"
}
host_count() {  # KERNEL ITERATIONS: host instructions of the whole efihost run
  valgrind --tool=callgrind --callgrind-out-file="$OUT/cg" "$EFIHOST" --driver "$DRIVER" "$APP" "$1" "$2" \
    >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$OUT/cg"
}
native_count() {  # KERNEL ITERATIONS: x86-64 instructions of the whole native run
  valgrind --tool=callgrind --callgrind-out-file="$OUT/cg" "$NATIVE" "$1" "$2" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$OUT/cg"
}
if [ -n "$PROFILE" ]; then
  LINE=$(echo "$KERNELS" | awk -v k="$PROFILE" '$1 == k')
  [ -n "$LINE" ] || { echo "no kernel '$PROFILE'" >&2; exit 2; }
  read -r _ _ B <<<"$LINE"
  COUNT=$((B * 10))
  EBC=$(ebc_count "$PROFILE" "$COUNT")
  # The image's base: the notification function of its debug timer, which --trace logs
  # with CreateEvent, less that function's RVA in the link map.
  valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$OUT/cg" "$EFIHOST" --trace --driver "$DRIVER" \
    "$APP" "$PROFILE" "$COUNT" >/dev/null 2>"$OUT/log"
  NOTIFY=$(sed -n 's/^trace: CreateEvent(0x80000200, 0x10, \(0x[0-9a-f]*\)).*/\1/p' "$OUT/log" | head -1)
  RVA=$(awk '/DebugTimerNotify/ {print "0x" $3}' "$DRIVER.map")
  BASE=$(printf '0x%x' $((NOTIFY - RVA)))
  echo "$PROFILE, $COUNT iterations: $EBC EBC instructions; bytevm.efi at $BASE"
  python3 bench/bytevm/cpu/profile.py "$OUT/cg" "$DRIVER.map" "$BASE" --per "$EBC"
  exit 0
fi

printf "%-13s %9s %9s %11s %9s %11s %11s %7s\n" kernel ebc x86 host host/ebc ebc-ns native-ns ratio
TOTAL_EBC=0
TOTAL_HOST=0
while read -r KERNEL A B; do
  EBC=$(($(ebc_count "$KERNEL" "$B") - $(ebc_count "$KERNEL" "$A")))
  HOST=$(($(host_count "$KERNEL" "$B") - $(host_count "$KERNEL" "$A")))
  X86=$(($(native_count "$KERNEL" "$B") - $(native_count "$KERNEL" "$A")))
  N=$((B - A))
  if [ "$KERNEL" != mulxor ]; then
    TOTAL_EBC=$((TOTAL_EBC + EBC / N))
    TOTAL_HOST=$((TOTAL_HOST + HOST / N))
  fi
  # About 3e9 host instructions for the EBC run and 3e9 instructions natively.
  RUNS=$((3000000000 * N / HOST + 1))
  NATIVE_RUNS=$((3000000000 * N / (X86 > 0 ? X86 : 1) + 1))
  EBC_NS=$(($(best_ns "$EFIHOST" --driver "$DRIVER" "$APP" "$KERNEL" "$RUNS") -
    $(best_ns "$EFIHOST" --driver "$DRIVER" "$APP" "$KERNEL" 0)))
  NATIVE_NS=$(($(best_ns "$NATIVE" "$KERNEL" "$NATIVE_RUNS") - $(best_ns "$NATIVE" "$KERNEL" 0)))
  awk -v k="$KERNEL" -v n="$N" -v e="$EBC" -v x="$X86" -v h="$HOST" -v et="$EBC_NS" -v er="$RUNS" \
    -v nt="$NATIVE_NS" -v nr="$NATIVE_RUNS" 'BEGIN {
      ebc = et / er; native = nt / nr; if (native <= 0) native = 0.001
      printf "%-13s %9.1f %9.1f %11.1f %9.2f", k, e / n, x / n, h / n, h / e
      printf " %11.1f %11.2f %7.1f\n", ebc, native, ebc / native
    }'
done <<<"$KERNELS"
awk -v e="$TOTAL_EBC" -v h="$TOTAL_HOST" 'BEGIN {
  printf "%-13s %9d %9s %11d %9.2f", "cpu", e, "", h, h / e
  print "   (listsort, matrix, statemachine and crc)"
}'
