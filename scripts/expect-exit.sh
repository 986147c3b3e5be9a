#!/usr/bin/env bash
# expect-exit.sh CODE COMMAND [ARGS...]: runs the command in a private temporary folder (whatever
# it writes there is removed afterwards) and passes when it exits with CODE.
expected=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-check-XXXXXX") || exit 1
trap 'cd / && rm -rf "$work"' EXIT
cd "$work" || exit 1
"$@"
actual=$?
if [ "$actual" != "$expected" ]; then
  echo "expected exit code $expected, got $actual: $*" >&2
  exit 1
fi
