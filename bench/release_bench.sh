#!/usr/bin/env bash
# Measures a release build of updater.exe on a generated game tree of 64 MiB (half incompressible
# map data, half compressible text) next to `tar cf - | bzip2 -9` on the same tree, in one run,
# and prints the ratio of the two times. Uses the release preset's build.
#   bench/release_bench.sh [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
size_mib=${1:-64}
updater=$top/build/release/updater.exe
tool=$top/build/release/vantric-publish
[ -x "$updater" ] && [ -x "$tool" ] || { echo "build the release preset first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/publisher" "$work/out"

# The game tree: half incompressible maps, half repetitive text (bench/make_tree.py).
python3 "$top/bench/make_tree.py" "$work/tree" "$size_mib"
echo "tree: $(du -sm "$work/tree" | cut -f1) MiB in $(find "$work/tree" -type f | wc -l) files"

printf 'MagicVersionFile\r\n0 localhost/x/updater.exe\r\n0\r\n\r\n\r\n' >"$work/publisher/v0.txt"
cat >"$work/publisher/options.txt" <<OPT
-language en -edition e -endowment f -game g -release 1 -old_version v0.txt -old_hashes ""
-new_version v1.txt -new_hashes h1.txt -source ../tree/ -target ../out/ -tag r1 -url x/y
OPT
"$tool" write-config "$work/publisher/options.txt" "$work/publisher/config.bin"

seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { print a - b }'
}
t_updater=$(seconds "$updater" -wdir "$work/publisher")
t_bzip2=$(seconds sh -c "tar cf - -C '$work' tree | bzip2 -9 >'$work/tree.tar.bz2'")
s_updater=$(cat "$work"/out/*.oxa | wc -c)
s_bzip2=$(stat -c %s "$work/tree.tar.bz2")
printf 'updater.exe release: %.2f s, %d bytes in %d archives\n' "$t_updater" "$s_updater" \
  "$(ls "$work"/out/*.oxa | wc -l)"
printf 'tar | bzip2 -9:      %.2f s, %d bytes\n' "$t_bzip2" "$s_bzip2"
awk -v a="$t_updater" -v b="$t_bzip2" 'BEGIN { printf "time ratio updater/bzip2: %.2f\n", a / b }'
