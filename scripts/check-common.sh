# shellcheck shell=bash
# Sourced by the check scripts, after their arguments are read:
#   . "$(dirname "$0")/check-common.sh" NAME
# gives them a private temporary folder $work (updater-NAME-XXXXXX), removed when the script ends
# after stop_helpers (a script that starts servers or holders redefines it to end them), and
# holding a runtime folder of its own, so that the single-instance lock of this run meets no other
# updater; a counter $failures that fail() raises; and free_port().

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-$1-XXXXXX") || exit 1
stop_helpers() { :; }
trap 'stop_helpers; cd / && rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

# A port nobody listens on: taken from the system, then given back.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
