#!/usr/bin/env bash
# Builds the project and shows both drivers at work in the emulated firmware on the
# bundled sample database.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
# The first build takes a while: the build tool's own progress lines show it going.
printf '== Building (cmake --build --preset default)\n'
cmake --build --preset default

EFIHOST=build/hostfw/efihost
SAMPLE=build/examples/configdb-sample
VARS=build/demo-vars.txt
PCD=(--pcd-dxe "$SAMPLE/dxe.bin" --pcd-pei "$SAMPLE/pei.bin" --pcd-pei-patches "$SAMPLE/pei-patches.bin")
rm -f "$VARS"

step() { printf '\n== %s\n$ %s\n' "$1" "${*:2}"; "${@:2}"; }

step "An EBC application greets through ConOut (CALLEX to OutputString)" \
  "$EFIHOST" --status --driver build/efi/bytevm.efi build/efi/ebc-hello.efi
step "An EBC application reads a configuration token through EFI_PCD_PROTOCOL (CALLEX to Get32)" \
  "$EFIHOST" --driver build/efi/configdb.efi --driver build/efi/bytevm.efi "${PCD[@]}" build/efi/ebc-pcd-read.efi
step "Every token space and token of the sample database, through the configdb protocols" \
  "$EFIHOST" --driver build/efi/configdb.efi "${PCD[@]}" --vars "$VARS" build/efi/token-walker.efi
step "Set an HII-backed token; its UEFI variable goes to $VARS" \
  "$EFIHOST" --driver build/efi/configdb.efi "${PCD[@]}" --vars "$VARS" build/efi/token-walker.efi \
  gSampleBoardTokenSpaceGuid.PcdSetupLanguage=fr-FR
step "A second run reads the token back from the saved variable" \
  "$EFIHOST" --driver build/efi/configdb.efi "${PCD[@]}" --vars "$VARS" build/efi/token-walker.efi
step "A PCI card's option ROM: its EBC driver binds through PCI I/O and serves Block I/O (each access traced)" \
  "$EFIHOST" --pci-trace --driver build/efi/bytevm.efi \
  --pci-device build/efi/pci-ramdisk-config.bin,rom=build/efi/pci-ramdisk.rom,model=ramdisk,blocks=64 \
  build/efi/pci-ramdisk-app.efi
