#!/usr/bin/env bash
# Builds the driver images in two clean build trees (paths of different lengths) and
# checks that both, and the images of the calling build, are byte-identical.
# Usage: CheckDeterministicImages.sh SOURCE_DIR BUILT_IMAGE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
SOURCE=$1
BUILT=$2
CC=$3
CXX=$4
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
TREES=("$SCRATCH/a" "$SCRATCH/second-build-tree")
build_tree() {
  cmake -S "$SOURCE" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_ASM_COMPILER="$CC" >/dev/null
  cmake --build "$1" --target configdb_image bytevm_image -j 3 >/dev/null
}
# Both trees at once: the check's time is one configure and one image build.
PIDS=()
for TREE in "${TREES[@]}"; do
  build_tree "$TREE" &
  PIDS+=($!)
done
for PID in "${PIDS[@]}"; do wait "$PID"; done
STATUS=0
for IMAGE in configdb bytevm; do
  for OTHER in "${TREES[1]}/efi/$IMAGE.efi" "$BUILT/$IMAGE.efi"; do
    if ! cmp "${TREES[0]}/efi/$IMAGE.efi" "$OTHER"; then
      echo "$IMAGE.efi differs between ${TREES[0]} and $OTHER" >&2
      STATUS=1
    fi
  done
done
[ "$STATUS" -eq 0 ] && echo "configdb.efi and bytevm.efi are byte-identical across builds"
exit "$STATUS"
