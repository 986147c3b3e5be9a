# shellcheck shell=bash
# Sourced first by the benchmarks that run the release build against a local web server:
#   . "$(dirname "$0")/served_bench_common.sh"
# Moves to the checkout, names the programs ($updater, $tool, $key), starts the script again beside
# a web server of its own that stops when the benchmark ends ($server, $www), and makes a private
# folder $work (the current folder from here on), removed at the end after bench_cleanup, which a
# benchmark may redefine.
cd "$(dirname "$0")/.." || exit 1
top=$PWD
updater=$top/build/release/updater.exe
tool=$top/build/release/vantric-publish
key=$top/tests/fixtures/development-private-key.txt
[ -x "$updater" ] && [ -x "$tool" ] || { echo "build the release preset first" >&2; exit 1; }
if [ -z "${UPDATER_TEST_HTTP_PORT:-}" ]; then
  exec scripts/with-test-servers.sh "$0" "$@"
fi
server=127.0.0.1:$UPDATER_TEST_HTTP_PORT
www=$UPDATER_TEST_HTTP_ROOT
export BROWSER=true

work=$(mktemp -d)
bench_cleanup() { :; }
trap 'bench_cleanup || :; rm -rf "$work"' EXIT
cd "$work"
# A lock folder of its own: another updater running on this machine must not make this one wait.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
