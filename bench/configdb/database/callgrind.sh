#!/usr/bin/env bash
# Host instructions per database operation on the host build of the driver code, counted
# by callgrind, for 10, 1,000 and 10,000 tokens. Only the driver's own code is counted:
# collection runs inside the measured members (Get32, Get32InSpace, GetPtr with GetSize,
# AssembleDatabase) and stops inside the firmware's RaiseTPL and RestoreTPL. Other
# firmware services a member calls (GetVariable and the pool for the HII read, the
# section read and the pool at assembly) stay counted.
# Rows OPERATION/unordered: the same on an Ex table out of key order (reverse token order,
# the target's entry last in the table).
# usage: bench/configdb/database/callgrind.sh [BUILD_DIR]
set -euo pipefail
HERE=$(dirname "$0")
. "$HERE/../../baseline.sh"
REPEAT=100
set -f  # the member patterns below are callgrind's, not the shell's
# The members each operation calls, as callgrind patterns of their demangled names.
members() {
  case "$1" in
    get32 | hii) echo 'Get32(*' ;;
    get32-guid) echo 'Get32InSpace(*' ;;
    pointer) echo 'GetPtr(*' 'GetSize(*' ;;
    assemble) echo 'AssembleDatabase(*' ;;
  esac
}
start_table "${1:-build}" configdb/database/configdb_database_cost
for ROW in get32 get32-guid pointer hii assemble get32-guid/unordered assemble/unordered; do
  OP=${ROW%/unordered}
  ORDER=()
  [ "$OP" != "$ROW" ] && ORDER=(unordered)
  TOGGLES=(--toggle-collect='*RaiseTplService*' --toggle-collect='*RestoreTplService*')
  for MEMBER in $(members "$OP"); do TOGGLES+=(--toggle-collect="$MEMBER"); done
  FIGURES=()
  for TOKENS in 10 1000 10000; do
    valgrind --tool=callgrind "${TOGGLES[@]}" --callgrind-out-file="$OUT/cg" \
      "$COST" "$OP" "$TOKENS" "$REPEAT" "${ORDER[@]}" >/dev/null 2>&1
    TOTAL=$(awk '/^totals:/ {print $2}' "$OUT/cg")
    FIGURES+=($((TOTAL / REPEAT)))
  done
  print_row "$HERE/before.txt" "$ROW" "${FIGURES[@]}"
done
echo "(host instructions per call of the driver's own code; RaiseTPL and RestoreTPL excluded)"
