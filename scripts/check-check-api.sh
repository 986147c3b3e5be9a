#!/usr/bin/env bash
# check-check-api.sh OFFLINE_CODE MODULE [RUNNER...] HOST: the exported version check as a host
# program calls it. HOST (tools/check_host.cpp) loads a copy of MODULE (updater.exe on Windows,
# libupdater_check.so on POSIX) from a private temporary folder, calls CheckVersion and prints
# "result=... code=... hash=..." per check; each row below checks those lines, the exit code and
# "updater.log". OFFLINE_CODE is the code of a check whose server cannot be reached (3; 2 while the
# update engine is a placeholder that fails at its first step).
set -u
offline_code="$1"
module="$2"
shift 2
host="${!#}"
runner=("${@:1:$#-1}")
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" check
cd "$work" || exit 1

closed_port=$(free_port)
# A check against the silent server waits until cancelled.
start_silent_server

name=$(basename "$module")
if [ ${#runner[@]} -gt 0 ]; then loaded=".\\$name"; else loaded="./$name"; fi
check="updater.exe -check 1 -language de -edition e -endowment f -game g"

# row FOLDER CODE EXPECTED_OUTPUT LOG_TEXT COMMANDLINE [HOST OPTIONS...]
row() {
  local folder=$1 code=$2 out=$3 log=$4 line=$5
  shift 5
  mkdir "$folder" && cp "$module" "$folder/" || exit 1
  local actual
  actual=$( (cd "$folder" && timeout 120 "${runner[@]}" "$host" "$loaded" "$line" "$@" 2>"$work/$folder.err"
            echo "exit:$?") | tr -d '\r')
  actual=${actual#bad config file}  # what the run itself prints to standard output
  expect_start "$folder" "$code" "$out" "$log" "$actual"
}

nl=$'\n'
offline="result=false code=$offline_code hash=$nl"
row offline "$offline_code" "$offline" "check $offline_code" "$check -server 127.0.0.1:$closed_port"
# Two checks in one process, each from clean options.
row twice "$offline_code" "$offline$offline" "connect" "$check -server 127.0.0.1:$closed_port" --twice
[ "$(grep -c 'connect' twice/updater.log)" = 2 ] || fail "twice: not two runs: $(cat twice/updater.log)"
# No "-check" and no configuration file: the run does not start the engine.
row no-config 4 "result=false code=4 hash=$nl" "bad config file" "updater.exe -language de"
# Cancelled from another thread while the server keeps silent (which would hold the check for a
# minute and more): it ends soon after with 2.
start=$(date +%s)
row cancel 2 "result=false code=2 hash=$nl" "check 2" "$check -server 127.0.0.1:$silent_port" --cancel-after-ms 500
[ $(($(date +%s) - start)) -lt 20 ] || fail "cancel: the check did not end soon after the cancel"

[ "$failures" = 0 ] || exit 1
echo "every check through the host ended as expected"
