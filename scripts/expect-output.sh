#!/usr/bin/env bash
# expect-output.sh CODE TEXT COMMAND [ARGS...]: runs the command and passes when it exits with CODE
# and its standard output is exactly TEXT followed by one line feed.
expected_code=$1
expected_text=$2
shift 2
actual_text=$("$@"; echo "exit:$?")
actual_code=${actual_text##*exit:}
actual_text=${actual_text%exit:*}
if [ "$actual_code" != "$expected_code" ]; then
  echo "expected exit code $expected_code, got $actual_code: $*" >&2
  exit 1
fi
if [ "$actual_text" != "$expected_text"$'\n' ]; then
  printf 'expected output %q, got %q\n' "$expected_text"$'\n' "$actual_text" >&2
  exit 1
fi
