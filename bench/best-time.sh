# Sourced by the bench scripts: best_ns COMMAND... prints the wall time of the fastest of
# three runs of COMMAND, in nanoseconds, with its output discarded.
best_ns() {
  local Best=0
  for _ in 1 2 3; do
    local Start End
    Start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    End=$(date +%s%N)
    if [ "$Best" -eq 0 ] || [ $((End - Start)) -lt "$Best" ]; then Best=$((End - Start)); fi
  done
  echo "$Best"
}
