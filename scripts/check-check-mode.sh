#!/usr/bin/env bash
# check-check-mode.sh OFFLINE_CODE [RUNNER...] PROGRAM: "-check 1" without a window, one row of the
# table below per start, each in a folder of its own inside a private temporary folder (removed
# afterwards). A row gives the exit code, the pattern standard output must match and a text
# "updater.log" must hold. OFFLINE_CODE is the code of a check whose server cannot be reached (3;
# the build passes 2 while the update engine is a placeholder that fails at its first step).
# Rows for codes 0, 1 and 5 need published releases on a server: add them to the table with the
# server's address.
set -u
offline_code="$1"
shift
program="${!#}"
runner=("${@:1:$#-1}")
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" check
cd "$work" || exit 1

closed_port=$(free_port)
options=(-language de -edition e -endowment f -game g)

# row FOLDER CODE STDOUT LOG_TEXT ARGS...
row() {
  local folder=$1 code=$2 out=$3 log=$4
  shift 4
  mkdir "$folder" || exit 1
  local actual
  actual=$( (cd "$folder" && timeout 120 "${runner[@]}" "$program" "$@" 2>/dev/null
            echo "exit:$?") | tr -d '\r')
  expect_start "$folder" "$code" "$out" "$log" "$actual"
}

# The server cannot be reached: off line, nothing printed.
row offline "$offline_code" "" "return $offline_code" -check 1 -server "127.0.0.1:$closed_port" "${options[@]}"
# The run does not start the engine: incomplete options, and an address that names no server.
row incomplete 4 "" "init" -check 1 -language de
row bad-server 4 "" "bad server address" -check 1 -server 127.0.0.1:http "${options[@]}"

[ "$failures" = 0 ] || exit 1
echo "every check ended as expected"
