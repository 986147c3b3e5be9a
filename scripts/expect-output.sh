#!/usr/bin/env bash
# expect-output.sh [--with FILE NAME]... CODE TEXT COMMAND [ARGS...]: runs the command in a private
# temporary folder (removed afterwards) that holds a copy of each FILE under its relative NAME, and
# passes when it exits with CODE and its standard output is exactly TEXT followed by one line feed.
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-check-XXXXXX") || exit 1
trap 'cd / && rm -rf "$work"' EXIT
while [ "${1:-}" = --with ]; do
  mkdir -p "$(dirname "$work/$3")" && cp "$2" "$work/$3" || exit 1
  shift 3
done
expected_code=$1
expected_text=$2
shift 2
cd "$work" || exit 1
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
