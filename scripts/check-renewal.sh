#!/usr/bin/env bash
# check-renewal.sh [RUNNER...] PROGRAM: starts a copy of the updater under another name in a
# private temporary folder; it must replace "updater.exe" there with itself, end with code 4, and
# start the renewed "updater.exe", whose own run then leaves its lines in "updater.log". The
# folder is removed afterwards.
set -u
program="${!#}"
runner=("${@:1:$#-1}")
fail() { echo "$*" >&2; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/updater-check-XXXXXX") || exit 1
trap 'cd / && rm -rf "$folder"' EXIT
cd "$folder" || exit 1
cp "$program" "$folder/updater-new.exe"
printf 'old updater' >"$folder/updater.exe"

"${runner[@]}" "$folder/updater-new.exe" -wdir "$folder" -check 1 -hash missing.bin >/dev/null 2>&1
code=$?
[ "$code" = 4 ] || fail "the renewal ended with $code, expected 4"
cmp -s "$folder/updater.exe" "$folder/updater-new.exe" || fail "updater.exe was not replaced"
# The renewed updater empties "updater.log" with its first line; the copy's "renew updater" goes.
for _ in $(seq 100); do
  log=$(cat "$folder/updater.log" 2>/dev/null)
  case "$log" in *"renew updater"*) ;; *init*) break ;; esac
  sleep 0.2
done
case "$log" in
  *"renew updater"*) fail "the renewed updater.exe did not run: $log" ;;
  *init*) ;;
  *) fail "no updater.log from the renewed updater: $log" ;;
esac
sleep 1  # let the renewed process finish with its files
