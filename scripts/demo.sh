#!/usr/bin/env bash
# The main job: sets up the machine, builds updater.exe natively and for Windows, and runs both
# on a sample option set in a scratch installation folder, printing what each run answered.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh >/dev/null
for preset in release win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done

demo=build/demo
rm -rf "$demo" && mkdir -p "$demo/installation"
options=(-wdir "$demo/installation" -check 1 -language en -edition retail -endowment full -game vantric)

show() {  # label, command...
  local label=$1 code=0
  shift
  "$@" || code=$?
  echo "$label: exit code $code"
}
echo "sample options: ${options[*]}"
show "native updater.exe (complete options)" build/release/updater.exe "${options[@]}"
show "native updater.exe (language missing)" build/release/updater.exe -check 1 -game vantric
show "win64 updater.exe under Wine (complete options)" \
  build/win64/wine-run build/win64/updater.exe "${options[@]}"
build/win64/wine-run --stop
