#!/usr/bin/env bash
# The main job: sets up the machine, builds the updater and the publisher tool, and runs a real
# publishing job on a small sample game in build/demo:
#   1. a first release of the game (everything in install archives),
#   2. a second release with changed, new and deleted files (a patch archive),
#   3. the published version files protected with the development key, as the server holds them,
#   4. the first release installed into an empty folder with "-install", and checked against
#      its hash list.
# Every release and installation is driven by a configuration file written with the publisher tool.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/bootstrap.sh >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
updater=$top/build/release/updater.exe
tool=$top/build/release/vantric-publish
key=$top/tests/fixtures/development-private-key.txt

demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo"/{game-v1/data/maps,game-v1/data/lore,publisher,releases/r1,releases/r2,installation}
cd "$demo"

say() { printf '\n== %s\n' "$*"; }
# Runs the updater in a folder with the options of a configuration file written by the tool, and
# shows what it printed (the version-hash line is UTF-16) and its exit code.
run_updater() {  # folder, options
  local folder=$1 options=$2 code=0
  printf '%s\n' "$options" >"$folder/options.txt"
  "$tool" write-config "$folder/options.txt" "$folder/config.bin"
  rm "$folder/options.txt"
  "$updater" -wdir "$folder" >"$folder/stdout.bin" || code=$?
  if [ -s "$folder/stdout.bin" ]; then iconv -f UTF-16LE -t UTF-8 "$folder/stdout.bin"; fi
  rm -f "$folder/stdout.bin"
  echo "updater.exe exit code: $code (publishing tasks end with 4)"
}
common="-language en -edition retail -endowment full -game vantric"

say "A sample game in $demo/game-v1"
printf 'MZ sample game program\n' >game-v1/game.exe
printf 'Welcome to Vantric.\n' >game-v1/readme.txt
head -c 400000 /dev/urandom >game-v1/data/maps/harbour.map
head -c 300000 /dev/urandom >game-v1/data/maps/forest.map
for i in $(seq 2000); do echo "Chapter $i: the tides of Orvelane turn again."; done >game-v1/data/lore/book.txt
find game-v1 -type f | sort | sed 's/^/  /'

say "Release r1 (no earlier hash list: everything goes into install archives)"
printf 'MagicVersionFile\r\n%s localhost/vantric/updater.exe\r\n0\r\n\r\n\r\n' \
  "$(sha256sum "$updater" | cut -d' ' -f1)" >publisher/version.0.txt
run_updater publisher "$common -release 1
-old_version version.0.txt -old_hashes \"\"
-new_version ../releases/r1/version.1.txt -new_hashes ../releases/r1/hashes.txt
-source ../game-v1/ -target ../releases/r1/ -tag r1 -url localhost/vantric/files"

say "Release r2: readme changed, a new map, the forest map deleted"
cp -r game-v1 game-v2
printf 'Welcome to Vantric, season two.\n' >game-v2/readme.txt
head -c 250000 /dev/urandom >game-v2/data/maps/glacier.map
rm game-v2/data/maps/forest.map
run_updater publisher "$common -release 1
-old_version ../releases/r1/version.1.txt -old_hashes ../releases/r1/hashes.txt
-new_version ../releases/r2/version.2.txt -new_hashes ../releases/r2/hashes.txt
-source ../game-v2/ -target ../releases/r2/ -tag r2 -url localhost/vantric/files"
echo "-- releases/r2/version.2.txt:"
sed 's/\r$//; s/^/  /' releases/r2/version.2.txt

say "Protected version files, as the update server publishes them"
for v in releases/r1/version.1.txt releases/r2/version.2.txt; do
  "$tool" protect "$key" "$v" "$v.bin"
  echo "  $v.bin ($(stat -c %s "$v.bin") bytes)"
done

say "Installing release r1 into the empty folder $demo/installation"
for archive in releases/r1/r1_*.oxa; do
  name=$(basename "$archive")
  cp "$archive" installation/
  run_updater installation "$common -install $name"
  rm "installation/$name"
done
checked=0
while read -r hash name; do
  actual=$(sha256sum "installation/$name" | cut -d' ' -f1)
  [ -s "installation/$name" ] || actual=0
  if [ "$actual" != "$hash" ]; then echo "MISMATCH: $name" >&2; exit 1; fi
  checked=$((checked + 1))
done < <(sed 's/\r$//' releases/r1/hashes.txt)
echo "  $checked installed files match the installed-form hashes of releases/r1/hashes.txt"
echo "  (game.exe is stored as it is; every other file in its scrambled installed form)"

say "Where everything is"
cat <<TXT
  $demo/game-v1, game-v2        the sample game's source trees
  $demo/publisher               where the publisher runs updater.exe (config.bin, updater.log)
  $demo/releases/r1, r2         hash lists, version files (.txt plain, .txt.bin protected), archives (.oxa)
  $demo/installation            release r1 installed with -install (config.bin, updater.log, watchdog.log)
TXT
ls -l releases/r1 releases/r2 | sed 's/^/  /'
