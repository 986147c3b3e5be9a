#!/usr/bin/env bash
# check-single-instance.sh [RUNNER...] PROGRAM: two real instances of the updater.
# The first checks for updates against a server that takes its connection and never answers, so
# it holds the single-instance lock for as long as this test needs. While it holds it, a second
# updater that reaches the online part must wait about 11 seconds, log "Another Updater is still
# running. Exiting..." and end with 4. Then the first is killed with no chance to clean up
# (SIGKILL; under Wine "taskkill /F") and the next updater must get the lock at once. Everything
# happens in a private temporary folder, removed afterwards.
set -u
program="${!#}"
runner=("${@:1:$#-1}")
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" check
holder=
stop_helpers() { [ -n "$holder" ] && kill -9 "$holder" 2>/dev/null; }
cd "$work" || exit 1
# Each step builds on the one before: the first failure ends the check.
fail() { echo "FAIL $*" >&2; exit 1; }
online=(-check 1 -language de -edition e -endowment f -game g)
now_ms() { date +%s%3N; }
# Starts the updater to the online part in a new folder DIR; sets code and elapsed (ms).
start_updater() {
  mkdir "$1" && cd "$1" || exit 1
  local start
  start=$(now_ms)
  "${runner[@]}" "$program" "${online[@]}" >/dev/null 2>&1
  code=$?
  elapsed=$(($(now_ms) - start))
  cd .. || exit 1
}

start_silent_server

# The first instance: it logs "connect" once it holds the lock, then waits for the answer.
mkdir first && cd first || exit 1
"${runner[@]}" "$program" "${online[@]}" -server "127.0.0.1:$silent_port" </dev/null >/dev/null 2>&1 &
holder=$!
cd .. || exit 1
for _ in $(seq 300); do grep -qF connect first/updater.log 2>/dev/null && break; sleep 0.1; done
grep -qF connect first/updater.log 2>/dev/null || fail "the first instance did not take the lock"

start_updater second
[ "$code" = 4 ] || fail "the second instance ended with $code, expected 4"
grep -qF 'Another Updater is still running. Exiting...' second/updater.log ||
  fail "the second instance did not log the text: $(cat second/updater.log)"
# 11 pauses of a second, plus the start (about a second under Wine).
[ "$elapsed" -ge 10500 ] && [ "$elapsed" -le 30000 ] ||
  fail "the second instance gave up after $elapsed ms, expected about 11 s"
kill -0 "$holder" 2>/dev/null || fail "the holder ended before the second instance"
elapsed_second=$elapsed

if [ ${#runner[@]} -gt 0 ]; then
  # Windows' own forced end (TerminateProcess): the updater gets no chance to clean up.
  "${runner[@]}" taskkill /F /IM updater.exe >/dev/null 2>&1 || fail "taskkill /F did not end the first"
  for _ in $(seq 100); do kill -0 "$holder" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$holder" 2>/dev/null && fail "the first instance outlived taskkill /F"
fi
kill -9 "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=
# It gets the lock and connects (to a closed port: the check then ends as it may, but not with 4).
online+=(-server 127.0.0.1:9)
start_updater third
[ "$code" != 4 ] || fail "the start after the killed holder ended with 4"
grep -qF 'connect' third/updater.log && ! grep -qF 'Another Updater' third/updater.log ||
  fail "the start after the killed holder did not get the lock: $(cat third/updater.log)"
# At once: a closed port ends the check after its quick retries, far below the 11 s of waiting.
[ "$elapsed" -lt 8000 ] || fail "the start after the killed holder took $elapsed ms"
echo "second instance waited $elapsed_second ms; a killed holder blocks nothing"
