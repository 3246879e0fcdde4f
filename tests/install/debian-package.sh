#!/usr/bin/env bash
# Builds the Debian package with cpack, checks the paths a user relies on are in it, then
# unpacks it into a folder other than /usr and builds and runs a driver with what is there.
#   debian-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1 SOURCE=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >/dev/null
DEB=$(echo "$WORK"/out/ebc-toolchain_*_amd64.deb)
dpkg-deb -c "$DEB" | awk '{print $6, $7, $8}' | sed 's/ *$//' >"$WORK/contents.txt"
dpkg-deb -f "$DEB" Package Depends
for ENTRY in ./usr/bin/efihost ./usr/bin/ebc-as ./usr/bin/ebc-dis ./usr/bin/configdb-image \
             "./usr/bin/ebc-cc -> ../lib/ebc-toolchain/ebc-cc/ebc-cc" ./usr/lib/ebc-toolchain/ebc-cc/ebc-cc \
             ./usr/lib/ebc-toolchain/ebc-cc/include/EbcLib.h ./usr/lib/ebc-toolchain/ebc-cc/lib/Start.o \
             ./usr/share/ebc-toolchain/efi/bytevm.efi ./usr/share/ebc-toolchain/efi/configdb.efi \
             ./usr/lib/cmake/EbcToolchain/EbcToolchainConfig.cmake ./usr/share/doc/ebc-toolchain/README.md; do
  grep -qxF "$ENTRY" "$WORK/contents.txt" || { echo "the package lacks $ENTRY"; cat "$WORK/contents.txt"; exit 1; }
done

dpkg-deb -x "$DEB" "$WORK/root"
USR=$WORK/root/usr
"$USR/bin/ebc-cc" -O2 --subsystem boot-driver -o "$WORK/greeter.efi" "$SOURCE/examples/out-of-tree/Driver.c"
"$USR/bin/efihost" --timeout 10 --status --driver "$USR/share/ebc-toolchain/efi/bytevm.efi" \
  --driver "$WORK/greeter.efi" | tr -d '\r' | tail -1
echo "package ok"
