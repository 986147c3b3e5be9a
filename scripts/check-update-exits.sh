#!/usr/bin/env bash
# check-update-exits.sh TEST_BINARY [RUNNER...] PROGRAM: the exit codes of "updater.exe -check 1"
# against releases published by the release build and served by a real web server (run it
# through scripts/with-test-servers.sh, which names the server in the environment). Per row the
# test binary (--publish-game) publishes a game of its own, installs one release into a folder,
# and the updater checks that installation:
#   0  up to date (the releases name this very updater.exe)
#   1  packets due (one release behind)
#   5  a new updater (the releases name another program)
set -u
tests="$1"
shift
program="${!#}"
runner=("${@:1:$#-1}")
: "${UPDATER_TEST_HTTP_PORT:?run through scripts/with-test-servers.sh}"
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-check-XXXXXX") || exit 1
trap 'cd / && rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
failures=0

# case_ NAME INSTALLED UPDATER CODE: UPDATER is "self" (the releases name PROGRAM) or "other".
case_() {
  local name=$1 installed=$2 updater=$3 code=$4 actual
  local publish=("${runner[@]}" "$tests" --publish-game "$work/$name" "$name" "$installed")
  [ "$updater" = self ] && publish+=("$program")
  if ! "${publish[@]}" >"$work/$name.publish" 2>&1; then
    echo "FAIL $name: publishing failed: $(cat "$work/$name.publish")" >&2
    failures=$((failures + 1))
    return
  fi
  (cd "$work/$name/installation" &&
    timeout 120 "${runner[@]}" "$program" -check 1 -server "127.0.0.1:$UPDATER_TEST_HTTP_PORT" \
      -game "$name" -edition retail -endowment full -language en >/dev/null 2>&1)
  actual=$?
  if [ "$actual" != "$code" ]; then
    echo "FAIL $name: exit code $actual, expected $code; updater.log:" >&2
    sed 's/^/  /' "$work/$name/installation/updater.log" >&2 2>/dev/null
    failures=$((failures + 1))
  fi
}

case_ up-to-date 3 self 0
case_ packets-due 2 self 1
case_ new-updater 3 other 5

[ "$failures" = 0 ] && echo "check exit codes: all rows passed"
[ "$failures" = 0 ]
