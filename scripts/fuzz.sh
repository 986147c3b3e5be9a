#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the fuzz preset (clang, libFuzzer, AddressSanitizer +
# UBSan), writes the starting corpus with the project's own code (build/fuzz/seeds), and runs each
# target (default: all of them, see fuzz/CMakeLists.txt) for SECONDS (default 20). Every run works
# on a copy of its seeds, its kept regressions (fuzz/regressions/<target>) and its dictionary
# (fuzz/<target>.dict) in a private temporary folder (in /dev/shm when there is one), removed
# afterwards: nothing is written into the checkout. Prints per target the executions done and their rate; exits non-zero when a target
# found a crash, a leak or a time-out (the input that did it is copied to build/fuzz/findings/).
#
# A long run of one target: scripts/fuzz.sh 3600 packet_archive
# FUZZ_RUNS=N also ends a target after N executions (the long runs use FUZZ_RUNS=10000000 with
# 3600 s: whichever comes first).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds=${1:-20}
shift || true
case "$seconds" in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a number" >&2; exit 2 ;; esac
runs_limit=${FUZZ_RUNS:--1}
[[ $runs_limit =~ ^(-1|[1-9][0-9]*)$ ]] || { echo "fuzz.sh: FUZZ_RUNS must be a number" >&2; exit 2; }

echo "== cmake --preset fuzz"; cmake --preset fuzz >/dev/null
echo "== cmake --build --preset fuzz"; cmake --build --preset fuzz -j2
build=$top/build/fuzz
read -r -a all_targets <<<"$(tr ';' ' ' <"$build/fuzz-targets.txt")"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "fuzz.sh: no target '$t' (${all_targets[*]})" >&2; exit 2; }
done

# The targets write and read small files for every input: a memory file system (/dev/shm) keeps
# that from being disk work, which on ext4 (a file truncated and rewritten is flushed on close)
# costs most of the time.
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/updater-fuzz.XXXXXX")
work=$(cd "$work" && pwd)
trap 'rm -rf "$work"' EXIT
echo "== seeds"
mkdir -p "$work/seeds"
(cd "$work" && TMPDIR="$work" "$build/fuzz/fuzz_seeds" "$work/seeds" "$top/tests/fixtures/development-private-key.txt")
rm -rf "$build/seeds" && cp -r "$work/seeds" "$build/seeds"

failed=()
summary=()
for t in "${targets[@]}"; do
  run=$work/run-$t
  mkdir -p "$run/corpus" "$run/tmp" "$run/artifacts"
  cp -r "$work/seeds/$t/." "$run/corpus/" 2>/dev/null || true
  [ -d "fuzz/regressions/$t" ] && cp -r "fuzz/regressions/$t/." "$run/corpus/"
  options=(-max_total_time="$seconds" -runs="$runs_limit" -timeout=10 -rss_limit_mb=2048 -max_len=65536
           -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$run/artifacts/")
  [ -f "fuzz/$t.dict" ] && options+=(-dict="$top/fuzz/$t.dict")
  echo "== fuzz_$t for ${seconds}s"
  status=0
  # The target's own output (log lines without a logger) is closed away; libFuzzer's and the
  # sanitizers' reports stay.
  (cd "$run/tmp" && TMPDIR="$run/tmp" "$build/fuzz/fuzz_$t" "${options[@]}" "$run/corpus") \
    >"$run/output.txt" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/output.txt" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/output.txt" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$run/output.txt" | tail -n 1)
  line=$(printf '%-20s %12s executions %8s/s %6ss' "$t" "${runs:-?}" "${rate:-?}" "${took:-?}")
  # libFuzzer also keeps an input that took longer than 10 s as "slow-unit-*". That is no fault: a
  # loaded machine can stall any input (such inputs ran in well under a second again). An input
  # that hangs ends the target with a time-out artifact, which counts.
  slow=$(find "$run/artifacts" -name 'slow-unit-*' | wc -l)
  if [ "$slow" -gt 0 ]; then
    rm -f "$run/artifacts/"slow-unit-*
    line="$line  ($slow slow input(s) reported, not counted)"
  fi
  if [ "$status" -ne 0 ] || ls "$run/artifacts/"* >/dev/null 2>&1; then
    tail -n 60 "$run/output.txt"
    mkdir -p "$build/findings/$t"
    cp "$run/artifacts/"* "$build/findings/$t/" 2>/dev/null || true
    failed+=("$t")
    line="$line  FAILED (exit $status; inputs in build/fuzz/findings/$t)"
  fi
  echo "$line"
  summary+=("$line")
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in ${failed[*]}" >&2
  exit 1
fi
