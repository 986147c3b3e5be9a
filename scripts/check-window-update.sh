#!/usr/bin/env bash
# check-window-update.sh TEST_BINARY [RUNNER...] PROGRAM: a window-mode start updates a real
# installation. The test binary (--publish-game) publishes three releases on the web server named
# by scripts/with-test-servers.sh and installs the first two; the updater, started without
# "-check", must fetch the third, end with the window's code 2, print the version hash line,
# show its progress on standard error, ask for the game's start afterwards and leave the installation equal to the third release's
# hash list (and without the files that release deleted).
set -u
tests="$1"
shift
program="${!#}"
runner=("${@:1:$#-1}")
: "${UPDATER_TEST_HTTP_PORT:?run through scripts/with-test-servers.sh}"
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" window

game=window-update
if ! "${runner[@]}" "$tests" --publish-game "$work/$game" "$game" 2 "$program" \
    >"$work/publish.out" 2>&1; then
  echo "publishing failed: $(cat "$work/publish.out")" >&2
  exit 1
fi
folder="$work/$game/installation"
publisher="$work/$game/publisher"
# Without "-check" the options come from the configuration file.
options="-server 127.0.0.1:$UPDATER_TEST_HTTP_PORT -game $game -edition retail -endowment full"
options+=" -language en -execute ./game.sh"
# The game the window schedules.
printf '#!/bin/sh\n' >"$folder/game.sh" && chmod +x "$folder/game.sh" || exit 1
"${runner[@]}" "$tests" --startup-fixtures "$folder" "$options" >/dev/null || exit 1
(cd "$folder" && timeout 120 "${runner[@]}" "$program" >"$work/out" 2>"$work/err")
code=$?
[ "$code" = 2 ] || fail "exit code $code, expected 2"
out=$(tr -d '\r' <"$work/out")
[[ "$out" =~ ^set\ versionhash\ [0-9a-f]{32}$ ]] || fail "standard output $(printf '%q' "$out")"
grep -qiE "packets [0-9]+, " "$work/err" || fail "no progress on standard error: $(cat "$work/err")"
# The game is scheduled and its start asked for once the run has ended (whether the watchdog
# can run it is its own matter).
tr -d '\000' <"$folder/watchdog.log" 2>/dev/null | grep -qF "startProgramm ./game.sh" ||
  fail "the game was not asked to start: $(tr -d '\000' <"$folder/watchdog.log" | tail -5)"
grep -q "state 8" "$folder/updater.log" 2>/dev/null || fail "updater.log: $(cat "$folder/updater.log")"

# hash_names LIST: the names of a hash list, one a line (quotes around a name dropped).
hash_names() { tr -d '\r' <"$1" | sed -e 's/^[^ ]* //' -e 's/^"\(.*\)"$/\1/'; }
[ -s "$publisher/hashes.3.txt" ] || fail "no hash list of release 3"
while IFS= read -r line; do
  hash=${line%% *}
  name=${line#* }
  name=${name#\"}
  name=${name%\"}
  if [ "$hash" = 0 ]; then
    [ -s "$folder/$name" ] && fail "$name: not empty"
  else
    actual=$(sha256sum "$folder/$name" 2>/dev/null | cut -d' ' -f1)
    [ "$actual" = "$hash" ] || fail "$name: digest ${actual:-missing}, expected $hash"
  fi
done < <(tr -d '\r' <"$publisher/hashes.3.txt")
while IFS= read -r name; do
  grep -qxF -- "$name" <(hash_names "$publisher/hashes.3.txt") && continue
  [ -e "$folder/$name" ] && fail "$name: release 3 deleted it, it is still there"
done < <(hash_names "$publisher/hashes.2.txt")

[ "$failures" = 0 ] && echo "window mode updated release 2 to 3"
[ "$failures" = 0 ]
