#!/usr/bin/env bash
# check-game-run.sh TEST_BINARY GAME [RUNNER...] PROGRAM: whole runs of the updater in window mode
# against releases published by the release build and served by a real web server (run it
# through scripts/with-test-servers.sh). Per row the test binary (--publish-game) publishes a game
# and installs one release; the test game (GAME) goes into the installation, the configuration
# file names it with -execute, and the updater runs to its end:
#   up-to-date   nothing to fetch; the game asks for "versionhash" and "commandline" and ends with
#                7: the error report opens in the browser (a capture program here) with exitcode=7,
#                the version hash, the settings, a check value and the game log's tail
#   one-behind   the newest release is fetched and applied (the installation then equals its hash
#                list), the game runs and ends with 5: reported as above
#   offline      no server: after its retries the engine ends off line; the game is started all
#                the same and ends with 0, so nothing is reported, and the window's code stays 2 (3 is for an off-line status that the
#                window sees before the engine ends, which this engine never reports)
# The updater's own exit code is the window's in every row, never the game's.
set -u
tests="$1"
game="$2"
shift 2
program="${!#}"
runner=("${@:1:$#-1}")
: "${UPDATER_TEST_HTTP_PORT:?run through scripts/with-test-servers.sh}"
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" game
wine=0
[ ${#runner[@]} -gt 0 ] && wine=1
stop_helpers() {
  # The build tree's prefix goes back to its harmless browser.
  [ "$wine" = 1 ] && "${runner[@]}" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers \
    /d true /f >/dev/null 2>&1
}

# The browser: a program that appends the address it is given to a file. POSIX names it in
# BROWSER; under Wine the shell's browser launcher takes it from the prefix's registry.
captured="$work/captured.txt"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$captured" >"$work/browser.sh"
chmod +x "$work/browser.sh"
export BROWSER="$work/browser.sh"
if [ "$wine" = 1 ]; then
  "${runner[@]}" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers \
    /d "/bin/sh $work/browser.sh" /f >/dev/null 2>&1 || { echo "cannot set Wine's browser" >&2; exit 1; }
fi

utf16() { iconv -f UTF-16LE -t UTF-8 "$1" 2>/dev/null | tr -d '\r'; }

# row NAME INSTALLED SERVER_PORT CODE GAME_EXIT
row() {
  local name=$1 installed=$2 port=$3 code=$4 game_exit=$5
  local folder="$work/$name/installation" actual
  if ! "${runner[@]}" "$tests" --publish-game "$work/$name" "$name" "$installed" "$program" \
      >"$work/$name.publish" 2>&1; then
    fail "$name: publishing failed: $(cat "$work/$name.publish")"
    return
  fi
  cp "$game" "$folder/" || exit 1
  local game_name options
  game_name=$(basename "$game")
  options="-server 127.0.0.1:$port -game $name -edition retail -endowment full -language en"
  options+=" -execute $game_name"
  (cd "$work" && "${runner[@]}" "$tests" --startup-fixtures "$name/installation" "$options" \
    >/dev/null) || { fail "$name: no configuration file"; return; }
  : >"$captured"
  # The game reads its exit code from its command line, which carries the updater's arguments.
  (cd "$folder" && timeout 300 "${runner[@]}" "$program" -gameexit "$game_exit" \
    >"$work/$name.out" 2>"$work/$name.err")
  actual=$?
  if [ "$actual" != "$code" ]; then
    fail "$name: exit code $actual, expected $code; updater.log:"
    sed 's/^/  /' "$folder/updater.log" >&2 2>/dev/null
    return
  fi
  local log
  log=$(utf16 "$folder/game.log")
  local hash
  hash=$(printf '%s\n' "$log" | sed -n 's/^versionhash //p')
  if [ "$name" = offline ]; then
    [[ "$log" == *"commandline "* ]] || fail "$name: the game did not run: $(printf '%q' "$log")"
  elif ! [[ "$hash" =~ ^[0-9a-f]{32}$ ]]; then
    fail "$name: the game got no version hash: $(printf '%q' "$log")"
  fi
  [[ "$log" == *"commandline "*"-execute $game_name"* ]] ||
    fail "$name: the game's command line lacks the options: $(printf '%q' "$log")"

  if [ "$game_exit" = 0 ]; then
    sleep 1
    [ -s "$captured" ] && fail "$name: a report for a game that ended well: $(cat "$captured")"
  else
    for _ in $(seq 100); do [ -s "$captured" ] && break; sleep 0.1; done
    local url value text
    url=$(head -n 1 "$captured")
    local head="http://localhost/errorHandler.aspx?exitcode=$game_exit&versionhash=$hash&"
    [[ "$url" == "$head"*"&game=$name&"*"&r="*"&log="* ]] ||
      fail "$name: report address $(printf '%q' "$url")"
    [[ "$url" =~ \&r=[0-9a-f]{32}\&log= ]] || fail "$name: no check value in $url"
    value=${url##*&log=}
    text=$(printf '%s' "$value" | base64 -d 2>/dev/null | bzip2 -dc 2>/dev/null)
    [ "$text" = "$log" ] ||
      fail "$name: the report's log $(printf '%q' "$text") is not the game's $(printf '%q' "$log")"
  fi

  if [ "$installed" != 3 ] && [ "$name" != offline ]; then
    local list checked=0 want have file
    list=$(ls "$work/$name/publisher"/hashes.*.txt | sort | tail -n 1)
    while read -r want file; do
      have=0
      [ -s "$folder/$file" ] && have=$(sha256sum "$folder/$file" | cut -d' ' -f1)
      [ "$have" = "$want" ] || fail "$name: $file is not the newest release's"
      checked=$((checked + 1))
    done < <(tr -d '\r' <"$list")
    [ "$checked" -gt 0 ] || fail "$name: empty hash list $list"
  fi
}

closed_port=$(free_port)
row up-to-date 3 "$UPDATER_TEST_HTTP_PORT" 2 7
row one-behind 2 "$UPDATER_TEST_HTTP_PORT" 2 5
# Under Wine the engine's last message waits in a modal box that nobody here closes.
[ "$wine" = 0 ] && row offline 3 "$closed_port" 2 0

[ "$failures" = 0 ] && echo "game runs: all rows passed"
[ "$failures" = 0 ]
