#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the sanitizer build. On
# CI (CI=true) each fuzz target then runs for FUZZ_SECONDS (default 60) on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in default sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
if [ "${CI:-}" = true ]; then
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi
