#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing the project.
set -euo pipefail
PACKAGES=(cmake ninja-build clang lld llvm libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          libtomlplusplus-dev valgrind python3 clang-14 llvm-14-dev csmith libcsmith-dev creduce time)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
