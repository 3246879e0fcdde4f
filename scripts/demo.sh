#!/usr/bin/env bash
# Builds the project and shows it at work in the emulated firmware.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
build/hostfw/efihost --status --driver build/efi/configdb.efi --driver build/efi/bytevm.efi
