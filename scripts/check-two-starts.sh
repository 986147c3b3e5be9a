#!/usr/bin/env bash
# check-two-starts.sh COMMAND...: starts the updater twice with a private temporary folder as its
# working folder and checks both logs there. The run ends early (incomplete options); only the logs
# count. The folder is removed afterwards.
set -u
folder=$(mktemp -d "${TMPDIR:-/tmp}/updater-check-XXXXXX") || exit 1
trap 'cd / && rm -rf "$folder"' EXIT
cd "$folder" || exit 1
fail() { echo "$*" >&2; exit 1; }

"$@" -wdir "$folder" -check 1 >/dev/null 2>&1
[ -f "$folder/updater.log" ] || fail "no updater.log after the first start"
printf 'line of an earlier process\r\n' >>"$folder/updater.log"
"$@" -wdir "$folder" -check 1 >/dev/null 2>&1

lines=$(grep -c '' "$folder/updater.log")
[ "$lines" = 1 ] || fail "updater.log holds $lines lines, expected the second start's one: $(cat "$folder/updater.log")"
grep -Eq $'^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} init\r$' "$folder/updater.log" ||
  fail "unexpected updater.log: $(od -c "$folder/updater.log" | head)"
[ "$(od -An -tx1 "$folder/watchdog.log" | tr -d ' \n')" = fffe ] ||
  fail "watchdog.log is not just its byte-order mark: $(od -An -tx1 "$folder/watchdog.log" | head)"
