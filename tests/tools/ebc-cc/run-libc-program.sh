#!/usr/bin/env bash
# Compiles one C program against ebc-cc's C library at the given optimization level,
# runs it in efihost on bytevm.efi, and compares it with the same source built natively
# against the host's C library: stdout and stderr byte for byte, and the status (exit
# code 0 is EFI_SUCCESS, N is EBC_MAIN_STATUS(N), an abort is EFI_ABORTED).
#   run-libc-program.sh EBC_CC EFIHOST BYTEVM_EFI HOST_CC SOURCE OPT
set -euo pipefail
EBC_CC=$1 EFIHOST=$2 BYTEVM=$3 HOST_CC=$4 SOURCE=$5 OPT=$6
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$EBC_CC" "$OPT" -w -o "$WORK/program.efi" "$SOURCE"
"$HOST_CC" "$OPT" -w -o "$WORK/native" "$SOURCE"
NATIVE_STATUS=0
(cd "$WORK" && ./native </dev/null >native.out 2>native.raw) || NATIVE_STATUS=$?
# The host's assert names the program first.
sed 's/^native: //' "$WORK/native.raw" >"$WORK/native.err"
case $NATIVE_STATUS in
  0) EXPECTED=0x0000000000000000 ;;
  134) EXPECTED=0x8000000000000015 ;;
  *) EXPECTED=$(printf '0xc0000000%08x' "$NATIVE_STATUS") ;;
esac
"$EFIHOST" --timeout 120 --status --driver "$BYTEVM" "$WORK/program.efi" </dev/null >"$WORK/ebc.raw" \
  2>"$WORK/ebc.errraw" || true
tr -d '\r' <"$WORK/ebc.raw" | grep -v '^status 0x' >"$WORK/ebc.out" || true
STATUS=$(grep -o '^status 0x[0-9a-f]*' "$WORK/ebc.raw" | cut -d' ' -f2 || true)
# efihost reports on its own stderr too; those lines start with its name.
tr -d '\r' <"$WORK/ebc.errraw" | grep -v '^efihost: ' >"$WORK/ebc.err" || true
# Where the program ended without a line break, efihost puts one before its status.
if [ -s "$WORK/native.out" ] && [ "$(tail -c1 "$WORK/native.out" | od -An -c | tr -d ' ')" != '\n' ]; then
  printf '\n' >>"$WORK/native.out"
fi
FAILED=0
for STREAM in out err; do
  if ! diff -u "$WORK/native.$STREAM" "$WORK/ebc.$STREAM" >"$WORK/diff.txt"; then
    echo "$SOURCE $OPT: EBC std$STREAM differs from the native build's:"
    head -40 "$WORK/diff.txt"
    FAILED=1
  fi
done
if [ "$STATUS" != "$EXPECTED" ]; then
  echo "$SOURCE $OPT: status ${STATUS:-none}, expected $EXPECTED (native exit $NATIVE_STATUS)"
  cat "$WORK/ebc.errraw"
  FAILED=1
fi
[ "$FAILED" -eq 0 ] && echo "$SOURCE $OPT: same output and status"
exit "$FAILED"
