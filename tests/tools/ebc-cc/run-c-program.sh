#!/usr/bin/env bash
# Compiles one C test program with ebc-cc at the given optimization level, runs it in
# efihost on bytevm.efi, and compares its ConOut text and status with a native build
# of the same source (the reference): both must print the same and return 0.
#   run-c-program.sh EBC_CC EFIHOST BYTEVM_EFI HOST_CC NATIVE_LIB INCLUDE_DIR SOURCE OPT
set -euo pipefail
EBC_CC=$1 EFIHOST=$2 BYTEVM=$3 HOST_CC=$4 NATIVE_LIB=$5 INCLUDE=$6 SOURCE=$7 OPT=$8
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$EBC_CC" "$OPT" -o "$WORK/program.efi" "$SOURCE"
"$HOST_CC" "$OPT" -w -fno-builtin -I"$INCLUDE" -o "$WORK/native" "$SOURCE" "$NATIVE_LIB"
NATIVE_STATUS=0
"$WORK/native" >"$WORK/native.txt" || NATIVE_STATUS=$?
EBC_STATUS=0
"$EFIHOST" --timeout 120 --status --driver "$BYTEVM" "$WORK/program.efi" >"$WORK/ebc.out" 2>"$WORK/ebc.err" ||
  EBC_STATUS=$?
tr -d '\r' <"$WORK/ebc.out" | grep -v '^status 0x' >"$WORK/ebc.txt" || true
if ! diff -u "$WORK/native.txt" "$WORK/ebc.txt" >"$WORK/diff.txt"; then
  echo "$SOURCE $OPT: EBC output differs from the native reference:"
  head -40 "$WORK/diff.txt"
  cat "$WORK/ebc.err"
  exit 1
fi
if [ "$NATIVE_STATUS" -ne 0 ] || [ "$EBC_STATUS" -ne 0 ] || ! grep -q '^status 0x0000000000000000' "$WORK/ebc.out"; then
  echo "$SOURCE $OPT: native exit $NATIVE_STATUS, efihost exit $EBC_STATUS"
  tail -3 "$WORK/ebc.out"
  cat "$WORK/ebc.err"
  exit 1
fi
