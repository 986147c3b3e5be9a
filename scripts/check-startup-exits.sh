#!/usr/bin/env bash
# check-startup-exits.sh TEST_BINARY [RUNNER...] PROGRAM: starts the updater once per row of the
# table below, each in a folder of its own inside a private temporary folder (removed afterwards),
# and checks its exit code, its standard output and its "updater.log". The configuration files
# and the "magic" proof come from the test binary (--startup-fixtures), which scrambles with the
# updater's own code. Every early end of a start is code 4.
set -u
tests="$1"
shift
program="${!#}"
runner=("${@:1:$#-1}")
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" check
cd "$work" || exit 1

options='-language de -edition e -endowment f -game g'
mkdir hash magic-right magic-wrong-config magic-wrong-no-config incomplete no-config release \
      install online || exit 1
mkdir release/src && printf 'a' >release/src/a.txt && printf 'MagicVersionFile\r\nu 1 a/b\r\n1\r\n' >release/v1.txt || exit 1
proof=$("${runner[@]}" "$tests" --startup-fixtures \
  magic-wrong-config '-hash from-config.bin' \
  release "$options -release 1 -old_version v1.txt -old_hashes \"\" -new_version v2.txt -new_hashes hashes.txt -source src -target ./ -tag r2 -url http://example.test" \
  install "$options -install r2_install_1.oxa" \
  online "$options -execute game.exe" | tr -d '\r')
[ ${#proof} = 32 ] || { echo "no magic proof from $tests: '$proof'" >&2; exit 1; }

# case FOLDER CODE STDOUT LOG_TEXT ARGS...: runs the updater in FOLDER; passes when it exits with
# CODE, prints what the pattern STDOUT matches and its "updater.log" holds LOG_TEXT (any, when
# empty).
case_() {
  local folder=$1 code=$2 out=$3 log=$4
  shift 4
  local actual
  # The zero bytes go: a release prints its "versionhash" line in UTF-16.
  actual=$( (cd "$folder" && timeout 120 "${runner[@]}" "$program" "$@" 2>"$work/$folder.err"
            echo "exit:$?") | tr -d '\000')
  expect_start "$folder" "$code" "$out" "$log" "$actual"
  # A window-mode start shows its progress there; every other start writes nothing.
  if [ -s "$work/$folder.err" ] && [ "$folder" != online ]; then
    fail "$folder: unexpected standard error: $(cat "$work/$folder.err")"
  fi
}

nl=$'\n'
# Hash mode; no "magic": the caller's options hold.
case_ hash 4 "missing.bin 0$nl" init -check 1 -hash missing.bin
# The right "magic" keeps them too.
case_ magic-right 4 "caller.bin 0$nl" init -magic "$proof" -check 1 -hash caller.bin
# A wrong one drops them: the configuration file is read instead ...
case_ magic-wrong-config 4 "from-config.bin 0$nl" init -magic 0000 -check 1 -hash caller.bin
# ... and the run ends when there is none, although the caller's options were complete.
case_ magic-wrong-no-config 4 "bad config file" "bad config file" -magic 0000 -check 1 $options
# Incomplete options end silently.
case_ incomplete 4 "" init -check 1 -language de
# An unreadable (here: missing) configuration file.
case_ no-config 4 "bad config file" "bad config file"
# A release build, then a local installation of the archive it made.
case_ release 4 "versionhash v2.txt [0-9a-f]*$nl" init
[ -f release/r2_install_1.oxa ] || fail "release: no r2_install_1.oxa: $(ls release)"
cp release/r2_install_1.oxa install/ 2>/dev/null
case_ install 4 "" init
[ -s install/a.txt ] || fail "install: a.txt not installed: $(ls install)"
# The online part takes the single-instance lock and opens the window. Nothing listens on the
# built-in server's port: the engine ends with its message (on standard error, where POSIX shows
# message boxes), the window with its initial code 2. Under Wine the message is a modal box that
# nobody would close, so the row runs natively only.
if [ ${#runner[@]} -eq 0 ]; then
  case_ online 2 "" "return 2"
  grep -q "Orvelane Vantric Updater: " "$work/online.err" 2>/dev/null ||
    fail "online: no message on standard error: $(cat "$work/online.err" 2>/dev/null)"
fi

[ "$failures" = 0 ] || exit 1
echo "every start ended as expected"
