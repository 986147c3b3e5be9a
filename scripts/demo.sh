#!/usr/bin/env bash
# The main job: sets up the machine, builds the updater, the publisher tool and the sample game
# program, and runs a whole publishing and update cycle in build/demo:
#   1. two releases of a sample game published with the release build (the second with changed,
#      new and deleted files), each driven by a configuration file written with the publisher tool,
#   2. the version files protected with the development key,
#   3. the server laid out and served by a local nginx on a free port,
#   4. release 1 installed by an online update into an empty folder (updater.exe -server ...),
#   5. release 2 published on the server and the installation updated to it (a patch),
#   6. the installation checked against release 2's hash list, and the sample game (a small
#      program that speaks the watchdog's line protocol) started under the watchdog after each run.
#
#   scripts/demo.sh          the Linux build (the progress shows on standard error)
#   scripts/demo.sh --wine   the win64 build under Wine, the window on an Xvfb display
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
wine=0
[ "${1:-}" = "--wine" ] && wine=1

if [ -z "${UPDATER_TEST_HTTP_PORT:-}" ]; then
  scripts/bootstrap.sh >/dev/null
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  if [ "$wine" = 1 ]; then
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 >/dev/null
  fi
  # Again, beside a web server of its own that stops when the demo ends, however it ends.
  exec scripts/with-test-servers.sh "$0" "$@"
fi

tool=$top/build/release/vantric-publish
key=$top/tests/fixtures/development-private-key.txt
publisher_updater=$top/build/release/updater.exe
if [ "$wine" = 1 ]; then
  updater=$top/build/win64/updater.exe
  game_program=$top/build/win64/test_game.exe
  run=("$top/build/win64/wine-run")
else
  updater=$publisher_updater
  game_program=$top/build/release/test_game
  run=()
fi
port=$UPDATER_TEST_HTTP_PORT
www=$UPDATER_TEST_HTTP_ROOT
server="127.0.0.1:$port"
# A failing game would open its error report in a browser: here nothing is opened.
export BROWSER=true

demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo"/{game-v1/data/maps,game-v1/data/lore,publisher,releases/r1,releases/r2,installation}
cd "$demo"

say() { printf '\n== %s\n' "$*"; }
write_config() {  # folder, options
  printf '%s\n' "$2" >"$1/options.txt"
  "$tool" write-config "$1/options.txt" "$1/config.bin"
  rm "$1/options.txt"
}
# A publishing task: the release build of the updater with the options of a configuration file.
publish() {  # options
  local code=0
  write_config publisher "$1"
  "$publisher_updater" -wdir publisher >publisher/stdout.bin || code=$?
  if [ -s publisher/stdout.bin ]; then iconv -f UTF-16LE -t UTF-8 publisher/stdout.bin; fi
  rm -f publisher/stdout.bin
  [ "$code" = 4 ] || { echo "the release build ended with $code" >&2; exit 1; }
}
# The online update in the installation folder, as a player starts it.
update() {
  local code=0
  (cd installation && "${run[@]}" "$updater") 2>&1 | sed 's/^/  | /' || true
  code=$(grep -a 'return ' installation/updater.log | tail -n 1 | tr -d '\r' | sed 's/.*return //')
  echo "  updater.exe ended with code $code (2: the update ran to its end and the game was started)"
  [ "$code" = 2 ] || { echo "unexpected exit code; see $demo/installation/updater.log" >&2; exit 1; }
}
check_installation() {  # hash list
  local checked=0 hash name actual
  while read -r hash name; do
    actual=0
    [ -s "installation/$name" ] && actual=$(sha256sum "installation/$name" | cut -d' ' -f1)
    if [ "$actual" != "$hash" ]; then echo "MISMATCH: $name" >&2; exit 1; fi
    checked=$((checked + 1))
  done < <(sed 's/\r$//' "$1")
  echo "  $checked files match $1 (the installed form: programs as they are, data scrambled)"
}
common="-language en -edition retail -endowment full -game vantric"

say "A sample game in $demo/game-v1 (game.exe is a small program that talks to the watchdog)"
cp "$game_program" game-v1/game.exe
printf 'Welcome to Vantric.\n' >game-v1/readme.txt
head -c 400000 /dev/urandom >game-v1/data/maps/harbour.map
head -c 300000 /dev/urandom >game-v1/data/maps/forest.map
for i in $(seq 2000); do echo "Chapter $i: the tides of Orvelane turn again."; done >game-v1/data/lore/book.txt
find game-v1 -type f | sort | sed 's/^/  /'

say "Release r1 (no earlier hash list: everything goes into install archives)"
# Line 1 names the updater that the players run: the same bytes, so nothing is renewed.
printf 'MagicVersionFile\r\n%s %s/vantric/updater/updater.exe\r\n0\r\n\r\n\r\n' \
  "$(sha256sum "$updater" | cut -d' ' -f1)" "$server" >publisher/version.0.txt
publish "$common -release 1
-old_version version.0.txt -old_hashes \"\"
-new_version ../releases/r1/version.1.txt -new_hashes ../releases/r1/hashes.txt
-source ../game-v1/ -target ../releases/r1/ -tag r1 -url $server/vantric/files"

say "Release r2: readme changed, a new map, the forest map deleted"
cp -r game-v1 game-v2
printf 'Welcome to Vantric, season two.\n' >game-v2/readme.txt
head -c 250000 /dev/urandom >game-v2/data/maps/glacier.map
rm game-v2/data/maps/forest.map
publish "$common -release 1
-old_version ../releases/r1/version.1.txt -old_hashes ../releases/r1/hashes.txt
-new_version ../releases/r2/version.2.txt -new_hashes ../releases/r2/hashes.txt
-source ../game-v2/ -target ../releases/r2/ -tag r2 -url $server/vantric/files"
echo "-- releases/r2/version.2.txt:"
sed 's/\r$//; s/^/  /' releases/r2/version.2.txt

say "Protected version files, as the update server publishes them"
for v in releases/r1/version.1.txt releases/r2/version.2.txt; do
  "$tool" protect "$key" "$v" "$v.bin"
  echo "  $v.bin ($(stat -c %s "$v.bin") bytes)"
done

say "The update server: nginx on $server, serving $www"
mkdir -p "$www"/vantric/{versions,files,updater}
cp "$updater" "$www/vantric/updater/updater.exe"
cp releases/r1/r1_*.oxa "$www/vantric/files/"
cp releases/r1/version.1.txt.bin "$www/vantric/versions/version.1.txt.bin"
cp releases/r1/version.1.txt.bin "$www/vantric/versions/version.retail.full.txt.bin"
(cd "$www" && find . -type f | sort | sed 's/^\.\//  /')

say "Installing release r1 by an online update into the empty folder $demo/installation"
write_config installation "$common -server $server -execute game.exe"
update
check_installation releases/r1/hashes.txt

say "Publishing release r2 on the server and updating the installation"
cp releases/r2/r2_*.oxa "$www/vantric/files/"
cp releases/r2/version.2.txt.bin "$www/vantric/versions/version.2.txt.bin"
cp releases/r2/version.2.txt.bin "$www/vantric/versions/version.retail.full.txt.bin"
update
check_installation releases/r2/hashes.txt
# A release names the files it has, not the ones it dropped: an update never deletes anything.
[ -e installation/data/maps/forest.map ] &&
  echo "  data/maps/forest.map, dropped by r2, stays where it was (updates only add and replace)"

say "What the game asked the watchdog (installation/game.log)"
iconv -f UTF-16LE -t UTF-8 installation/game.log | sed 's/^/  /'
iconv -f UTF-16LE -t UTF-8 installation/game.log | grep -Eq '^versionhash [0-9a-f]{32}$' ||
  { echo "the game did not get the version hash" >&2; exit 1; }

say "Where everything is"
cat <<TXT
  $demo/game-v1, game-v2        the sample game's source trees
  $demo/publisher               where the publisher runs updater.exe (config.bin, updater.log)
  $demo/releases/r1, r2         hash lists, version files (.txt plain, .txt.bin protected), archives (.oxa)
  $demo/installation            the player's folder: the game, config.bin, updater.log, watchdog.log, game.log
TXT
echo "  (the nginx of this demo served a temporary copy of the server's files and has stopped)"
