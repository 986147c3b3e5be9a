#!/usr/bin/env bash
# expect-exit.sh CODE COMMAND [ARGS...]: runs the command and passes when it exits with CODE.
expected=$1
shift
"$@"
actual=$?
if [ "$actual" != "$expected" ]; then
  echo "expected exit code $expected, got $actual: $*" >&2
  exit 1
fi
