#!/usr/bin/env bash
# Host instructions per service call through configdb.efi's member tables, counted by
# callgrind, for 10, 1,000 and 10,000 tokens. Only the driver's own code is counted: the
# instructions executed inside the loaded configdb.efi image, which callgrind knows by no
# object file ("???"). The harness and every firmware service (RaiseTPL and RestoreTPL,
# variables, pool) are left out, as they run in the host program.
# The (GUID, number) members are measured again on an Ex table out of key order (rows
# OPERATION/unordered: reverse token order, the target's entry last in the table).
# usage: bench/configdb/services/callgrind.sh [BUILD_DIR]
set -euo pipefail
HERE=$(dirname "$0")
. "$HERE/../../baseline.sh"
REPEAT=100
start_table "${1:-build}" configdb/services/configdb_services_cost
OPERATIONS="get32 get32-guid getptr getptr-guid getsize getsize-guid walk set32 set32-guid setptr setptr-guid"
UNORDERED="get32-guid getptr-guid getsize-guid set32-guid setptr-guid"
for ROW in $OPERATIONS hii callbacks info $(for OP in $UNORDERED; do echo "$OP/unordered"; done); do
  OP=${ROW%/unordered}
  ORDER=()
  [ "$OP" != "$ROW" ] && ORDER=(unordered)
  FIGURES=()
  for TOKENS in 10 1000 10000; do
    N=$REPEAT
    [ "$OP" = walk ] && [ "$TOKENS" = 10000 ] && N=3
    valgrind --tool=callgrind --toggle-collect=MeasuredLoop --callgrind-out-file="$OUT/cg" \
      "$COST" "$OP" "$TOKENS" "$N" "${ORDER[@]}" >/dev/null 2>&1
    OWN=$(callgrind_annotate --threshold=100 "$OUT/cg" 2>/dev/null |
      awk '/\[\?\?\?\]$/ {gsub(",", "", $1); Sum += $1} END {printf "%d", Sum}')
    FIGURES+=($((OWN / N)))
  done
  print_row "$HERE/before.txt" "$ROW" "${FIGURES[@]}"
done
echo "(host instructions per call of configdb.efi's own code; walk: one full enumeration)"
