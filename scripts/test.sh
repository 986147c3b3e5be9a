#!/usr/bin/env bash
# Checks the layer table of src/ (scripts/check-layers.sh), sets up this machine
# (scripts/bootstrap.sh), then builds every target and runs every test: native dev
# (AddressSanitizer + UndefinedBehaviorSanitizer), native tsan, native release, win64 under Wine,
# the fuzz targets for 20 s each, and win32 (compile and link only), then runs the main job
# (scripts/demo.sh). Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

run() { echo "== $*"; "$@"; }

run scripts/check-layers.sh
scripts/bootstrap.sh

for preset in dev tsan release win64; do
  echo "== cmake --preset $preset"; cmake --preset "$preset" >/dev/null
  run cmake --build --preset "$preset"
  run ctest --preset "$preset"
done
build/win64/wine-run --stop
# Every fuzz target for 20 s from its seeds (clang, AddressSanitizer + UBSan).
run scripts/fuzz.sh 20
echo "== cmake --preset win32"; cmake --preset win32 >/dev/null
run cmake --build --preset win32
# The main job, end to end, as the README names it.
run scripts/demo.sh
echo "== all targets built, all tests passed, the main job ran"
