#!/usr/bin/env bash
# Compiles a C program (with the assembly source of the same name beside it, if there
# is one) at the given level and runs it in efihost on bytevm.efi: a VM exception ends
# it at once with the library's message on stderr and EFI_ABORTED as its status, after
# the "before" it wrote to stdout. Addresses and offsets in the message are compared as
# their form.
#   run-exception-program.sh EBC_CC EFIHOST BYTEVM_EFI SOURCE OPT TYPE
set -euo pipefail
EBC_CC=$1 EFIHOST=$2 BYTEVM=$3 SOURCE=$4 OPT=$5 TYPE=$6
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ASSEMBLY=${SOURCE%.c}.s
SOURCES=("$SOURCE")
[ -f "$ASSEMBLY" ] && SOURCES+=("$ASSEMBLY")
"$EBC_CC" "$OPT" -o "$WORK/program.efi" "${SOURCES[@]}"
EXIT=0
"$EFIHOST" --timeout 20 --status --driver "$BYTEVM" "$WORK/program.efi" </dev/null >"$WORK/raw.out" \
  2>"$WORK/raw.err" || EXIT=$?
tr -d '\r' <"$WORK/raw.out" >"$WORK/out"
tr -d '\r' <"$WORK/raw.err" | grep -v '^efihost: driver ' |
  sed -E 's/Ip 0x[0-9A-F]+ \(image offset 0x[0-9A-F]+\)/Ip 0xADDRESS (image offset 0xOFFSET)/' >"$WORK/err"
printf 'before\nstatus 0x8000000000000015\n' >"$WORK/expected.out"
printf '%s\n' "program: VM exception $TYPE at Ip 0xADDRESS (image offset 0xOFFSET)" \
  "efihost: $WORK/program.efi returned EFI_ABORTED" >"$WORK/expected.err"
FAILED=0
for STREAM in out err; do
  if ! diff -u "$WORK/expected.$STREAM" "$WORK/$STREAM"; then
    echo "$SOURCE $OPT: std$STREAM differs"
    FAILED=1
  fi
done
if [ "$EXIT" -ne 1 ]; then
  echo "$SOURCE $OPT: efihost exit code $EXIT, expected 1"
  FAILED=1
fi
[ "$FAILED" -eq 0 ] && echo "$SOURCE $OPT: ended with $TYPE"
exit "$FAILED"
