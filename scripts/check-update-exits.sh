#!/usr/bin/env bash
# check-update-exits.sh TEST_BINARY MODULE HOST [RUNNER...] PROGRAM: the exit codes of
# "updater.exe -check 1", and the results of CheckVersion called by a host program (HOST, which
# loads MODULE: updater.exe on Windows, libupdater_check.so on POSIX), against releases published
# by the release build and served by a real web server (run it through
# scripts/with-test-servers.sh, which names the server in the environment). Per row the test
# binary (--publish-game) publishes a game of its own, installs one release into a folder, and
# the updater, then the host, check that installation:
#   0  up to date (the releases name this very updater.exe)
#   1  packets due (one release behind)
#   5  a new updater (the releases name another program)
set -u
tests="$1"
module="$2"
host="$3"
shift 3
program="${!#}"
runner=("${@:1:$#-1}")
: "${UPDATER_TEST_HTTP_PORT:?run through scripts/with-test-servers.sh}"
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" check

# case_ NAME INSTALLED UPDATER CODE: UPDATER is "self" (the releases name PROGRAM) or "other".
case_() {
  local name=$1 installed=$2 updater=$3 code=$4 actual
  local publish=("${runner[@]}" "$tests" --publish-game "$work/$name" "$name" "$installed")
  [ "$updater" = self ] && publish+=("$program")
  if ! "${publish[@]}" >"$work/$name.publish" 2>&1; then
    fail "$name: publishing failed: $(cat "$work/$name.publish")"
    return
  fi
  local folder="$work/$name/installation" options hash
  options="-check 1 -server 127.0.0.1:$UPDATER_TEST_HTTP_PORT -game $name -edition retail"
  options+=" -endowment full -language en"
  # shellcheck disable=SC2086  # the options are words
  (cd "$folder" && timeout 120 "${runner[@]}" "$program" $options >"$work/$name.out" 2>/dev/null)
  actual=$?
  hash=$(tr -d '\r' <"$work/$name.out")
  if [ "$actual" != "$code" ]; then
    fail "$name: exit code $actual, expected $code; updater.log:"
    sed 's/^/  /' "$folder/updater.log" >&2 2>/dev/null
    return
  fi
  if [ "$code" = 0 ] && ! [[ "$hash" =~ ^[0-9a-f]{32}$ ]]; then
    fail "$name: printed $(printf '%q' "$hash"), expected the version hash"
  fi
  [ "$code" = 0 ] || hash=
  # The same check through the exported function. Its own path names updater.exe in the
  # installation folder (a copy of PROGRAM), as a game's folder holds it.
  cp "$program" "$folder/updater.exe" && cp "$module" "$folder/" || exit 1
  local loaded expected result
  loaded="./$(basename "$module")"
  [ ${#runner[@]} -gt 0 ] && loaded=".\\$(basename "$module")"
  result=true
  [ "$code" = 0 ] || result=false
  expected="result=$result code=$code hash=$hash"
  actual=$( (cd "$folder" && timeout 120 "${runner[@]}" "$host" "$loaded" "updater.exe $options" \
    2>/dev/null) | tr -d '\r')
  if [ "$actual" != "$expected" ]; then
    fail "$name through the host: $(printf '%q' "$actual"), expected $expected"
  fi
}

case_ up-to-date 3 self 0
case_ packets-due 2 self 1
case_ new-updater 3 other 5

[ "$failures" = 0 ] && echo "check exit codes: all rows passed"
[ "$failures" = 0 ]
