#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the prefix, and builds a driver with what
# is there: the out-of-tree CMake project (find_package, add_ebc_c_program, its test run in
# the installed efihost on the installed bytevm.efi) and its Makefile (ebc-cc -MD: a
# touched header rebuilds the driver, an untouched build does nothing). Then ebc-cc, with
# its include/ or lib/ folder gone, names that folder.
#   install-and-use.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1 SOURCE=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
GREETING='Hello from a driver built outside the tree, 20 + 22 = 42.'

cmake --install "$BUILD" --prefix "$WORK/staged" >/dev/null
mv "$WORK/staged" "$WORK/moved"
PREFIX=$WORK/moved
# The project's files copied, so that touching a header leaves the source tree alone.
cp -r "$SOURCE/examples/out-of-tree" "$WORK/project"

echo "== CMake"
cmake -S "$WORK/project" -B "$WORK/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/cmake"
ctest --test-dir "$WORK/cmake" --output-on-failure
touch "$WORK/project/Greeting.h"
if ! cmake --build "$WORK/cmake" | grep -q 'EBC C program greeter.efi'; then
  echo "a touched header rebuilt nothing"
  exit 1
fi

echo "== make"
MAKE="make --no-print-directory -C $WORK/project EBC_TOOLCHAIN=$PREFIX OUT=$WORK/make"
mkdir "$WORK/make"
$MAKE run | tee "$WORK/make.out"
grep -qF "$GREETING" "$WORK/make.out"
grep -q '^status 0x0000000000000000' "$WORK/make.out"
$MAKE -q || { echo "make would rebuild an image that is up to date"; exit 1; }
touch -d '1 minute ago' "$WORK/make/greeter.efi"
touch "$WORK/project/Greeting.h"
if $MAKE -q; then echo "make would not rebuild after a header changed"; exit 1; fi
$MAKE | grep -q 'ebc-cc .*-MD' || { echo "make did not run ebc-cc"; exit 1; }

echo "== missing folders"
ROOT=$PREFIX/lib/ebc-toolchain/ebc-cc
for FOLDER in include lib; do
  mv "$ROOT/$FOLDER" "$WORK/away"
  STATUS=0
  "$PREFIX/bin/ebc-cc" -o "$WORK/x.efi" "$WORK/project/Driver.c" 2>"$WORK/err.txt" || STATUS=$?
  mv "$WORK/away" "$ROOT/$FOLDER"
  cat "$WORK/err.txt"
  [ "$STATUS" -eq 2 ] || { echo "ebc-cc without $FOLDER/ exited $STATUS"; exit 1; }
  grep -qF "ebc-cc: $ROOT/$FOLDER: the folder of the C " "$WORK/err.txt"
done
echo "installed toolchain ok"
