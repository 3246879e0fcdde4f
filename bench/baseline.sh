# Sourced by the callgrind scripts: prints a row of measured figures beside the figures
# that the same row had in the script's baseline file (before.txt next to the script,
# lines "operation N N N", '#' comments), when the file has the row.
# usage: print_row BASELINE_FILE OPERATION FIGURE...
print_row() {
  local Baseline=$1 Operation=$2
  shift 2
  local Line
  Line=$(printf "%-12s" "$Operation")
  for Figure in "$@"; do Line="$Line $(printf "%12d" "$Figure")"; done
  local Before=""
  [ -f "$Baseline" ] && Before=$(awk -v Op="$Operation" '$1 == Op {$1 = ""; print substr($0, 2)}' "$Baseline")
  [ -n "$Before" ] && Line="$Line   (before: $Before)"
  echo "$Line"
}
