# shellcheck shell=bash
# Sourced by the check scripts, after their arguments are read:
#   . "$(dirname "$0")/check-common.sh" NAME
# gives them a private temporary folder $work (updater-NAME-XXXXXX), removed when the script ends
# after stop_helpers (a script that starts servers or holders redefines it to end them), and
# holding a runtime folder of its own, so that the single-instance lock of this run meets no other
# updater; a counter $failures that fail() raises; free_port(); start_silent_server(); and
# expect_start().

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-$1-XXXXXX") || exit 1
stop_helpers() { :; }
silent_server=
end_silent_server() {
  [ -n "$silent_server" ] && { kill -9 "$silent_server" && wait "$silent_server"; } 2>/dev/null
}
trap 'stop_helpers; end_silent_server; cd / && rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

# A port nobody listens on: taken from the system, then given back.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A server that takes connections and never answers, until the script ends: whatever connects to
# 127.0.0.1:$silent_port waits until it gives up or is cancelled.
start_silent_server() {
  python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$work/silent-port" &
  silent_server=$!
  for _ in $(seq 100); do [ -s "$work/silent-port" ] && break; sleep 0.05; done
  silent_port=$(cat "$work/silent-port")
  [ -n "$silent_port" ] || { echo "the silent server did not start" >&2; exit 1; }
}

# expect_start FOLDER CODE STDOUT LOG_TEXT RESULT: RESULT is what a start in FOLDER printed,
# followed by "exit:" and its exit code. Counts a failure unless the code is CODE, the output
# matches the pattern STDOUT and FOLDER/updater.log holds LOG_TEXT (anything, when empty).
# $work/FOLDER.err, where the start's standard error went, goes with a wrong code.
expect_start() {
  local folder=$1 code=$2 out=$3 log=$4 actual=$5
  local actual_code=${actual##*exit:}
  actual=${actual%exit:*}
  [ "$actual_code" = "$code" ] ||
    fail "$folder: exit code $actual_code, expected $code $(cat "$work/$folder.err" 2>/dev/null)"
  # shellcheck disable=SC2053
  [[ "$actual" == $out ]] || fail "$folder: output $(printf '%q' "$actual"), expected $(printf '%q' "$out")"
  if [ -n "$log" ] && ! grep -qF -- "$log" "$folder/updater.log" 2>/dev/null; then
    fail "$folder: updater.log lacks '$log': $(cat "$folder/updater.log" 2>/dev/null)"
  fi
}
