# Sourced by the callgrind scripts of the configuration database benchmarks, which measure
# one cost program per operation for 10, 1,000 and 10,000 tokens.

# Sets COST to the cost program BUILD_DIR/bench/PROGRAM, refusing to go on when it is not
# built, and OUT to a scratch folder removed when the script exits; prints the table head.
# usage: start_table BUILD_DIR PROGRAM
start_table() {
  COST="$1/bench/$2"
  [ -x "$COST" ] || { echo "build $COST first (cmake --build --preset default)" >&2; exit 1; }
  OUT=$(mktemp -d)
  trap 'rm -rf "$OUT"' EXIT
  printf "%-22s %12s %12s %12s\n" operation 10 1000 10000
}

# Prints a row of measured figures beside the figures that the same row had in the
# script's baseline file (before.txt next to the script, lines "operation N N N", '#'
# comments), when the file has the row.
# usage: print_row BASELINE_FILE OPERATION FIGURE...
print_row() {
  local Baseline=$1 Operation=$2
  shift 2
  local Line
  Line=$(printf "%-22s" "$Operation")
  for Figure in "$@"; do Line="$Line $(printf "%12d" "$Figure")"; done
  local Before=""
  [ -f "$Baseline" ] && Before=$(awk -v Op="$Operation" '$1 == Op {$1 = ""; print substr($0, 2)}' "$Baseline")
  [ -n "$Before" ] && Line="$Line   (before: $Before)"
  echo "$Line"
}
