#!/usr/bin/env bash
# check-layers.sh [SRC_FOLDER]: checks that each folder of src/ includes only the folders below
# it. Scans every '#include "folder/..."' line of the sources, headers and tests under SRC_FOLDER
# (default: this checkout's src/), prints each include that breaks the table as
# "file:line: folder may not include other/...", and exits non-zero when there is one.
#
# The table (a folder may always include itself):
#   core                       nothing
#   platform                   core
#   formats, log               core, platform
#   console, net               core, platform, log
#   ui                         the above
#   update, watchdog           the above (watchdog -> console is among them)
#   release                    the above and update (its unpacking)
#   app                        everything
#   testing (test fixtures)    everything below app
# Tests (*_test.cpp) may include what their folder may, plus testing. The entry points
# (entry_*.cpp) are the executable's top and may include anything, app among it.
set -u
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
[ -d "$src" ] || { echo "check-layers: no folder $src" >&2; exit 2; }

below_ui="core platform formats log console net"
all_but_app="core platform formats log console net ui update release watchdog testing"

allowed() {
  case "$1" in
    core) echo "" ;;
    platform) echo "core" ;;
    formats | log) echo "core platform" ;;
    console | net) echo "core platform log" ;;
    ui) echo "$below_ui" ;;
    update | watchdog) echo "$below_ui ui" ;;
    release) echo "$below_ui ui update" ;;
    app) echo "$all_but_app" ;;
    testing) echo "$all_but_app" ;;
    *) echo "" ;;
  esac
}

violations=0
while IFS= read -r -d '' file; do
  relative=${file#"$src"/}
  folder=${relative%%/*}
  name=$(basename "$file")
  case "$name" in entry_*.cpp) continue ;; esac
  may=" $folder $(allowed "$folder") "
  case "$name" in *_test.cpp) may="$may testing " ;; esac
  while IFS=: read -r line target; do
    included=${target%%/*}
    [ -d "$src/$included" ] || continue  # not a folder of src/ (generated headers and the like)
    case "$may" in *" $included "*) continue ;; esac
    echo "src/$relative:$line: $folder may not include $target"
    violations=$((violations + 1))
  done < <(awk '/^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\/[^"]*"/ {
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target); print FNR ":" target
    }' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.def' -o -name '*.inc' \) -print0 | sort -z)

if [ "$violations" -gt 0 ]; then
  echo "check-layers: $violations include(s) against the layer table" >&2
  exit 1
fi
echo "check-layers: every include follows the layer table"
